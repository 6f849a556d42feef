#include "terminal/imaging/stitching.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "vornc.h"

namespace vornc::stitching {

namespace {

// The stream: lines of 1120 data bytes, each followed by a sync group whose first two
// bytes are markers (0xF0 or 0xF1) and whose last two carry nothing the host reads.
constexpr std::size_t kLineBytes = 1120;
// A line one byte short is still taken (its missing byte counts as its first).
constexpr std::size_t kShortLineBytes = kLineBytes - 1;
constexpr std::size_t kSyncPairBytes = 2;
constexpr std::size_t kSyncGroupBytes = 4;

// A strip: 8 rows of the image's width, unpacked from one line (4 bytes a column, two
// 4-bit pixels a byte, high nibble first).
constexpr int kStripRows = 8;
constexpr std::size_t kRowBytes = kImageColumns;
constexpr std::size_t kStripBytes = kStripRows * kRowBytes;
constexpr std::size_t kBytesPerColumn = kStripRows / 2;
static_assert(kLineBytes == kBytesPerColumn * kImageColumns);
constexpr std::uint8_t kHighNibble = 0xF0;
constexpr int kNibbleBits = 4;

// Tail trim: the sensor keeps sending after the finger has left; windows with less than
// 1 % of their nibbles dark (0 or 1) are that empty tail.
constexpr std::size_t kTrimWindowBytes = 2240;
constexpr std::size_t kTrimWindowNibbles = 2 * kTrimWindowBytes;
constexpr unsigned kDarkNibbleMax = 1;
constexpr std::size_t kDarkPercentMin = 1;
// The dark nibbles of each byte value: the trim may walk the whole stream.
constexpr std::array<std::uint8_t, 256> kDarkNibbles = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < table.size(); ++b) {
    table[b] = static_cast<std::uint8_t>(((b >> kNibbleBits) <= kDarkNibbleMax) +
                                         ((b & 0x0Fu) <= kDarkNibbleMax));
  }
  return table;
}();

// A strip is matched against the newest accepted one on two rows of the middle half of the
// width, for shifts of 0 to 6 rows.
constexpr int kMaxShift = 6;
constexpr int kCompareRows = 2;
constexpr int kCompareFirstColumn = 70;
constexpr int kCompareColumns = 140;
static_assert(kMaxShift + kCompareRows <= kStripRows);
static_assert(kCompareFirstColumn + kCompareColumns <= kImageColumns);
// From this shift on the best match is taken as it is. A smaller one is believed only when
// the shifts on either side of it match about equally badly: a minimum on a steep slope
// of the differences is more likely noise than the finger's movement.
constexpr int kSureShift = 4;
constexpr int kSlopeLimit = 768;
// The list keeps a few rows more than the image shows; the newest of them do not fit.
constexpr int kMaxListRows = 448;
static_assert(kMaxListRows >= kImageRows);

// The rows no strip reached are filled with a light grey; a stream without lines gives
// a black image.
constexpr std::uint8_t kUnreachedRowValue = 112;
constexpr std::uint8_t kNoLineValue = 0;

// Twice the stream (the strips are twice the size of their lines) and some slack.
constexpr std::size_t kWorkAreaSlack = 1024;

bool is_marker(std::uint8_t b) { return (b & 0xFE) == 0xF0; }

// ---- The usable length: the stream without its empty tail

bool has_dark_content(std::span<const std::uint8_t> stream, std::ptrdiff_t window_start) {
  // A window that starts before the stream (a short stream) counts only its part inside it.
  const auto length = static_cast<std::ptrdiff_t>(stream.size());
  const std::ptrdiff_t first = std::clamp<std::ptrdiff_t>(window_start, 0, length);
  const std::ptrdiff_t last = std::clamp<std::ptrdiff_t>(
      window_start + static_cast<std::ptrdiff_t>(kTrimWindowBytes), 0, length);
  std::size_t dark = 0;
  for (const std::uint8_t b :
       stream.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first))) {
    dark += kDarkNibbles[b];
  }
  return dark * 100 / kTrimWindowNibbles >= kDarkPercentMin;
}

