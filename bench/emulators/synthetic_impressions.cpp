// Writes synthetic impressions as binary PGM files, for looking at them (the montage in
// docs/ is made from these by scripts/fingerprint-montage).
//
//   synthetic_impressions directory width height seed finger:impression...
// writes directory/synthetic_<finger>_<impression>.pgm for each pair given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulators/fingerprints/synthetic.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s directory width height seed finger:impression...\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  for (int a = 5; a < argc; ++a) {
    int finger = 0;
    int impression = 0;
    if (std::sscanf(argv[a], "%d:%d", &finger, &impression) != 2) {
      std::fprintf(stderr, "not finger:impression: %s\n", argv[a]);
      return 2;
    }
    const emulator::fingerprints::GreyImage image =
        emulator::fingerprints::impression(finger, impression, seed, width, height);
    const std::string path = directory + "/synthetic_" + std::to_string(finger) + "_" +
                             std::to_string(impression) + ".pgm";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fprintf(file, "P5\n%d %d\n255\n", image.width, image.height);
    const bool written =
        std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
    if (std::fclose(file) != 0 || !written) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
