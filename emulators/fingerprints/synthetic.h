// Synthetic fingerprints for the emulated terminal's sensor.
//
// Every finger id has a master print: an orientation field with cores and deltas
// from a pattern class, a ridge frequency field, and ridges grown from scattered
// seeds by iterated oriented Gabor filtering. An impression of the master is what
// the sensor captures on one touch: a random placement and rotation, elastic skin
// distortion, pressure (ridge thickness), background noise and partial contact.
// Everything follows from (finger id, impression, seed) through a small PRNG of our
// own, so the same arguments give the same bytes on every run (and across machines
// whose maths libraries round alike). Nothing is cached; a caller that makes many
// impressions of one finger keeps its `MasterPrint` and calls `impression_of`.
#pragma once

#include <cstdint>
#include <vector>

namespace emulator::fingerprints {

// An 8-bit grey image, row 0 first, `width` pixels per row.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row 0 first
};

// Impression `impression` (1, 2, ...) of finger `finger_id`, `width` x `height`,
// ridges dark on light; same arguments, same image.
GreyImage impression(int finger_id, int impression, std::uint64_t seed, int width, int height);

// The classes of ridge flow, with the singular points each brings: an arch has none,
// a tented arch a core right above a delta, a loop one core and one delta on the side
// the ridges do not leave by, a whorl two cores between two deltas.
enum class PatternClass { arch, tented_arch, left_loop, right_loop, whorl };

// The class of a finger: fixed by its id alone, with the shares seen in real hands.
PatternClass pattern_class(int finger_id);

// A singular point of the ridge flow, in master coordinates.
struct SingularPoint {
  double x = 0;
  double y = 0;
};

// The whole fingertip, flat, in master coordinates (x right, y down, the tip on top):
// ridge values in -1..1 (ridge above 0, valley below), 0 off the finger.
struct MasterPrint {
  int width = 0;
  int height = 0;
  PatternClass pattern = PatternClass::arch;
  std::vector<SingularPoint> cores;
  std::vector<SingularPoint> deltas;
  std::vector<float> ridges;  // width x height, row 0 first
  // The fingertip's outline: an ellipse around (centre_x, centre_y).
  double centre_x = 0;
  double centre_y = 0;
  double half_width = 0;
  double half_height = 0;
};

MasterPrint master_print(int finger_id, std::uint64_t seed);

// The same master without its ridges (`ridges` empty): the outline and the singular
// points alone, which cost next to nothing.
MasterPrint master_outline(int finger_id, std::uint64_t seed);

// What `impression` gives, from a master made by `master_print(finger_id, seed)`.
GreyImage impression_of(const MasterPrint& master, int finger_id, int impression,
                        std::uint64_t seed, int width, int height);

}  // namespace emulator::fingerprints
