// 1:N identification: one processed probe scored against galleries of 10,000 and 100,000
// templates, on one and two threads. The probe's processing is done once, outside the
// timing. The templates are enrolled from synthetic fingers and from the real scans, then
// repeated under distinct ids until the gallery is full.
//
// Counters: templates_per_second (scored), bytes_per_template (the gallery's heap, measured
// with mallinfo2 around the additions).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "ProcTemp.h"
#include "emulators/fingerprints/synthetic.h"
#include "recognition/enhancement.h"
#include "recognition/extraction.h"
#include "recognition/gallery.h"
#include "recognition/image_variant.h"
#include "recognition/live_image.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

namespace {

namespace synthetic = emulator::fingerprints;

// The terminal's settings and geometry, as in synthetic_evaluation.
constexpr short kImageType = 1;
constexpr short kMatchThreshold = 50;
constexpr int kWidth = 300;
constexpr int kHeight = 256;
constexpr std::uint64_t kSeed = 1;
constexpr int kSyntheticFingers = 30;
constexpr int kEnrolmentImpressions = 4;
constexpr int kProbeImpression = 5;  // of the first synthetic finger, or of the first real one
constexpr std::size_t kBest = 10;

using Bytes = std::vector<unsigned char>;

// Enrolment takes seconds (minutes under valgrind): GALLERY_BENCH_TEMPLATES may name a
// file that keeps the templates between runs. Read when it exists, written when not.
std::vector<Bytes> read_templates(const char* path) {
  std::vector<Bytes> out;
  std::ifstream in(path, std::ios::binary);
  Bytes stored(pendra::kTemplateSize);
  while (in.read(reinterpret_cast<char*>(stored.data()), pendra::kTemplateSize))
    out.push_back(stored);
  return out;
}

void write_templates(const char* path, const std::vector<Bytes>& templates) {
  std::ofstream out(path, std::ios::binary);
  for (const Bytes& stored : templates)
    out.write(reinterpret_cast<const char*>(stored.data()), pendra::kTemplateSize);
}

// The distinct enrolled templates, made once per process.
const std::vector<Bytes>& enrolled() {
  static const std::vector<Bytes> all = [] {
    const char* cache = std::getenv("GALLERY_BENCH_TEMPLATES");
    std::vector<Bytes> out = cache != nullptr ? read_templates(cache) : std::vector<Bytes>{};
    if (!out.empty()) return out;
    ProcTemp p(kImageType, kMatchThreshold);
    for (int finger = 1; finger <= kSyntheticFingers; ++finger) {
      const synthetic::MasterPrint master = synthetic::master_print(finger, kSeed);
      Bytes stored(pendra::kTemplateSize);
      short counter = 0;
      for (int i = 1; i <= kEnrolmentImpressions; ++i) {
        synthetic::GreyImage image =
            synthetic::impression_of(master, finger, i, kSeed, kWidth, kHeight);
        if (p.CreateTemplate(image.pixels.data(), image.width, image.height, stored.data(),
                             counter) == 1) {
          out.push_back(stored);
          break;
        }
      }
    }
    for (const char* set : test_images::kSets) {
      for (const int finger : test_images::kFingers) {
        const test_images::Enrolment e = test_images::enrol(p, set, finger, 5, kWidth, kHeight);
        if (e.result == 1) out.push_back(e.stored);
      }
    }
    if (cache != nullptr) write_templates(cache, out);
    return out;
  }();
  return all;
}

// Bytes allocated from the heap, large blocks (which malloc maps apart) included.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Filled {
  std::unique_ptr<pendra::TemplateGallery> gallery;
  double bytes_per_template = 0;
};

// A gallery of `size` templates, made once per size and process.
const Filled& gallery_of(std::int64_t size) {
  static std::map<std::int64_t, Filled> made;
  Filled& filled = made[size];
  if (filled.gallery) return filled;
  const std::vector<Bytes>& templates = enrolled();
  const std::size_t heap_before = heap_in_use();
  filled.gallery = std::make_unique<pendra::TemplateGallery>(kImageType, kMatchThreshold);
  for (std::int64_t id = 0; id < size && !templates.empty(); ++id)
    filled.gallery->add(id, templates[static_cast<std::size_t>(id) % templates.size()].data());
  filled.bytes_per_template =
      static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(size);
  return filled;
}

// A probe's nodes, with the storage they point into.
struct Probe {
  Bytes skeleton;
  pendra::MinutiaSet set;
  pendra::NodeList nodes;
};

Probe processed(Bytes grey, int width, int height) {
  Probe probe;
  probe.skeleton.assign(grey.size(), 0);
  pendra::RidgeEnhancer enhancer(kImageType);
  pendra::image_to_nodes(enhancer, pendra::kBlockSize,
                         pendra::image_variant(kImageType).segmentation_divisor, grey.data(), width,
                         height, probe.skeleton.data(), probe.set, probe.nodes);
  return probe;
}

// 0: a synthetic impression of an enrolled finger; 1: a real scan of one.
const Probe& probe(std::int64_t which) {
  static const Probe synthetic_probe = [] {
    const synthetic::GreyImage image =
        synthetic::impression(1, kProbeImpression, kSeed, kWidth, kHeight);
    return processed(image.pixels, image.width, image.height);
  }();
  static const Probe real_probe = [] {
    const test_images::GreyImage image = test_images::centred_window(
        test_images::scan(test_images::kSets[1], test_images::kFingers[0], kProbeImpression),
        kWidth, kHeight);
    return processed(image.pixels, image.width, image.height);
  }();
  return which == 0 ? synthetic_probe : real_probe;
}

// Arguments: gallery size, threads, probe (0 synthetic, 1 real).
void gallery_identify(benchmark::State& state) {
  const Filled& filled = gallery_of(state.range(0));
  const Probe& live = probe(state.range(2));
  const int threads = static_cast<int>(state.range(1));
  std::vector<pendra::GalleryMatch> best;
  std::int64_t scored = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    filled.gallery->identify_nodes(live.nodes, threads, kBest, best, scored);
    benchmark::DoNotOptimize(best.data());
    total += scored;
  }
  state.counters["templates_per_second"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["bytes_per_template"] = filled.bytes_per_template;
  state.counters["probe_minutiae"] = static_cast<double>(live.nodes.nodes.size());
  state.counters["best_score"] = best.empty() ? -1 : best.front().score;
}

BENCHMARK(gallery_identify)
    ->ArgNames({"templates", "threads", "probe"})
    ->Args({10000, 1, 0})
    ->Args({10000, 2, 0})
    ->Args({10000, 1, 1})
    ->Args({10000, 2, 1})
    ->Args({100000, 1, 0})
    ->Args({100000, 2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
