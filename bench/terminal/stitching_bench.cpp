// Stitching a whole strip stream (478 chunks of 1024 bytes) into a 440 x 280 image, as
// the library does after each transfer from a strip-streaming terminal. Stitching compacts
// the lines inside the stream, so each pass works on a fresh copy; the copy is timed on
// its own (copy_stream) and kept out of the stitch figures.
//   vornc_stitching_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "emulators/terminal/strip_stream.h"
#include "terminal/imaging/stitching.h"
#include "tests/support/fingerprint_images.h"

namespace {

namespace st = vornc::stitching;
namespace ts = emulator::strips;

// The finger slides over rows 52..439 of a dark scan; `advance` rows between strips (1:
// the most lines a stream holds, 4: a usual pace).
ts::Bytes stream_of_scan(int advance) {
  constexpr int kCoveredRows = 380;
  const test_images::GreyImage scan = test_images::scan("fvc2002-db2b", 101, 5);
  if (scan.pixels.empty()) return {};
  const test_images::GreyImage window =
      test_images::centred_window(scan, st::kImageColumns, st::kImageRows);
  return ts::encode(window.pixels, st::kImageRows,
                    std::vector<int>(static_cast<std::size_t>(kCoveredRows / advance), advance))
      .stream;
}

void stitch(benchmark::State& state, const ts::Bytes& stream) {
  if (stream.empty()) {
    state.SkipWithError("test images missing");
    return;
  }
  ts::Bytes work(stream.size());
  std::vector<std::uint8_t> image(st::kImageBytes);
  for (auto _ : state) {
    state.PauseTiming();
    work = stream;
    state.ResumeTiming();
    st::stitch_image(work, std::span<std::uint8_t, st::kImageBytes>(image), nullptr);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}

void stitch_scan(benchmark::State& state) {
  stitch(state, stream_of_scan(static_cast<int>(state.range(0))));
}
BENCHMARK(stitch_scan)->ArgName("advance")->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);

// No finger at all: the tail trim walks back over the whole stream and finds no line.
void stitch_light_stream(benchmark::State& state) {
  stitch(state, ts::Bytes(st::kStreamBytes, ts::kLightByte));
}
BENCHMARK(stitch_light_stream)->Unit(benchmark::kMicrosecond);

// What each stitch pass above leaves out: the copy of the stream.
void copy_stream(benchmark::State& state) {
  const ts::Bytes stream = stream_of_scan(4);
  ts::Bytes work(stream.size());
  for (auto _ : state) {
    work = stream;
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(copy_stream)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
