#include "terminal/imaging/stitching.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulators/terminal/strip_stream.h"
#include "tests/support/fingerprint_images.h"
#include "vornc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STITCHING_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STITCHING_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace ts = emulator::strips;
using ts::Bytes;
using vornc::stitching::kImageBytes;
using vornc::stitching::kImageColumns;
using vornc::stitching::kImageRows;
using vornc::stitching::kStreamBytes;
using vornc::stitching::stitch_image;

static_assert(ts::kImageBytes == kImageBytes && ts::kStreamBytes == kStreamBytes);

constexpr int kStripRows = ts::kStripRows;
constexpr int kBottomStripTop = kImageRows - kStripRows;
constexpr std::size_t kRow = kImageColumns;
constexpr std::uint8_t kUntouched = 0xA5;  // not a multiple of 16: no stitched pixel
constexpr std::uint8_t kGrey = ts::kUnreachedRowValue;
// The tail trim's windows.
constexpr std::size_t kWindow = 2240;
// After hand-made lines: dark bytes without a marker, so that the tail trim keeps every
// line before them (they are data of no line).
constexpr std::size_t kDarkStretch = 2 * kWindow;

std::span<std::uint8_t, kImageBytes> as_image(Bytes& image) {
  return std::span<std::uint8_t, kImageBytes>(image.data(), kImageBytes);
}

// Stitches `stream` (a vector exactly its size, so a read past it is caught).
Bytes stitched(Bytes stream) {
  Bytes image(kImageBytes, kUntouched);
  EXPECT_EQ(stitch_image(stream, as_image(image), nullptr), VORN_OK);
  return image;
}

// ---- Pictures and strips

// Pixels of 16 nibble values but 15: dark enough everywhere for the tail trim, and no byte
// of their lines is a marker (that needs a white pixel over a black one).
Bytes random_pixels(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> nibble(0, 14);
  Bytes pixels(count);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(nibble(random) * 16);
  return pixels;
}

Bytes random_strip(std::uint32_t seed) { return random_pixels(ts::kStripBytes, seed); }

Bytes rows_of(std::span<const std::uint8_t> picture, int first, int count) {
  const auto begin = picture.begin() + static_cast<std::ptrdiff_t>(first * kRow);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count * kRow));
}

// A strip of uniform rows.
Bytes strip_of_rows(std::initializer_list<std::uint8_t> values) {
  Bytes strip;
  for (std::uint8_t v : values) strip.insert(strip.end(), kRow, v);
  return strip;
}

// The image as the test expects it, row by row: grey (unreached) unless put.
class ExpectedImage {
 public:
  ExpectedImage() : pixels_(kImageBytes, kGrey) {}
  ExpectedImage& put(int first_row, std::span<const std::uint8_t> rows) {
    std::transform(rows.begin(), rows.end(),
                   pixels_.begin() + static_cast<std::ptrdiff_t>(first_row * kRow), ts::quantised);
    return *this;
  }
  const Bytes& pixels() const { return pixels_; }

 private:
  Bytes pixels_;
};

Bytes only_bottom_strip(std::span<const std::uint8_t> strip) {
  return ExpectedImage().put(kBottomStripTop, strip).pixels();
}

const Bytes kBlack(kImageBytes, 0);

// Images are compared by their first different pixel: a dump of 123200 bytes tells nothing.
testing::AssertionResult same_image(const Bytes& image, const Bytes& expected) {
  if (image.size() != expected.size()) {
    return testing::AssertionFailure() << image.size() << " bytes instead of " << expected.size();
  }
  const auto [got, want] =
      std::mismatch(image.begin(), image.end(), expected.begin(), expected.end());
  if (got == image.end() && want == expected.end()) return testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(got - image.begin());
  return testing::AssertionFailure()
         << "first difference at row " << at / kRow << ", column " << at % kRow << ": " << int{*got}
         << " instead of " << int{*want};
}

