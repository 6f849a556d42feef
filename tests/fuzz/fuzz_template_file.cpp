// The door controller's template files: any bytes are either a template, which encodes
// back to the very same bytes, or refused with a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "examples/door_controller/template_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const door::DecodedFile decoded = door::decode_template_file(bytes);
  if (!decoded.templ) {
    if (decoded.problem.empty()) __builtin_trap();
    return 0;
  }
  const std::vector<std::uint8_t> again = door::encode_template_file(*decoded.templ);
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) __builtin_trap();
  return 0;
}
