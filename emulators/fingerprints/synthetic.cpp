// Synthetic fingerprints: master prints grown from an orientation and a frequency field,
// and impressions of them as a 500 dpi sensor would capture them.
//
// The master is made in four stages (master_print): singular points for the pattern
// class, the orientation field they imply, the ridge period field, and the ridges grown
// by oriented Gabor filtering. An impression (impression_of) chooses a touch (placement,
// rotation, distortion, pressure, contact) and renders the master through it.
#include "emulators/fingerprints/synthetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace emulator::fingerprints {
namespace {

constexpr double kPi = 3.14159265358979323846;

// --- Random numbers -------------------------------------------------------------------
// splitmix64: small, fast and the same everywhere; no std:: distribution is used, since
// their algorithms differ between standard libraries.
class Prng {
 public:
  explicit Prng(std::uint64_t state) : state_(state) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double low, double high) { return low + (high - low) * unit(); }
  // Uniform in [0, n).
  int below(int n) { return static_cast<int>(unit() * n); }
  // Standard normal (Box-Muller).
  double normal() {
    const double u = 1.0 - unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * unit());
  }

 private:
  std::uint64_t state_;
};

// One stream per purpose, so that changing how one stage draws numbers leaves the
// others' images as they were.
enum class Stream : std::uint64_t { pattern = 1, singular, field, seeds, touch, noise };

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  Prng p(a ^ (b * 0xD1B54A32D192ED03ULL));
  return p.next();
}

Prng stream(Stream s, int finger_id, std::uint64_t seed, int impression = 0) {
  return Prng(mix(mix(mix(seed, static_cast<std::uint64_t>(static_cast<std::uint32_t>(finger_id))),
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(impression))),
                  static_cast<std::uint64_t>(s)));
}

