#include "recognition/enhancement_stages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recognition/angle_table.h"
#include "recognition/thinning.h"

namespace pendra::enhancement {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Frequencies outside 41..341 (x 1024, ridge periods of about 25 to 3 pixels) are noise.
constexpr std::int32_t kLowestFrequency = 41;
constexpr std::int32_t kHighestFrequency = 341;
constexpr std::int32_t kUnknownFrequency = -1;

// The missing frequencies are filled from a 7 x 7 block neighbourhood weighted by a
// Gaussian of variance 81 blocks squared: exp(-(dx^2 + dy^2) / 162).
constexpr int kFrequencyReach = 3;
constexpr double kFrequencyWeightFactor = 0.006172839506172839;

// Gabor kernel: taps at offsets -5..4 (the kernel is not centred), an envelope of
// exp(-(x'^2 + y'^2) / 32) and a cosine of 2 pi f y', with x' along the ridge and y'
// across it, both x 1024 and f x 1024.
constexpr int kKernelSide = 10;
constexpr int kKernelBefore = 5;
constexpr double kEnvelopeFactor = 0.0625 * 4.76837158203125e-07;  // 1/16 x 2^-21
constexpr double kWaveFactor = 5.991916186035097e-06;              // 2 pi / 1024^2

int index(const BlockField& blocks, int column, int row) { return row * blocks.columns + column; }

bool inside(const BlockField& blocks, int column, int row) {
  return column >= 0 && column < blocks.columns && row >= 0 && row < blocks.rows;
}

}  // namespace

void stretch_contrast(const std::uint8_t* image, std::uint8_t* stretched, std::size_t size) {
  std::uint8_t low = 255, high = 0;
  std::size_t i = 0;
  // Sixteen at a time: a reduction of a fixed count, which the compiler forms side by side.
  constexpr std::size_t kRun = 16;
  for (; i + kRun <= size; i += kRun) {
    std::uint8_t run_low = 255, run_high = 0;
    for (std::size_t k = 0; k < kRun; ++k) {
      run_low = std::min(run_low, image[i + k]);
      run_high = std::max(run_high, image[i + k]);
    }
    low = std::min(low, run_low);
    high = std::max(high, run_high);
  }
  for (; i < size; ++i) {
    low = std::min(low, image[i]);
    high = std::max(high, image[i]);
  }
  const int range = high - low;
  if (range == 0) {
    std::memcpy(stretched, image, size);
    return;
  }
  std::uint8_t lookup[256] = {};
  for (int v = low; v <= high; ++v) lookup[v] = static_cast<std::uint8_t>((v - low) * 255 / range);
  for (std::size_t i = 0; i < size; ++i) stretched[i] = lookup[image[i]];
}

void invert_grey(std::uint8_t* image, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(255 - image[i]);
}

namespace {

struct GradientSums {
  std::int32_t xx = 0, yy = 0, xy = 0;
};

// Sobel gradient products of `count` pixels of a row from x on. Inlined, so that the
// whole-block rows get a constant count the compiler can vectorise.
[[gnu::always_inline]] inline void add_gradients(const std::uint8_t* mid, std::ptrdiff_t width,
                                                 int x, int count, GradientSums& sums) {
  const std::uint8_t* up = mid - width;
  const std::uint8_t* down = mid + width;
  for (int k = x; k < x + count; ++k) {
    const std::int32_t gx =
        2 * mid[k + 1] + up[k + 1] + down[k + 1] - 2 * mid[k - 1] - up[k - 1] - down[k - 1];
    const std::int32_t gy =
        2 * down[k] + down[k - 1] + down[k + 1] - 2 * up[k] - up[k - 1] - up[k + 1];
    sums.xx += gx * gx;
    sums.yy += gy * gy;
    sums.xy += gx * gy;
  }
}

}  // namespace

void estimate_orientation(const ImageView& image, BlockField& blocks) {
  const int width = image.width;
  // Raw orientation per block from the Sobel gradients; the image border has none.
  for (int row = 0; row < blocks.rows; ++row) {
    for (int column = 0; column < blocks.columns; ++column) {
      const int x_begin = std::max(column * kBlockSize, 1);
      const int x_end = std::min(column * kBlockSize + kBlockSize, width - 1);
      const int y_begin = std::max(row * kBlockSize, 1);
      const int y_end = std::min(row * kBlockSize + kBlockSize, image.height - 1);
      // Integer sums stay below 2^31 for a block and are exact, as the double sums are.
      GradientSums sums;
      for (int y = y_begin; y < y_end; ++y) {
        const std::uint8_t* mid = image.pixels + static_cast<std::ptrdiff_t>(y) * width;
        if (x_end - x_begin == kBlockSize) {
          add_gradients(mid, width, x_begin, kBlockSize, sums);
        } else {
          add_gradients(mid, width, x_begin, x_end - x_begin, sums);
        }
      }
      const auto [sxx, syy, sxy] = sums;
      const int b = index(blocks, column, row);
      if (sxx == 0 && syy == 0 && sxy == 0) {
        blocks.mask[b] = 0;
        continue;
      }
      blocks.mask[b] = 1;
      const double theta =
          0.5 * std::atan2(2.0 * sxy, static_cast<double>(sxx) - syy) + std::numbers::pi / 2;
      blocks.cos2[b] = std::cos(2.0 * theta);
      blocks.sin2[b] = std::sin(2.0 * theta);
    }
  }
  smooth_orientation(blocks);
}

