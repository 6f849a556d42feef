// What an emulated relay controller keeps: its relays and their timers, its inputs, the
// clock, the blocks, the data flash. Connections come and go; this stays until a reboot
// clears what a real board would lose (relays, timers, report switches).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "emulators/core/device.h"
#include "emulators/relay/clock.h"

namespace emulator::relay {

inline constexpr int kRelayCount = 16;
inline constexpr int kInputCount = 8;
inline constexpr std::size_t kParamSize = 128;
inline constexpr std::size_t kParamXSize = 512;
inline constexpr std::size_t kVersionReplySize = 128;
inline constexpr std::size_t kVersionBytes = 8;
// The serial data flash on the board: 1 MiB; addresses beyond it wrap, as the chip's do.
inline constexpr std::size_t kDataFlashSize = std::size_t{1} << 20;
// A firmware image the update accepts: its size header at 0, the image from 256 on.
inline constexpr std::uint32_t kImageSizeAddress = 0;
inline constexpr std::uint32_t kImageAddress = 256;
inline constexpr std::uint32_t kImageMaxSize = 128000;

// The emulator's firmware version: ver:01020004/13/12/2026 as the configuration program
// prints it.
inline constexpr std::array<std::uint8_t, kVersionBytes> kVersion = {1, 2, 0, 4, 13, 12, 20, 26};

// A no-reading marker of the temperature input (bit 2 of the reading).
inline constexpr std::uint16_t kTemperatureInvalid = 0x0004;
// One step of the temperature reading, as the library scales it.
inline constexpr double kDegreesPerStep = 0.24993;

struct DataFlash {
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kDataFlashSize, 0xFF);
  std::uint32_t counter = 0;
  bool power_of_two_pages = false;
};

// The firmware the last update took from the data flash.
struct FirmwareUpdate {
  std::uint32_t size = 0;
  std::uint32_t checksum = 0;  // the sum of the image's bytes
  int count = 0;
};

struct ControllerState {
  // Relays as the host sees them (bit 0 relay 1); the contacts follow through the output
  // inversion mask.
  std::uint16_t relays = 0;
  // Virtual-clock milliseconds at which a timed relay drops; none when it stays on.
  std::array<std::optional<std::int64_t>, kRelayCount> relay_off_at{};
  // The input terminals as wired (bit 0 input 1), before the input inversion mask.
  std::uint8_t inputs = 0;
  // Connections (by id) that asked for input reports.
  std::set<int> input_reports;
  std::array<std::uint8_t, 2> invert_inputs{};
  std::array<std::uint8_t, 2> invert_outputs{};

  VirtualClock clock;
  // The clock chip's control register and battery-backed RAM, registers 7 to 63.
  std::array<std::uint8_t, 57> clock_ram{};
  std::uint8_t calibration = 0;
  // 'A' with a non-zero value holds the calendar while the host works on it.
  bool calendar_held = false;
  // Per calendar entry: whether it holds its relay on now (switching happens on changes).
  std::array<bool, 10> calendar_active{};
  // The temperature input's raw reading, in steps of kDegreesPerStep shifted left by 3.
  std::uint16_t temperature = 86 << 3;  // 21.49 degrees

  std::array<std::uint8_t, kParamSize> param{};
  std::array<std::uint8_t, kParamXSize> param_x{};
  DataFlash flash;
  FirmwareUpdate firmware;
  int reboots = 0;

  explicit ControllerState(VirtualClock c) : clock(c) {}

  // Input byte as the controller reports it.
  std::uint8_t reported_inputs() const {
    return static_cast<std::uint8_t>(inputs ^ invert_inputs[0]);
  }
  // The contacts: relays 1-8 through mask byte 1, 9-16 through byte 2.
  std::uint16_t contacts() const {
    return static_cast<std::uint16_t>(relays ^ (invert_outputs[0] | invert_outputs[1] << 8));
  }
};

}  // namespace emulator::relay
