// Skeletons of real scans, pinned by digest: templates and codes made on one installation
// are scored on another, so a change that moves a single skeleton pixel must fail here.
// When a change is meant to alter the skeletons, the new digests are printed on failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "recognition/enhancement.h"
#include "tests/support/fingerprint_images.h"

namespace pendra {
namespace {

using Pixels = std::vector<std::uint8_t>;

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the FNV prime, wrapping
// modulo 2^64. Every byte and its position move the result, so one changed skeleton pixel changes
// the digest; an empty vector returns the offset basis.
std::uint64_t fnv1a64(const Pixels& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash;
}

struct Scan {
  const char* set;
  int finger;
  int impression;
  int width;  // of the centred window; 0 for the whole scan
  int height;
  std::int16_t image_type;
  double segmentation_divisor;  // the one the image type gets
  std::uint64_t digest;
};

// The first two entries are whole scans and the rest are centred windows of three sizes; image
// types 2 to 4 appear once each, with their divisors. Other tests take entries 2 and 3 by index,
// so reordering the table changes what those tests check.
const Scan kScans[] = {
    {"fvc2002-db2b", 101, 1, 0, 0, 1, 5.0, 0xd2cf09bce12b1f7d},
    {"fvc2002-db3b", 101, 1, 0, 0, 1, 5.0, 0x006f1d076b837273},
    {"fvc2002-db3b", 102, 2, 300, 256, 1, 5.0, 0x832979afe8fe8a0f},
    {"fvc2002-db2b", 102, 1, 384, 256, 1, 5.0, 0x5e90324cadc95ce1},
    {"fvc2002-db3b", 103, 1, 440, 280, 1, 5.0, 0x0e93ad4ae22606ce},
    {"fvc2002-db2b", 103, 3, 300, 256, 2, 3.0, 0xb9964fbea5cb2db0},
    {"fvc2002-db3b", 101, 5, 384, 256, 3, 3.0, 0x174e35e08076baf1},
    {"fvc2002-db2b", 101, 4, 440, 280, 4, 7.0, 0x952cca3708841f5a},
};

// Label for failure messages and for PrintTo; snprintf cuts anything past 95 characters.
std::string name(const Scan& scan) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %d_%d %dx%d type %d", scan.set, scan.finger, scan.impression,
                scan.width, scan.height, scan.image_type);
  return text;
}

test_images::GreyImage image_of(const Scan& scan) {
  const test_images::GreyImage whole = test_images::scan(scan.set, scan.finger, scan.impression);
  // A zero width stands for the whole scan, and the height is then not read.
  if (scan.width == 0) return whole;
  return test_images::centred_window(whole, scan.width, scan.height);
}

// Runs one set_up, enhance, release cycle; release lets the same enhancer be set up again, as the
// threads test does each round. An empty result marks a failed set_up, which the callers' size
// checks then report. The input is a copy, so any write to it is caught below.
Pixels skeleton_of(RidgeEnhancer& enhancer, const Scan& scan, const test_images::GreyImage& image) {
  Pixels input = image.pixels;
  Pixels skeleton(input.size());
  if (!enhancer.set_up(image.width, image.height, 16, scan.segmentation_divisor)) return {};
  enhancer.enhance(input.data(), skeleton.data());
  enhancer.release();
  EXPECT_EQ(input, image.pixels) << name(scan) << ": the image is only read";
  return skeleton;
}

// Found by googletest through argument-dependent lookup, so each parameterised test is named by
// its scan rather than by raw bytes.
void PrintTo(const Scan& scan, std::ostream* out) { *out << name(scan); }

class SkeletonDigest : public testing::TestWithParam<Scan> {
 protected:
  // An assertion failing here ends SetUp, and googletest then skips the test body.
  void SetUp() override {
    image = image_of(GetParam());
    ASSERT_FALSE(image.pixels.empty()) << name(GetParam());
    RidgeEnhancer enhancer(GetParam().image_type);
    skeleton = skeleton_of(enhancer, GetParam(), image);
    ASSERT_EQ(skeleton.size(), image.pixels.size());
  }
  test_images::GreyImage image;
  Pixels skeleton;
};

