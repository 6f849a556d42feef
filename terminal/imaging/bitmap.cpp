#include "terminal/imaging/bitmap.h"

#include "vornc.h"

namespace vornc::bitmap {

std::int32_t length(const TerminalSlot& slot, bitmap_file::Depth depth) {
  (void)slot;
  (void)depth;
  return 0;
}

std::int32_t convert(const TerminalSlot& slot, bitmap_file::Depth depth, std::uint8_t* out) {
  (void)slot;
  (void)depth;
  (void)out;
  return 0;
}

std::int32_t convert_fresh_24(TerminalSlot& slot, std::uint8_t* out) {
  (void)slot;
  (void)out;
  return VORN_NOT_SUPPORTED;
}

}  // namespace vornc::bitmap
