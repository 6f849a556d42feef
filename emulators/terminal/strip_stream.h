// The byte stream a 440 x 280 sliding-finger sensor sends, made from a picture: what an
// emulated series-120 terminal sends with its raw flag cleared, and what the stitcher's
// tests, fuzz seeds and benchmarks feed it. Written from the stream's description alone,
// independently of the stitcher:
//
//   line:        280 column groups of 4 bytes, column 0 first; byte k of group j holds
//                rows 2k (high nibble) and 2k + 1 (low nibble) of column j of an 8-row strip
//   sync group:  0xF0 0xF1, then two bytes the host skips unread (zeros here)
//   stream:      lines, each followed by its sync group
//
// The sensor sends a strip every so often while the finger slides down over it; the first
// strip shows the picture's bottom rows, each next strip `advance` rows higher. The host
// starts listening inside a line, and the sensor keeps sending light lines once the finger
// has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace emulator::strips {

inline constexpr int kColumns = 280;
inline constexpr int kStripRows = 8;
inline constexpr int kImageRows = 440;
inline constexpr std::size_t kImageBytes = std::size_t{kImageRows} * kColumns;
inline constexpr std::size_t kStripBytes = std::size_t{kStripRows} * kColumns;
inline constexpr std::size_t kLineBytes = kStripBytes / 2;
inline constexpr std::size_t kSyncGroupBytes = 4;
// What a terminal sends for one image: 478 chunks of 1024 bytes.
inline constexpr std::size_t kStreamBytes = std::size_t{478} * 1024;

// A bare sensor reads near white: no nibble 0 or 1, and never a marker.
inline constexpr std::uint8_t kLightByte = 0xEE;
// What the stitcher puts in rows no strip reached.
inline constexpr std::uint8_t kUnreachedRowValue = 112;

using Bytes = std::vector<std::uint8_t>;

// The 4-bit pixel the sensor sends for an 8-bit one, back at 8 bits (a multiple of 16).
constexpr std::uint8_t quantised(std::uint8_t pixel) { return pixel & 0xF0; }

// The line of an 8-row strip (kStripBytes pixels, row 0 first), quantised.
Bytes pack_line(std::span<const std::uint8_t> strip);

// Streams by hand: lines, sync groups and raw bytes in order, then a light tail.
class StreamBuilder {
 public:
  StreamBuilder& bytes(std::span<const std::uint8_t> data);
  StreamBuilder& fill(std::size_t count, std::uint8_t value);
  StreamBuilder& sync();
  // Line data of any length (1120 for a whole line) and its sync group.
  StreamBuilder& line(std::span<const std::uint8_t> data) { return bytes(data).sync(); }
  std::size_t size() const { return stream_.size(); }
  // The stream up to `length` bytes, the rest light (as the sensor's empty tail).
  // Throws std::length_error when more than that was built.
  Bytes finish(std::size_t length = kStreamBytes) const;

 private:
  Bytes stream_;
};

struct EncodeOptions {
  // Bytes of the cut line the host hears first (under 1119, so it never passes for a
  // line); 0: the stream starts at a line. After a cut line the next whole line is lost
  // too (its count runs on from the cut one), so that line is a light one.
  std::size_t cut_line_bytes = 611;
  std::size_t length = kStreamBytes;
};

struct Encoded {
  Bytes stream;
  // The topmost picture row a strip showed: the first strip shows rows height-8 .. height-1.
  int top_row = 0;
};

// The stream of a picture `height` rows of kColumns pixels (row 0 first) under a finger
// that moves `advances[i]` rows between strip i and strip i + 1. Throws
// std::invalid_argument when the strips leave the picture or the stream does not fit.
Encoded encode(std::span<const std::uint8_t> picture, int height, std::span<const int> advances,
               const EncodeOptions& options = {});

// What stitching should make of a 440-row picture's stream when every advance is measured
// right: the quantised rows top_row .. 439 where they were, kUnreachedRowValue above.
Bytes stitched_picture(std::span<const std::uint8_t> picture, int top_row);

}  // namespace emulator::strips
