#include "terminal/imaging/stitching.h"

#include <algorithm>

#include "vornc.h"

namespace vornc::stitching {

std::int32_t stitch_image(std::span<std::uint8_t> stream, std::span<std::uint8_t, kImageBytes> image,
                          platform::NamedLock* lock) {
  const platform::LockGuard hold(lock);
  (void)stream;
  std::fill(image.begin(), image.end(), 0);
  return VORN_OK;
}

}  // namespace vornc::stitching
