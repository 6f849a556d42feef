// Synthetic fingerprints: reproducible from (finger, impression, seed), the terminal's
// image geometries, dark ridges at a 500 dpi spacing on a light ground, the singular
// points of each pattern class, and prints that the recognition enrols and tells apart.
#include "emulators/fingerprints/synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "ProcTemp.h"

namespace {

namespace synthetic = emulator::fingerprints;
using synthetic::GreyImage;
using synthetic::MasterPrint;
using synthetic::PatternClass;

constexpr int kWidth = 300;  // the smallest terminal image
constexpr int kHeight = 256;
constexpr std::uint64_t kSeed = 1;

// Masters take most of the time (far more under the sanitizers), so the tests share the
// masters of two fingers, made once and only read: finger 1 (a whorl) and 2 (a left loop).
const MasterPrint& master_of(int finger) {
  static const MasterPrint first = synthetic::master_print(1, kSeed);
  static const MasterPrint second = synthetic::master_print(2, kSeed);
  return finger == 1 ? first : second;
}

// --- Reproducibility ----------------------------------------------------------------------

struct Call {
  int finger;
  int impression;
  std::uint64_t seed;
};

TEST(SyntheticReproducibility, SameArgumentsSameBytesAndAnyChangeChangesThem) {
  const Call base{2, 2, kSeed};
  const MasterPrint& master = master_of(base.finger);
  const GreyImage image =
      synthetic::impression_of(master, base.finger, base.impression, base.seed, kWidth, kHeight);
  // The one-call form makes the master afresh and gives the same bytes.
  EXPECT_EQ(image.pixels,
            synthetic::impression(base.finger, base.impression, base.seed, kWidth, kHeight).pixels);
  const Call changed[] = {
      {1, 2, kSeed},      // another finger
      {2, 3, kSeed},      // another touch of the same finger
      {2, 2, kSeed + 1},  // another seed
  };
  for (const Call& c : changed) {
    SCOPED_TRACE(testing::Message()
                 << "finger " << c.finger << " impression " << c.impression << " seed " << c.seed);
    const GreyImage other =
        c.seed == kSeed ? synthetic::impression_of(master_of(c.finger), c.finger, c.impression,
                                                   c.seed, kWidth, kHeight)
                        : synthetic::impression(c.finger, c.impression, c.seed, kWidth, kHeight);
    ASSERT_EQ(other.pixels.size(), image.pixels.size());
    // Not just different somewhere: a different print or touch changes most pixels.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      differing += std::abs(image.pixels[i] - other.pixels[i]) > 40 ? 1 : 0;
    EXPECT_GT(differing, image.pixels.size() / 5);
  }
}

TEST(SyntheticReproducibility, ThreadsMakingTheSameImageAgree) {
  // Nothing is shared between calls: two threads at once make the same bytes, and the
  // master one thread keeps is not disturbed by the other's work.
  const MasterPrint& master = master_of(1);
  GreyImage first;
  GreyImage second;
  std::thread a([&] { first = synthetic::impression(1, 1, kSeed, kWidth, kHeight); });
  std::thread b([&] { second = synthetic::impression_of(master, 1, 1, kSeed, kWidth, kHeight); });
  a.join();
  b.join();
  EXPECT_FALSE(first.pixels.empty());
  EXPECT_EQ(first.pixels, second.pixels);
}

// --- Geometry and appearance ----------------------------------------------------------------

TEST(SyntheticImage, HasTheGeometryAskedForAndARidgedMaster) {
  struct Size {
    int width;
    int height;
  };
  // The terminals' geometries, and sizes that are no image at all.
  const Size sizes[] = {{300, 256}, {384, 256}, {440, 280}, {100, 100}, {0, 256}, {300, -1}};
  const MasterPrint& master = master_of(2);
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    const GreyImage image = synthetic::impression_of(master, 2, 1, kSeed, s.width, s.height);
    if (s.width <= 0 || s.height <= 0) {
      EXPECT_EQ(image.width, 0);
      EXPECT_EQ(image.height, 0);
      EXPECT_TRUE(image.pixels.empty());
    } else {
      EXPECT_EQ(image.width, s.width);
      EXPECT_EQ(image.height, s.height);
      EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(s.width) * s.height);
    }
  }
  // The master's ridges fill the fingertip: about as much ridge as valley inside it.
  ASSERT_EQ(master.ridges.size(), static_cast<std::size_t>(master.width) * master.height);
  int ridge = 0;
  int valley = 0;
  for (int y = 0; y < master.height; ++y) {
    for (int x = 0; x < master.width; ++x) {
      const double dx = (x - master.centre_x) / master.half_width;
      const double dy = (y - master.centre_y) / master.half_height;
      if (dx * dx + dy * dy > 0.8) continue;
      const float r = master.ridges[static_cast<std::size_t>(y) * master.width + x];
      ridge += r > 0.5F ? 1 : 0;
      valley += r < -0.5F ? 1 : 0;
    }
  }
  EXPECT_GT(ridge, valley / 2);
  EXPECT_GT(valley, ridge / 2);
}

// Positions of the starts of dark runs along a line through the image's centre, in pixels
// from the line's start: `length` pixels in the direction (dx, dy), centred.
std::vector<double> dark_run_starts(const GreyImage& image, double dx, double dy, int length) {
  const double norm = std::hypot(dx, dy);
  std::vector<double> starts;
  bool dark = false;
  for (int i = 0; i < length; ++i) {
    const double t = i - length / 2.0;
    const int x = static_cast<int>(std::lround(image.width / 2.0 + t * dx / norm));
    const int y = static_cast<int>(std::lround(image.height / 2.0 + t * dy / norm));
    const bool now = image.pixels[static_cast<std::size_t>(y) * image.width + x] < 110;
    if (now && !dark) starts.push_back(i);
    dark = now;
  }
  return starts;
}