void smooth_orientation(BlockField& blocks) {
  // Column by column and in place: a block cleared here no longer counts for the blocks
  // after it. The neighbourhood is summed in the same order, column by column.
  for (int column = 0; column < blocks.columns; ++column) {
    for (int row = 0; row < blocks.rows; ++row) {
      double sum_cos = 0.0, sum_sin = 0.0;
      for (int nx = column - 2; nx <= column + 2; ++nx) {
        for (int ny = row - 2; ny <= row + 2; ++ny) {
          if (!inside(blocks, nx, ny)) continue;
          const int n = index(blocks, nx, ny);
          if (blocks.mask[n] == 0) continue;
          sum_cos += blocks.cos2[n];
          sum_sin += blocks.sin2[n];
        }
      }
      const int b = index(blocks, column, row);
      if (sum_cos == 0.0 && sum_sin == 0.0) {
        blocks.mask[b] = 0;
      } else {
        blocks.orientation[b] =
            static_cast<std::int32_t>(0.5 * std::atan2(sum_sin, sum_cos) * kDegreesPerRadian);
      }
    }
  }
}

namespace {

// The window reaches at most 16 + 8 pixels from the block centre in x and in y.
constexpr int kSampleReach = 24;

// The steps of the sampling window from the block centre: sample i, pixel j lies at
// x = trunc((across_x(i) + along_x(j)) / 1024), y = trunc((along_y(j) + across_y(i)) / 1024).
// The parts along the ridge are formed once per block, and each sample's 16 steps side by
// side; integer sums, so that the order they are taken in does not matter.
struct SamplingWindow {
  std::array<std::int32_t, 16> along_x;
  std::array<std::int32_t, 16> along_y;
  angle::Rotation rotation;

  explicit SamplingWindow(angle::Rotation r) : rotation(r) {
    for (int j = 0; j < 16; ++j) {
      along_x[j] = (j - 8) * r.co;
      along_y[j] = (j - 8) * r.si;
    }
  }
  std::int32_t across_x(int i) const { return (i - 16) * rotation.si; }
  std::int32_t across_y(int i) const { return (16 - i) * rotation.co; }
};

RidgeSamples sample_inside(const ImageView& image, int cx, int cy, const SamplingWindow& window) {
  const std::uint8_t* centre = image.pixels + static_cast<std::ptrdiff_t>(cy) * image.width + cx;
  const std::int32_t width = image.width;
  RidgeSamples samples{};
  for (int i = 0; i < 32; ++i) {
    const std::int32_t across_x = window.across_x(i);
    const std::int32_t across_y = window.across_y(i);
    std::array<std::int32_t, 16> offsets;
    for (int j = 0; j < 16; ++j) {
      offsets[j] =
          (window.along_y[j] + across_y) / 1024 * width + (across_x + window.along_x[j]) / 1024;
    }
    std::int32_t sum = 0;
    for (const std::int32_t offset : offsets) sum += centre[offset];
    samples[i] = sum / 16;
  }
  return samples;
}

RidgeSamples sample_near_edge(const ImageView& image, int cx, int cy,
                              const SamplingWindow& window) {
  RidgeSamples samples{};
  for (int i = 0; i < 32; ++i) {
    std::int32_t sum = 0;
    for (int j = 0; j < 16; ++j) {
      const int x = cx + (window.across_x(i) + window.along_x[j]) / 1024;
      const int y = cy + (window.along_y[j] + window.across_y(i)) / 1024;
      if (x >= 0 && x < image.width && y >= 0 && y < image.height) {
        sum += image.pixels[static_cast<std::ptrdiff_t>(y) * image.width + x];
      }
    }
    samples[i] = sum / 16;  // positions off the image count as dark, not as missing
  }
  return samples;
}

#if defined(__SSE2__)

// The same sampling with a sample's 16 steps in 16-bit lanes: a step's parts along and
// across the ridge are each at most 16 x 1024 in magnitude, their sum at most 24 x 1024,
// and the pixel positions stay within 16 bits on images up to this side.
constexpr int kLargestLaneSide = 16384;

// Sixteen 16-bit values in two registers: steps 0..7 and 8..15.
using SixteenLanes = __m128i[2];

struct LaneSteps {
  SixteenLanes x;
  SixteenLanes y;
};

// trunc(v / 1024) lane by lane: negative values are raised by 1023 before the shift.
__m128i divide_by_1024(__m128i v) {
  const __m128i bias = _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(1023));
  return _mm_srai_epi16(_mm_add_epi16(v, bias), 10);
}

class LaneWindow {
 public:
  explicit LaneWindow(const SamplingWindow& window) : window_(window) {
    for (int half = 0; half < 2; ++half) {
      std::array<std::int16_t, 8> x{};
      std::array<std::int16_t, 8> y{};
      for (int j = 0; j < 8; ++j) {
        x[j] = static_cast<std::int16_t>(window.along_x[half * 8 + j]);
        y[j] = static_cast<std::int16_t>(window.along_y[half * 8 + j]);
      }
      along_x_[half] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.data()));
      along_y_[half] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y.data()));
    }
  }

  // The 16 pixel steps (x and y from the block centre) of sample i.
  LaneSteps steps(int i) const {
    const __m128i across_x = _mm_set1_epi16(static_cast<std::int16_t>(window_.across_x(i)));
    const __m128i across_y = _mm_set1_epi16(static_cast<std::int16_t>(window_.across_y(i)));
    LaneSteps steps{};
    for (int half = 0; half < 2; ++half) {
      steps.x[half] = divide_by_1024(_mm_add_epi16(along_x_[half], across_x));
      steps.y[half] = divide_by_1024(_mm_add_epi16(along_y_[half], across_y));
    }
    return steps;
  }

 private:
  const SamplingWindow& window_;
  SixteenLanes along_x_{};
  SixteenLanes along_y_{};
};

// x + y x width of four steps at a time, from pairs (x, y) of 16-bit lanes (pmaddwd).
void store_offsets(const SixteenLanes& x, const SixteenLanes& y, __m128i row_step,
                   std::array<std::int32_t, 16>& offsets) {
  auto* out = reinterpret_cast<__m128i*>(offsets.data());
  for (std::ptrdiff_t half = 0; half < 2; ++half) {
    _mm_storeu_si128(out + 2 * half,
                     _mm_madd_epi16(_mm_unpacklo_epi16(x[half], y[half]), row_step));
    _mm_storeu_si128(out + 2 * half + 1,
                     _mm_madd_epi16(_mm_unpackhi_epi16(x[half], y[half]), row_step));
  }
}

