// Bitmap conversion of the image a slot holds.
#pragma once

#include <cstdint>

#include "terminal/imaging/bitmap_file.h"
#include "terminal/link/device_table.h"

namespace vornc::bitmap {

// The file length of the slot's geometry.
std::int32_t length(const TerminalSlot& slot, bitmap_file::Depth depth);

// Writes the BMP file of the slot's image into `out`; the length written. The image in
// the slot is left as it was.
std::int32_t convert(const TerminalSlot& slot, bitmap_file::Depth depth, std::uint8_t* out);

// Types 120 and 220: a new image into the slot first; then as convert, 24-bit.
std::int32_t convert_fresh_24(TerminalSlot& slot, std::uint8_t* out);

}  // namespace vornc::bitmap
