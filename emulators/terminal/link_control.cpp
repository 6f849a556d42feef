// What the link does by itself on the clock (LED, relay and output timers, the watchdog),
// before every command, on a reboot, and on its control lines.
#include <array>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/terminal/link.h"
#include "emulators/terminal/link_families.h"

namespace emulator::terminal {
namespace {

using link::hex;

// Connections are refused this long after a reboot: the terminal starting up again.
constexpr Milliseconds kRebootRefusal{500};
// One unit of the activity watchdog's value.
constexpr Milliseconds kWatchdogUnit{1000};

// An empty optional means no timer is set, so it never expires. A deadline equal to now already
// counts as expired.
bool expired(const std::optional<Clock::time_point>& until, Clock::time_point now) {
  return until && *until <= now;
}

std::string yes_no(bool on) { return on ? "on" : "off"; }

// Numbers of a control line after its word, each 0..255, decimal or 0x hexadecimal.
bool read_bytes(std::string_view rest, std::vector<std::uint8_t>& out) {
  // Splits on whitespace. An empty rest yields no tokens and returns true with nothing added.
  // Values are appended to out, so a failed call can leave the earlier tokens in it.
  std::istringstream in{std::string(rest)};
  std::string token;
  while (in >> token) {
    int value = 0;
    // The prefix is matched in lowercase only. "0x1F" parses as 31, while "0X1F" fails because
    // base 10 stops at the X. A bare "0x" leaves nothing to parse and fails.
    const bool hexadecimal = token.starts_with("0x");
    const char* begin = token.data() + (hexadecimal ? 2 : 0);
    const char* end = token.data() + token.size();
    const auto [at, ec] = std::from_chars(begin, end, value, hexadecimal ? 16 : 10);
    // Trailing characters ("12a"), a minus sign ("-1") and values above 255 ("256") all reject the
    // whole line.
    if (ec != std::errc{} || at != end || value < 0 || value > 255) return false;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

}  // namespace

// Resets the link state first, then has the host restart and refuse connections for
// kRebootRefusal.
void reboot_terminal(const Request& request) {
  reboot_link(request.state.link);
  request.host.reboot(kRebootRefusal);
}

void link_before_command(const CommandRow& row, TerminalState& state) {
  // Every command counts as activity, which restarts the watchdog's countdown.
  state.link.watchdog.last_activity = Clock::now();
  // Any command other than a template get or chunk ends a store reading in progress. A chunked
  // read therefore survives only across consecutive get and chunk commands.
  if (row.name != store::kTemplateGet && row.name != store::kTemplateChunk) {
    state.link.store.reading = Store::Reading::kNone;
  }
}

void link_tick(TerminalState& state, Clock::time_point now, Host& host) {
  LinkState& link = state.link;
  // Entry i of led_until pairs with kLeds[i]: 0 is yellow, 1 is LED 16 and 2 is LED 32.
  for (std::size_t i = 0; i < link.led_until.size(); ++i) {
    if (expired(link.led_until[i], now)) {
      constexpr std::array<std::uint8_t, 3> kLeds = {kYellow, kLed16, kLed32};
      link::led::switch_led(link, kLeds[i], false);
    }
  }
  // A relay or output whose timer has passed is reset to its default state.
  if (expired(link.relay.until, now)) link.relay = {};
  for (auto& [selector, output] : link.outputs) {
    if (expired(output.until, now)) output = {};
  }
  Watchdog& dog = link.watchdog;
  // A value of 0 disables the watchdog, and fired stops it from firing again on later ticks. With
  // value 5 it fires once more than 5000 ms pass since the last command; exactly 5000 ms does not
  // fire.
  if (dog.value != 0 && !dog.fired && now - dog.last_activity > kWatchdogUnit * dog.value) {
    // Nobody spoke to the terminal for too long: it starts again.
    host.trace("terminal " + std::to_string(state.device_type) + " watchdog fired");
    reboot_link(link);
    dog.fired = true;
    host.reboot(kRebootRefusal);
  }
}

// Returns nullopt for an unknown word, an empty string when the line is accepted, and a usage
// message when the arguments are bad. The word ends at the first space; without one, the whole
// line is the word and rest is empty.
std::optional<std::string> link_control(std::string_view line, TerminalState& state, Host& host) {
  LinkState& link = state.link;
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  std::vector<std::uint8_t> values;
  const auto error = [&](std::string_view usage) { return "error: usage: " + std::string(usage); };
  if (word == "state") {
    std::ostringstream out;
    // The block line prints the first 61 bytes of params, so params must hold at least that many.
    out << "version " << hex(link.version) << "\n"
        << "block " << hex(std::span(link.params).first(61)) << "\n"
        << "leds yellow " << yes_no(link.leds & kYellow) << ", LED 16 "
        << yes_no(link.leds & kLed16) << ", LED 32 " << yes_no(link.leds & kLed32)
        << ", green flashing " << yes_no(link.green_flashing) << "\n"
        << "relay " << yes_no(link.relay.on) << ", outputs on";
    for (const auto& [selector, output] : link.outputs) {
      if (output.on) out << " " << int{selector};
    }
    out << "\n"
        << "serial " << link.serial.size() << " bytes, active mode " << yes_no(link.active_mode)
        << "\n"
        << "watchdog " << int{link.watchdog.value} << (link.watchdog.fired ? " fired" : "") << "\n"
        << "board relays " << int{link.board.relays} << ", inputs " << int{link.board.inputs}
        << ", reports " << yes_no(link.board.input_reports) << "\n"
        << "store " << link.store.users.size() << " users, stored template "
        << link.store.stored_template.size() << " bytes\n"
        << "flash status " << int{link.flash.status()} << ", registers " << hex(link.registers)
        << "\n"
        << "reboots " << link.reboots << "\n";
    return out.str();
  }
  if (word == "temp") {
    if (!read_bytes(rest, values) || values.size() != 3) return error("temp B0 B1 B2");
    std::copy(values.begin(), values.end(), link.temperature.begin());
    return std::string{};
  }
  if (word == "errors") {
    // Accepts from zero up to errors.size() values.
    if (!read_bytes(rest, values) || values.size() > link.errors.size())
      return error("errors B0 .. B9");
    // Clearing first makes missing trailing bytes read 0. For example, "errors 1 2" stores 01 02
    // followed by zeros.
    link.errors.fill(0);
    std::copy(values.begin(), values.end(), link.errors.begin());
    return std::string{};
  }
  if (word == "input") {
    if (!read_bytes(rest, values) || values.size() != 1) return error("input MASK");
    link.board.inputs = values[0];
    // The inputs are always stored, but they are pushed to every connection only while input
    // reports are on.
    if (link.board.input_reports) {
      for (Connection* c : host.connections()) c->push("BoardInput", {link.board.inputs});
    }
    return std::string{};
  }
  if (word == "recognise") {
    if (!read_bytes(rest, values) || values.size() != 1) return error("recognise USER");
    link.store.recognised_user = values[0];
    return std::string{};
  }
  return std::nullopt;
}

// Lists the words that link_control accepts, one per line with its arguments.
std::string link_control_help() {
  return "state                 the terminal's state, one area a line\n"
         "temp B0 B1 B2         the bytes answered to the temperature query\n"
         "errors B0 .. B9       the bytes answered to the error query (missing ones 0)\n"
         "input MASK            the relay board's inputs (reported when reports are on)\n"
         "recognise USER        the user the next recognition result names (0: none)\n";
}

}  // namespace emulator::terminal