// (1, width) in the 16-bit lanes of each 32-bit lane.
__m128i row_step_of(int width) {
  return _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(width) << 16 | 1U));
}

RidgeSamples sample_inside_lanes(const ImageView& image, int cx, int cy,
                                 const SamplingWindow& window) {
  const std::uint8_t* centre = image.pixels + static_cast<std::ptrdiff_t>(cy) * image.width + cx;
  const LaneWindow lanes(window);
  const __m128i row_step = row_step_of(image.width);
  RidgeSamples samples{};
  std::array<std::int32_t, 16> offsets{};
  for (int i = 0; i < 32; ++i) {
    const LaneSteps steps = lanes.steps(i);
    store_offsets(steps.x, steps.y, row_step, offsets);
    std::int32_t sum = 0;
    for (const std::int32_t offset : offsets) sum += centre[offset];
    samples[i] = sum / 16;
  }
  return samples;
}

// Positions off the image read the first pixel and count as 0 (dark, not missing).
RidgeSamples sample_near_edge_lanes(const ImageView& image, int cx, int cy,
                                    const SamplingWindow& window) {
  const LaneWindow lanes(window);
  const __m128i row_step = row_step_of(image.width);
  const __m128i centre_x = _mm_set1_epi16(static_cast<std::int16_t>(cx));
  const __m128i centre_y = _mm_set1_epi16(static_cast<std::int16_t>(cy));
  const __m128i before = _mm_set1_epi16(-1);
  const __m128i width = _mm_set1_epi16(static_cast<std::int16_t>(image.width));
  const __m128i height = _mm_set1_epi16(static_cast<std::int16_t>(image.height));
  RidgeSamples samples{};
  std::array<std::int32_t, 16> offsets{};
  std::array<std::int32_t, 16> kept{};
  for (int i = 0; i < 32; ++i) {
    const LaneSteps steps = lanes.steps(i);
    SixteenLanes x{};
    SixteenLanes y{};
    SixteenLanes inside{};
    for (int half = 0; half < 2; ++half) {
      x[half] = _mm_add_epi16(steps.x[half], centre_x);
      y[half] = _mm_add_epi16(steps.y[half], centre_y);
      inside[half] = _mm_and_si128(
          _mm_and_si128(_mm_cmpgt_epi16(x[half], before), _mm_cmpgt_epi16(width, x[half])),
          _mm_and_si128(_mm_cmpgt_epi16(y[half], before), _mm_cmpgt_epi16(height, y[half])));
      x[half] = _mm_and_si128(x[half], inside[half]);
      y[half] = _mm_and_si128(y[half], inside[half]);
    }
    store_offsets(x, y, row_step, offsets);
    auto* out = reinterpret_cast<__m128i*>(kept.data());
    for (std::ptrdiff_t half = 0; half < 2; ++half) {
      _mm_storeu_si128(out + 2 * half, _mm_unpacklo_epi16(inside[half], inside[half]));
      _mm_storeu_si128(out + 2 * half + 1, _mm_unpackhi_epi16(inside[half], inside[half]));
    }
    std::int32_t sum = 0;
    for (int j = 0; j < 16; ++j) sum += image.pixels[offsets[j]] & kept[j];
    samples[i] = sum / 16;
  }
  return samples;
}

#endif

}  // namespace

RidgeSamples sample_across_ridges(const ImageView& image, int block_column, int block_row,
                                  int orientation) {
  const int cx = block_column * kBlockSize + kBlockSize / 2;
  const int cy = block_row * kBlockSize + kBlockSize / 2;
  const SamplingWindow window(angle::rotation(orientation));
  const bool inside = cx >= kSampleReach && cx + kSampleReach < image.width && cy >= kSampleReach &&
                      cy + kSampleReach < image.height;
#if defined(__SSE2__)
  if (image.width <= kLargestLaneSide && image.height <= kLargestLaneSide) {
    return inside ? sample_inside_lanes(image, cx, cy, window)
                  : sample_near_edge_lanes(image, cx, cy, window);
  }
#endif
  return inside ? sample_inside(image, cx, cy, window) : sample_near_edge(image, cx, cy, window);
}

std::int32_t crossing_frequency(const RidgeSamples& samples) {
  std::int32_t total = 0;
  for (const std::int32_t s : samples) total += s;
  const std::int32_t mean = total / 32;
  int direction = samples[0] > mean ? -1 : 1;
  std::int32_t threshold = direction * mean;
  int count = 0;
  int last = 0;
  for (int i = 0; i < 32; ++i) {
    if (direction * samples[i] >= threshold) {
      ++count;
      last = i;
      direction = -direction;
      threshold = -threshold;
    }
  }
  if (last == 0) return kUnknownFrequency;
  const std::int32_t frequency = count * 512 / last;
  if (frequency < kLowestFrequency || frequency > kHighestFrequency) return kUnknownFrequency;
  return frequency;
}

void estimate_frequency(const ImageView& image, BlockField& blocks) {
  for (int row = 0; row < blocks.rows; ++row) {
    for (int column = 0; column < blocks.columns; ++column) {
      const int b = index(blocks, column, row);
      if (blocks.mask[b] != 1) continue;
      blocks.frequency[b] =
          crossing_frequency(sample_across_ridges(image, column, row, blocks.orientation[b]));
    }
  }
  fill_frequency_gaps(blocks);
  smooth_frequencies(blocks);
}