// Walks windows back from the end. The last window is never examined, and one window after
// the last dark one stays in: a line can straddle the boundary.
std::size_t usable_length(std::span<const std::uint8_t> stream) {
  constexpr auto kWindow = static_cast<std::ptrdiff_t>(kTrimWindowBytes);
  std::ptrdiff_t n = static_cast<std::ptrdiff_t>(stream.size()) - kWindow;
  for (;;) {
    n -= kWindow;
    if (has_dark_content(stream, n)) return static_cast<std::size_t>(n + 2 * kWindow);
    if (n <= kWindow) return static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0));
  }
}

// ---- The lines, compacted to the front of the stream

// Lines are counted in data bytes since the last sync group. A marker is often just a
// white pixel over a black one, so a lone marker is data, and so is a pair too early to
// end a line. Returns the number of lines.
std::size_t find_lines(std::span<std::uint8_t> stream, std::size_t usable) {
  std::uint8_t* const s = stream.data();
  std::size_t off = 0;
  std::size_t count = 0;
  std::size_t out = 0;
  while (off < usable) {
    if (!is_marker(s[off])) {
      ++count;
      ++off;
      continue;
    }
    // The byte after the last usable one is still the stream's, when there is one.
    const bool pair = off + 1 < stream.size() && is_marker(s[off + 1]);
    if (!pair || count < kShortLineBytes) {
      count += kSyncPairBytes;
      off += kSyncPairBytes;
      continue;
    }
    const std::size_t p = off;
    if (count == kLineBytes) {
      std::memmove(s + out, s + p - kLineBytes, kLineBytes);
      out += kLineBytes;
    } else if (count == kShortLineBytes) {
      // The lost byte is the line's first: rows 0 and 1 of column 0 read black.
      std::memmove(s + out + 1, s + p - kShortLineBytes, kShortLineBytes);
      s[out] = 0;
      out += kLineBytes;
    }
    // More data than a line since the last sync: the line is broken, dropped.
    off = p + kSyncGroupBytes;
    count = 0;
  }
  return out / kLineBytes;
}

// ---- Lines unpacked to strips of 8-bit pixels

void unpack_lines(const std::uint8_t* lines, std::size_t line_count, std::uint8_t* strips) {
  for (std::size_t i = 0; i < line_count; ++i) {
    const std::uint8_t* line = lines + i * kLineBytes;
    std::uint8_t* strip = strips + i * kStripBytes;
    for (std::size_t j = 0; j < kRowBytes; ++j) {
      for (std::size_t k = 0; k < kBytesPerColumn; ++k) {
        const std::uint8_t v = line[j * kBytesPerColumn + k];
        strip[2 * k * kRowBytes + j] = v & kHighNibble;
        strip[(2 * k + 1) * kRowBytes + j] = static_cast<std::uint8_t>(v << kNibbleBits);
      }
    }
  }
}

// ---- The accepted strips, oldest first

// An accepted strip, by its place among the unpacked strips, and the rows it adds.
struct Node {
  std::size_t strip = 0;
  std::int8_t new_rows = 0;
};

// Right after an append the list holds at most kMaxListRows + kMaxShift rows, and a node
// adds at least one: a fixed ring of that many nodes does, with no allocation.
struct StitchingContext {
  static constexpr std::size_t kCapacity = kMaxListRows + kMaxShift;
  std::array<Node, kCapacity> nodes{};
  std::size_t head = 0;  // ring position of the oldest node
  std::size_t size = 0;
  int total_rows = 0;

  const Node& at(std::size_t i) const { return nodes[(head + i) % kCapacity]; }
  const Node& tail() const { return at(size - 1); }
  void append(Node node) {
    nodes[(head + size) % kCapacity] = node;
    ++size;
    total_rows += node.new_rows;
  }
  void drop_head() {
    total_rows -= nodes[head].new_rows;
    head = (head + 1) % kCapacity;
    --size;
  }
};

