// What a terminal keeps of firmware and web-content updates: the update in progress and
// the last images stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulators/core/device.h"

namespace emulator::terminal {

enum class UpdateKind : std::uint8_t { kNone, kFirmwareStream, kFirmwareEcho, kWebEcho, kM4 };

struct FirmwareState {
  UpdateKind updating = UpdateKind::kNone;  // between a begin and an end
  Bytes receiving;                          // chunks of the update in progress
  Bytes firmware;                           // the last firmware image an update ended with
  Bytes web;                                // the last web content
  int firmware_updates = 0;                 // updates ended (stream, echo, M4 or data flash)
  int web_updates = 0;
  int chunks = 0;    // chunks taken in the update in progress
  int restarts = 0;  // type 321: new firmware started from the data flash
  // A request whose length only its end tells (the last, short chunk of an echo update;
  // a one-letter step): how many bytes were pending when last looked at, and since when.
  // The parser asks again when no more bytes came; a length rule may only look, so these
  // are mutable.
  mutable std::size_t settling_size = 0;
  mutable Clock::time_point settling_since{};
};

}  // namespace emulator::terminal
