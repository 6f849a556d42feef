// Strip streams from outside, to vornc's stitcher. The input is stitched twice: at the
// start of a stream of the length the library passes, the rest light (as a sensor sends
// once the finger has gone), so that its lines survive the tail trim; and alone, exactly
// its own length on the heap, for short and odd lengths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "terminal/imaging/stitching.h"
#include "vornc.h"

namespace {

namespace st = vornc::stitching;

// No nibble 0 or 1, no marker: the sensor's empty tail.
constexpr std::uint8_t kLightByte = 0xEE;

void stitch(std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> image(st::kImageBytes);
  const std::int32_t result =
      st::stitch_image(stream, std::span<std::uint8_t, st::kImageBytes>(image), nullptr);
  if (result != VORN_OK && result != VORN_NO_MEMORY) std::abort();
  // Every pixel is a 4-bit one scaled up, or the fill of the rows no strip reached (112).
  if (result == VORN_OK &&
      std::any_of(image.begin(), image.end(), [](std::uint8_t p) { return p % 16 != 0; })) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> full(std::max(st::kStreamBytes, size), kLightByte);
  std::copy(input.begin(), input.end(), full.begin());
  stitch(full);

  std::vector<std::uint8_t> alone(input.begin(), input.end());
  stitch(alone);
  return 0;
}
