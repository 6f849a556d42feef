// How Pendra sees the synthetic fingers, next to how it sees real scans.
//
// One protocol for every set: each finger is enrolled from its impressions 1 to 4 (one
// CreateTemplate call each, stopping when it returns 1; a finger whose four calls never
// return 1 has no template); impressions 5 to 8 of every finger are then scored against
// every template (genuine when the fingers agree). Image type 1, match threshold 50, the
// 300 x 256 geometry: synthetic impressions are made at that size, real scans are cut to
// their centred window of it.
//
//   synthetic_evaluation [fingers] [seed] [directory of the real sets]
// Prints, per set: fingers enrolled, the genuine median, the genuine share at or above 50,
// the highest impostor score and the impostor share at or above 50, and the time taken.
// Exits with 1 when a real set cannot be read.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcTemp.h"
#include "emulators/fingerprints/synthetic.h"
#include "tests/support/fingerprint_images.h"

namespace {

namespace synthetic = emulator::fingerprints;

constexpr short kImageType = 1;
constexpr short kMatchThreshold = 50;
constexpr int kAcceptance = 50;
constexpr int kWidth = 300;
constexpr int kHeight = 256;
constexpr int kEnrolmentImpressions = 4;  // impressions 1..4
constexpr int kImpressions = 8;           // 5..8 are scored
constexpr int kDefaultFingers = 100;
constexpr int kCodeHeader = 12;  // an FP code: a header, then a record per minutia
constexpr int kCodeRecord = 8;
constexpr int kLargestCode = 1 << 16;
constexpr std::uint64_t kDefaultSeed = 1;
constexpr const char* kRealSets[] = {"fvc2002-db2b", "fvc2002-db3b"};
constexpr int kRealFirstFinger = 101;
constexpr int kRealFingers = 10;

using Image = synthetic::GreyImage;
// images[finger][impression - 1]
using Fingers = std::vector<std::vector<Image>>;

struct Figures {
  int fingers = 0;
  int enrolled = 0;
  std::vector<int> genuine;
  std::vector<int> impostor;
  double minutiae = 0;  // mean per image
  double seconds = 0;
};

double share_at_least(const std::vector<int>& scores, int level) {
  if (scores.empty()) return 0;
  const auto above = std::count_if(scores.begin(), scores.end(), [&](int s) { return s >= level; });
  return static_cast<double>(above) / static_cast<double>(scores.size());
}

int median(std::vector<int> scores) {
  if (scores.empty()) return 0;
  const auto middle = scores.begin() + static_cast<std::ptrdiff_t>(scores.size() / 2);
  std::nth_element(scores.begin(), middle, scores.end());
  return *middle;
}

Figures evaluate(Fingers& fingers) {
  const auto start = std::chrono::steady_clock::now();
  Figures f;
  f.fingers = static_cast<int>(fingers.size());
  ProcTemp p(kImageType, kMatchThreshold);
  std::vector<std::vector<unsigned char>> templates(fingers.size());
  for (std::size_t finger = 0; finger < fingers.size(); ++finger) {
    std::vector<unsigned char> stored(pendra::kTemplateSize);
    short counter = 0;
    for (int i = 0; i < kEnrolmentImpressions; ++i) {
      Image& image = fingers[finger][static_cast<std::size_t>(i)];
      if (p.CreateTemplate(image.pixels.data(), image.width, image.height, stored.data(),
                           counter) == 1) {
        templates[finger] = stored;
        ++f.enrolled;
        break;
      }
    }
  }
  for (std::size_t finger = 0; finger < fingers.size(); ++finger) {
    for (int i = kEnrolmentImpressions; i < kImpressions; ++i) {
      Image& image = fingers[finger][static_cast<std::size_t>(i)];
      if (p.IdentifyInit(image.pixels.data(), image.width, image.height) != 0) continue;
      for (std::size_t t = 0; t < templates.size(); ++t) {
        if (templates[t].empty()) continue;
        const short score = p.IdentifyFind(templates[t].data());
        if (score < 0) continue;
        (t == finger ? f.genuine : f.impostor).push_back(score);
      }
    }
  }
  // The number of minutiae an image yields, from the length of its FP code.
  std::vector<unsigned char> code(kLargestCode);
  int images = 0;
  for (Fingers::value_type& impressions : fingers) {
    for (Image& image : impressions) {
      const short length =
          p.CreateFPCode(image.pixels.data(), image.width, image.height, code.data());
      if (length < kCodeHeader) continue;
      f.minutiae += (length - kCodeHeader) / static_cast<double>(kCodeRecord);
      ++images;
    }
  }
  if (images > 0) f.minutiae /= images;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

void print_row(const std::string& name, const Figures& f, double making_seconds) {
  std::printf("%-22s %4d of %-4d %7d %10.1f %% %9d %10.2f %% %9.1f %8.1f s %8.1f s\n", name.c_str(),
              f.enrolled, f.fingers, median(f.genuine),
              100 * share_at_least(f.genuine, kAcceptance),
              f.impostor.empty() ? 0 : *std::max_element(f.impostor.begin(), f.impostor.end()),
              100 * share_at_least(f.impostor, kAcceptance), f.minutiae, making_seconds, f.seconds);
}

bool read_real_set(const std::string& directory, const char* set, Fingers& fingers) {
  for (int finger = 0; finger < kRealFingers; ++finger) {
    std::vector<Image> impressions;
    for (int i = 1; i <= kImpressions; ++i) {
      const std::string path = directory + "/" + set + "/" +
                               std::to_string(kRealFirstFinger + finger) + "_" + std::to_string(i) +
                               ".pgm";
      const test_images::GreyImage scan = test_images::read_pgm(path);
      if (scan.pixels.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
      }
      const test_images::GreyImage window = test_images::centred_window(scan, kWidth, kHeight);
      impressions.push_back({window.width, window.height, window.pixels});
    }
    fingers.push_back(std::move(impressions));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultFingers;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kDefaultSeed;
  const std::string directory = argc > 3 ? argv[3] : REAL_FINGERPRINTS_DIR;

  std::printf(
      "Enrol impressions 1-4, score 5-8 against every template; image type %d, "
      "threshold %d, %d x %d\n",
      kImageType, kMatchThreshold, kWidth, kHeight);
  std::printf("%-22s %-12s %7s %12s %9s %12s %9s %10s %10s\n", "set", "enrolled", "median",
              "genuine>=50", "impostor", "impostor>=50", "minutiae", "making", "matching");
  const auto start = std::chrono::steady_clock::now();
  Fingers fingers;
  for (int id = 1; id <= count; ++id) {
    const synthetic::MasterPrint master = synthetic::master_print(id, seed);
    std::vector<Image> impressions;
    for (int i = 1; i <= kImpressions; ++i)
      impressions.push_back(synthetic::impression_of(master, id, i, seed, kWidth, kHeight));
    fingers.push_back(std::move(impressions));
  }
  const double making =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  print_row("synthetic (seed " + std::to_string(seed) + ")", evaluate(fingers), making);
  bool every_set_read = true;
  for (const char* set : kRealSets) {
    Fingers real;
    if (!read_real_set(directory, set, real)) {
      every_set_read = false;
      continue;
    }
    print_row(set, evaluate(real), 0);
  }
  return every_set_read ? 0 : 1;
}