void fill_frequency_gaps(BlockField& blocks) {
  constexpr int kSide = 2 * kFrequencyReach + 1;
  double weight[kSide][kSide];
  double total = 0.0;
  for (int dy = -kFrequencyReach; dy <= kFrequencyReach; ++dy) {
    for (int dx = -kFrequencyReach; dx <= kFrequencyReach; ++dx) {
      const double w = std::exp(-(dx * dx + dy * dy) * kFrequencyWeightFactor);
      weight[dy + kFrequencyReach][dx + kFrequencyReach] = w;
      total += w;
    }
  }
  if (total != 0.0) {
    for (auto& weight_row : weight) {
      for (double& w : weight_row) w /= total;
    }
  }
  // Row by row and in place: a filled block lends its frequency to the blocks after it.
  // Weights and neighbourhoods are summed row by row too, with the weights normalised
  // first: the roundings of both decide some of the truncated results. Unknown neighbours
  // would add 0 to the weighted sum and nothing to the weights; they are skipped.
  for (int row = 0; row < blocks.rows; ++row) {
    for (int column = 0; column < blocks.columns; ++column) {
      const int b = index(blocks, column, row);
      if (blocks.frequency[b] >= 0 || blocks.mask[b] != 1) continue;
      double weighted = 0.0, weights = 0.0;
      for (int ny = row - kFrequencyReach; ny <= row + kFrequencyReach; ++ny) {
        for (int nx = column - kFrequencyReach; nx <= column + kFrequencyReach; ++nx) {
          if (!inside(blocks, nx, ny)) continue;
          const int n = index(blocks, nx, ny);
          if (blocks.mask[n] == 0 || blocks.frequency[n] < 0) continue;
          const double w = weight[ny - row + kFrequencyReach][nx - column + kFrequencyReach];
          weighted += w * blocks.frequency[n];
          weights += w;
        }
      }
      if (weights != 0.0) blocks.frequency[b] = static_cast<std::int32_t>(weighted / weights);
    }
  }
}

void smooth_frequencies(BlockField& blocks) {
  std::memcpy(blocks.previous_frequency, blocks.frequency,
              static_cast<std::size_t>(blocks.count()) * sizeof(std::int32_t));
  for (int row = 0; row < blocks.rows; ++row) {
    for (int column = 0; column < blocks.columns; ++column) {
      std::int32_t sum = 0;
      int count = 0;
      for (int ny = row - kFrequencyReach; ny <= row + kFrequencyReach; ++ny) {
        for (int nx = column - kFrequencyReach; nx <= column + kFrequencyReach; ++nx) {
          if (!inside(blocks, nx, ny)) continue;
          const int n = index(blocks, nx, ny);
          if (blocks.mask[n] == 0) continue;
          sum += blocks.previous_frequency[n];  // unknown (-1) values take part too
          ++count;
        }
      }
      const int b = index(blocks, column, row);
      if (count == 0) {
        blocks.frequency[b] = kUnknownFrequency;
        blocks.mask[b] = 0;
      } else {
        blocks.frequency[b] = sum / count;
      }
    }
  }
}

namespace {

// Sums of grey values, and of their distances from a grey value, taken 16 at a time in
// 32 bits and gathered in 64.
constexpr int kGreyRun = 16;

#if defined(__SSE2__)

// psadbw: the distances of 16 bytes from another 16, summed in two halves.
std::int32_t sum_of_distances(const std::uint8_t* p, __m128i centre) {
  const __m128i halves = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), centre);
  return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
}

std::int32_t run_sum(const std::uint8_t* p) { return sum_of_distances(p, _mm_setzero_si128()); }

std::int32_t run_distance(const std::uint8_t* p, std::uint8_t centre) {
  return sum_of_distances(p, _mm_set1_epi8(static_cast<char>(centre)));
}

#else

// The compiler forms these side by side.
std::int32_t run_sum(const std::uint8_t* p) {
  std::int32_t sum = 0;
  for (int k = 0; k < kGreyRun; ++k) sum += p[k];
  return sum;
}

std::int32_t run_distance(const std::uint8_t* p, std::uint8_t centre) {
  std::int32_t sum = 0;
  for (int k = 0; k < kGreyRun; ++k) sum += std::abs(p[k] - centre);
  return sum;
}

#endif

std::int64_t grey_sum(const std::uint8_t* p, std::size_t count) {
  std::int64_t total = 0;
  std::size_t i = 0;
  for (; i + kGreyRun <= count; i += kGreyRun) total += run_sum(p + i);
  for (; i < count; ++i) total += p[i];
  return total;
}

std::int64_t grey_distance(const std::uint8_t* p, std::size_t count, std::uint8_t centre) {
  std::int64_t total = 0;
  std::size_t i = 0;
  for (; i + kGreyRun <= count; i += kGreyRun) total += run_distance(p + i, centre);
  for (; i < count; ++i) total += std::abs(p[i] - centre);
  return total;
}

}  // namespace

void segment_finger(const ImageView& image, BlockField& blocks, double divisor) {
  const auto size = static_cast<std::size_t>(image.width) * image.height;
  const auto signed_size = static_cast<std::int64_t>(size);
  // A mean of grey values is a grey value.
  const auto mean = static_cast<std::uint8_t>(grey_sum(image.pixels, size) / signed_size);
  const std::int64_t mean_deviation = grey_distance(image.pixels, size, mean) / signed_size;
  const auto threshold = static_cast<std::int64_t>(static_cast<double>(mean_deviation) / divisor);

  // Within this margin of the grid's edges a low-contrast block is background outright;
  // inside it, only when a neighbouring block is already background, so that clearing
  // spreads inward from the border in scan order and stops at the finger.
  const auto on_border = [&](int column, int row) {
    const int x0 = column * kBlockSize;
    const int y0 = row * kBlockSize;
    return x0 <= kBlockSize || x0 >= (kBlockSize - 1) * blocks.columns - 1 || y0 <= kBlockSize ||
           y0 >= (kBlockSize - 1) * blocks.rows - 1;
  };
  // On grids narrower than 15 blocks the margin misses the last column (or row); a
  // neighbour beyond the grid then counts as background rather than being read.
  const auto cleared = [&](int column, int row) {
    return !inside(blocks, column, row) || blocks.mask[index(blocks, column, row)] == 0;
  };

  const int width = image.width;
  for (int column = 0; column < blocks.columns; ++column) {
    for (int row = 0; row < blocks.rows; ++row) {
      const std::uint8_t* origin = image.pixels +
                                   static_cast<std::ptrdiff_t>(row) * kBlockSize * width +
                                   static_cast<std::ptrdiff_t>(column) * kBlockSize;
      static_assert(kBlockSize == kGreyRun);
      std::int32_t sum = 0;
      for (std::ptrdiff_t y = 0; y < kBlockSize; ++y) sum += run_sum(origin + y * width);
      const auto block_mean = static_cast<std::uint8_t>(sum / kBlockPixels);
      std::int32_t spread = 0;
      for (std::ptrdiff_t y = 0; y < kBlockSize; ++y) {
        spread += run_distance(origin + y * width, block_mean);
      }
      if (spread / kBlockPixels >= threshold) continue;
      bool clear = on_border(column, row);
      for (int dy = -1; dy <= 1 && !clear; ++dy) {
        for (int dx = -1; dx <= 1 && !clear; ++dx) {
          clear = (dx != 0 || dy != 0) && cleared(column + dx, row + dy);
        }
      }
      if (clear) blocks.mask[index(blocks, column, row)] = 0;
    }
  }
}

