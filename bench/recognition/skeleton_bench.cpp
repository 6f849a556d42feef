// Enhancement plus thinning for each terminal image geometry, on windows of real scans.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "recognition/enhancement.h"
#include "tests/support/fingerprint_images.h"

namespace {

// Segmentation divisor of image type 1, the usual sensor setting.
constexpr double kDivisor = 5.0;

// The window is cut from the first impression of finger 101 in fvc2002-db3b, at the geometry given
// by the benchmark's arguments; input and output are kept apart, so every round reads the same
// pixels.
void skeleton(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const test_images::GreyImage image =
      test_images::centred_window(test_images::scan("fvc2002-db3b", 101, 1), width, height);
  if (image.pixels.empty()) {
    state.SkipWithError("test image missing");
    return;
  }
  std::vector<std::uint8_t> input = image.pixels;
  std::vector<std::uint8_t> output(input.size());
  pendra::RidgeEnhancer enhancer(1);
  for (auto _ : state) {
    (void)_;
    // Set-up and release sit inside the timed loop, so each round pays for preparing and freeing
    // the enhancer at this geometry as well as for enhancing; a failed set-up skips the whole
    // case.
    if (!enhancer.set_up(width, height, 16, kDivisor)) {
      state.SkipWithError("set-up failed");
      return;
    }
    enhancer.enhance(input.data(), output.data());
    enhancer.release();
    benchmark::DoNotOptimize(output.data());
  }
}

BENCHMARK(skeleton)
    ->Args({300, 256})
    ->Args({384, 256})
    ->Args({440, 280})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
