// The commands an emulated relay controller understands, as rows: how a request is
// recognised (its first bytes), how long it is, and what the controller does with it.
// The emulators' one parser walks the rows, the first that matches deciding
// (request::Rule::kFirstMatch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emulators/core/device.h"
#include "emulators/core/request_parser.h"
#include "emulators/relay/state.h"

namespace emulator::relay {

// Everything a handler may use for one request.
struct Request {
  std::string_view name;                // the row's name, which the reply carries
  std::span<const std::uint8_t> bytes;  // the whole request, as matched
  ControllerState& state;
  Connection& link;
  Host& host;
  Clock::time_point now;
};

// What a length rule can say besides a length (the parser's outcomes, request_parser.h).
using request::kNeedMore;
using request::kNonsense;

struct CommandRow {
  std::string_view name;    // for the trace and for faults
  std::string_view prefix;  // the request's first bytes, as sent
  // The request's length from the bytes so far (which start with `prefix`): kNeedMore
  // while it cannot tell, kNonsense for a request no controller would take. `idle`: no
  // byte has come for a while, so what is there is all there is. nullptr: fixed_length.
  std::size_t (*length)(std::span<const std::uint8_t> pending, bool idle) = nullptr;
  std::size_t fixed_length = 0;
  // Carries the request out; returns the decoded arguments for the trace.
  std::string (*handle)(const Request&) = nullptr;
};

std::span<const CommandRow> commands();

// A relay controller restarts: relays drop, timers and report switches are forgotten;
// the clock, the blocks, the masks and the data flash stay. `forget_on_restart` is the
// state's part alone, for a restart the controller did not ask for.
void restart(ControllerState& state, Host& host);
void forget_on_restart(ControllerState& state);
// Sends the reported input byte to every connection that asked for reports.
void report_inputs(ControllerState& state, Host& host);
// Switches relays (a 16-bit mask) on or off; a switched relay forgets its timer.
void switch_relays(ControllerState& state, std::uint16_t mask, bool on);

// How long a restart keeps the controller off the network.
inline constexpr Milliseconds kRebootRefuse{500};

}  // namespace emulator::relay
