#include "terminal/imaging/bitmap.h"

#include <cstddef>
#include <span>

#include "terminal/imaging/capture.h"
#include "terminal/imaging/transfer.h"
#include "terminal/link/dispatch.h"
#include "vornc.h"

namespace vornc::bitmap {
namespace {

// How the models that convert a fresh image bring it into the slot. The outcome is not
// looked at: a failed transfer leaves old bytes in the buffer, and those are converted.
struct Fetch {
  std::int32_t deviceType;
  std::int32_t (*into_slot)(TerminalSlot&);
};
constexpr Fetch kFetches[] = {
    {.deviceType = 120, .into_slot = transfer::fetch_buffered},
    // The 220's image as it comes: no capture request first, and not inverted.
    {.deviceType = 220, .into_slot = capture::read_plain_chunks},
};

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
  const std::int32_t type = slot.type();
  if (const auto result = dispatch::immediate_result(dispatch::Operation::ConvertToBmp24V2, type)) {
    return *result;
  }
  for (const Fetch& fetch : kFetches) {
    if (fetch.deviceType == type) fetch.into_slot(slot);
  }
  return convert(slot, bitmap_file::Depth::True24, out);
}

}  // namespace vornc::bitmap