// The first row (from the top) that is not all grey.
int first_reached_row(const Bytes& image) {
  int row = 0;
  while (row < kImageRows &&
         std::all_of(image.begin() + static_cast<std::ptrdiff_t>(row * kRow),
                     image.begin() + static_cast<std::ptrdiff_t>((row + 1) * kRow),
                     [](std::uint8_t p) { return p == kGrey; })) {
    ++row;
  }
  return row;
}

// ---- One line, and how lines are framed

TEST(StitchLines, OneLineFillsTheBottomRowsAndGreyAbove) {
  const Bytes strip = random_strip(1);
  const Bytes stream = ts::StreamBuilder().line(ts::pack_line(strip)).finish();
  EXPECT_TRUE(same_image(stitched(stream), only_bottom_strip(strip)));
}

// The strip of a line one byte short: every byte one place later in the line, so each
// pixel pair moves two rows down its column, rows 6 and 7 to rows 0 and 1 of the next
// column; rows 0 and 1 of column 0 have no source and read 0.
Bytes taken_one_byte_short(std::span<const std::uint8_t> strip) {
  Bytes shifted(ts::kStripBytes, 0);
  for (int column = 0; column < kImageColumns; ++column) {
    for (int row = 0; row < kStripRows; ++row) {
      const int to_row = (row + 2) % kStripRows;
      const int to_column = row + 2 < kStripRows ? column : column + 1;
      if (to_column < kImageColumns) {
        shifted[static_cast<std::size_t>(to_row) * kRow + static_cast<std::size_t>(to_column)] =
            ts::quantised(
                strip[static_cast<std::size_t>(row) * kRow + static_cast<std::size_t>(column)]);
      }
    }
  }
  return shifted;
}

struct FramingCase {
  const char* name;
  std::vector<std::size_t> data_bytes;  // of each line before its sync group
  int taken;                            // the line that ends up as the image; -1: none
  bool one_byte_short;                  // taken as 1119 bytes
};

TEST(StitchLines, AreFramedByTheirLengthBeforeASyncPair) {
  const FramingCase cases[] = {
      {"a whole line", {1120}, 0, false},
      {"one byte short: taken, one byte later", {1119}, 0, true},
      {"two bytes short: no line", {1118}, -1, false},
      {"one byte long: dropped", {1121}, -1, false},
      {"the line after a dropped one counts afresh", {1121, 1120}, 1, false},
      {"two lines whose sync was lost: dropped", {2240, 1120}, 1, false},
      {"a stream cut inside a line loses the next line too", {611, 1120, 1120}, 2, false},
      {"a stream starting at a sync group loses its first line", {0, 1120, 1120}, 2, false},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ts::StreamBuilder stream;
    std::vector<Bytes> strips;
    for (std::size_t length : c.data_bytes) {
      strips.push_back(random_strip(static_cast<std::uint32_t>(10 + strips.size())));
      const Bytes line = ts::pack_line(strips.back());
      Bytes data(length);
      for (std::size_t i = 0; i < length; ++i) data[i] = line[i % line.size()];
      stream.line(data);
    }
    const Bytes image = stitched(stream.fill(kDarkStretch, 0x00).finish());
    if (c.taken < 0) {
      EXPECT_TRUE(same_image(image, kBlack));
    } else {
      const Bytes& strip = strips[static_cast<std::size_t>(c.taken)];
      EXPECT_TRUE(same_image(
          image, only_bottom_strip(c.one_byte_short ? taken_one_byte_short(strip) : strip)));
    }
  }
}

// Makes byte `at` of the strip's line a marker (0xF0): a white pixel over a black one.
void plant_marker(Bytes& strip, std::size_t at) {
  const std::size_t column = at / 4;
  const std::size_t upper_row = 2 * (at % 4);
  strip[upper_row * kRow + column] = 0xF0;
  strip[(upper_row + 1) * kRow + column] = 0x00;
}

