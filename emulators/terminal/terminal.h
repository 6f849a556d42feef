// An emulated fingerprint terminal of any model, as a device a Server runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulators/core/device.h"

namespace emulator::terminal {

struct TerminalOptions {
  int device_type = 321;   // 120, 121, 122, 130, 131, 220, 320 or 321
  std::string images_dir;  // PGM files for fingers; empty: synthetic fingerprints
  std::uint64_t seed = 1;  // impressions of synthetic fingers
};

// Throws std::invalid_argument for a device type that is not a terminal model.
std::unique_ptr<Device> make_terminal(const TerminalOptions& options);

}  // namespace emulator::terminal
