/*
 * Implements the emulated relay controller as a Device. take() matches incoming bytes against the
 * command rows and passes a complete request, with the shared ControllerState, to that row's
 * handler. tick() drives relay timers and the block's calendar from the virtual clock. control()
 * serves the operator's text lines for inputs, the clock, the temperature and the 512-byte block.
 * All of these read and change the one state_ object, which outlasts the connections that come and
 * go.
 */
#include "emulators/relay/controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "emulators/relay/calendar.h"
#include "emulators/relay/commands.h"

namespace emulator::relay {
namespace {

// ---- the default block ----------------------------------------------------------------

struct BlockField {
  // Where the field starts in the 512-byte block.
  std::size_t offset;
  std::array<std::uint8_t, 6> bytes;
  // How many entries of `bytes` are copied, at most 6.
  std::size_t width;
};
// Offsets and values of the configuration program's defaults; numbers big-endian.
constexpr BlockField kDefaults[] = {
    {0, {26}, 1},                                  // magic
    {1, {0x00, 0x00, 0x07, 0xDC, 0x00, 0x00}, 6},  // MAC
    {7, {192, 168, 100, 2}, 4},                    // address
    {11, {255, 255, 255, 0}, 4},                   // mask
    {15, {192, 168, 100, 1}, 4},                   // gateway
    {19, {192, 168, 100, 255}, 4},                 // broadcast
    {23, {0x13, 0x88}, 2},                         // port 5000
    {25, {192, 168, 100, 100}, 4},                 // server
    {29, {0x0B, 0xB8}, 2},                         // server port 3000
    {32, {114}, 1},                                // type of device
    {183, {1, 1, 1, 1}, 4},                        // relay modes
};
// The MAC fills offsets 1 to 6, so its last byte is offset 6; default_block puts the controller's
// index there.
constexpr std::size_t kMacLastByte = 6;

// tm_sec may be 60 on a leap second, so it is clamped to 59.
ClockTime host_time_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return {.year = utc.tm_year + 1900,
          .month = utc.tm_mon + 1,
          .day = utc.tm_mday,
          .hour = utc.tm_hour,
          .minute = utc.tm_min,
          .second = std::min(utc.tm_sec, 59)};
}

// Zero-pads to at least `digits` upper-case digits: hex(0x2B, 4) gives "0x002B". The buffer holds
// "0x", eight digits and the terminator.
std::string hex(unsigned value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Runs of spaces give no empty words, so a blank line gives an empty vector.
std::vector<std::string> words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// ---- calendar and timers --------------------------------------------------------------

void run_timers(ControllerState& s, Clock::time_point now, Host& host) {
  // Deadlines are in virtual-clock milliseconds, so a faster clock speed makes timers expire
  // sooner in real time.
  const std::int64_t at = s.clock.elapsed_ms(now);
  for (int i = 0; i < kRelayCount; ++i) {
    auto& off_at = s.relay_off_at[static_cast<std::size_t>(i)];
    if (off_at && at >= *off_at) {
      switch_relays(s, static_cast<std::uint16_t>(1u << i), false);
      host.trace("relay " + std::to_string(i + 1) + " off (timer)");
    }
  }
}

void run_calendar(ControllerState& s, Clock::time_point now, Host& host) {
  // While the calendar is off or held, every entry is marked inactive. When it runs again, any
  // entry active at that moment counts as a change and switches its relay on.
  if (!calendar::enabled(s.param_x) || s.calendar_held) {
    s.calendar_active = {};
    return;
  }
  const ClockTime t = s.clock.now(now);
  for (std::size_t i = 0; i < calendar::kEntryCount; ++i) {
    const calendar::Entry e = calendar::entry(s.param_x, i);
    const bool active = calendar::active(e, t);
    // A relay is switched only when its entry changes state. A relay the host sets between
    // transitions keeps that setting until the entry's next change.
    if (active == s.calendar_active[i]) continue;
    s.calendar_active[i] = active;
    // Entry relays count from 1 and mask bits from 0: relay 3 gives 1 << 2 = 0x0004.
    switch_relays(s, static_cast<std::uint16_t>(1u << (e.relay - 1)), active);
    host.trace("relay " + std::to_string(e.relay) + (active ? " on" : " off") +
               " (calendar entry " + std::to_string(i + 1) + ", " + to_string(t) + ")");
  }
}

// ---- control lines --------------------------------------------------------------------

std::optional<std::string> input_line(ControllerState& s, const std::vector<std::string>& w,
                                      Host& host) {
  if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return "error: input N on|off";
  // atoi gives 0 for a non-number, and the range check below rejects 0.
  const int n = std::atoi(w[1].c_str());
  if (n < 1 || n > kInputCount) return "error: inputs are 1 to 8";
  const std::uint8_t before = s.reported_inputs();
  const auto bit = static_cast<std::uint8_t>(1u << (n - 1));
  s.inputs = static_cast<std::uint8_t>(w[2] == "on" ? s.inputs | bit : s.inputs & ~bit);
  // Reports follow the byte as reported, after the inversion mask. Setting an input to its present
  // level therefore sends nothing.
  if (s.reported_inputs() != before) report_inputs(s, host);
  return "";
}

std::optional<std::string> clock_line(ControllerState& s, const std::vector<std::string>& w,
                                      Clock::time_point now) {
  if (w.size() == 1) {
    std::ostringstream out;
    out << to_string(s.clock.now(now)) << " dow " << s.clock.day_of_week_register(now) << " speed "
        << s.clock.speed();
    return out.str();
  }
  if (w[1] == "set" && w.size() == 4) {
    const auto t = parse_calendar_time(w[2] + " " + w[3]);
    if (!t) return "error: clock set YYYY-MM-DD HH:MM:SS (a date of the calendar)";
    s.clock.set(*t, now);
    // The day-of-week register is rewritten from the new date so that it agrees with the date.
    s.clock.write_day_of_week(day_of_week(*t), now);
    return "";
  }
  if (w[1] == "speed" && w.size() == 3) {
    char* end = nullptr;
    const double speed = std::strtod(w[2].c_str(), &end);
    // Trailing text fails the end check, and !(speed > 0) also rejects NaN.
    if (*end != '\0' || !(speed > 0) || speed > VirtualClock::kMaxSpeed) {
      return "error: clock speed takes a number above 0 and up to 100000";
    }
    s.clock.set_speed(speed, now);
    return "";
  }
  return "error: clock | clock set YYYY-MM-DD HH:MM:SS | clock speed X";
}

std::optional<std::string> temperature_line(ControllerState& s, const std::vector<std::string>& w) {
  if (w.size() == 2 && w[1] == "none") {
    s.temperature = kTemperatureInvalid;
    return "";
  }
  char* end = nullptr;
  // Any word count other than 2 leaves end null and degrees at -1, so the check below returns the
  // usage text.
  const double degrees = w.size() == 2 ? std::strtod(w[1].c_str(), &end) : -1;
  // The reading has 13 bits of steps above its three flag bits.
  constexpr double kHighest = 8191 * kDegreesPerStep;
  if (end == nullptr || *end != '\0' || !(degrees >= 0) || degrees > kHighest) {
    return "error: temperature C (0 to 2047) | temperature none";
  }
  // The value is rounded to the nearest step and shifted above the three flag bits: 21.49 /
  // 0.24993 rounds to 86, and 86 << 3 is 0x2B0.
  const long steps = std::lround(degrees / kDegreesPerStep);
  s.temperature = static_cast<std::uint16_t>(steps << 3);
  return "";
}

}  // namespace

std::array<std::uint8_t, kParamXSize> unconfigured_block() {
  std::array<std::uint8_t, kParamXSize> b{};
  b.fill(0xFF);
  return b;
}

std::array<std::uint8_t, kParamXSize> default_block(int index) {
  std::array<std::uint8_t, kParamXSize> b{};
  // Bytes that no field names stay 0.
  for (const BlockField& f : kDefaults) {
    std::copy_n(f.bytes.begin(), f.width, b.begin() + static_cast<std::ptrdiff_t>(f.offset));
  }
  // The index is truncated to a byte: both 2 and 258 end the MAC in 02.
  b[kMacLastByte] = static_cast<std::uint8_t>(index);
  return b;
}

RelayController::RelayController(const RelayOptions& options)
    : state_(VirtualClock(options.clock_start.value_or(host_time_utc()), Clock::now())) {
  const auto now = Clock::now();
  state_.clock.set_speed(options.clock_speed, now);
  // The day-of-week register is seeded from the start date, as clock set does.
  state_.clock.write_day_of_week(day_of_week(state_.clock.now(now)), now);
  state_.param.fill(0xFF);
  state_.param_x = options.configured ? default_block(options.index) : unconfigured_block();
}

void RelayController::connected(Connection& /*link*/, Host& /*host*/) {}

// Removing the id stops reports to a connection that is gone; a later connection must ask again.
void RelayController::disconnected(Connection& link) { state_.input_reports.erase(link.id()); }

Taken RelayController::take(std::span<const std::uint8_t> pending, bool idle, Connection& link,
                            Host& host) {
  if (pending.empty()) return {};
  // Rows are tried in order, and the first whose prefix and length fit decides. A row with no
  // length rule falls back to its fixed_length.
  const auto parsed = request::parse<CommandRow>(
      commands(), pending, idle, request::Rule::kFirstMatch, [&](const CommandRow& row) {
        return row.length ? row.length(pending, idle) : row.fixed_length;
      });
  switch (parsed.outcome) {
    case request::Outcome::kWait:
      return {};
    case request::Outcome::kGarbage:
      // Bytes the controller cannot make sense of are dropped with everything that came
      // with them, unanswered: a request cut short leaves no tail to be read as a command.
      return {.length = parsed.length, .name = {}, .arguments = "not a request"};
    case request::Outcome::kTake:
      break;
  }
  const CommandRow& row = *parsed.row;
  // The handler sees only the matched bytes, not whatever follows them in pending.
  const Request request{.name = row.name,
                        .bytes = pending.first(parsed.length),
                        .state = state_,
                        .link = link,
                        .host = host,
                        .now = Clock::now()};
  // length tells the caller how many bytes this request used. The handler's text becomes the trace
  // arguments.
  return {.length = parsed.length, .name = std::string(row.name), .arguments = row.handle(request)};
}

void RelayController::rebooted() { forget_on_restart(state_); }

void RelayController::tick(Clock::time_point now, Host& host) {
  // Timers run before the calendar, so a calendar switch in the same tick has the final say on a
  // relay.
  run_timers(state_, now, host);
  run_calendar(state_, now, host);
}

std::optional<std::string> RelayController::control(std::string_view line, Host& host) {
  const auto w = words(line);
  // nullopt means the line is not one of this controller's (blank, or an unknown first word). ""
  // means done; any other text is the reply.
  if (w.empty()) return std::nullopt;
  const auto now = Clock::now();
  if (w[0] == "state" && w.size() == 1) return describe_state(now);
  if (w[0] == "input") return input_line(state_, w, host);
  if (w[0] == "clock") return clock_line(state_, w, now);
  if (w[0] == "temperature") return temperature_line(state_, w);
  if (w[0] == "block") {
    if (w.size() == 2 && w[1] == "unconfigured") {
      state_.param_x = unconfigured_block();
      return "";
    }
    if (w.size() == 2 && w[1] == "default") {
      // This line always builds the block with index 0, whatever index the controller was made
      // with.
      state_.param_x = default_block(0);
      return "";
    }
    return "error: block default|unconfigured";
  }
  return std::nullopt;
}

std::string RelayController::control_help() const { return control_lines_help(); }

std::string control_lines_help() {
  return "state                          relays, inputs, clock, block, flash, firmware\n"
         "input N on|off                 sets input N (1-8); reports go to who asked\n"
         "clock                          the controller's clock, day of week, speed\n"
         "clock set YYYY-MM-DD HH:MM:SS  sets the clock\n"
         "clock speed X                  runs the clock X times as fast (0 < X <= 100000)\n"
         "temperature C|none             the temperature input; none: no valid reading\n"
         "block default|unconfigured     replaces the 512-byte block\n";
}

std::string RelayController::describe_state(Clock::time_point now) const {
  const ControllerState& s = state_;
  std::ostringstream out;
  out << "relays " << hex(s.relays, 4) << " contacts " << hex(s.contacts(), 4) << "\n";
  out << "inputs " << hex(s.inputs, 2) << " reported " << hex(s.reported_inputs(), 2)
      << " reports to";
  if (s.input_reports.empty()) out << " none";
  for (int id : s.input_reports) out << ' ' << id;
  out << "\n";
  out << "invert inputs " << hex(s.invert_inputs[0], 2) << ' ' << hex(s.invert_inputs[1], 2)
      << " outputs " << hex(s.invert_outputs[0], 2) << ' ' << hex(s.invert_outputs[1], 2) << "\n";
  out << "clock " << to_string(s.clock.now(now)) << " dow " << s.clock.day_of_week_register(now)
      << " speed " << s.clock.speed() << " calibration " << int{s.calibration} << "\n";
  out << "temperature ";
  // When bit 2 is clear, the steps sit in bits 3 and up: 0x2B0 >> 3 = 86 steps, about 21.49
  // degrees.
  if ((s.temperature & kTemperatureInvalid) != 0) {
    out << "none\n";
  } else {
    out << (s.temperature >> 3) * kDegreesPerStep << "\n";
  }
  out << "block magic " << int{s.param_x[0]} << " mac";
  // The MAC prints in hex. std::dec is restored after the loop because the stream keeps its base
  // for every later number.
  for (std::size_t i = 1; i <= kMacLastByte; ++i)
    out << (i == 1 ? " " : ":") << std::hex << int{s.param_x[i]};
  out << std::dec << " calendar " << (calendar::enabled(s.param_x) ? "on" : "off")
      << (s.calendar_held ? " held" : "") << "\n";
  out << "flash counter " << s.flash.counter << " pages "
      << (s.flash.power_of_two_pages ? "power of 2" : "standard") << "\n";
  out << "firmware updates " << s.firmware.count << " size " << s.firmware.size << " sum "
      << s.firmware.checksum << "\n";
  out << "reboots " << s.reboots;
  return out.str();
}

// dynamic_cast to a reference throws std::bad_cast when the device is not a RelayController.
ControllerState& state_of(Device& device) { return dynamic_cast<RelayController&>(device).state(); }

}  // namespace emulator::relay