TEST(SyntheticImage, DarkRidgesAtASensorsSpacingOnALightGround) {
  for (const int finger : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "finger " << finger);
    const GreyImage image =
        synthetic::impression_of(master_of(finger), finger, 1, kSeed, kWidth, kHeight);
    std::vector<std::uint8_t> sorted = image.pixels;
    std::sort(sorted.begin(), sorted.end());
    // Light valleys and ground, dark ridges, and more light than dark: ridges fill about
    // half of the contact area and the ground around it is light.
    EXPECT_GE(sorted[sorted.size() * 95 / 100], 180);
    EXPECT_LE(sorted[sorted.size() * 5 / 100], 90);
    const auto dark = std::count_if(image.pixels.begin(), image.pixels.end(),
                                    [](std::uint8_t v) { return v < 128; });
    EXPECT_LT(dark, static_cast<long>(image.pixels.size() / 2));
    // Across the middle 160 pixels: ridges 7 to 12 pixels apart (0.36 to 0.6 mm at
    // 500 dpi). A line crossing the ridges at a slant sees them further apart, so of the
    // row, the column and the two diagonals through the centre the one crossing the most
    // ridges counts: it is within 22.5 degrees of square to them.
    constexpr int kLine = 160;
    const double directions[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    std::vector<double> line;
    for (const auto& d : directions) {
      std::vector<double> starts = dark_run_starts(image, d[0], d[1], kLine);
      if (starts.size() > line.size()) line = std::move(starts);
    }
    ASSERT_GE(line.size(), 3U);
    const double spacing = (line.back() - line.front()) / static_cast<double>(line.size() - 1);
    EXPECT_GE(spacing, 7.0);
    EXPECT_LE(spacing, 12.0);
  }
}

// --- Pattern classes ------------------------------------------------------------------------

TEST(SyntheticMaster, SingularPointsFollowThePatternClass) {
  // Every class occurs among the first fingers, and each master has its class's cores and
  // deltas: a loop's delta lies on the side its ridges do not leave by, below the core.
  std::set<PatternClass> seen;
  for (int finger = 1; finger <= 40 && seen.size() < 5; ++finger) {
    const PatternClass pattern = synthetic::pattern_class(finger);
    if (seen.count(pattern) != 0) continue;
    seen.insert(pattern);
    SCOPED_TRACE(testing::Message()
                 << "finger " << finger << " class " << static_cast<int>(pattern));
    const MasterPrint m = synthetic::master_outline(finger, kSeed);
    EXPECT_EQ(m.pattern, pattern);
    EXPECT_TRUE(m.ridges.empty());
    switch (pattern) {
      case PatternClass::arch:
        EXPECT_TRUE(m.cores.empty());
        EXPECT_TRUE(m.deltas.empty());
        break;
      case PatternClass::tented_arch:
        ASSERT_EQ(m.cores.size(), 1U);
        ASSERT_EQ(m.deltas.size(), 1U);
        EXPECT_GT(m.deltas[0].y, m.cores[0].y);
        EXPECT_LT(std::abs(m.deltas[0].x - m.cores[0].x), 20);
        break;
      case PatternClass::left_loop:
      case PatternClass::right_loop:
        ASSERT_EQ(m.cores.size(), 1U);
        ASSERT_EQ(m.deltas.size(), 1U);
        EXPECT_GT(m.deltas[0].y, m.cores[0].y);
        if (pattern == PatternClass::left_loop) {
          EXPECT_GT(m.deltas[0].x, m.cores[0].x + 50);
        } else {
          EXPECT_LT(m.deltas[0].x, m.cores[0].x - 50);
        }
        break;
      case PatternClass::whorl:
        ASSERT_EQ(m.cores.size(), 2U);
        ASSERT_EQ(m.deltas.size(), 2U);
        EXPECT_LT(std::min(m.deltas[0].x, m.deltas[1].x), m.cores[0].x);
        EXPECT_GT(std::max(m.deltas[0].x, m.deltas[1].x), m.cores[0].x);
        break;
    }
  }
  EXPECT_EQ(seen.size(), 5U);
}

// --- Recognition ----------------------------------------------------------------------------

TEST(SyntheticRecognition, FingersEnrolAndAreToldApart) {
  // Two fingers enrolled from impressions 1 to 4; impression 5 of each scores higher
  // against its own template than against the other's.
  constexpr short kImageType = 1;
  constexpr short kThreshold = 50;
  const int fingers[] = {1, 2};
  std::vector<unsigned char> templates[2];
  GreyImage probes[2];
  ProcTemp p(kImageType, kThreshold);
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(testing::Message() << "finger " << fingers[f]);
    const MasterPrint& master = master_of(fingers[f]);
    std::vector<unsigned char> stored(pendra::kTemplateSize);
    short counter = 0;
    short result = 0;
    for (int i = 1; i <= 4 && result != 1; ++i) {
      GreyImage image = synthetic::impression_of(master, fingers[f], i, kSeed, kWidth, kHeight);
      result =
          p.CreateTemplate(image.pixels.data(), image.width, image.height, stored.data(), counter);
    }
    ASSERT_EQ(result, 1);
    templates[f] = stored;
    probes[f] = synthetic::impression_of(master, fingers[f], 5, kSeed, kWidth, kHeight);
  }
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(testing::Message() << "probe of finger " << fingers[f]);
    const short own = p.Verify(probes[f].pixels.data(), kWidth, kHeight, templates[f].data());
    const short other = p.Verify(probes[f].pixels.data(), kWidth, kHeight, templates[1 - f].data());
    EXPECT_GE(own, 50);
    EXPECT_LT(other, own);
    EXPECT_LT(other, 25);
  }
}

}  // namespace