TEST_P(SkeletonDigest, MatchesTheRecordedSkeleton) {
  // On a mismatch the new digest is printed in hex, ready to be copied into kScans when the change
  // is meant.
  EXPECT_EQ(fnv1a64(skeleton), GetParam().digest)
      << name(GetParam()) << ": digest 0x" << std::hex << fnv1a64(skeleton);
}

TEST_P(SkeletonDigest, IsABinarySkeletonOnePixelWide) {
  const Scan& scan = GetParam();
  const int width = image.width;
  // Pixels past the right or bottom edge count as background; x and y never go below zero, so only
  // the upper bounds are tested.
  const auto set = [&](int x, int y) {
    return x < width && y < image.height && skeleton[y * width + x] != 0;
  };
  int ridge_pixels = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t p = skeleton[y * width + x];
      ASSERT_TRUE(p == 0 || p == 255) << name(scan) << " at " << x << "," << y;
      ridge_pixels += p != 0 ? 1 : 0;
      // No ridge two pixels thick over three: a 2 x 2 square is left only where four
      // branches meet and each of its pixels holds one of them.
      const bool square = set(x, y) && set(x + 1, y) && set(x, y + 1) && set(x + 1, y + 1);
      // A set 2 x 2 square together with both pixels of a third column, or of a third row, forms a
      // 3 x 2 or 2 x 3 block.
      ASSERT_FALSE(square &&
                   ((set(x + 2, y) && set(x + 2, y + 1)) || (set(x, y + 2) && set(x + 1, y + 2))))
          << name(scan) << " at " << x << "," << y;
    }
  }
  // More than one pixel in fifty must be ridge, so an all-background result fails; for 384 x 256
  // that means more than 1966 pixels, after integer division.
  EXPECT_GT(ridge_pixels, image.width * image.height / 50) << name(scan);
}

INSTANTIATE_TEST_SUITE_P(RealScans, SkeletonDigest, testing::ValuesIn(kScans));

TEST(SkeletonBackground, WhiteMarginOfAWideWindowStaysEmpty) {
  // A 296-pixel-wide scan in a 384-pixel window: 44 columns of white on either side.
  const Scan& scan = kScans[3];
  const test_images::GreyImage image = image_of(scan);
  ASSERT_EQ(image.width, 384);
  RidgeEnhancer enhancer(scan.image_type);
  const Pixels skeleton = skeleton_of(enhancer, scan, image);
  ASSERT_EQ(skeleton.size(), image.pixels.size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Only the outer 32 of the 44 white columns on each side are checked: columns 0 to 31 and
      // 352 to 383.
      if (x < 32 || x >= 352) {
        ASSERT_EQ(skeleton[y * image.width + x], 0) << x << "," << y;
      }
    }
  }
}

TEST(SkeletonThreads, EnhancersOnTwoThreadsGiveTheSameSkeletons) {
  const Scan& first = kScans[2];
  const Scan& second = kScans[3];
  const test_images::GreyImage first_image = image_of(first);
  const test_images::GreyImage second_image = image_of(second);
  // Both scans are image type 1, so one enhancer run in sequence gives the reference for both.
  RidgeEnhancer alone(1);
  const Pixels first_expected = skeleton_of(alone, first, first_image);
  const Pixels second_expected = skeleton_of(alone, second, second_image);

  constexpr int kRounds = 2;
  std::vector<Pixels> first_results(kRounds), second_results(kRounds);
  // Each thread has its own enhancer, reuses it for kRounds set_up cycles, and writes only its own
  // results vector; std::cref and std::ref keep std::thread from copying the arguments.
  const auto run = [](const Scan& scan, const test_images::GreyImage& image,
                      std::vector<Pixels>& results) {
    RidgeEnhancer enhancer(scan.image_type);
    for (Pixels& result : results) result = skeleton_of(enhancer, scan, image);
  };
  std::thread a(run, std::cref(first), std::cref(first_image), std::ref(first_results));
  std::thread b(run, std::cref(second), std::cref(second_image), std::ref(second_results));
  // Both joins come before any result is read.
  a.join();
  b.join();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(first_results[round], first_expected) << "round " << round;
    EXPECT_EQ(second_results[round], second_expected) << "round " << round;
  }
}

}  // namespace
}  // namespace pendra
