// Cost of the synthetic fingerprints: a whole impression from nothing (what the emulated
// terminal pays per finger presented when it caches nothing), the master print alone, and
// an impression of a master already made.
#include <benchmark/benchmark.h>

#include "emulators/fingerprints/synthetic.h"

namespace {

namespace synthetic = emulator::fingerprints;

constexpr int kWidth = 300;
constexpr int kHeight = 256;
constexpr std::uint64_t kSeed = 1;

void BM_Impression(benchmark::State& state) {
  int impression = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(synthetic::impression(7, impression++, kSeed, kWidth, kHeight));
  }
}
BENCHMARK(BM_Impression)->Unit(benchmark::kMillisecond);

void BM_MasterPrint(benchmark::State& state) {
  int finger = 1;
  for (auto _ : state) benchmark::DoNotOptimize(synthetic::master_print(finger++, kSeed));
}
BENCHMARK(BM_MasterPrint)->Unit(benchmark::kMillisecond);

void BM_ImpressionOfMaster(benchmark::State& state) {
  const synthetic::MasterPrint master = synthetic::master_print(7, kSeed);
  int impression = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        synthetic::impression_of(master, 7, impression++, kSeed, kWidth, kHeight));
  }
}
BENCHMARK(BM_ImpressionOfMaster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
