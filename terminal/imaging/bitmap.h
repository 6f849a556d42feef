// Bitmap conversion of the image a slot holds.
//
// The file is built straight into the caller's buffer and the raw image stays in the
// slot's image buffer. So a vornGetImage after a conversion (types 220, 320 and 321 hand
// out that buffer) still delivers pixels rather than file bytes, and converting twice
// gives the same file. With no work area to allocate, a conversion cannot run out of
// memory; its only failure, a null buffer, is the export's to report.
//
// A slot without an image buffer (free or closed) converts as a 0 x 0 picture: headers,
// and the palette of an 8-bit file. Its length still follows the geometry the slot names.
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

// Types 120 and 220: a new image into the slot first; then as convert, 24-bit. Other
// types: VORN_NOT_SUPPORTED, nothing sent and nothing written.
std::int32_t convert_fresh_24(TerminalSlot& slot, std::uint8_t* out);

}  // namespace vornc::bitmap
