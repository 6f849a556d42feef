// Grey-map files for the emulated terminal's fingers (vorn-sim --images): any bytes are
// either read as an image or refused with a reason, and a read image fits any sensor.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "emulators/terminal/fingers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using emulator::terminal::GreyImage;
  GreyImage image;
  try {
    image = emulator::terminal::read_pgm(std::span(data, size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (image.pixels.size() !=
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    __builtin_trap();
  }
  // The smallest and the largest sensor: cropped one way or padded the other.
  const GreyImage small = emulator::terminal::fitted(image, 256, 300);
  const GreyImage large = emulator::terminal::fitted(image, 280, 440);
  if (small.pixels.size() != std::size_t{256} * 300 ||
      large.pixels.size() != std::size_t{280} * 440)
    __builtin_trap();
  return 0;
}
