// The network settings both kinds of device keep at the same places of their 128-byte
// block: the MAC address from byte 1, then the four-byte addresses. Each program shows them
// in a form of its own; the form needs the text fields named below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/common/field_text.h"

namespace network_fields {

inline constexpr std::size_t kMacOffset = 1;
inline constexpr std::size_t kMacBytes = 6;

template <class Form>
struct AddressField {
  std::size_t offset;
  std::string Form::*text;
};
template <class Form>
inline constexpr AddressField<Form> kAddressFields[] = {{7, &Form::ip_address},
                                                        {11, &Form::net_mask},
                                                        {15, &Form::gateway},
                                                        {25, &Form::server_address}};

// The MAC address and the addresses of `block` as the form shows them.
template <class Form>
void show(std::span<const std::uint8_t> block, Form& form) {
  form.mac = field_text::mac_text(block.subspan(kMacOffset).template first<kMacBytes>());
  for (const AddressField<Form>& f : kAddressFields<Form>) {
    form.*f.text = field_text::dotted_quad(block.subspan(f.offset).template first<4>());
  }
}

// The form's MAC address and addresses into `block`, read as the devices' tools read them.
template <class Form>
void store(const Form& form, std::span<std::uint8_t> block) {
  field_text::read_hexadecimal_groups(form.mac, block.subspan(kMacOffset, kMacBytes));
  for (const AddressField<Form>& f : kAddressFields<Form>) {
    field_text::read_decimal_groups(form.*f.text, block.subspan(f.offset, 4));
  }
}

}  // namespace network_fields
