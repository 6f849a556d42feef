// The terminal's relay and timed outputs, its serial port, temperature and error readings,
// and the activity watchdog of type 121.
#include "emulators/terminal/link_families.h"

namespace emulator::terminal::link::outputs {
namespace {

// The pulse of the relay timer command of type 120.
constexpr Milliseconds kRelayTimerPulse{1000};
// Serial text kept for the control port; older text is forgotten.
constexpr std::size_t kSerialKept = 4096;

// Status answered to 'Y' '?': 0 off, 1 running, 2 fired; then the value.
constexpr std::uint8_t kWatchdogOff = 0;
constexpr std::uint8_t kWatchdogRunning = 1;
constexpr std::uint8_t kWatchdogFired = 2;

}  // namespace

// 'X', selector, 1, four duration digits.
std::size_t output_on_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 3) return 0;
  return p[2] == 1 ? 7 : kNotThisCommand;
}

// 'X', selector, then five zeros.
std::size_t output_off_length(std::span<const std::uint8_t> p, const TerminalState&) {
  const std::size_t checked = std::min<std::size_t>(p.size(), 7);
  for (std::size_t i = 2; i < checked; ++i) {
    if (p[i] != 0) return kNotThisCommand;
  }
  return 7;
}

// 'Y' 1 value, 'Y' 0 0: the watchdog of type 121; on the other models the relay board's
// input reports, 'Y' 1 0 and 'Y' 0 0.
std::size_t watchdog_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  if (p[1] > 1) return kNotThisCommand;
  if (p.size() >= 3 && p[1] == 0 && p[2] != 0) return kNotThisCommand;
  return 3;
}

std::string relay(const Request& r) {
  r.state.link.relay = {.on = r.bytes[1] != 0};
  return r.state.link.relay.on ? "on" : "off";
}

std::string relay_timer(const Request& r) {
  r.state.link.relay = {.on = true, .until = Clock::now() + kRelayTimerPulse};
  return "on for " + number(static_cast<int>(kRelayTimerPulse.count())) + " ms";
}

std::string output_on(const Request& r) {
  const auto& b = r.bytes;
  const int ms = b[3] * 1000 + b[4] * 100 + b[5] * 10 + b[6];
  TimedSwitch& output = r.state.link.outputs[b[1]];
  output.on = true;
  output.until.reset();
  if (ms > 0) output.until = Clock::now() + Milliseconds(ms);
  return "output " + number(b[1]) + " on for " + number(ms) + " ms";
}

std::string output_off(const Request& r) {
  r.state.link.outputs[r.bytes[1]] = {};
  return "output " + number(r.bytes[1]) + " off";
}

// 'R', the count, the text, zeros up to 258 bytes.
std::string serial(const Request& r) {
  const std::size_t count = r.bytes[1];
  Bytes& kept = r.state.link.serial;
  kept.insert(kept.end(), r.bytes.begin() + 2, r.bytes.begin() + 2 + static_cast<long>(count));
  if (kept.size() > kSerialKept) kept.erase(kept.begin(), kept.end() - kSerialKept);
  return number(static_cast<int>(count)) + " bytes";
}

std::string temperature(const Request& r) {
  reply(r, "Temp", bytes_of(r.state.link.temperature));
  return hex(r.state.link.temperature);
}

std::string errors(const Request& r) {
  reply(r, "Errors", bytes_of(r.state.link.errors));
  return hex(r.state.link.errors);
}

// The activity watchdog (type 121).

std::string watchdog(const Request& r) {
  Watchdog& dog = r.state.link.watchdog;
  dog.last_activity = Clock::now();
  dog.fired = false;
  if (r.bytes[1] == 1) {
    dog.value = r.bytes[2];
    return "set " + number(dog.value);
  }
  return "reset";
}

std::string watchdog_status(const Request& r) {
  const Watchdog& dog = r.state.link.watchdog;
  const std::uint8_t status = dog.fired        ? kWatchdogFired
                              : dog.value != 0 ? kWatchdogRunning
                                               : kWatchdogOff;
  reply(r, "WatchdogStatus", {status, dog.value});
  return "status " + number(status) + ", value " + number(dog.value);
}

}  // namespace emulator::terminal::link::outputs
