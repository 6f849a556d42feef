// The BMP file image of an 8-bit grey picture: 8-bit with a grey palette, or 24-bit with
// three equal bytes per pixel. Rows are stored bottom-up; every terminal geometry has a
// width divisible by 4, so rows carry no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vornc::bitmap_file {

enum class Depth : std::uint8_t { Grey8, True24 };

// The file's length for a width x height picture. A negative extent counts as 0.
std::size_t length(Depth depth, int width, int height);

// Writes the file image of `pixels` (width x height bytes, row 0 first) into the first
// length(depth, width, height) bytes of `file`, which holds at least that many; nothing
// past them is touched.
void write(Depth depth, std::span<const std::uint8_t> pixels, int width, int height,
           std::span<std::uint8_t> file);

}  // namespace vornc::bitmap_file