namespace {

// The tap of the library's formula: trunc(exp(a) x cos(b) x 1024).
std::int32_t formula_tap(std::int32_t u, std::int32_t v, std::int32_t frequency) {
  const double g = std::exp(-(u * u + v * v) * kEnvelopeFactor) *
                   std::cos(static_cast<double>(v) * frequency * kWaveFactor);
  return static_cast<std::int32_t>(g * 1024);
}

// The kernel is a lattice: u^2 + v^2 is (co^2 + si^2)(x^2 + y^2) exactly, and the wave's
// argument is y times one step minus x times another. So the envelope is a power of one
// exponential and the cosine the angle sum of multiples of two steps, found with three
// calls to the library per kernel instead of two per tap. These agree with the formula
// within about 1e-13, so that a tap's truncation can differ from the formula's only when
// the product lies that near a whole number: within kTruncationMargin of one (far more
// than the error) the formula itself decides. Every tap is the formula's.
constexpr double kTruncationMargin = 1e-6;
// Beyond this the wave's argument grows large enough to question the error bound; the
// chain's frequencies stay within -1..341.
constexpr std::int32_t kLatticeFrequencyReach = 4096;
constexpr int kLargestSquaredOffset = 2 * kKernelBefore * kKernelBefore;

// cos and sin of 0..5 steps, by the angle sum from the step's own, laid out for the
// offsets -5..4: sin(-k a) = -sin(k a) and cos(-k a) = cos(k a) exactly.
struct StepMultiples {
  std::array<double, kKernelSide> cos;
  std::array<double, kKernelSide> sin;

  explicit StepMultiples(double step) {
    std::array<double, kKernelBefore + 1> c{};
    std::array<double, kKernelBefore + 1> s{};
    c[0] = 1.0;
    s[0] = 0.0;
    c[1] = std::cos(step);
    s[1] = std::sin(step);
    for (int k = 2; k <= kKernelBefore; ++k) {
      c[k] = c[k - 1] * c[1] - s[k - 1] * s[1];
      s[k] = s[k - 1] * c[1] + c[k - 1] * s[1];
    }
    for (int i = 0; i < kKernelSide; ++i) {
      const int k = i - kKernelBefore;
      cos[i] = c[k < 0 ? -k : k];
      sin[i] = k < 0 ? -s[-k] : s[k];
    }
  }
};

// Per kernel row, a bit per tap (bit kx) whose lattice value's truncation is safe.
using SafeTaps = std::array<unsigned, kKernelSide>;
constexpr unsigned kWholeRow = (1U << kKernelSide) - 1;

// The taps the lattice left undecided, from the formula; a mirrored tap is copied from its
// mirror, which it equals (both are undecided alike: their lattice values are equal).
void fill_from_formula(std::int32_t co, std::int32_t si, std::int32_t frequency,
                       const SafeTaps& safe, GaborKernel& kernel) {
  for (int ky = 0; ky < kKernelSide; ++ky) {
    for (unsigned open = ~safe[ky] & kWholeRow; open != 0; open &= open - 1) {
      const int kx = std::countr_zero(open);
      const int i = ky * kKernelSide + kx;
      // Offsets (x, y) and (-x, -y) negate u and v, and the envelope and the cosine are
      // even. The first row and column have no mirror.
      const int mirror = (2 * kKernelBefore - ky) * kKernelSide + 2 * kKernelBefore - kx;
      if (ky > 0 && kx > 0 && mirror < i) {
        kernel[i] = kernel[mirror];
        continue;
      }
      const int y = ky - kKernelBefore;
      const int x = kx - kKernelBefore;
      const std::int32_t u = si * y + co * x;  // along the ridge, x 1024
      const std::int32_t v = co * y - si * x;  // across the ridge, x 1024
      kernel[i] = formula_tap(u, v, frequency);
    }
  }
}

// x^2 + y^2 of every tap, the envelope's exponent in lattice steps.
constexpr std::array<std::uint8_t, std::size_t{kKernelSide}* kKernelSide> kSquaredOffsets = [] {
  std::array<std::uint8_t, std::size_t{kKernelSide} * kKernelSide> squares{};
  for (int ky = 0; ky < kKernelSide; ++ky) {
    for (int kx = 0; kx < kKernelSide; ++kx) {
      const int y = ky - kKernelBefore;
      const int x = kx - kKernelBefore;
      squares[static_cast<std::size_t>(ky) * kKernelSide + static_cast<std::size_t>(kx)] =
          static_cast<std::uint8_t>(x * x + y * y);
    }
  }
  return squares;
}();

using Envelope = std::array<double, kLargestSquaredOffset + 1>;

// The lattice taps of kernel row ky into `taps`, every tap by the same operations in the
// same order (so that mirrored taps come out equal); returns the row's safe taps.
#if defined(__SSE2__)
unsigned lattice_row(int ky, const StepMultiples& along_x, const StepMultiples& along_y,
                     const Envelope& envelope, std::int32_t* taps) {
  const __m128d cos_y = _mm_set1_pd(along_y.cos[ky]);
  const __m128d sin_y = _mm_set1_pd(along_y.sin[ky]);
  const __m128d scale = _mm_set1_pd(1024.0);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d low = _mm_set1_pd(kTruncationMargin);
  const __m128d high = _mm_set1_pd(1.0 - kTruncationMargin);
  const std::uint8_t* squares =
      kSquaredOffsets.data() + static_cast<std::ptrdiff_t>(ky) * kKernelSide;
  unsigned safe = 0;
  for (int kx = 0; kx < kKernelSide; kx += 2) {
    // cos(y a - x b) = cos(y a) cos(x b) + sin(y a) sin(x b)
    const __m128d wave = _mm_add_pd(_mm_mul_pd(cos_y, _mm_loadu_pd(&along_x.cos[kx])),
                                    _mm_mul_pd(sin_y, _mm_loadu_pd(&along_x.sin[kx])));
    const __m128d weight = _mm_set_pd(envelope[squares[kx + 1]], envelope[squares[kx]]);
    const __m128d scaled = _mm_mul_pd(_mm_mul_pd(weight, wave), scale);
    const __m128i tap = _mm_cvttpd_epi32(scaled);
    const __m128d fraction = _mm_andnot_pd(sign, _mm_sub_pd(scaled, _mm_cvtepi32_pd(tap)));
    const __m128d ok = _mm_and_pd(_mm_cmpgt_pd(fraction, low), _mm_cmplt_pd(fraction, high));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(taps + kx), tap);
    safe |= static_cast<unsigned>(_mm_movemask_pd(ok)) << kx;
  }
  return safe;
}
#else
unsigned lattice_row(int ky, const StepMultiples& along_x, const StepMultiples& along_y,
                     const Envelope& envelope, std::int32_t* taps) {
  unsigned safe = 0;
  for (int kx = 0; kx < kKernelSide; ++kx) {
    // cos(y a - x b) = cos(y a) cos(x b) + sin(y a) sin(x b)
    const double wave = along_y.cos[ky] * along_x.cos[kx] + along_y.sin[ky] * along_x.sin[kx];
    const double scaled = envelope[kSquaredOffsets[ky * kKernelSide + kx]] * wave * 1024;
    const auto tap = static_cast<std::int32_t>(scaled);
    const double fraction = std::abs(scaled - tap);
    taps[kx] = tap;
    if (fraction > kTruncationMargin && fraction < 1.0 - kTruncationMargin) safe |= 1U << kx;
  }
  return safe;
}
#endif

}  // namespace