const std::uint8_t* strip_row(const std::uint8_t* strips, std::size_t strip, int row) {
  return strips + strip * kStripBytes + static_cast<std::size_t>(row) * kRowBytes;
}

// How badly the tail's top rows match the strip's rows `shift` and `shift` + 1.
int difference(const std::uint8_t* tail, const std::uint8_t* strip, int shift) {
  int sum = 0;
  for (int r = 0; r < kCompareRows; ++r) {
    const std::uint8_t* a = tail + static_cast<std::size_t>(r) * kRowBytes + kCompareFirstColumn;
    const std::uint8_t* b =
        strip + static_cast<std::size_t>(shift + r) * kRowBytes + kCompareFirstColumn;
    for (int x = 0; x < kCompareColumns; ++x) sum += std::abs(int{a[x]} - int{b[x]});
  }
  return sum;
}

// The rows `strip` adds on top of `tail`; 0 when it adds none or the match is not sure.
int new_rows(const std::uint8_t* tail, const std::uint8_t* strip) {
  std::array<int, kMaxShift + 1> d{};
  for (int s = 0; s <= kMaxShift; ++s) d[s] = difference(tail, strip, s);
  const int b = static_cast<int>(std::min_element(d.begin(), d.end()) - d.begin());  // first min
  if (b == 0 || b >= kSureShift) return b;
  return std::abs(d[b - 1] - d[b + 1]) < kSlopeLimit ? b : 0;
}

void stack_strips(const std::uint8_t* strips, std::size_t strip_count, StitchingContext& list) {
  list.append({.strip = 0, .new_rows = kStripRows});
  for (std::size_t next = 1; next < strip_count; ++next) {
    const int b = new_rows(strips + list.tail().strip * kStripBytes, strips + next * kStripBytes);
    if (b == 0) continue;  // the next strip is compared with the same tail
    list.append({.strip = next, .new_rows = static_cast<std::int8_t>(b)});
    while (list.total_rows > kMaxListRows) list.drop_head();
  }
}

// ---- The image, from the bottom row up, the oldest strip first

void emit(const std::uint8_t* strips, const StitchingContext& list,
          std::span<std::uint8_t, kImageBytes> image) {
  int write_row = kImageRows - 1;
  for (std::size_t i = 0; i < list.size && write_row >= 0; ++i) {
    const Node& node = list.at(i);
    for (int row = node.new_rows - 1; row >= 0 && write_row >= 0; --row, --write_row) {
      std::memcpy(image.data() + static_cast<std::size_t>(write_row) * kRowBytes,
                  strip_row(strips, node.strip, row), kRowBytes);
    }
  }
  std::fill_n(image.begin(), static_cast<std::size_t>(write_row + 1) * kRowBytes,
              kUnreachedRowValue);
}

}  // namespace

std::int32_t stitch_image(std::span<std::uint8_t> stream,
                          std::span<std::uint8_t, kImageBytes> image, platform::NamedLock* lock) {
  const platform::LockGuard hold(lock);

  constexpr std::size_t kMaxLength = (std::numeric_limits<std::size_t>::max() - kWorkAreaSlack) / 2;
  if (stream.size() > kMaxLength) return VORN_NO_MEMORY;
  const std::unique_ptr<std::uint8_t[]> work_area(
      new (std::nothrow) std::uint8_t[2 * stream.size() + kWorkAreaSlack]);
  if (work_area == nullptr) return VORN_NO_MEMORY;

  const std::size_t usable = usable_length(stream);
  const std::size_t line_count = find_lines(stream, usable);
  // A line takes at least 1121 bytes of the stream (data and marker pair) and unpacks to
  // 2240: the strips fit in twice the stream's length.
  unpack_lines(stream.data(), line_count, work_area.get());

  std::fill(image.begin(), image.end(), kNoLineValue);
  if (line_count == 0) return VORN_OK;

  StitchingContext list;
  stack_strips(work_area.get(), line_count, list);
  emit(work_area.get(), list, image);
  return VORN_OK;
}

}  // namespace vornc::stitching
