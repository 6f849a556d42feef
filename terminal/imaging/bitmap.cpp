#include "terminal/imaging/bitmap.h"

#include <cstddef>
#include <span>

#include "terminal/imaging/transfer.h"
#include "terminal/link/dispatch.h"
#include "vornc.h"

namespace vornc::bitmap {
namespace {

// The picture a slot holds. A free or closed slot has no image buffer, whatever geometry
// it still names: a 0 x 0 picture.
struct Picture {
  std::span<const std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

Picture picture_of(const TerminalSlot& slot) {
  if (!slot.imageBuffer) return {};
  return {slot.image(), slot.imageWidth, slot.imageHeight};
}

}  // namespace

std::int32_t length(const TerminalSlot& slot, bitmap_file::Depth depth) {
  return static_cast<std::int32_t>(bitmap_file::length(depth, slot.imageWidth, slot.imageHeight));
}

std::int32_t convert(const TerminalSlot& slot, bitmap_file::Depth depth, std::uint8_t* out) {
  const Picture picture = picture_of(slot);
  const std::size_t bytes = bitmap_file::length(depth, picture.width, picture.height);
  bitmap_file::write(depth, picture.pixels, picture.width, picture.height, {out, bytes});
  return static_cast<std::int32_t>(bytes);
}

std::int32_t convert_fresh_24(TerminalSlot& slot, std::uint8_t* out) {
  if (const auto result =
          dispatch::immediate_result(dispatch::Operation::ConvertToBmp24V2, *slot.model)) {
    return *result;
  }
  // The image as it comes (the 220's not inverted). The outcome is not looked at: a
  // failed transfer leaves old bytes in the buffer, and those are converted.
  transfer::fetch_into_slot(slot);
  return convert(slot, bitmap_file::Depth::True24, out);
}

}  // namespace vornc::bitmap