// Smooth random values: a coarse lattice of random numbers in -1..1, interpolated with
// a smooth step. Used for every slowly varying quantity (period, flow wobble, skin
// distortion, dry patches, contact edge).
class SmoothNoise {
 public:
  SmoothNoise(Prng& prng, double cell, double extent) : cell_(cell) {
    side_ = static_cast<int>(extent / cell) + 3;
    values_.resize(static_cast<std::size_t>(side_) * side_);
    for (double& v : values_) v = prng.uniform(-1.0, 1.0);
  }
  // Defined for coordinates from -cell up to the extent given.
  double at(double x, double y) const {
    const double gx = std::clamp(x / cell_ + 1.0, 0.0, side_ - 2.001);
    const double gy = std::clamp(y / cell_ + 1.0, 0.0, side_ - 2.001);
    const int ix = static_cast<int>(gx);
    const int iy = static_cast<int>(gy);
    const double fx = smooth(gx - ix);
    const double fy = smooth(gy - iy);
    const auto v = [&](int i, int j) { return values_[static_cast<std::size_t>(j) * side_ + i]; };
    const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
    const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  static double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
  double cell_;
  int side_ = 0;
  std::vector<double> values_;
};

// --- Master print -----------------------------------------------------------------------
// A fingertip at 500 dpi: about 20 x 20 mm of skin pressed flat, wider than the sensor's
// window, so that the window sees ridges across its width as a real touch does. Where the
// contact's edge shows in an image, the ridges cut off along it read as a row of endings
// on a smooth curve, much alike from finger to finger; prints that matched each other
// by chance did so mostly through such rows.
constexpr int kMasterWidth = 410;
constexpr int kMasterHeight = 440;
constexpr double kFingerHalfWidth = 195;
constexpr double kFingerHalfHeight = 205;

// Ridge period in pixels: 0.44 to 0.52 mm at 500 dpi on average, varying slowly over the
// finger. Denser ridges bring more minutiae, and every extra minutia is another chance for
// two fingers' minutia pairs to agree by accident.
constexpr double kShortestMeanPeriod = 8.6;
constexpr double kLongestMeanPeriod = 10.2;
constexpr double kPeriodVariation = 0.6;
constexpr double kPeriodNoiseCell = 120;
constexpr double kShortestPeriod = 7.0;
constexpr double kLongestPeriod = 11.0;

// The flow wanders around what the singular points dictate, differently on every finger,
// so that two fingers of one class do not share a flow (and with it the angles between
// their minutiae and the lines joining them).
constexpr double kFlowWobble = 0.8;  // radians
constexpr double kFlowWobbleCell = 65;

// The Gabor filters that grow the ridges: quantised orientation and period, a support
// of 13 x 13 pixels, narrower across the ridges than along them.
constexpr int kOrientationSteps = 36;
constexpr int kPeriodSteps = 9;
constexpr int kKernelRadius = 6;
constexpr int kKernelSide = 2 * kKernelRadius + 1;
// Kernel rows are stored 16 wide, the last three weights 0, so that a row is a whole
// number of vector lanes.
constexpr int kKernelStride = 16;
constexpr double kSigmaAlong = 4.0;
constexpr double kSigmaAcross = 3.2;
constexpr int kGrowthPasses = 16;
// Scattered seeds the ridges grow from; where fronts grown from different seeds meet,
// endings and bifurcations form, as minutiae form in skin.
constexpr double kSeedArea = 1500;  // square pixels per seed
// Each pass scales the filter response so that grown ridges saturate at +-1 while young
// fronts keep growing.
constexpr double kGrowthGain = 3.0;

struct PatternShare {
  PatternClass pattern;
  int per_thousand;
};
// Shares of the classes in real hands.
constexpr std::array<PatternShare, 5> kPatternShares{{
    {PatternClass::left_loop, 330},
    {PatternClass::right_loop, 320},
    {PatternClass::whorl, 280},
    {PatternClass::arch, 35},
    {PatternClass::tented_arch, 35},
}};

void choose_singular_points(MasterPrint& m, Prng& prng) {
  const double cx = m.centre_x + prng.uniform(-30, 30);
  const double cy = m.centre_y + prng.uniform(-50, 10);
  switch (m.pattern) {
    case PatternClass::arch:
      break;
    case PatternClass::tented_arch:
      m.cores.push_back({cx, cy});
      m.deltas.push_back({cx + prng.uniform(-8, 8), cy + prng.uniform(45, 110)});
      break;
    case PatternClass::left_loop:
    case PatternClass::right_loop: {
      // Ridges of a left loop come in and leave on the left; its delta is on the right.
      const double side = m.pattern == PatternClass::left_loop ? 1.0 : -1.0;
      m.cores.push_back({cx - side * prng.uniform(0, 30), cy});
      m.deltas.push_back({cx + side * prng.uniform(60, 140), cy + prng.uniform(70, 160)});
      break;
    }
    case PatternClass::whorl: {
      const double apart = prng.uniform(10, 45);
      const double tilt = prng.uniform(-0.9, 0.9);
      m.cores.push_back({cx - apart * std::sin(tilt), cy - apart * std::cos(tilt)});
      m.cores.push_back({cx + apart * std::sin(tilt), cy + apart * std::cos(tilt)});
      m.deltas.push_back({cx - prng.uniform(75, 140), cy + prng.uniform(70, 160)});
      m.deltas.push_back({cx + prng.uniform(75, 140), cy + prng.uniform(70, 160)});
      break;
    }
  }
}

// Ridge direction in radians (modulo pi) at every master pixel. With singular points,
// the zero-pole model: half the sum of the angles seen from the cores minus half the
// sum seen from the deltas. An arch has a flow that humps over the middle of the finger.
std::vector<float> orientation_field(const MasterPrint& m, Prng& prng) {
  const SmoothNoise wobble(prng, kFlowWobbleCell, std::max(m.width, m.height));
  const double hump = prng.uniform(1.2, 2.0);
  const double hump_y = m.centre_y + prng.uniform(0, 60);
  std::vector<float> field(static_cast<std::size_t>(m.width) * m.height);
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      double angle = 0;
      if (m.cores.empty()) {
        const double dy = (y - hump_y) / (0.6 * m.half_height);
        angle = std::atan(hump * (x - m.centre_x) / m.half_width * std::exp(-dy * dy));
      } else {
        for (const SingularPoint& c : m.cores) angle += 0.5 * std::atan2(y - c.y, x - c.x);
        for (const SingularPoint& d : m.deltas) angle -= 0.5 * std::atan2(y - d.y, x - d.x);
      }
      angle += kFlowWobble * wobble.at(x, y);
      field[static_cast<std::size_t>(y) * m.width + x] = static_cast<float>(angle);
    }
  }
  return field;
}

// Ridge period in pixels at every master pixel.
std::vector<float> period_field(const MasterPrint& m, Prng& prng) {
  const double mean = prng.uniform(kShortestMeanPeriod, kLongestMeanPeriod);
  const SmoothNoise variation(prng, kPeriodNoiseCell, std::max(m.width, m.height));
  std::vector<float> field(static_cast<std::size_t>(m.width) * m.height);
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      const double p = mean + kPeriodVariation * variation.at(x, y);
      field[static_cast<std::size_t>(y) * m.width + x] =
          static_cast<float>(std::clamp(p, kShortestPeriod, kLongestPeriod));
    }
  }
  return field;
}

