/*
 * Packs 8-row strips of a picture into sensor lines and strings them, each with its sync group,
 * into a stream of fixed length. encode walks strips from the picture's bottom upward by each
 * advance, packs each with pack_line and appends it through StreamBuilder::line, after an optional
 * cut line and light line. finish pads the rest with light bytes, and stitched_picture gives the
 * picture stitching should rebuild from such a stream.
 */
#include "emulators/terminal/strip_stream.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace emulator::strips {

namespace {

constexpr std::uint8_t kSyncGroup[kSyncGroupBytes] = {0xF0, 0xF1, 0x00, 0x00};
constexpr std::size_t kRow = kColumns;
constexpr std::size_t kBytesPerColumn = kStripRows / 2;

}  // namespace

Bytes pack_line(std::span<const std::uint8_t> strip) {
  if (strip.size() != kStripBytes) throw std::invalid_argument("a strip is 8 x 280 pixels");
  Bytes line(kLineBytes);
  for (std::size_t j = 0; j < kRow; ++j) {
    for (std::size_t k = 0; k < kBytesPerColumn; ++k) {
      // In the row-major strip, row 2k of column j sits at 2k * 280 + j; lower is row 2k + 1.
      const std::uint8_t upper = quantised(strip[2 * k * kRow + j]);
      const std::uint8_t lower = quantised(strip[(2 * k + 1) * kRow + j]);
      // Quantising clears the low nibble, so shifting lower down by 4 leaves it there: 0xA7 over
      // 0x3C gives 0xA0 | 0x03 = 0xA3.
      line[j * kBytesPerColumn + k] = static_cast<std::uint8_t>(upper | (lower >> 4));
    }
  }
  return line;
}

StreamBuilder& StreamBuilder::bytes(std::span<const std::uint8_t> data) {
  stream_.insert(stream_.end(), data.begin(), data.end());
  return *this;
}

StreamBuilder& StreamBuilder::fill(std::size_t count, std::uint8_t value) {
  stream_.insert(stream_.end(), count, value);
  return *this;
}

StreamBuilder& StreamBuilder::sync() { return bytes(kSyncGroup); }

Bytes StreamBuilder::finish(std::size_t length) const {
  if (stream_.size() > length) throw std::length_error("the stream is longer than asked");
  Bytes out = stream_;
  out.resize(length, kLightByte);
  return out;
}

Encoded encode(std::span<const std::uint8_t> picture, int height, std::span<const int> advances,
               const EncodeOptions& options) {
  if (height < kStripRows || picture.size() != static_cast<std::size_t>(height) * kColumns) {
    throw std::invalid_argument("the picture is not `height` rows of 280 pixels");
  }
  if (options.cut_line_bytes >= kLineBytes - 1) {
    throw std::invalid_argument("a cut line of 1119 bytes or more passes for a line");
  }
  const bool backwards = std::any_of(advances.begin(), advances.end(), [](int a) { return a < 0; });
  // Height 440 with advances {4, 4} gives 440 - 8 - 8 = 424, which is where the last strip's top
  // lands.
  const int top_row = height - kStripRows - std::accumulate(advances.begin(), advances.end(), 0);
  if (backwards || top_row < 0) throw std::invalid_argument("the strips leave the picture");

  StreamBuilder stream;
  const Bytes light_line(kLineBytes, kLightByte);
  if (options.cut_line_bytes > 0) {
    // The tail of a light line is the middle of a line the host joined late; the whole light line
    // after it is the one lost with it.
    stream.line(std::span(light_line).last(options.cut_line_bytes)).line(light_line);
  }
  int top = height - kStripRows;
  // Packing before the break gives advances.size() + 1 strips, and the last advance is never
  // subtracted past the final strip.
  for (std::size_t i = 0;; ++i) {
    stream.line(pack_line(picture.subspan(static_cast<std::size_t>(top) * kColumns, kStripBytes)));
    if (i == advances.size()) break;
    top -= advances[i];
  }
  return {.stream = stream.finish(options.length), .top_row = top_row};
}

Bytes stitched_picture(std::span<const std::uint8_t> picture, int top_row) {
  if (picture.size() != kImageBytes || top_row < 0 || top_row > kImageRows - kStripRows) {
    throw std::invalid_argument("not a 440-row picture, or a top row no strip shows");
  }
  const std::size_t first = static_cast<std::size_t>(top_row) * kColumns;
  // Rows above top_row are filled with the unreached value; only rows from top_row down are
  // quantised.
  Bytes out(first, kUnreachedRowValue);
  std::transform(picture.begin() + static_cast<std::ptrdiff_t>(first), picture.end(),
                 std::back_inserter(out), quantised);
  return out;
}

}  // namespace emulator::strips