GaborKernel gabor_kernel(int orientation, std::int32_t frequency) {
  const auto [co, si] = angle::rotation(orientation);
  GaborKernel kernel{};
  SafeTaps safe{};
  if (frequency < -kLatticeFrequencyReach || frequency > kLatticeFrequencyReach) {
    fill_from_formula(co, si, frequency, safe, kernel);
    return kernel;
  }
  const StepMultiples along_y(static_cast<double>(co) * frequency * kWaveFactor);
  const StepMultiples along_x(static_cast<double>(si) * frequency * kWaveFactor);
  Envelope envelope{};
  const double unit = std::exp(-(co * co + si * si) * kEnvelopeFactor);
  envelope[0] = 1.0;
  for (int n = 1; n <= kLargestSquaredOffset; ++n) envelope[n] = envelope[n - 1] * unit;
  for (int ky = 0; ky < kKernelSide; ++ky) {
    safe[ky] = lattice_row(ky, along_x, along_y, envelope,
                           kernel.data() + static_cast<std::ptrdiff_t>(ky) * kKernelSide);
  }
  // The centre tap, exactly 1024, is always left to the formula (which gives 1024 too).
  fill_from_formula(co, si, frequency, safe, kernel);
  return kernel;
}

namespace {

// The block's pixels with the kernel's reach around them, zero off the image, so that the
// taps that fall off the image add nothing without a test per tap.
constexpr int kWindow = kBlockSize + kKernelSide - 1;
constexpr int kWindowStride = 32;
using Window = std::array<std::int16_t, std::size_t{kWindow} * kWindowStride>;

// Loads the window of the block at (x0, y0).
void load_window(const ImageView& image, int x0, int y0, Window& window) {
  const int left = x0 - kKernelBefore;
  const int top = y0 - kKernelBefore;
  if (left >= 0 && left + kWindowStride <= image.width && top >= 0 &&
      top + kWindow <= image.height) {
    // Inside the image: whole rows of the window, a constant count the compiler widens
    // side by side; the columns past the kernel's reach are loaded and never read.
    for (int wy = 0; wy < kWindow; ++wy) {
      const std::uint8_t* source =
          image.pixels + static_cast<std::ptrdiff_t>(top + wy) * image.width + left;
      std::int16_t* target = window.data() + static_cast<std::ptrdiff_t>(wy) * kWindowStride;
      for (int wx = 0; wx < kWindowStride; ++wx) target[wx] = source[wx];
    }
    return;
  }
  window.fill(0);
  const int column_begin = std::max(0, -left);
  const int column_end = std::min(kWindow, image.width - left);
  for (int wy = 0; wy < kWindow; ++wy) {
    const int y = top + wy;
    if (y < 0 || y >= image.height) continue;
    const std::uint8_t* source = image.pixels + static_cast<std::ptrdiff_t>(y) * image.width;
    for (int wx = column_begin; wx < column_end; ++wx) {
      window[wy * kWindowStride + wx] = source[left + wx];
    }
  }
}

// The kernel is point-symmetric, K(-x, -y) = K(x, y), so that most taps pair up with their
// mirror image and share one multiplication; taps are window offsets of the block's first
// pixel. Zero taps are dropped. The sums stay exact integers whatever the grouping.
struct KernelTaps {
  struct Pair {
    int first;
    int second;
    std::int16_t weight;
  };
  struct Single {
    int offset;
    std::int16_t weight;
  };
  std::array<Pair, 50> pairs;
  std::array<Single, 100> singles;
  int pair_count = 0;
  int single_count = 0;
};

// The taps in the window: the 40 mirrored pairs among the inner 9 x 9 taps, the mirror of
// offset (x, y) = (kx - 5, ky - 5) being (5 - kx, 5 - ky) at kernel index 110 - i, and the
// 20 taps without a partner (the first row, the first column and the centre).
struct LaidTap {
  int index;   // in the kernel
  int offset;  // in the window
};

struct TapLayout {
  std::array<std::array<LaidTap, 2>, 40> pairs{};
  std::array<LaidTap, 20> singles{};
};

constexpr TapLayout kTapLayout = [] {
  TapLayout layout;
  int pair_count = 0;
  int single_count = 0;
  const auto laid = [](int i) {
    return LaidTap{i, i / kKernelSide * kWindowStride + i % kKernelSide};
  };
  for (int i = 0; i < kKernelSide * kKernelSide; ++i) {
    const int ky = i / kKernelSide;
    const int kx = i % kKernelSide;
    const int mirror = (2 * kKernelBefore - ky) * kKernelSide + 2 * kKernelBefore - kx;
    if (ky == 0 || kx == 0 || mirror == i) {
      layout.singles[single_count++] = laid(i);
    } else if (i < mirror) {
      layout.pairs[pair_count++] = {laid(i), laid(mirror)};
    }
  }
  return layout;
}();

KernelTaps group_taps(const GaborKernel& kernel) {
  KernelTaps taps;
  const auto add_single = [&taps, &kernel](const LaidTap& tap) {
    const std::int32_t weight = kernel[tap.index];
    if (weight != 0) {
      taps.singles[taps.single_count++] = {tap.offset, static_cast<std::int16_t>(weight)};
    }
  };
  for (const auto& [first, second] : kTapLayout.pairs) {
    const std::int32_t weight = kernel[first.index];
    if (kernel[second.index] != weight) {
      add_single(first);
      add_single(second);
    } else if (weight != 0) {
      taps.pairs[taps.pair_count++] = {first.offset, second.offset,
                                       static_cast<std::int16_t>(weight)};
    }
  }
  for (const LaidTap& tap : kTapLayout.singles) add_single(tap);
  return taps;
}

using BlockResponse = std::array<std::array<std::int32_t, kBlockSize>, kBlockSize>;

#if defined(__SSE2__)

// Two taps at a time in 16-bit lanes: a pixel's grey value, or the sum of the two of a
// mirrored pair (at most 510), side by side with the next tap's, multiplied by the two
// weights and added into 32 bits in one instruction (pmaddwd). The sums are exact
// integers, so that this grouping gives the same responses as any other.
struct TapDuos {
  struct PairDuo {
    std::array<int, 4> offsets;  // first and second of one pair, then of the next
    std::int32_t weights;        // the two weights in the low and high 16 bits
  };
  struct SingleDuo {
    std::array<int, 2> offsets;
    std::int32_t weights;
  };
  std::array<PairDuo, 25> pairs;
  std::array<SingleDuo, 50> singles;
  int pair_count = 0;
  int single_count = 0;
};

std::int32_t two_weights(std::int16_t first, std::int16_t second) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(second))
                                       << 16 |
                                   static_cast<std::uint16_t>(first));
}

