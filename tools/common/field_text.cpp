/*
 * Turns field texts into block bytes and back. read_integer parses like the C library's integer
 * conversion. read_groups splits a text at '.' and ':' and passes each token to a per-byte reader.
 * The printers format fixed-size byte spans into stack buffers sized for their longest output.
 * read_whole_number screens a text before passing it on to read_integer.
 */
#include "tools/common/field_text.h"

#include <cstdio>

namespace field_text {
namespace {

constexpr std::string_view kGroupSeparators = ".:";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::uint8_t hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return static_cast<std::uint8_t>(c);  // not a digit: its own code goes into the fold
}

std::uint8_t fold_hexadecimal(std::string_view token) {
  std::uint8_t acc = 0;
  // A non-digit ORs its full code over the shifted value, so "g" alone gives 0x67 and "1g" gives
  // 0x10 | 0x67 = 0x77.
  for (char c : token) acc = static_cast<std::uint8_t>((acc << 4) | hex_digit_value(c));
  return acc;
}

template <typename ReadToken>
void read_groups(std::string_view text, std::span<std::uint8_t> out, ReadToken read_token) {
  std::size_t stored = 0;
  std::size_t at = 0;
  while (stored < out.size()) {
    // Skipping separators first means a leading, trailing or doubled '.' or ':' yields no empty
    // token; once only separators remain, the loop ends and the rest of out keeps its bytes.
    at = text.find_first_not_of(kGroupSeparators, at);
    if (at == std::string_view::npos) return;
    std::size_t end = text.find_first_of(kGroupSeparators, at);
    if (end == std::string_view::npos) end = text.size();
    // stored counts tokens, not separators, so "10..20" fills two bytes.
    out[stored++] = read_token(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace

std::int32_t read_integer(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10U + static_cast<std::uint32_t>(text[at] - '0');
  }
  // The negation is done in unsigned arithmetic, so "-2147483648" wraps to the lowest int32
  // without signed overflow; "-1" gives 0xFFFFFFFF, whose low byte is 255.
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

void read_decimal_groups(std::string_view text, std::span<std::uint8_t> out) {
  read_groups(text, out, [](std::string_view token) {
    // Masking keeps the low byte, so "256" stores 0 and "-1" stores 255.
    return static_cast<std::uint8_t>(read_integer(token) & 0xFF);
  });
}

void read_hexadecimal_groups(std::string_view text, std::span<std::uint8_t> out) {
  read_groups(text, out, fold_hexadecimal);
}

std::string dotted_quad(std::span<const std::uint8_t, 4> bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

std::string mac_text(std::span<const std::uint8_t, 6> bytes) {
  char text[18];
  // Six "ff" and five colons make 17 characters, one less than the buffer.
  std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", bytes[0], bytes[1], bytes[2], bytes[3],
                bytes[4], bytes[5]);
  return text;
}

std::string version_text(std::span<const std::uint8_t, 8> v) {
  char text[64];
  std::snprintf(text, sizeof text, "ver:%02d%02d%02d%02d/%d/%d/%02d%02d", v[0], v[1], v[2], v[3],
                v[4], v[5], v[6], v[7]);
  return text;
}

std::int32_t read_whole_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  const std::size_t last = text.find_last_not_of(" \t");
  std::string_view number = text.substr(first, last - first + 1);
  // A lone "+" or "-" leaves no digits after the sign and reads as 0.
  std::size_t digits = number.front() == '+' || number.front() == '-' ? 1 : 0;
  if (digits == number.size()) return 0;
  for (std::size_t i = digits; i < number.size(); ++i) {
    // Any inner blank or other character rejects the whole text, so "12 3" and "12a" give 0 where
    // read_integer alone would give 12.
    if (number[i] < '0' || number[i] > '9') return 0;
  }
  return read_integer(number);
}

std::uint32_t read_be16(std::span<const std::uint8_t> block, std::size_t offset) {
  return (std::uint32_t{block[offset]} << 8) | block[offset + 1];
}

void write_be16(std::span<std::uint8_t> block, std::size_t offset, std::int32_t value) {
  // Only the low sixteen bits are written: 70000 (0x11170) stores 0x11 then 0x70.
  block[offset] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  block[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace field_text
