// Strip streams of the 440 x 280 sensors (types 120, 121, 122, 131 with the raw-image
// flag off). While a finger slides over the sensor it sends 8-row strips at 4 bits per
// pixel, each overlapping the one before by a varying number of rows, in lines fenced by
// sync markers. Stitching cuts off the stream's empty tail, finds the lines, measures how
// many new rows each strip brings and stacks those rows from the bottom of the image
// upwards: the oldest strip at the bottom, the newest at the top.
//
// Contract, each piece pinned by a test: the tail trim (2240-byte windows walked back from
// the end, 1 % dark nibbles, one window kept after the last dark one); lines of 1120 data
// bytes before a marker pair, one of 1119 taken shifted one byte right, longer ones
// dropped; the match of two rows over columns 70..209 for shifts 0..6, the first minimum
// winning, the slope check below shift 4 (neighbours differing by less than 768); at most
// 448 rows kept, of which the oldest 440 are shown; rows no strip reached filled with 112;
// a stream without a line gives a black image.
//
// Where the devices left the choice to us:
// - The byte a 1119-byte line lacks (its first: rows 0 and 1 of column 0) is 0.
// - A marker at the last usable byte pairs with the stream's next byte if there is one.
// - Streams shorter than two windows (4480 bytes): a window reaching before the stream's
//   start counts only the part inside it, and the usable length never drops below 0. The
//   library always passes kStreamBytes, for which the trim is exactly the walk above.
// - Everything the call needs is had up front: the work area (twice the stream and 1024
//   bytes) with a non-throwing allocation, the list of accepted strips as a fixed ring on
//   the stack (one call's worth; it names strips by their place in the work area). So the
//   only failure is VORN_NO_MEMORY before anything was written, and nothing throws.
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
inline constexpr std::size_t kStreamBytes = std::size_t{478} * 1024;

// Stitches `stream` into `image` while holding `lock` (null: no exclusion) for the whole
// call. The stream is used as scratch space and changed (its lines are compacted to its
// front). VORN_OK, or VORN_NO_MEMORY when the work area cannot be had (the image is then
// untouched).
std::int32_t stitch_image(std::span<std::uint8_t> stream,
                          std::span<std::uint8_t, kImageBytes> image, platform::NamedLock* lock);

}  // namespace vornc::stitching