// An odd tap out is matched with itself at weight 0.
TapDuos pair_up(const KernelTaps& taps) {
  TapDuos duos;
  for (int t = 0; t < taps.pair_count; t += 2) {
    const KernelTaps::Pair& first = taps.pairs[t];
    const bool alone = t + 1 == taps.pair_count;
    const KernelTaps::Pair& second = alone ? first : taps.pairs[t + 1];
    duos.pairs[duos.pair_count++] = {
        {first.first, first.second, second.first, second.second},
        two_weights(first.weight, alone ? std::int16_t{0} : second.weight)};
  }
  for (int t = 0; t < taps.single_count; t += 2) {
    const KernelTaps::Single& first = taps.singles[t];
    const bool alone = t + 1 == taps.single_count;
    const KernelTaps::Single& second = alone ? first : taps.singles[t + 1];
    duos.singles[duos.single_count++] = {
        {first.offset, second.offset},
        two_weights(first.weight, alone ? std::int16_t{0} : second.weight)};
  }
  return duos;
}

// Two taps' values of eight pixels side by side, times their weights, into the sums of the
// first four pixels and of the last four.
[[gnu::always_inline]] inline void add_duo(__m128i first, __m128i second, __m128i weights,
                                           __m128i& low, __m128i& high) {
  low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(first, second), weights));
  high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(first, second), weights));
}

