// Strip streams of the 440 x 280 sensors (types 120, 121, 122, 131 with the raw-image
// flag off). While a finger slides over the sensor it sends 8-row strips at 4 bits per
// pixel, each overlapping the one before by a varying number of rows, in lines fenced by
// sync markers. Stitching finds the lines, measures how many new rows each strip brings
// and stacks those rows from the bottom of the image upwards.
//
// The stream is bytes from outside: whatever it holds, the stitcher reads and writes
// nothing outside the stream and the image, and always leaves a defined image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/named_lock.h"

namespace vornc::stitching {

inline constexpr int kImageRows = 440;
inline constexpr int kImageColumns = 280;
inline constexpr std::size_t kImageBytes = std::size_t{kImageRows} * kImageColumns;
// What a strip-streaming terminal sends for one image: 478 chunks of 1024 bytes.
inline constexpr std::size_t kStreamBytes = 478 * 1024;

// Stitches `stream` into `image` while holding `lock` (null: no exclusion). The stream
// is used as scratch space and changed. VORN_OK, or VORN_NO_MEMORY when the work area
// cannot be had (the image is then untouched).
std::int32_t stitch_image(std::span<std::uint8_t> stream, std::span<std::uint8_t, kImageBytes> image,
                          platform::NamedLock* lock);

}  // namespace vornc::stitching