// The even-symmetric Gabor filters, one per orientation and period step, with the mean
// taken out so that a pass neither brightens nor darkens, scaled to answer 1 to a ridge
// pattern of their own orientation and period.
class GaborBank {
 public:
  GaborBank()
      : kernels_(static_cast<std::size_t>(kOrientationSteps) * kPeriodSteps * kKernelSide *
                     kKernelStride,
                 0.0F) {
    for (int o = 0; o < kOrientationSteps; ++o) {
      const double theta = kPi * o / kOrientationSteps;
      for (int p = 0; p < kPeriodSteps; ++p) {
        const double period = period_of_step(p);
        float* k = kernel_at(o, p);
        double sum = 0;
        for (int y = -kKernelRadius; y <= kKernelRadius; ++y) {
          for (int x = -kKernelRadius; x <= kKernelRadius; ++x) {
            const double along = x * std::cos(theta) + y * std::sin(theta);
            const double across = -x * std::sin(theta) + y * std::cos(theta);
            const double g = std::exp(-0.5 * (along * along / (kSigmaAlong * kSigmaAlong) +
                                              across * across / (kSigmaAcross * kSigmaAcross))) *
                             std::cos(2.0 * kPi * across / period);
            k[(y + kKernelRadius) * kKernelStride + x + kKernelRadius] = static_cast<float>(g);
            sum += g;
          }
        }
        const double mean = sum / (kKernelSide * kKernelSide);
        double response = 0;
        for (int y = -kKernelRadius; y <= kKernelRadius; ++y) {
          for (int x = -kKernelRadius; x <= kKernelRadius; ++x) {
            float& v = k[(y + kKernelRadius) * kKernelStride + x + kKernelRadius];
            v = static_cast<float>(v - mean);
            const double across = -x * std::sin(theta) + y * std::cos(theta);
            response += v * std::cos(2.0 * kPi * across / period);
          }
        }
        for (int i = 0; i < kKernelSide * kKernelStride; ++i)
          k[i] = static_cast<float>(k[i] / response);
      }
    }
  }
  static double period_of_step(int p) {
    return kShortestPeriod + (kLongestPeriod - kShortestPeriod) * p / (kPeriodSteps - 1);
  }
  static int step_of(double angle, double period) {
    double a = std::fmod(angle, kPi);
    if (a < 0) a += kPi;
    const int o = static_cast<int>(std::lround(a / kPi * kOrientationSteps)) % kOrientationSteps;
    const int p = static_cast<int>(std::lround(
        (period - kShortestPeriod) / (kLongestPeriod - kShortestPeriod) * (kPeriodSteps - 1)));
    return o * kPeriodSteps + std::clamp(p, 0, kPeriodSteps - 1);
  }
  const float* kernel(int step) const {
    return kernels_.data() + static_cast<std::size_t>(step) * kKernelSide * kKernelStride;
  }

 private:
  float* kernel_at(int o, int p) {
    return kernels_.data() +
           static_cast<std::size_t>(o * kPeriodSteps + p) * kKernelSide * kKernelStride;
  }
  std::vector<float> kernels_;
};

double ellipse_radius(const MasterPrint& m, double x, double y) {
  const double dx = (x - m.centre_x) / m.half_width;
  const double dy = (y - m.centre_y) / m.half_height;
  return std::sqrt(dx * dx + dy * dy);
}