[[gnu::always_inline]] inline __m128i load_eight(const std::int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16 sums of one row of the block in four registers, four pixels each.
struct RowSums {
  __m128i low_left = _mm_setzero_si128();
  __m128i high_left = _mm_setzero_si128();
  __m128i low_right = _mm_setzero_si128();
  __m128i high_right = _mm_setzero_si128();

  void store(std::array<std::int32_t, kBlockSize>& row) const {
    auto* out = reinterpret_cast<__m128i*>(row.data());
    _mm_storeu_si128(out, low_left);
    _mm_storeu_si128(out + 1, high_left);
    _mm_storeu_si128(out + 2, low_right);
    _mm_storeu_si128(out + 3, high_right);
  }
};

constexpr int kHalfRow = kBlockSize / 2;

[[gnu::always_inline]] inline void add_pair_duo(const std::int16_t* left,
                                                const TapDuos::PairDuo& duo, __m128i weights,
                                                RowSums& sums) {
  const std::int16_t* right = left + kHalfRow;
  const auto [first_a, second_a, first_b, second_b] = duo.offsets;
  add_duo(_mm_add_epi16(load_eight(left + first_a), load_eight(left + second_a)),
          _mm_add_epi16(load_eight(left + first_b), load_eight(left + second_b)), weights,
          sums.low_left, sums.high_left);
  add_duo(_mm_add_epi16(load_eight(right + first_a), load_eight(right + second_a)),
          _mm_add_epi16(load_eight(right + first_b), load_eight(right + second_b)), weights,
          sums.low_right, sums.high_right);
}

[[gnu::always_inline]] inline void add_single_duo(const std::int16_t* left,
                                                  const TapDuos::SingleDuo& duo, __m128i weights,
                                                  RowSums& sums) {
  const std::int16_t* right = left + kHalfRow;
  const auto [first, second] = duo.offsets;
  add_duo(load_eight(left + first), load_eight(left + second), weights, sums.low_left,
          sums.high_left);
  add_duo(load_eight(right + first), load_eight(right + second), weights, sums.low_right,
          sums.high_right);
}

// Gabor response of the block's 256 pixels, two rows at a time: eight registers of sums,
// each duo's offsets and weights read once for both rows.
void respond(const Window& window, const KernelTaps& taps, BlockResponse& response) {
  const TapDuos duos = pair_up(taps);
  for (int py = 0; py < kBlockSize; py += 2) {
    const std::int16_t* upper = window.data() + static_cast<std::ptrdiff_t>(py) * kWindowStride;
    const std::int16_t* lower = upper + kWindowStride;
    RowSums upper_sums;
    RowSums lower_sums;
    for (int d = 0; d < duos.pair_count; ++d) {
      const TapDuos::PairDuo& duo = duos.pairs[d];
      const __m128i weights = _mm_set1_epi32(duo.weights);
      add_pair_duo(upper, duo, weights, upper_sums);
      add_pair_duo(lower, duo, weights, lower_sums);
    }
    for (int d = 0; d < duos.single_count; ++d) {
      const TapDuos::SingleDuo& duo = duos.singles[d];
      const __m128i weights = _mm_set1_epi32(duo.weights);
      add_single_duo(upper, duo, weights, upper_sums);
      add_single_duo(lower, duo, weights, lower_sums);
    }
    upper_sums.store(response[py]);
    lower_sums.store(response[py + 1]);
  }
}

#else

// Gabor response of the block's 256 pixels; each row's 16 sums are formed side by side.
void respond(const Window& window, const KernelTaps& taps, BlockResponse& response) {
  for (int py = 0; py < kBlockSize; ++py) {
    const std::int16_t* origin = window.data() + static_cast<std::ptrdiff_t>(py) * kWindowStride;
    std::int32_t sums[kBlockSize] = {};
    for (int t = 0; t < taps.pair_count; ++t) {
      const KernelTaps::Pair& tap = taps.pairs[t];
      const std::int16_t* a = origin + tap.first;
      const std::int16_t* b = origin + tap.second;
      for (int px = 0; px < kBlockSize; ++px) {
        sums[px] += static_cast<std::int16_t>(a[px] + b[px]) * tap.weight;
      }
    }
    for (int t = 0; t < taps.single_count; ++t) {
      const KernelTaps::Single& tap = taps.singles[t];
      const std::int16_t* a = origin + tap.offset;
      for (int px = 0; px < kBlockSize; ++px) sums[px] += a[px] * tap.weight;
    }
    std::copy(std::begin(sums), std::end(sums), response[py].begin());
  }
}

#endif

}  // namespace

void filter_ridges(const ImageView& image, const BlockField& blocks, std::uint8_t* ridges) {
  const int width = image.width;
  std::memset(ridges, 0, static_cast<std::size_t>(width) * image.height);
  Window window;
  BlockResponse response;
  for (int row = 0; row < blocks.rows; ++row) {
    for (int column = 0; column < blocks.columns; ++column) {
      const int b = index(blocks, column, row);
      if (blocks.mask[b] == 0) continue;
      const int x0 = column * kBlockSize;
      const int y0 = row * kBlockSize;
      const GaborKernel kernel = gabor_kernel(blocks.orientation[b], blocks.frequency[b]);
      load_window(image, x0, y0, window);
      respond(window, group_taps(kernel), response);

      // The 256 responses of a block can exceed 32 bits together, the 16 of a row cannot:
      // a response is at most 255 x 100 x 1024 in magnitude. Their mean is one of them in
      // size, so that the comparisons run in 32 bits, side by side.
      std::int64_t total = 0;
      for (const auto& response_row : response) {
        std::int32_t row_total = 0;
        for (const std::int32_t r : response_row) row_total += r;
        total += row_total;
      }
      const auto mean = static_cast<std::int32_t>(total / kBlockPixels);
      for (int py = 0; py < kBlockSize; ++py) {
        std::uint8_t* out = ridges + static_cast<std::ptrdiff_t>(y0 + py) * width + x0;
        for (int px = 0; px < kBlockSize; ++px) out[px] = response[py][px] > mean ? 255 : 0;
      }
    }
  }
}

void skeletonize(const ImageView& image, const Chain& chain, BlockField& blocks,
                 std::uint8_t* ridges, std::uint8_t* skeleton) {
  const std::size_t size = static_cast<std::size_t>(image.width) * image.height;
  const ImageView working{skeleton, image.width, image.height};
  stretch_contrast(image.pixels, skeleton, size);
  if (chain.inverted) invert_grey(skeleton, size);
  for (int pass = 0; pass < chain.passes; ++pass) {
    if (pass > 0) std::memcpy(skeleton, ridges, size);
    estimate_orientation(working, blocks);
    estimate_frequency(working, blocks);
    segment_finger(working, blocks, chain.segmentation_divisor);
    filter_ridges(working, blocks, ridges);
  }
  thinning::thin_ridges(ridges, skeleton, image.width, image.height);
}

}  // namespace pendra::enhancement
