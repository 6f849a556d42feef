// The link commands' handlers and length rules, a namespace and a file per family:
// identity and the block (link_identity.cpp), the LEDs (link_leds.cpp), relay, outputs,
// serial, readings and the watchdog (link_outputs.cpp), the relay board (link_board.cpp),
// the data flash and sensor registers (link_flash.cpp). The link table (link_commands.cpp)
// puts them in rows; the link's clock and control lines (link_control.cpp) use a few.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/state.h"

namespace emulator::terminal::link {

// What every family writes with.
inline Bytes bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buffer[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

inline std::string number(int n) { return std::to_string(n); }

inline bool one_of(std::uint8_t b, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), b) != values.end();
}

inline void reply(const Request& r, std::string_view name, Bytes bytes, Milliseconds delay = {}) {
  r.link.reply(name, std::move(bytes), delay);
}

using LengthRule = std::size_t(std::span<const std::uint8_t> pending, const TerminalState& state);
using Handler = std::string(const Request& request);

namespace identity {
LengthRule set_param_plain_length, active_length;
Handler version_plain, version_321, version_frame, get_param, get_param_frame, set_param_plain,
    set_param_frame, reboot_plain, reboot_321, close_by_device, close_acknowledged, type_device,
    type_channel, active, close_connection;
}  // namespace identity

namespace led {
LengthRule led_a_length, led_321_length, led_pq_length, led_timer_120_length, led_timer_321_length;
Handler led_a, led_frame, led_321, led_pq, led_timer_120, led_timer_321, green_flash;
// Lights or clears one LED (a Led bit; 0: none) and forgets its timer; says what it did.
std::string switch_led(LinkState& link, std::uint8_t led, bool on);
}  // namespace led

namespace outputs {
LengthRule output_on_length, output_off_length, watchdog_length;
Handler relay, relay_timer, output_on, output_off, serial, temperature, errors, watchdog,
    watchdog_status;
}  // namespace outputs

namespace board {
LengthRule board_mask_length, input_reports_length;
Handler board_switch, board_input_reports, board_relay_status, board_input_status;
}  // namespace board

namespace flash {
Handler flash_status, registers;
}  // namespace flash

}  // namespace emulator::terminal::link