// Ridges grown from scattered seeds: every pass filters the whole finger with the Gabor
// filter of each pixel's orientation and period and saturates the result, so fronts
// spread from the seeds along the flow until they fill the finger.
//
// The passes read and write only arrays of their own call, and are the emulators' heaviest
// loop by far: ThreadSanitizer, which has nothing to find in them, would make every
// finger's first placing forty times slower.
__attribute__((no_sanitize("thread"))) std::vector<float> grown_ridges(
    const MasterPrint& m, const std::vector<float>& orientation, const std::vector<float>& period,
    Prng& prng) {
  const GaborBank bank;
  const int w = m.width;
  const int h = m.height;
  std::vector<std::uint16_t> step(static_cast<std::size_t>(w) * h);
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      step[i] = static_cast<std::uint16_t>(GaborBank::step_of(orientation[i], period[i]));
      inside[i] = ellipse_radius(m, x, y) < 1.04 && x >= kKernelRadius && x < w - kKernelRadius &&
                  y >= kKernelRadius && y < h - kKernelRadius;
    }
  }
  // A kernel row read at the last pixel runs kKernelStride - kKernelSide values past the
  // image (against zero weights).
  std::vector<float> ridges(static_cast<std::size_t>(w) * h + kKernelStride, 0.0F);
  const int seeds = static_cast<int>(m.half_width * m.half_height * kPi / kSeedArea);
  for (int s = 0; s < seeds; ++s) {
    const int x = prng.below(w);
    const int y = prng.below(h);
    const std::size_t i = static_cast<std::size_t>(y) * w + x;
    if (inside[i]) ridges[i] = prng.unit() < 0.5 ? -1.0F : 1.0F;
  }
  std::vector<float> next(ridges.size(), 0.0F);
  for (int pass = 0; pass < kGrowthPasses; ++pass) {
    for (int y = kKernelRadius; y < h - kKernelRadius; ++y) {
      for (int x = kKernelRadius; x < w - kKernelRadius; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (!inside[i]) continue;
        const float* k = bank.kernel(step[i]);
        // One partial sum per kernel column, added up at the end: the same order of
        // additions on every machine, and lanes the compiler can run side by side.
        std::array<float, kKernelStride> columns{};
        for (int ky = 0; ky < kKernelSide; ++ky) {
          const float* row = ridges.data() + static_cast<std::size_t>(y + ky - kKernelRadius) * w +
                             x - kKernelRadius;
          const float* krow = k + static_cast<std::ptrdiff_t>(ky) * kKernelStride;
          for (int kx = 0; kx < kKernelStride; ++kx) columns[kx] += krow[kx] * row[kx];
        }
        float sum = 0;
        for (const float c : columns) sum += c;
        next[i] = std::clamp(static_cast<float>(kGrowthGain) * sum, -1.0F, 1.0F);
      }
    }
    ridges.swap(next);
  }
  ridges.resize(static_cast<std::size_t>(w) * h);
  return ridges;
}

// --- Impression -------------------------------------------------------------------------
// How a touch varies from one impression to the next.
constexpr double kMostRotation = 15.0 * kPi / 180.0;
constexpr double kMostShiftX = 22;  // pixels of the finger's centre off the sensor's
constexpr double kMostShiftY = 26;
constexpr double kDistortion = 2.2;  // pixels of skin displacement, at most about twice that
constexpr double kDistortionCell = 170;
// Shift of the ink threshold: thicker or thinner ridges; beyond this, ridges merge or
// break into spurious minutiae.
constexpr double kMostPressure = 0.2;
constexpr double kContactEdge = 14;    // pixels over which the contact fades out
constexpr double kLeastContact = 0.9;  // share of the fingertip's outline that touches
constexpr double kContactNoiseCell = 60;
constexpr double kDryCell = 22;
constexpr double kDryShare = 0.25;    // strength of dry patches that break the ridges
constexpr double kShortestNoise = 5;  // grey levels of sensor noise
constexpr double kLongestNoise = 11;

struct Touch {
  double rotation = 0;
  double finger_x = 0;  // master point under the sensor's centre
  double finger_y = 0;
  double pressure = 0;
  double contact = 1;  // share of the fingertip's outline that touches
  double contact_x = 0;
  double contact_y = 0;
  double background = 0;
  double contrast = 0;
  double noise = 0;
};

Touch choose_touch(const MasterPrint& m, Prng& prng) {
  Touch t;
  t.rotation = prng.uniform(-kMostRotation, kMostRotation);
  // Fingers land near the core, a little lower than the tip.
  const double aim_x = m.cores.empty() ? m.centre_x : m.cores.front().x;
  const double aim_y = m.cores.empty() ? m.centre_y : m.cores.front().y + 20;
  t.finger_x = aim_x + prng.uniform(-kMostShiftX, kMostShiftX);
  t.finger_y = aim_y + prng.uniform(-kMostShiftY, kMostShiftY);
  t.pressure = prng.uniform(-kMostPressure, kMostPressure);
  t.contact = prng.uniform(kLeastContact, 1.0);
  t.contact_x = m.centre_x + prng.uniform(-25, 25);
  t.contact_y = m.centre_y + prng.uniform(-10, 40);
  t.background = prng.uniform(200, 238);
  t.contrast = prng.uniform(130, 185);
  t.noise = prng.uniform(kShortestNoise, kLongestNoise);
  return t;
}

