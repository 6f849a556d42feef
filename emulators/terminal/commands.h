// The commands an emulated terminal understands, as rows: which models know a command,
// how its request is recognised and how long it is, and what the terminal does with it.
// The rows of each area live with that area (link, imaging, firmware); the terminal's
// parser walks them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulators/core/device.h"
#include "emulators/core/request_parser.h"
#include "emulators/terminal/state.h"

namespace emulator::terminal {

// Models as bits, so a row says which terminals know it.
enum Model : std::uint16_t {
  k120 = 1 << 0,
  k121 = 1 << 1,
  k122 = 1 << 2,
  k130 = 1 << 3,
  k131 = 1 << 4,
  k220 = 1 << 5,
  k320 = 1 << 6,
  k321 = 1 << 7,
};
inline constexpr std::uint16_t kSeries120 = k120 | k121 | k130 | k131;
inline constexpr std::uint16_t kAllModels = 0xFF;
// The bit of a device type (120, ..., 321); 0 for anything else.
std::uint16_t model_bit(int device_type);

// Everything a handler may use for one request.
struct Request {
  std::span<const std::uint8_t> bytes;  // the whole request, as matched
  TerminalState& state;
  Connection& link;
  Host& host;
};

struct CommandRow {
  std::string_view name;    // for the trace and for faults ("V", "LedOn", ...)
  std::uint16_t models;     // Model bits
  std::string_view prefix;  // the request's first bytes, as sent
  // The request's length once `pending` (which starts with `prefix`) is long enough to tell;
  // kNeedMore (0): not yet known. nullptr: fixed_length.
  std::size_t (*length)(std::span<const std::uint8_t> pending, const TerminalState&) = nullptr;
  std::size_t fixed_length = 0;
  // Carries the request out; returns the decoded arguments for the trace.
  std::string (*handle)(const Request&) = nullptr;
};

std::span<const CommandRow>
link_commands();  // identity, network, outputs, relay board, store, flash, registers
std::span<const CommandRow> imaging_commands();   // sensor start-up, detection, image transfer
std::span<const CommandRow> firmware_commands();  // firmware and web-content update

}  // namespace emulator::terminal

namespace emulator::terminal {

// Imaging's share of what a terminal does by itself and of its control lines
// ("finger place ID", "finger lift", client mode), in imaging_commands.cpp.
void imaging_tick(TerminalState& state, Clock::time_point now, Host& host);
std::optional<std::string> imaging_control(std::string_view line, TerminalState& state, Host& host);
std::string imaging_control_help();

}  // namespace emulator::terminal

namespace emulator::terminal {

// What a length rule can say besides a length (the parser's outcomes, request_parser.h):
// kNeedMore while the bytes cannot tell, kNotThisCommand when they cannot be the row's
// command (a sub-command it does not know, a state it does not apply in, a frame that
// fails its checksum), and the parser then tries the other rows.
using request::kNeedMore;
using request::kNotThisCommand;

// Type 122 frames: '*', the letter, the payload's checksum, its length in base 255, a
// reserved zero, the payload. The whole frame's length once its header is in (0 before);
// kNotThisCommand when the checksum does not match the payload.
std::size_t crc_frame_length(std::span<const std::uint8_t> pending, const TerminalState& state);
// Any frame, whatever its letter and checksum: the length its header gives.
std::size_t any_frame_length(std::span<const std::uint8_t> pending, const TerminalState& state);
// The payload of a complete frame.
std::span<const std::uint8_t> crc_frame_payload(std::span<const std::uint8_t> frame);
// A reply frame with the same header as a request.
Bytes crc_frame(std::uint8_t letter, std::span<const std::uint8_t> payload);

}  // namespace emulator::terminal

namespace emulator::terminal {

// What the emulated sensor and firmware do where a real terminal has its own ways (values,
// pauses, layouts), for --help; in imaging_commands.cpp.
std::string imaging_and_firmware_choices();

}  // namespace emulator::terminal
