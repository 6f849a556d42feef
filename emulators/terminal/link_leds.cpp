// The LEDs: 'A' codes, type 122 frames, type 321 sub-codes, the P and Q LEDs of series
// 120, LED timers, the green flashing.
#include <array>

#include "emulators/terminal/link_families.h"

namespace emulator::terminal::link::led {
namespace {

// One unit of an LED timer's value byte.
constexpr Milliseconds kLedTimerUnit{100};

// The LED a code names: its bit value or the complement; 'P' goes with LED 32 and 'Q'
// with LED 16, as the timers pair them.
std::uint8_t led_named(std::uint8_t code) {
  switch (code) {
    case 2:
    case 253:
      return kYellow;
    case 16:
    case 239:
    case 'Q':
      return kLed16;
    case 32:
    case 223:
    case 'P':
      return kLed32;
    default:
      return 0;
  }
}

bool is_off_code(std::uint8_t code) { return one_of(code, {253, 239, 223}); }

std::size_t led_index(std::uint8_t led) {
  switch (led) {
    case kYellow:
      return 0;
    case kLed16:
      return 1;
    default:
      return 2;
  }
}

std::string led_text(std::uint8_t led) {
  switch (led) {
    case kYellow:
      return "yellow";
    case kLed16:
      return "LED 16";
    case kLed32:
      return "LED 32";
    default:
      return "no LED";
  }
}

struct LedSubCode {
  std::uint8_t sub;
  std::uint8_t led;
  bool on;
};

// Type 321: the sub-code alone says which LED and what to do.
constexpr std::array<LedSubCode, 8> kLed321 = {{
    {5, kYellow, true},
    {6, kYellow, false},
    {7, kLed32, true},
    {8, kLed32, false},
    {9, kLed16, true},
    {10, kLed16, false},
    {3, kLed32, true},
    {4, kLed16, true},
}};

std::string led_timer(LinkState& link, std::uint8_t led, std::uint8_t value) {
  if (led == 0) return "no LED";
  if (value == 0) return switch_led(link, led, false);
  switch_led(link, led, true);
  const Milliseconds lit = kLedTimerUnit * value;
  link.led_until[led_index(led)] = Clock::now() + lit;
  return led_text(led) + " for " + number(static_cast<int>(lit.count())) + " ms";
}

struct TimerSelector {
  std::uint8_t selector;
  std::uint8_t led;
};
constexpr std::array<TimerSelector, 3> kTimer120 = {{{1, kYellow}, {2, kLed32}, {3, kLed16}}};
constexpr std::array<TimerSelector, 3> kTimer321 = {{{14, kYellow}, {15, kLed32}, {16, kLed16}}};

template <std::size_t N>
std::uint8_t timer_led(const std::array<TimerSelector, N>& table, std::uint8_t selector) {
  for (const TimerSelector& row : table) {
    if (row.selector == selector) return row.led;
  }
  return 0;
}

}  // namespace

std::string switch_led(LinkState& link, std::uint8_t led, bool on) {
  if (led == 0) return "no LED";
  if (on) {
    link.leds = static_cast<std::uint8_t>(link.leds | led);
  } else {
    link.leds = static_cast<std::uint8_t>(link.leds & ~led);
  }
  link.led_until[led_index(led)].reset();
  return led_text(led) + (on ? " on" : " off");
}

// 'A' 1 or 2, then the code.
std::size_t led_a_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return p[1] == 1 || p[1] == 2 ? 3 : kNotThisCommand;
}

// Type 321: 'X' and the LED sub-code.
std::size_t led_321_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {3, 4, 5, 6, 7, 8, 9, 10, 255}) ? 2 : kNotThisCommand;
}

// Series 120: 'X' 3 and 'X' 4 light LED 32 and LED 16 ('P' and 'Q').
std::size_t led_pq_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {3, 4}) ? 2 : kNotThisCommand;
}

std::size_t led_timer_120_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {0, 1, 2, 3}) ? 3 : kNotThisCommand;
}

std::size_t led_timer_321_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {0, 14, 15, 16}) ? 3 : kNotThisCommand;
}

// 'A' 1 code lights the LED (an off-code clears it); 'A' 2 code clears it.
std::string led_a(const Request& r) {
  const std::uint8_t code = r.bytes[2];
  const bool on = r.bytes[1] == 1 && !is_off_code(code);
  return "code " + number(code) + ": " + switch_led(r.state.link, led_named(code), on);
}

std::string led_frame(const Request& r) {
  const auto payload = crc_frame_payload(r.bytes);
  reply(r, "Led", crc_frame('A', {}));
  if (payload.size() != 2 || payload[0] < 1 || payload[0] > 2) return "payload " + hex(payload);
  const std::uint8_t code = payload[1];
  const bool on = payload[0] == 1 && !is_off_code(code);
  return "code " + number(code) + ": " + switch_led(r.state.link, led_named(code), on);
}

std::string led_321(const Request& r) {
  const std::uint8_t sub = r.bytes[1];
  std::string what = "sub-code " + number(sub);
  for (const LedSubCode& row : kLed321) {
    if (row.sub == sub) what += ": " + switch_led(r.state.link, row.led, row.on);
  }
  reply(r, "Led", {sub});
  return what;
}

std::string led_pq(const Request& r) {
  const std::uint8_t led = r.bytes[1] == 3 ? kLed32 : kLed16;
  return switch_led(r.state.link, led, true);
}

std::string led_timer_120(const Request& r) {
  return led_timer(r.state.link, timer_led(kTimer120, r.bytes[1]), r.bytes[2]);
}

std::string led_timer_321(const Request& r) {
  std::string what = led_timer(r.state.link, timer_led(kTimer321, r.bytes[1]), r.bytes[2]);
  reply(r, "LedTimer", {r.bytes[1]});
  return what;
}

std::string green_flash(const Request& r) {
  r.state.link.green_flashing = r.bytes[0] == 'F';
  return r.state.link.green_flashing ? "on" : "off";
}

}  // namespace emulator::terminal::link::led
