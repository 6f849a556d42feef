#include "terminal/imaging/bitmap_file.h"

namespace vornc::bitmap_file {

std::size_t length(Depth depth, int width, int height) {
  (void)depth;
  (void)width;
  (void)height;
  return 0;
}

void write(Depth depth, std::span<const std::uint8_t> pixels, int width, int height,
           std::span<std::uint8_t> file) {
  (void)depth;
  (void)pixels;
  (void)width;
  (void)height;
  (void)file;
}

}  // namespace vornc::bitmap_file
