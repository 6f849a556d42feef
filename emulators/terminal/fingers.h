// Where an emulated terminal's fingers come from: the PGM files of a folder, or synthetic
// fingerprints made from the finger's number and a seed. Either way a finger is an image
// at the sensor's geometry, ridges dark on light, the bare sensor around it light.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulators/fingerprints/synthetic.h"

namespace emulator::terminal {

using fingerprints::GreyImage;

// What the sensor reads where no skin touches it.
inline constexpr std::uint8_t kBareSensor = 255;

// A binary grey-map (P5) of 8 bits, or of fewer (maxval below 255, stretched to 0..255).
// Throws std::runtime_error with the reason for anything else.
GreyImage read_pgm(std::span<const std::uint8_t> bytes);

// `image` cropped or padded to `width` x `height`, centred; padding reads as the bare sensor.
GreyImage fitted(const GreyImage& image, int width, int height);

class Fingers {
 public:
  // Synthetic fingers: any number is a finger, every placement a new impression of it.
  explicit Fingers(std::uint64_t seed = 1) : seed_(seed) {}
  // The PGM files (*.pgm) of `folder` in name order: finger 1 is the first file. The same
  // image comes back at every placement. Throws std::runtime_error when the folder cannot
  // be read, holds no PGM file, or a file is not a readable grey-map.
  static Fingers from_folder(const std::string& folder);

  // Impression `impression` (1, 2, ...) of finger `id` at `width` x `height`. Throws
  // std::out_of_range for a finger the folder does not have (and for ids below 1).
  GreyImage impression(int id, int impression, int width, int height) const;

  // "synthetic fingerprints, seed 1" or "4 PGM files in DIR", for the state line.
  std::string describe() const;

 private:
  std::uint64_t seed_ = 1;
  std::string folder_;
  std::vector<GreyImage> files_;  // empty: synthetic
};

}  // namespace emulator::terminal