TEST(StitchLines, MarkersInsideTheDataDoNotBreakTheLine) {
  const struct {
    const char* name;
    std::vector<std::size_t> markers;  // bytes of the line
    bool one_byte_short;
  } cases[] = {
      {"a lone marker first", {0}, false},
      {"lone markers inside", {1, 517, 1000}, false},
      {"a lone marker before the last byte", {1118}, false},
      {"a pair inside", {300, 301}, false},
      {"three in a row", {700, 701, 702}, false},
      {"a pair ending at the last byte", {1118, 1119}, false},
      // The trap of the format: with the sync group's first marker it makes a pair after
      // 1119 bytes.
      {"a lone marker as the last byte frames the line one byte short", {1119}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes strip = random_strip(20);
    for (std::size_t at : c.markers) plant_marker(strip, at);
    const Bytes line = ts::pack_line(strip);
    for (std::size_t at : c.markers) ASSERT_EQ(line[at], 0xF0);
    const Bytes image = stitched(ts::StreamBuilder().line(line).fill(kDarkStretch, 0x00).finish());
    EXPECT_TRUE(same_image(
        image, only_bottom_strip(c.one_byte_short ? taken_one_byte_short(strip) : strip)));
  }
}

// ---- Matching and stacking

TEST(StitchMatching, AStripEqualToItsPredecessorIsSkipped) {
  const Bytes picture = random_pixels(40 * kRow, 30);
  const Bytes lower = rows_of(picture, 32, kStripRows);
  const Bytes upper = rows_of(picture, 28, kStripRows);  // 4 rows higher
  const Bytes expected = ExpectedImage().put(428, rows_of(picture, 28, 12)).pixels();
  const struct {
    const char* name;
    std::vector<const Bytes*> strips;
    Bytes image;
  } cases[] = {
      {"alone", {&lower, &lower}, only_bottom_strip(lower)},
      {"before a move", {&lower, &lower, &upper}, expected},
      {"after a move", {&lower, &upper, &upper, &upper}, expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::StreamBuilder stream;
    for (const Bytes* strip : c.strips) stream.line(ts::pack_line(*strip));
    EXPECT_TRUE(same_image(stitched(stream.fill(kDarkStretch, 0x00).finish()), c.image));
  }
}

// A head strip T and a strip S that matches it exactly at `shift` (S rows shift, shift + 1
// equal T rows 0, 1) and badly elsewhere. The two shifts around it match equally badly,
// but for `uneven` pixels of the window that are one step (16) worse on one side, so
// |D(shift - 1) - D(shift + 1)| = 16 x uneven.
struct SlopeFixture {
  Bytes head;
  Bytes strip;
};

constexpr std::uint8_t kRow0 = 64;
constexpr std::uint8_t kRow1 = 128;
constexpr std::uint8_t kRest = 32;
constexpr std::uint8_t kFar = 240;
constexpr std::uint8_t kStep = 16;
constexpr int kWindowFirstColumn = 70;
constexpr int kWindowColumns = 140;

enum class Worse { Below, Above };

SlopeFixture slope_fixture(int shift, int uneven, Worse side) {
  SlopeFixture f{strip_of_rows({kRow0, kRow1, kRest, kRest, kRest, kRest, kRest, kRest}),
                 Bytes(ts::kStripBytes, kFar)};
  auto row = [&](int r) { return f.strip.begin() + static_cast<std::ptrdiff_t>(r * kRow); };
  // D(shift - 1) = |T0 - S[shift - 1]| + |T1 - T0|;  D(shift + 1) = |T0 - T1| + |T1 - S[shift + 2]|
  std::fill_n(row(shift - 1), kRow, kRow0);
  std::fill_n(row(shift), kRow, kRow0);
  std::fill_n(row(shift + 1), kRow, kRow1);
  if (shift + 2 < kStripRows) std::fill_n(row(shift + 2), kRow, kRow1);
  const int worse_row = side == Worse::Below ? shift - 1 : shift + 2;
  const auto worse = static_cast<std::uint8_t>((side == Worse::Below ? kRow0 : kRow1) + kStep);
  std::fill_n(row(worse_row) + kWindowFirstColumn, uneven, worse);
  return f;
}

TEST(StitchMatching, SmallShiftsNeedEvenNeighbours) {
  const struct {
    int shift;
    int uneven;  // pixels; 48 x 16 = 768, the limit
    Worse side;
    bool accepted;
  } cases[] = {
      {1, 47, Worse::Below, true},  {1, 48, Worse::Below, false}, {1, 48, Worse::Above, false},
      {2, 47, Worse::Above, true},  {2, 48, Worse::Above, false}, {2, 0, Worse::Below, true},
      {3, 47, Worse::Below, true},  {3, 48, Worse::Below, false}, {3, 140, Worse::Above, false},
      {4, 140, Worse::Below, true}, {5, 140, Worse::Above, true}, {6, 140, Worse::Below, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("shift " + std::to_string(c.shift) + ", uneven " + std::to_string(c.uneven) +
                 (c.side == Worse::Below ? " below" : " above"));
    const SlopeFixture f = slope_fixture(c.shift, c.uneven, c.side);
    const Bytes stream = ts::StreamBuilder()
                             .line(ts::pack_line(f.head))
                             .line(ts::pack_line(f.strip))
                             .fill(kDarkStretch, 0x00)
                             .finish();
    ExpectedImage expected;
    expected.put(kBottomStripTop, f.head);
    if (c.accepted) {
      expected.put(kBottomStripTop - c.shift, std::span(f.strip).first(c.shift * kRow));
    }
    EXPECT_TRUE(same_image(stitched(stream), expected.pixels()));
  }
}

TEST(StitchMatching, EqualDifferencesGoToTheSmallerShift) {
  const Bytes head = strip_of_rows({kRow0, kRow0, kRest, kRest, kRest, kRest, kRest, kRest});
  const struct {
    const char* name;
    Bytes strip;
  } cases[] = {
      // D(4) = D(5) = 0
      {"exact at 4 and 5", strip_of_rows({kFar, kFar, kFar, kFar, kRow0, kRow0, kRow0, kFar})},
      // D(4) = D(5) = 140 x 16, every other shift worse
      {"as close at 4 and 5",
       strip_of_rows({kFar, kFar, kFar, kFar, kRow0, kRow0 + kStep, kRow0, kFar})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = ts::StreamBuilder()
                             .line(ts::pack_line(head))
                             .line(ts::pack_line(c.strip))
                             .fill(kDarkStretch, 0x00)
                             .finish();
    const Bytes expected = ExpectedImage()
                               .put(kBottomStripTop, head)
                               .put(kBottomStripTop - 4, std::span(c.strip).first(4 * kRow))
                               .pixels();
    EXPECT_TRUE(same_image(stitched(stream), expected));
  }
}

TEST(StitchMatching, OnlyTheMiddleColumnsAreCompared) {
  // In columns 70..209 the strip matches the head at shifts 0 and 4 (0 wins: skipped);
  // columns 69 and 210 would tell shift 0 apart.
  const Bytes head = strip_of_rows({kRow0, kRow0, kRest, kRest, kRest, kRest, kRest, kRest});
  Bytes strip = strip_of_rows({kFar, kFar, kFar, kFar, kRow0, kRow0, kFar, kFar});
  for (int r = 0; r < 2; ++r) {
    std::fill_n(strip.begin() + static_cast<std::ptrdiff_t>(r * kRow) + kWindowFirstColumn,
                kWindowColumns, kRow0);
  }
  const Bytes stream = ts::StreamBuilder()
                           .line(ts::pack_line(head))
                           .line(ts::pack_line(strip))
                           .fill(kDarkStretch, 0x00)
                           .finish();
  EXPECT_TRUE(same_image(stitched(stream), only_bottom_strip(head)));
}

TEST(StitchMatching, MoreRowsThanTheImageKeepTheOldest440OfTheLast448) {
  // The list keeps the newest rows up to 448 after each strip; of those the image shows
  // the oldest 440, so the newest (448 or fewer) - 440 rows do not fit.
  const struct {
    int advance;
    int strips;
    int first_shown;  // picture row at the image's top
  } cases[] = {
      {4, 120, 8},  // 484 rows; the list settles at 448
      {5, 100, 5},  // 503 rows; 453 - 8, then 450 - 5: 445
      {6, 80, 4},   // 482 rows; 452 - 8, then 450 - 6: 444
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("advance " + std::to_string(c.advance));
    const int height = kStripRows + c.advance * (c.strips - 1);
    const Bytes picture = random_pixels(static_cast<std::size_t>(height) * kRow, 40);
    const std::vector<int> advances(static_cast<std::size_t>(c.strips - 1), c.advance);
    const ts::Encoded encoded = ts::encode(picture, height, advances);
    ASSERT_EQ(encoded.top_row, 0);
    EXPECT_TRUE(
        same_image(stitched(encoded.stream),
                   ExpectedImage().put(0, rows_of(picture, c.first_shown, kImageRows)).pixels()));
  }
}

// ---- The tail trim

// A light stream of the library's length L: one light line (no nibble 0 or 1) whose
// closing sync pair starts at `sync_at` (the line before it dropped as too long), and
// `dark_nibbles` nibbles 0 in a block at `dark_at`.
struct TrimCase {
  const char* name;
  std::size_t dark_at;
  int dark_nibbles;
  std::size_t sync_at;
  bool line_kept;
};

TEST(StitchTail, EmptyWindowsAtTheEndAreCutOff) {
  constexpr std::size_t L = kStreamBytes;
  const TrimCase cases[] = {
      {"dark in the window before the last: all kept", L - 2 * kWindow + 100, 128, L - 100, true},
      {"the last 4480 bytes empty: the last window cut", L - 3 * kWindow + 100, 128, L - 100,
       false},
      {"one window after the last dark one stays", L - 3 * kWindow + 100, 128, L - kWindow - 100,
       true},
      {"44 dark nibbles are not dark content", L - 2 * kWindow + 100, 44, L - 100, false},
      {"45 are", L - 2 * kWindow + 100, 45, L - 100, true},
      // The pair's second marker is the first byte past the usable length.
      {"a sync pair across the usable end still closes the line", L - 3 * kWindow + 100, 128,
       L - kWindow - 1, true},
  };
  std::mt19937 random(50);
  std::uniform_int_distribution<int> light_nibble(2, 13);
  Bytes light_strip(ts::kStripBytes);
  for (auto& p : light_strip) p = static_cast<std::uint8_t>(light_nibble(random) * 16);
  const Bytes line = ts::pack_line(light_strip);

  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream(L, ts::kLightByte);
    const auto sync = ts::StreamBuilder().sync().finish(ts::kSyncGroupBytes);
    const std::size_t line_at = c.sync_at - ts::kLineBytes;
    std::copy(sync.begin(), sync.end(),
              stream.begin() + static_cast<std::ptrdiff_t>(line_at - ts::kSyncGroupBytes));
    std::copy(line.begin(), line.end(), stream.begin() + static_cast<std::ptrdiff_t>(line_at));
    std::copy(sync.begin(), sync.end(), stream.begin() + static_cast<std::ptrdiff_t>(c.sync_at));
    std::fill_n(stream.begin() + static_cast<std::ptrdiff_t>(c.dark_at), c.dark_nibbles / 2, 0x00);
    if (c.dark_nibbles % 2 != 0) {
      stream[c.dark_at + static_cast<std::size_t>(c.dark_nibbles / 2)] = 0x0E;  // one dark nibble
    }

    EXPECT_TRUE(
        same_image(stitched(stream), c.line_kept ? only_bottom_strip(light_strip) : kBlack));
  }
}

// ---- Streams that hold no image, and short ones

bool every_pixel_is_a_nibble(const Bytes& image) {
  return std::all_of(image.begin(), image.end(), [](std::uint8_t p) { return p % 16 == 0; });
}

TEST(StitchOddStreams, GiveADefinedImage) {
  const Bytes marker_strip =
      strip_of_rows({0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00});  // the lines of 0xF0
  const struct {
    const char* name;
    std::uint8_t fill;
    Bytes image;
  } cases[] = {
      {"all zero: no line", 0x00, kBlack},
      {"all light: no line", ts::kLightByte, kBlack},
      // Every second pair is data until a pair comes after 1120 bytes: a line of 0xF0,
      // each the same as the one before.
      {"all markers", 0xF0, only_bottom_strip(marker_strip)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_image(stitched(Bytes(kStreamBytes, c.fill)), c.image));
  }
}

TEST(StitchOddStreams, RandomBytesGiveADefinedImage) {
  for (std::uint32_t seed : {60u, 61u, 62u}) {
    std::mt19937 random(seed);
    Bytes stream(kStreamBytes);
    for (auto& b : stream) b = static_cast<std::uint8_t>(random());
    const Bytes first = stitched(stream);
    EXPECT_TRUE(every_pixel_is_a_nibble(first));
    EXPECT_TRUE(same_image(stitched(stream), first));
  }
}

TEST(StitchOddStreams, ShortStreamsReadNothingOutsideThem) {
  const Bytes strip = random_strip(70);
  const Bytes lines = ts::StreamBuilder()
                          .line(ts::pack_line(strip))
                          .line(ts::pack_line(random_strip(71)))
                          .line(ts::pack_line(random_strip(72)))
                          .finish(3 * (ts::kLineBytes + ts::kSyncGroupBytes));
  const struct {
    const char* name;
    std::function<Bytes(std::size_t)> bytes;
  } contents[] = {
      {"zeros", [](std::size_t n) { return Bytes(n, 0x00); }},
      {"0xF0", [](std::size_t n) { return Bytes(n, 0xF0); }},
      {"0xF1", [](std::size_t n) { return Bytes(n, 0xF1); }},
      {"random pixels", [](std::size_t n) { return random_pixels(n, 73); }},
      {"lines, then light",
       [&](std::size_t n) {
         Bytes b(n, ts::kLightByte);
         std::copy_n(lines.begin(), std::min(n, lines.size()), b.begin());
         return b;
       }},
  };
  constexpr std::size_t kLengths[] = {0,    1,    2,    1121, 1122, 1124, 2239, 2240,
                                      2241, 3371, 4479, 4480, 4481, 6719, 6720, 6721};
  for (std::size_t length : kLengths) {
    for (const auto& c : contents) {
      SCOPED_TRACE(std::to_string(length) + " bytes of " + c.name);
      const Bytes image = stitched(c.bytes(length));
      EXPECT_TRUE(every_pixel_is_a_nibble(image));
    }
    EXPECT_TRUE(same_image(stitched(Bytes(length, 0x00)), kBlack));
  }
}

TEST(StitchOddStreams, AShortStreamOfLinesIsStitchedWhenItHasDarkContent) {
  // Shorter than two windows: the window before the last is the part of it inside the
  // stream; its 1120 dark bytes are dark content, so the whole stream is used.
  const Bytes strip = random_strip(80);
  const Bytes stream = ts::StreamBuilder().line(ts::pack_line(strip)).fill(3000, 0x00).finish(4479);
  EXPECT_TRUE(same_image(stitched(stream), only_bottom_strip(strip)));
}

// ---- The library lock and the work area

TEST(StitchLock, IsHeldWhileTheImageIsWrittenAndFreedAfter) {
  const std::string name = "stitching_test_" + std::to_string(::getpid());
  auto lock = platform::NamedLock::open(name);
  ASSERT_NE(lock, nullptr);
  const Bytes strip = random_strip(90);
  Bytes stream = ts::StreamBuilder().line(ts::pack_line(strip)).finish();
  Bytes image(kImageBytes, kUntouched);

  lock->lock();
  std::atomic<bool> returned{false};
  std::thread stitcher([&] {
    EXPECT_EQ(stitch_image(stream, as_image(image), lock.get()), VORN_OK);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned) << "stitched while another thread held the lock";
  EXPECT_TRUE(same_image(image, Bytes(kImageBytes, kUntouched)))
      << "wrote the image before taking the lock";
  lock->unlock();
  stitcher.join();
  EXPECT_TRUE(same_image(image, only_bottom_strip(strip)));

  // Freed: another thread takes it at once.
  std::promise<void> taken;
  std::thread other([&] {
    lock->lock();
    lock->unlock();
    taken.set_value();
  });
  const bool freed =
      taken.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(freed) << "the stitcher kept the lock";
  if (freed) {
    other.join();
  } else {
    other.detach();
  }
  ::unlink(lock->path().c_str());
}

TEST(StitchWorkArea, WithoutMemoryTheImageIsUntouched) {
#ifdef STITCHING_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocators do not return null under an address-space limit";
#else
  // A forked child maps a large stream (never touched, so it costs no memory), then limits
  // its address space to well below the work area of twice that.
  constexpr std::size_t kLength = std::size_t{256} << 20;
  constexpr std::size_t kRoom = std::size_t{64} << 20;
  enum Outcome { kPassed = 0, kNoStream = 1, kStitched = 2, kTouched = 3 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* mapped = ::mmap(nullptr, kLength, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) ::_exit(kNoStream);
    Bytes image(kImageBytes, kUntouched);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    if (pages == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(kNoStream);
    limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + kRoom;
    if (limit.rlim_cur > limit.rlim_max || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(kNoStream);
    const std::int32_t result = stitch_image(std::span(static_cast<std::uint8_t*>(mapped), kLength),
                                             as_image(image), nullptr);
    if (result != VORN_NO_MEMORY) ::_exit(kStitched);
    ::_exit(std::all_of(image.begin(), image.end(), [](std::uint8_t p) { return p == kUntouched; })
                ? kPassed
                : kTouched);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoStream) GTEST_SKIP() << "could not set up the child";
  EXPECT_NE(WEXITSTATUS(status), kStitched) << "stitched without the work area";
  EXPECT_NE(WEXITSTATUS(status), kTouched) << "the image was changed";
  EXPECT_EQ(WEXITSTATUS(status), kPassed);
#endif
}

// ---- Real scans through the encoder

struct Scan {
  int finger;
  int impression;
};

// Scans with dark ridges up to their top rows. (On light ones the tail trim cuts off the
// light fingertip at the end of the stream; see LightFingertipsEndWithTheTail.)
constexpr Scan kDarkScans[] = {{101, 2}, {101, 5}, {101, 6}, {102, 3}, {102, 5}};
// The strips cover rows 52 .. 439 at most: the encoder stops before the advances pass this.
constexpr int kCoveredRows = 380;

Bytes picture_of(const Scan& scan) {
  const test_images::GreyImage full =
      test_images::scan("fvc2002-db2b", scan.finger, scan.impression);
  if (full.pixels.empty()) return {};
  return test_images::centred_window(full, kImageColumns, kImageRows).pixels;
}

std::string name_of(const Scan& scan) {
  return "db2b " + std::to_string(scan.finger) + "_" + std::to_string(scan.impression);
}

// Advances drawn from lo..hi, as many as keep the strips within kCoveredRows.
std::vector<int> advances_between(int lo, int hi, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> advance(lo, hi);
  std::vector<int> advances;
  for (int rows = 0;;) {
    const int a = advance(random);
    if (rows + a > kCoveredRows) return advances;
    rows += a;
    advances.push_back(a);
  }
}

TEST(StitchRealScans, MeasurableAdvancesComeBackExactly) {
  // A shift of 4 to 6 is always taken; 1 to 3 only with even neighbours, but a skipped strip
  // leaves the next compared with the same tail, so as long as that offset stays within 6
  // nothing is lost. Only the last strips may stay skipped: up to 3 rows short at the top.
  const struct {
    int lo;
    int hi;
    int rows_short;  // at most
  } cases[] = {
      {1, 1, 3}, {2, 2, 3}, {3, 3, 3}, {4, 4, 0}, {5, 5, 0},
      {6, 6, 0}, {4, 6, 0}, {0, 3, 3}, {1, 3, 3},
  };
  for (const Scan& scan : kDarkScans) {
    const Bytes picture = picture_of(scan);
    ASSERT_FALSE(picture.empty()) << name_of(scan);
    for (const auto& c : cases) {
      SCOPED_TRACE(name_of(scan) + ", advances " + std::to_string(c.lo) + ".." +
                   std::to_string(c.hi));
      const ts::Encoded encoded =
          ts::encode(picture, kImageRows, advances_between(c.lo, c.hi, 100));
      const Bytes image = stitched(encoded.stream);
      const int top = first_reached_row(image);
      EXPECT_GE(top, encoded.top_row);
      EXPECT_LE(top, encoded.top_row + c.rows_short);
      EXPECT_TRUE(same_image(image, ts::stitched_picture(picture, top)));
    }
  }
}

TEST(StitchRealScans, AnAdvanceOf7IsTakenAs6) {
  // Beyond the largest shift the matcher finds: every strip's top 6 rows are stacked, one
  // row in 7 of the picture is lost.
  constexpr int kAdvance = 7;
  constexpr int kTaken = 6;
  for (const Scan& scan : kDarkScans) {
    SCOPED_TRACE(name_of(scan));
    const Bytes picture = picture_of(scan);
    ASSERT_FALSE(picture.empty());
    const std::vector<int> advances(kCoveredRows / kAdvance, kAdvance);
    ExpectedImage expected;
    expected.put(kBottomStripTop, rows_of(picture, kBottomStripTop, kStripRows));
    for (int i = 1; i <= static_cast<int>(advances.size()); ++i) {
      expected.put(kBottomStripTop - kTaken * i,
                   rows_of(picture, kBottomStripTop - kAdvance * i, kTaken));
    }
    EXPECT_TRUE(
        same_image(stitched(ts::encode(picture, kImageRows, advances).stream), expected.pixels()));
  }
}

TEST(StitchRealScans, AdvancesPastTheMatchersReachLoseRowsButInventNone) {
  // A strip skipped at a small shift followed by a large advance is more than 6 rows from
  // the tail: it is taken at a wrong shift and rows go missing. What the image shows is
  // still the picture's rows, in order, the bottom strip in place.
  const struct {
    int lo;
    int hi;
    bool surely_short;  // no two strips overlap: every strip is taken at a wrong shift
  } cases[] = {{0, 6, false}, {1, 6, false}, {3, 7, false}, {8, 8, true}};
  for (const Scan& scan : kDarkScans) {
    const Bytes picture = picture_of(scan);
    ASSERT_FALSE(picture.empty()) << name_of(scan);
    const Bytes quantised = ts::stitched_picture(picture, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(name_of(scan) + ", advances " + std::to_string(c.lo) + ".." +
                   std::to_string(c.hi));
      const ts::Encoded encoded =
          ts::encode(picture, kImageRows, advances_between(c.lo, c.hi, 200));
      const Bytes image = stitched(encoded.stream);
      const int top = first_reached_row(image);
      if (c.surely_short) {
        EXPECT_GT(top, encoded.top_row);
      } else {
        EXPECT_GE(top, encoded.top_row);
      }
      int source = kImageRows;  // the picture row of the image row below
      for (int row = kImageRows - 1; row >= top; --row) {
        const auto shown = image.begin() + static_cast<std::ptrdiff_t>(row * kRow);
        do {
          --source;
        } while (source >= 0 &&
                 !std::equal(shown, shown + static_cast<std::ptrdiff_t>(kRow),
                             quantised.begin() + static_cast<std::ptrdiff_t>(source * kRow)));
        ASSERT_GE(source, 0) << "image row " << row << " is no picture row above the one below";
        if (row >= kBottomStripTop) {
          EXPECT_EQ(source, row);
        }
      }
    }
  }
}

TEST(StitchRealScans, LightFingertipsEndWithTheTail) {
  // No nibble 0 or 1 in the last strips: the tail trim takes them for the empty tail. The
  // image is shorter, and exact as far as it goes.
  for (const Scan& scan : {Scan{101, 1}, Scan{102, 1}}) {
    SCOPED_TRACE(name_of(scan));
    const Bytes picture = picture_of(scan);
    ASSERT_FALSE(picture.empty());
    const ts::Encoded encoded =
        ts::encode(picture, kImageRows, std::vector<int>(kCoveredRows / 4, 4));
    const Bytes image = stitched(encoded.stream);
    const int top = first_reached_row(image);
    EXPECT_GT(top, encoded.top_row + kStripRows);
    EXPECT_TRUE(same_image(image, ts::stitched_picture(picture, top)));
  }
}

}  // namespace