double ridge_at(const MasterPrint& m, double x, double y) {
  if (x < 0 || y < 0 || x >= m.width - 1 || y >= m.height - 1) return 0;
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const double fx = x - ix;
  const double fy = y - iy;
  const float* r = m.ridges.data() + static_cast<std::size_t>(iy) * m.width + ix;
  const double top = r[0] + (r[1] - r[0]) * fx;
  const double bottom = r[m.width] + (r[m.width + 1] - r[m.width]) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

PatternClass pattern_class(int finger_id) {
  Prng prng = stream(Stream::pattern, finger_id, 0);
  int draw = prng.below(1000);
  for (const PatternShare& share : kPatternShares) {
    if (draw < share.per_thousand) return share.pattern;
    draw -= share.per_thousand;
  }
  return PatternClass::left_loop;
}

MasterPrint master_outline(int finger_id, std::uint64_t seed) {
  MasterPrint m;
  m.width = kMasterWidth;
  m.height = kMasterHeight;
  m.pattern = pattern_class(finger_id);
  m.centre_x = kMasterWidth / 2.0;
  m.centre_y = kMasterHeight / 2.0;
  Prng singular = stream(Stream::singular, finger_id, seed);
  m.half_width = kFingerHalfWidth * singular.uniform(0.92, 1.04);
  m.half_height = kFingerHalfHeight * singular.uniform(0.92, 1.04);
  choose_singular_points(m, singular);
  return m;
}

MasterPrint master_print(int finger_id, std::uint64_t seed) {
  MasterPrint m = master_outline(finger_id, seed);
  Prng field = stream(Stream::field, finger_id, seed);
  const std::vector<float> orientation = orientation_field(m, field);
  const std::vector<float> period = period_field(m, field);
  Prng seeds = stream(Stream::seeds, finger_id, seed);
  m.ridges = grown_ridges(m, orientation, period, seeds);
  return m;
}

GreyImage impression_of(const MasterPrint& m, int finger_id, int impression, std::uint64_t seed,
                        int width, int height) {
  GreyImage out;
  if (width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  Prng prng = stream(Stream::touch, finger_id, seed, impression);
  const Touch t = choose_touch(m, prng);
  const double extent = std::max({width, height, m.width, m.height}) + 2 * kDistortionCell;
  const SmoothNoise shift_x(prng, kDistortionCell, extent);
  const SmoothNoise shift_y(prng, kDistortionCell, extent);
  const SmoothNoise contact_edge(prng, kContactNoiseCell, extent);
  const SmoothNoise dry(prng, kDryCell, extent);
  Prng noise = stream(Stream::noise, finger_id, seed, impression);
  const double c = std::cos(t.rotation);
  const double s = std::sin(t.rotation);
  std::vector<double> grey(out.pixels.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Sensor pixel -> master point: rotate about the sensor's centre, move to the
      // finger point, then let the skin stretch.
      const double sx = x - width / 2.0;
      const double sy = y - height / 2.0;
      double mx = t.finger_x + c * sx - s * sy;
      double my = t.finger_y + s * sx + c * sy;
      mx += kDistortion * shift_x.at(mx, my);
      my += kDistortion * shift_y.at(mx, my);
      // Contact: an ellipse smaller than the fingertip, with a wavy edge.
      const double dx = (mx - t.contact_x) / (t.contact * m.half_width);
      const double dy = (my - t.contact_y) / (t.contact * m.half_height);
      const double r = std::sqrt(dx * dx + dy * dy) + 0.06 * contact_edge.at(mx, my);
      const double edge = (1.0 - r) * t.contact * m.half_width / kContactEdge;
      const double touch = std::clamp(edge, 0.0, 1.0);
      const double dryness = std::max(0.0, dry.at(mx, my) - 0.4) * kDryShare / 0.6;
      const double ink =
          std::clamp(0.5 + 1.4 * (ridge_at(m, mx, my) + t.pressure), 0.0, 1.0) * (1.0 - dryness);
      grey[static_cast<std::size_t>(y) * width + x] =
          t.background - t.contrast * ink * touch + t.noise * noise.normal();
    }
  }
  // The sensor's optics blur a little: a 3 x 3 binomial filter.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      double weight = 0;
      for (int ky = -1; ky <= 1; ++ky) {
        for (int kx = -1; kx <= 1; ++kx) {
          const int px = x + kx;
          const int py = y + ky;
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          const double w = (kx == 0 ? 2.0 : 1.0) * (ky == 0 ? 2.0 : 1.0);
          sum += w * grey[static_cast<std::size_t>(py) * width + px];
          weight += w;
        }
      }
      out.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(sum / weight), 0L, 255L));
    }
  }
  return out;
}

GreyImage impression(int finger_id, int impression, std::uint64_t seed, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  return impression_of(master_print(finger_id, seed), finger_id, impression, seed, width, height);
}

}  // namespace emulator::fingerprints
