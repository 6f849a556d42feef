// The link commands of the emulated terminal: identity and the parameter block, reboot
// and closing, the LEDs, relay and timed outputs, the serial port, temperature and
// errors, the activity watchdog, the relay board behind the terminal, the user and
// template store, the data flash and the sensor registers.
//
// Each row is a command as a host writes it; the table says which models know it. Where
// the same bytes mean different things on different models, there is one row per model
// family. The handlers answer with the lengths the hosts wait for.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/link.h"
#include "emulators/terminal/state.h"
#include "wire/frame.h"

namespace emulator::terminal {
namespace {

using std::string_view_literals::operator""sv;

// --- the terminal's own timings ----------------------------------------------------------

// Connections are refused this long after a reboot: the terminal starting up again.
constexpr Milliseconds kRebootRefusal{500};
// One unit of an LED timer's value byte.
constexpr Milliseconds kLedTimerUnit{100};
// The pulse of the relay timer command of type 120.
constexpr Milliseconds kRelayTimerPulse{1000};
// One unit of the activity watchdog's value.
constexpr Milliseconds kWatchdogUnit{1000};
// Serial text kept for the control port; older text is forgotten.
constexpr std::size_t kSerialKept = 4096;

// --- models -------------------------------------------------------------------------------

constexpr std::uint16_t kPlainFamilies = kSeries120 | k220 | k320;  // "VV", "PP", 'C'
// Adds the 122 to the plain families for the rows that use this mask: the 122 also takes the plain
// "PP" request and the plain 'C' block, besides its framed rows.
constexpr std::uint16_t kPlainBlock = kPlainFamilies | k122;        // and the 122's plain
// The models whose reboot is the two bytes "R*"; the 321 reboots on "**" and the 122 on a '*' 'R'
// frame.
constexpr std::uint16_t kRebootRStar = k120 | k121 | k131;
// 'A' LED commands: series 120, 220 and 320 on a handle, and every model a host in
// client mode reaches on a bare socket.
constexpr std::uint16_t kLedA = kSeries120 | k220 | k320 | k321;
// Every model but the 321: on these, "**" is a close with a one-byte acknowledgement, while on the
// 321 the same two bytes reboot it.
constexpr std::uint16_t kNotM3 = kAllModels & ~k321;

// --- bytes --------------------------------------------------------------------------------

Bytes bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Two upper-case hex digits per byte, separated by single spaces; for example {0x0A, 0xFF} gives
// "0A FF", and an empty span gives "".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buffer[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

std::string number(int n) { return std::to_string(n); }

// --- length rules -------------------------------------------------------------------------

// 'A' 1 or 2, then the code.
std::size_t led_a_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // Returns 0 while the byte that decides has not arrived yet; after that, 3 for 'A' 1 or 'A' 2
  // and kNotThisCommand for anything else, so another row can claim the bytes.
  if (p.size() < 2) return 0;
  return p[1] == 1 || p[1] == 2 ? 3 : kNotThisCommand;
}

// True when b equals one of the listed values; the values are ints so that byte codes and small
// numbers can be listed together.
bool one_of(std::uint8_t b, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), b) != values.end();
}

// Type 321: 'X' and the LED sub-code.
std::size_t led_321_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // Sub-codes 3 to 10 and 255 make a two-byte command; 255 is accepted here but has no row in
  // kLed321, so led_321 only echoes it.
  if (p.size() < 2) return 0;
  return one_of(p[1], {3, 4, 5, 6, 7, 8, 9, 10, 255}) ? 2 : kNotThisCommand;
}

// Series 120: 'X' 3 and 'X' 4 light LED 32 and LED 16 ('P' and 'Q').
std::size_t led_pq_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // Only 'X' 3 and 'X' 4 are this command; other 'X' bytes fall through to the timer and output
  // rows.
  if (p.size() < 2) return 0;
  return one_of(p[1], {3, 4}) ? 2 : kNotThisCommand;
}

// Selector 0 passes the length check but has no entry in kTimer120, so the handler reports "no
// LED" for it.
std::size_t led_timer_120_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {0, 1, 2, 3}) ? 3 : kNotThisCommand;
}

// As for series 120, selector 0 is accepted but matches no LED in kTimer321; the 321 still echoes
// the selector.
std::size_t led_timer_321_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return one_of(p[1], {0, 14, 15, 16}) ? 3 : kNotThisCommand;
}

// 'X', selector, 1, four duration digits.
std::size_t output_on_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // Byte 2 must be 1 to be an output-on; byte 1 (the selector) is not checked, so any selector
  // value is accepted.
  if (p.size() < 3) return 0;
  return p[2] == 1 ? 7 : kNotThisCommand;
}

// 'X', selector, then five zeros.
std::size_t output_off_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // Checks bytes 2 to 6, but only those already received, and claims 7 bytes even before they all
  // arrive; a nonzero byte in that range rejects the bytes as this command.
  const std::size_t checked = std::min<std::size_t>(p.size(), 7);
  for (std::size_t i = 2; i < checked; ++i) {
    if (p[i] != 0) return kNotThisCommand;
  }
  return 7;
}

// 'C', the 128-byte block, a zero byte.
std::size_t set_param_plain_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // 1 + kParamBytes + 1 bytes; the last byte must be zero once it has arrived, and until then the
  // full length is returned.
  constexpr std::size_t kLength = 1 + kParamBytes + 1;
  if (p.size() >= kLength && p[kLength - 1] != 0) return kNotThisCommand;
  return kLength;
}

// A relay-board request: the letter, a mask, a zero byte.
std::size_t board_mask_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // The zero byte is checked only once the third byte has arrived.
  if (p.size() >= 3 && p[2] != 0) return kNotThisCommand;
  return 3;
}

// 'K' 1 or 'K' 0.
std::size_t active_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // 'K' followed by 0 or 1; any larger second byte is another command.
  if (p.size() < 2) return 0;
  return p[1] <= 1 ? 2 : kNotThisCommand;
}

// 'Y' 1 value, 'Y' 0 0: the watchdog of type 121; on the other models the relay board's
// input reports, 'Y' 1 0 and 'Y' 0 0.
std::size_t watchdog_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // 'Y' 0 must be followed by 0, while 'Y' 1 takes any value byte; a second byte above 1 is not
  // this command.
  if (p.size() < 2) return 0;
  if (p[1] > 1) return kNotThisCommand;
  if (p.size() >= 3 && p[1] == 0 && p[2] != 0) return kNotThisCommand;
  return 3;
}

// Stricter than watchdog_length: the third byte must be 0 for both 'Y' 1 and 'Y' 0.
std::size_t input_reports_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  if (p[1] > 1) return kNotThisCommand;
  if (p.size() >= 3 && p[2] != 0) return kNotThisCommand;
  return 3;
}

// Any type 122 frame, whatever its letter and checksum: the length its header gives.
std::size_t any_frame_length(std::span<const std::uint8_t> p, const TerminalState&) {
  // The payload length is byte 3 times 255 plus byte 4; for example 1 and 4 give 259. The checksum
  // is not examined, so frames rejected by crc_frame_length still get a length here.
  if (p.size() < wire::frame::kHeaderBytes) return 0;
  const std::size_t payload = p[3] * std::size_t{255} + p[4];
  return payload > wire::frame::kMaxPayload ? kNotThisCommand : wire::frame::kHeaderBytes + payload;
}

// --- replies ------------------------------------------------------------------------------

void reply(const Request& r, std::string_view name, Bytes bytes, Milliseconds delay = {}) {
  // Every reply goes through the connection's link; delay defaults to zero.
  r.link.reply(name, std::move(bytes), delay);
}

// What a terminal answers to '?': its type, 1 for a 120 and 2 for a 321 (the codes older
// hosts know), the number itself for the others that fit in a byte. A 320 answers the
// low byte of its number, which no host takes for a type.
std::uint8_t type_code(int device_type) {
  // For example, 220 answers 220 and 122 answers 122, while 320 answers 320 & 0xFF = 64.
  switch (device_type) {
    case 120:
      return 1;
    case 321:
      return 2;
    default:
      return static_cast<std::uint8_t>(device_type & 0xFF);
  }
}

// --- identity and the block ---------------------------------------------------------------

std::string version_plain(const Request& r) {
  // The version bytes go out exactly as stored, with no padding.
  reply(r, "Version", bytes_of(r.state.link.version));
  return hex(r.state.link.version);
}

// Type 321 answers 128 bytes, the version first.
std::string version_321(const Request& r) {
  // Zero-filled to kParamBytes, so a version shorter than the block is padded with zeros after it.
  Bytes answer(kParamBytes, 0);
  std::copy(r.state.link.version.begin(), r.state.link.version.end(), answer.begin());
  reply(r, "Version", std::move(answer));
  return hex(r.state.link.version);
}

// The 122 gets its version inside a 'V' frame.
std::string version_frame(const Request& r) {
  reply(r, "Version", crc_frame('V', r.state.link.version));
  return hex(r.state.link.version);
}

// Used by both the plain "PP" row and the 321's '<' row: the raw block with no framing.
std::string get_param(const Request& r) {
  reply(r, "GetParam", bytes_of(r.state.link.params));
  return "128 bytes";
}

// The framed form: the whole block as the payload of a 'P' frame.
std::string get_param_frame(const Request& r) {
  reply(r, "GetParam", crc_frame('P', r.state.link.params));
  return "128 bytes";
}

// Reads the magic byte and the raw-image flag by their param:: indices; the block must be at least
// long enough to hold both.
std::string describe_block(std::span<const std::uint8_t> block) {
  return "128 bytes, magic " + number(block[param::kMagic]) + ", byte 40 " +
         number(block[param::kRawImageFlag]);
}

// Copies exactly kParamBytes; block must hold at least that many. The plain form passes one extra
// trailing zero, which is ignored.
std::string store_block(TerminalState& state, std::span<const std::uint8_t> block) {
  std::copy_n(block.begin(), kParamBytes, state.link.params.begin());
  return describe_block(block);
}

// 'C', block, 0 (plain) and '>', block (321): stored, nothing answered.
std::string set_param_plain(const Request& r) { return store_block(r.state, r.bytes.subspan(1)); }

// The empty 'C' frame is answered whatever the payload length; the block is stored only when the
// payload is exactly kParamBytes long.
std::string set_param_frame(const Request& r) {
  const auto payload = crc_frame_payload(r.bytes);
  reply(r, "SetParam", crc_frame('C', {}));
  if (payload.size() != kParamBytes)
    return number(static_cast<int>(payload.size())) + " bytes, not kept";
  return store_block(r.state, payload);
}

// Nothing is answered; the reboot itself is all the host sees.
std::string reboot_plain(const Request& r) {
  reboot_terminal(r);
  return {};
}

// Type 321's "**": an acknowledgement, then the reboot.
std::string reboot_321(const Request& r) {
  // The acknowledgement is queued before the reboot starts.
  reply(r, "Reboot", {0});
  reboot_terminal(r);
  return {};
}

// '*': the terminal closes the connection from its side.
std::string close_by_device(const Request& r) {
  // No reply is sent before the close.
  r.link.close();
  return {};
}

// "**" on the models that do not reboot on it: one byte, then the close.
std::string close_acknowledged(const Request& r) {
  // The single zero is queued before the close, so the host can read it before the connection
  // ends.
  reply(r, "CloseAck", {0});
  r.link.close();
  return {};
}

// Both "?" and "?\0" land here; the reply name tells them apart by how many bytes the command had.
std::string type_device(const Request& r) {
  const std::uint8_t code = type_code(r.state.device_type);
  reply(r, r.bytes.size() == 1 ? "TypeDevice" : "DeviceType", {code});
  return number(code);
}

// One byte: the channel number as stored in the link state.
std::string type_channel(const Request& r) {
  reply(r, "TypeChannel", {r.state.link.channel});
  return number(r.state.link.channel);
}

// The length rule admits only 0 or 1, so any value other than 1 turns active mode off.
std::string active(const Request& r) {
  r.state.link.active_mode = r.bytes[1] == 1;
  return r.state.link.active_mode ? "on" : "off";
}

// Same effect as '*': the terminal closes from its side without answering.
std::string close_connection(const Request& r) {
  r.link.close();
  return {};
}

// "FF\0" switches flashing on and "CC\0" switches it off; only the first letter is looked at.
std::string green_flash(const Request& r) {
  r.state.link.green_flashing = r.bytes[0] == 'F';
  return r.state.link.green_flashing ? "on" : "off";
}

// --- LEDs ---------------------------------------------------------------------------------

// The LED a code names: its bit value or the complement; 'P' goes with LED 32 and 'Q'
// with LED 16, as the timers pair them.
std::uint8_t led_named(std::uint8_t code) {
  // Codes 253, 239 and 223 are the bitwise complements of 2, 16 and 32 and name the same LEDs; any
  // other code names no LED (0).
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

// The complement codes: sending one of them with 'A' 1 still switches its LED off.
bool is_off_code(std::uint8_t code) { return one_of(code, {253, 239, 223}); }

// The index into led_until; it must match the order of kLeds in link_tick (yellow, LED 16, LED
// 32). Any value other than yellow or LED 16 maps to 2.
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

// The name used in trace text.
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

// A direct switch also drops any pending timer for that LED, so an explicit on or off cancels an
// LED timer that is still running.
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

// 'A' 1 code lights the LED (an off-code clears it); 'A' 2 code clears it.
std::string led_a(const Request& r) {
  // For example, 'A' 1 253 switches yellow off, because 253 is an off-code, and 'A' 2 2 also
  // switches it off.
  const std::uint8_t code = r.bytes[2];
  const bool on = r.bytes[1] == 1 && !is_off_code(code);
  return "code " + number(code) + ": " + switch_led(r.state.link, led_named(code), on);
}

// The empty 'A' frame is answered even when the payload is malformed; in that case no LED changes
// and only the payload is described.
std::string led_frame(const Request& r) {
  const auto payload = crc_frame_payload(r.bytes);
  reply(r, "Led", crc_frame('A', {}));
  if (payload.size() != 2 || payload[0] < 1 || payload[0] > 2) return "payload " + hex(payload);
  const std::uint8_t code = payload[1];
  const bool on = payload[0] == 1 && !is_off_code(code);
  return "code " + number(code) + ": " + switch_led(r.state.link, led_named(code), on);
}

// One row of the 321's sub-code table: the sub-code, the LED bit it drives, and whether it
// switches that LED on.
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

// Every matching row is applied, so a sub-code with no row (255) changes nothing; the sub-code is
// echoed either way.
std::string led_321(const Request& r) {
  const std::uint8_t sub = r.bytes[1];
  std::string what = "sub-code " + number(sub);
  for (const LedSubCode& row : kLed321) {
    if (row.sub == sub) what += ": " + switch_led(r.state.link, row.led, row.on);
  }
  reply(r, "Led", {sub});
  return what;
}

// Byte 1 is 3 or 4 by the length rule: 3 gives LED 32 and 4 gives LED 16, and both only switch on.
std::string led_pq(const Request& r) {
  const std::uint8_t led = r.bytes[1] == 3 ? kLed32 : kLed16;
  return switch_led(r.state.link, led, true);
}

// Value 0 switches the LED off. Otherwise it lights the LED for value × 100 ms; for example 30
// gives 3000 ms. The deadline is set after switch_led, which would otherwise clear it, and
// link_tick turns the LED off once the deadline passes.
std::string led_timer(LinkState& link, std::uint8_t led, std::uint8_t value) {
  if (led == 0) return "no LED";
  if (value == 0) return switch_led(link, led, false);
  switch_led(link, led, true);
  const Milliseconds lit = kLedTimerUnit * value;
  link.led_until[led_index(led)] = Clock::now() + lit;
  return led_text(led) + " for " + number(static_cast<int>(lit.count())) + " ms";
}

// Maps a timer command's selector byte to the LED it drives.
struct TimerSelector {
  std::uint8_t selector;
  std::uint8_t led;
};
// The two model families use different selector numbers for the same three LEDs.
constexpr std::array<TimerSelector, 3> kTimer120 = {{{1, kYellow}, {2, kLed32}, {3, kLed16}}};
constexpr std::array<TimerSelector, 3> kTimer321 = {{{14, kYellow}, {15, kLed32}, {16, kLed16}}};

// A linear search; a selector not in the table yields 0, which led_timer reports as "no LED".
template <std::size_t N>
std::uint8_t timer_led(const std::array<TimerSelector, N>& table, std::uint8_t selector) {
  for (const TimerSelector& row : table) {
    if (row.selector == selector) return row.led;
  }
  return 0;
}

// Byte 1 selects the LED and byte 2 gives the duration in 100 ms units.
std::string led_timer_120(const Request& r) {
  return led_timer(r.state.link, timer_led(kTimer120, r.bytes[1]), r.bytes[2]);
}

// The selector byte is echoed back even when it names no LED.
std::string led_timer_321(const Request& r) {
  std::string what = led_timer(r.state.link, timer_led(kTimer321, r.bytes[1]), r.bytes[2]);
  reply(r, "LedTimer", {r.bytes[1]});
  return what;
}

// --- relay, outputs, serial, readings -----------------------------------------------------

std::string relay(const Request& r) {
  // The designated initializer also clears any pending deadline, so a plain relay command cancels
  // a running relay pulse.
  r.state.link.relay = {.on = r.bytes[1] != 0};
  return r.state.link.relay.on ? "on" : "off";
}

// Always a one-second pulse; link_tick switches the relay off when it ends.
std::string relay_timer(const Request& r) {
  r.state.link.relay = {.on = true, .until = Clock::now() + kRelayTimerPulse};
  return "on for " + number(static_cast<int>(kRelayTimerPulse.count())) + " ms";
}

// Bytes 3 to 6 are decimal digits of the duration; for example 0 2 5 0 gives 250 ms. A total of 0
// leaves the output on with no end. The entry is keyed by the selector byte.
std::string output_on(const Request& r) {
  const auto& b = r.bytes;
  const int ms = b[3] * 1000 + b[4] * 100 + b[5] * 10 + b[6];
  TimedSwitch& output = r.state.link.outputs[b[1]];
  output.on = true;
  output.until.reset();
  if (ms > 0) output.until = Clock::now() + Milliseconds(ms);
  return "output " + number(b[1]) + " on for " + number(ms) + " ms";
}

// Resets the selector's entry to default: off with no deadline.
std::string output_off(const Request& r) {
  r.state.link.outputs[r.bytes[1]] = {};
  return "output " + number(r.bytes[1]) + " off";
}

// 'R', the count, the text, zeros up to 258 bytes.
std::string serial(const Request& r) {
  // Appends count bytes taken from offset 2; the zero padding up to 258 is ignored. count is at
  // most 255, so the copy stays inside the 258-byte command.
  const std::size_t count = r.bytes[1];
  Bytes& kept = r.state.link.serial;
  kept.insert(kept.end(), r.bytes.begin() + 2, r.bytes.begin() + 2 + static_cast<long>(count));
  // Keeps only the newest kSerialKept bytes; for example, 4000 kept plus 200 new gives 4200, and
  // the oldest 104 are dropped.
  if (kept.size() > kSerialKept) kept.erase(kept.begin(), kept.end() - kSerialKept);
  return number(static_cast<int>(count)) + " bytes";
}

// These bytes are set with the control port's "temp" line.
std::string temperature(const Request& r) {
  reply(r, "Temp", bytes_of(r.state.link.temperature));
  return hex(r.state.link.temperature);
}

// These bytes are set with the control port's "errors" line.
std::string errors(const Request& r) {
  reply(r, "Errors", bytes_of(r.state.link.errors));
  return hex(r.state.link.errors);
}

// --- watchdog (type 121) ------------------------------------------------------------------

// Status answered to 'Y' '?': 0 off, 1 running, 2 fired; then the value.
constexpr std::uint8_t kWatchdogOff = 0;
// The status precedence is applied in watchdog_status: fired is reported before running.
constexpr std::uint8_t kWatchdogRunning = 1;
constexpr std::uint8_t kWatchdogFired = 2;

// Either form counts as activity and clears the fired state. 'Y' 1 v also sets the timeout to v
// seconds; 'Y' 0 0 only restarts the count and keeps the value.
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

// Fired wins over running, so after a firing the status stays 2 until the next 'Y' command clears
// it.
std::string watchdog_status(const Request& r) {
  const Watchdog& dog = r.state.link.watchdog;
  const std::uint8_t status = dog.fired        ? kWatchdogFired
                              : dog.value != 0 ? kWatchdogRunning
                                               : kWatchdogOff;
  reply(r, "WatchdogStatus", {status, dog.value});
  return "status " + number(status) + ", value " + number(dog.value);
}

// --- relay board --------------------------------------------------------------------------

// The board answers every switching command with its relay state.
std::string board_switch(const Request& r) {
  // The board's relay mask, changed in place by the switching commands.
  RelayBoard& board = r.state.link.board;
  const std::uint8_t mask = r.bytes[1];
  std::string name;
  // 'D' sets the mask bits and 'O' clears them; any other letter ('M' from "M\0") clears every
  // relay.
  switch (r.bytes[0]) {
    case 'D':
      board.relays = static_cast<std::uint8_t>(board.relays | mask);
      name = "BoardRelayOn";
      break;
    case 'O':
      board.relays = static_cast<std::uint8_t>(board.relays & ~mask);
      name = "BoardRelayOff";
      break;
    default:
      board.relays = 0;
      name = "BoardAllOff";
      break;
  }
  // The answer is the relay state after the change.
  reply(r, name, {board.relays});
  return "relays " + hex(std::span(&board.relays, 1));
}

// Byte 1 of 1 switches reports on; the length rule admits only 0 or 1.
std::string board_input_reports(const Request& r) {
  r.state.link.board.input_reports = r.bytes[1] == 1;
  return r.state.link.board.input_reports ? "on" : "off";
}

// One byte: the current relay mask.
std::string board_relay_status(const Request& r) {
  reply(r, "BoardRelayStatus", {r.state.link.board.relays});
  return hex(std::span(&r.state.link.board.relays, 1));
}

// The inputs are set with the control port's "input" line.
std::string board_input_status(const Request& r) {
  reply(r, "BoardInputStatus", {r.state.link.board.inputs});
  return hex(std::span(&r.state.link.board.inputs, 1));
}

// --- data flash and sensor registers (type 321) -------------------------------------------

std::string flash_status(const Request& r) {
  // For "$2\0", power_of_two is set before the status is computed, so the answer already reflects
  // it.
  DataFlash& flash = r.state.link.flash;
  if (r.bytes[1] == '2') flash.power_of_two = true;
  const std::uint8_t status = flash.status();
  // Three bytes: '$', the sub-command letter and the status byte.
  reply(r, r.bytes[1] == '2' ? "DFPowerOf2" : "DFStatus", {'$', r.bytes[1], status});
  return "status " + hex(std::span(&status, 1));
}

// 'N', 0 or 'W', then the second, first and third value.
std::string registers(const Request& r) {
  // Bytes 2, 3 and 4 are stored as {b3, b2, b4}; for example "N" 0 10 20 30 keeps {20, 10, 30}.
  LinkState& link = r.state.link;
  link.registers = {r.bytes[3], r.bytes[2], r.bytes[4]};
  const bool to_flash = r.bytes[1] == 'W';
  // With 'W' the three values are also written into the parameter block at param::kRegisters, so a
  // later GetParam returns them.
  if (to_flash)
    std::copy(link.registers.begin(), link.registers.end(),
              link.params.begin() + param::kRegisters);
  // Both forms answer a single zero byte.
  reply(r, to_flash ? "RegistersToFlash" : "Registers", {0});
  return hex(link.registers) + (to_flash ? ", stored" : "");
}

// --- the table ----------------------------------------------------------------------------

constexpr std::size_t kFrame = 0;  // a frame row's length comes from crc_frame_length

// Rows that share a prefix are told apart by their models mask, their fixed length or their length
// rule; a length rule rejects bytes that are not its own with kNotThisCommand. std::to_array
// deduces the row count.
constexpr std::array kRows = std::to_array<CommandRow>({
    // Identity and the parameter block.
    {.name = "Version",
     .models = kPlainFamilies,
     .prefix = "VV\0"sv,
     .fixed_length = 3,
     .handle = version_plain},
    {.name = "Version", .models = k321, .prefix = "V", .fixed_length = 1, .handle = version_321},
    {.name = "Version",
     .models = k122,
     .prefix = "*V",
     .length = crc_frame_length,
     .fixed_length = kFrame,
     .handle = version_frame},
    {.name = "GetParam",
     .models = kPlainBlock,
     .prefix = "PP\0"sv,
     .fixed_length = 3,
     .handle = get_param},
    {.name = "GetParam",
     .models = k122,
     .prefix = "*P",
     .length = crc_frame_length,
     .handle = get_param_frame},
    {.name = "GetParam", .models = k321, .prefix = "<", .fixed_length = 1, .handle = get_param},
    {.name = "SetParam",
     .models = kPlainBlock,
     .prefix = "C",
     .length = set_param_plain_length,
     .handle = set_param_plain},
    {.name = "SetParam",
     .models = k122,
     .prefix = "*C",
     .length = crc_frame_length,
     .handle = set_param_frame},
    {.name = "SetParam",
     .models = k321,
     .prefix = ">",
     .fixed_length = 1 + kParamBytes,
     .handle = set_param_plain},
    {.name = "Reboot",
     .models = kRebootRStar,
     .prefix = "R*",
     .fixed_length = 2,
     .handle = reboot_plain},
    {.name = "Reboot",
     .models = k122,
     .prefix = "*R",
     .length = crc_frame_length,
     .handle = reboot_plain},
    {.name = "Reboot", .models = k321, .prefix = "**", .fixed_length = 2, .handle = reboot_321},
    {.name = "CloseAck",
     .models = kNotM3,
     .prefix = "**",
     .fixed_length = 2,
     .handle = close_acknowledged},
    // A frame the terminal cannot read (a letter it does not know, a bad checksum) is
    // dropped whole, unanswered: the row without a name is garbage.
    {.name = "", .models = k122, .prefix = "*", .length = any_frame_length},
    {.name = "Close",
     .models = kAllModels,
     .prefix = "*",
     .fixed_length = 1,
     .handle = close_by_device},
    {.name = "TypeDevice",
     .models = kAllModels,
     .prefix = "?",
     .fixed_length = 1,
     .handle = type_device},
    {.name = "DeviceType",
     .models = kAllModels,
     .prefix = "?\0"sv,
     .fixed_length = 2,
     .handle = type_device},
    {.name = "TypeChannel",
     .models = kAllModels,
     .prefix = "S?",
     .fixed_length = 2,
     .handle = type_channel},
    {.name = "Active",
     .models = kAllModels,
     .prefix = "K",
     .length = active_length,
     .handle = active},
    {.name = "CloseConnection",
     .models = kAllModels,
     .prefix = "SS\0"sv,
     .fixed_length = 3,
     .handle = close_connection},
    {.name = "GreenFlashOn",
     .models = kAllModels,
     .prefix = "FF\0"sv,
     .fixed_length = 3,
     .handle = green_flash},
    {.name = "GreenFlashOff",
     .models = kAllModels,
     .prefix = "CC\0"sv,
     .fixed_length = 3,
     .handle = green_flash},
    // LEDs, relay and timed outputs.
    {.name = "Led", .models = kLedA, .prefix = "A", .length = led_a_length, .handle = led_a},
    {.name = "Led",
     .models = k122,
     .prefix = "*A",
     .length = crc_frame_length,
     .handle = led_frame},
    {.name = "Led", .models = k321, .prefix = "X", .length = led_321_length, .handle = led_321},
    {.name = "LedPQ",
     .models = kSeries120,
     .prefix = "X",
     .length = led_pq_length,
     .handle = led_pq},
    {.name = "LedTimer",
     .models = kSeries120,
     .prefix = "X",
     .length = led_timer_120_length,
     .handle = led_timer_120},
    {.name = "LedTimer",
     .models = k321,
     .prefix = "X",
     .length = led_timer_321_length,
     .handle = led_timer_321},
    {.name = "RelayTimer",
     .models = k120,
     .prefix = "X\x05",
     .fixed_length = 2,
     .handle = relay_timer},
    {.name = "FlashOn",
     .models = kAllModels,
     .prefix = "X",
     .length = output_on_length,
     .handle = output_on},
    {.name = "FlashOff",
     .models = kAllModels,
     .prefix = "X",
     .length = output_off_length,
     .handle = output_off},
    {.name = "RelayOn",
     .models = kAllModels,
     .prefix = "D\x03",
     .fixed_length = 2,
     .handle = relay},
    {.name = "RelayOff",
     .models = kAllModels,
     .prefix = "D\0"sv,
     .fixed_length = 2,
     .handle = relay},
    {.name = "Serial", .models = kAllModels, .prefix = "R", .fixed_length = 258, .handle = serial},
    {.name = "Temp",
     .models = kAllModels,
     .prefix = "N\0"sv,
     .fixed_length = 2,
     .handle = temperature},
    {.name = "Errors", .models = kAllModels, .prefix = "ZZ", .fixed_length = 2, .handle = errors},
    // The activity watchdog of type 121; the same bytes switch a relay board's input
    // reports on the other models.
    {.name = "Watchdog",
     .models = k121,
     .prefix = "Y",
     .length = watchdog_length,
     .handle = watchdog},
    {.name = "WatchdogStatus",
     .models = k121,
     .prefix = "Y?\0"sv,
     .fixed_length = 3,
     .handle = watchdog_status},
    {.name = "BoardInputReport",
     .models = kAllModels & ~k121,
     .prefix = "Y",
     .length = input_reports_length,
     .handle = board_input_reports},
    // The relay board behind the terminal.
    {.name = "BoardRelayOn",
     .models = kAllModels,
     .prefix = "D",
     .length = board_mask_length,
     .handle = board_switch},
    {.name = "BoardRelayOff",
     .models = kAllModels,
     .prefix = "O",
     .length = board_mask_length,
     .handle = board_switch},
    {.name = "BoardAllOff",
     .models = kAllModels,
     .prefix = "M\0"sv,
     .fixed_length = 2,
     .handle = board_switch},
    {.name = "BoardRelayStatus",
     .models = kAllModels,
     .prefix = "R\0"sv,
     .fixed_length = 2,
     .handle = board_relay_status},
    {.name = "BoardInputStatus",
     .models = kAllModels,
     .prefix = "I\0"sv,
     .fixed_length = 2,
     .handle = board_input_status},
    // The user and template store (type 321).
    {.name = "StoreCommand",
     .models = k321,
     .prefix = "#",
     .fixed_length = 64,
     .handle = store::packet},
    {.name = "TemplateBlock",
     .models = k321,
     .prefix = "#\x01",
     .fixed_length = 1027,
     .handle = store::data_block},
    {.name = store::kTemplateGet,
     .models = k321,
     .prefix = "GG\0"sv,
     .length = store::template_read_length,
     .handle = store::template_get},
    {.name = store::kTemplateChunk,
     .models = k321,
     .prefix = "TT\0"sv,
     .length = store::template_read_length,
     .handle = store::template_chunk},
    {.name = "StoreLoad",
     .models = k321,
     .prefix = "$\0"sv,
     .fixed_length = 2,
     .handle = store::load},
    {.name = "CreateTemplate",
     .models = k321,
     .prefix = "$\x01",
     .fixed_length = 3,
     .handle = store::create_template},
    {.name = "StopCreateTemplate",
     .models = k321,
     .prefix = "$\x03",
     .fixed_length = 2,
     .handle = store::stop_create_template},
    {.name = "StoreSave",
     .models = k321,
     .prefix = "$\x04",
     .fixed_length = 2,
     .handle = store::save},
    {.name = "UserCreate",
     .models = k321,
     .prefix = "$\x05",
     .fixed_length = 33,
     .handle = store::user_create},
    {.name = "UserModify",
     .models = k321,
     .prefix = "$\x06",
     .fixed_length = 33,
     .handle = store::user_modify},
    {.name = "UserDelete",
     .models = k321,
     .prefix = "$\x07",
     .fixed_length = 3,
     .handle = store::user_delete},
    {.name = "TemplatesDelete",
     .models = k321,
     .prefix = "$\x08",
     .fixed_length = 3,
     .handle = store::templates_delete},
    {.name = "RecognitionID",
     .models = k321,
     .prefix = "H",
     .fixed_length = 1,
     .handle = store::recognition_id},
    {.name = "FPCode", .models = k321, .prefix = "H1", .fixed_length = 2, .handle = store::fp_code},
    {.name = "FPCode", .models = k321, .prefix = "H2", .fixed_length = 2, .handle = store::fp_code},
    // The data flash and the sensor registers (type 321).
    {.name = "DFStatus",
     .models = k321,
     .prefix = "$C\0"sv,
     .fixed_length = 3,
     .handle = flash_status},
    {.name = "DFPowerOf2",
     .models = k321,
     .prefix = "$2\0"sv,
     .fixed_length = 3,
     .handle = flash_status},
    {.name = "Registers",
     .models = k321,
     .prefix = "N\0"sv,
     .fixed_length = 5,
     .handle = registers},
    {.name = "RegistersToFlash",
     .models = k321,
     .prefix = "NW",
     .fixed_length = 5,
     .handle = registers},
});

// --- the clock and the control port -------------------------------------------------------

bool expired(const std::optional<Clock::time_point>& until, Clock::time_point now) {
  // An empty deadline never expires; a set one expires at or after its time.
  return until && *until <= now;
}

// Turns a flag into the "on" or "off" text shown by the control port.
std::string yes_no(bool on) { return on ? "on" : "off"; }

// Numbers of a control line after its word, each 0..255, decimal or 0x hexadecimal.
bool read_bytes(std::string_view rest, std::vector<std::uint8_t>& out) {
  // Tokens are separated by whitespace. Only a lower-case "0x" prefix means hexadecimal, and a
  // whole token must parse. For example "0x1F" gives 31, while "256", "-1", "0x" and "0X1F" each
  // fail.
  std::istringstream in{std::string(rest)};
  std::string token;
  while (in >> token) {
    int value = 0;
    const bool hexadecimal = token.starts_with("0x");
    const char* begin = token.data() + (hexadecimal ? 2 : 0);
    const char* end = token.data() + token.size();
    const auto [at, ec] = std::from_chars(begin, end, value, hexadecimal ? 16 : 10);
    // A failure returns false, but values parsed before the bad token stay in out; the callers
    // reject the line in that case.
    if (ec != std::errc{} || at != end || value < 0 || value > 255) return false;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

}  // namespace

// Exposes the command table as a span.
std::span<const CommandRow> link_commands() { return kRows; }

// The link state is reset first, then the host refuses connections for kRebootRefusal (500 ms).
void reboot_terminal(const Request& request) {
  reboot_link(request.state.link);
  request.host.reboot(kRebootRefusal);
}

// Every command counts as watchdog activity. Any command other than "GG" or "TT" ends a template
// read in progress, so reads last only while those two alternate.
void link_before_command(const CommandRow& row, TerminalState& state) {
  state.link.watchdog.last_activity = Clock::now();
  if (row.name != store::kTemplateGet && row.name != store::kTemplateChunk) {
    state.link.store.reading = Store::Reading::kNone;
  }
}

void link_tick(TerminalState& state, Clock::time_point now, Host& host) {
  LinkState& link = state.link;
  // i indexes led_until; kLeds must list the LEDs in led_index order.
  for (std::size_t i = 0; i < link.led_until.size(); ++i) {
    if (expired(link.led_until[i], now)) {
      constexpr std::array<std::uint8_t, 3> kLeds = {kYellow, kLed16, kLed32};
      switch_led(link, kLeds[i], false);
    }
  }
  // An expired relay pulse resets the relay to default, which is off.
  if (expired(link.relay.until, now)) link.relay = {};
  for (auto& [selector, output] : link.outputs) {
    if (expired(output.until, now)) output = {};
  }
  Watchdog& dog = link.watchdog;
  // Fires only when a timeout is set and it has not fired already; for example, value 5 fires
  // after more than 5000 ms without a command.
  if (dog.value != 0 && !dog.fired && now - dog.last_activity > kWatchdogUnit * dog.value) {
    // Nobody spoke to the terminal for too long: it starts again.
    host.trace("terminal " + std::to_string(state.device_type) + " watchdog fired");
    reboot_link(link);
    // fired is set after reboot_link, so it reads true whatever reboot_link resets, and no further
    // firing happens until a 'Y' command clears it.
    dog.fired = true;
    host.reboot(kRebootRefusal);
  }
}

std::optional<std::string> link_control(std::string_view line, TerminalState& state, Host& host) {
  LinkState& link = state.link;
  // The word is everything before the first space; rest is empty when the line has no space.
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  std::vector<std::uint8_t> values;
  // The usage message returned for a malformed line.
  const auto error = [&](std::string_view usage) { return "error: usage: " + std::string(usage); };
  if (word == "state") {
    std::ostringstream out;
    // The block line shows only the first 61 bytes of the parameter block.
    out << "version " << hex(link.version) << "\n"
        << "block " << hex(std::span(link.params).first(61)) << "\n"
        << "leds yellow " << yes_no(link.leds & kYellow) << ", LED 16 "
        << yes_no(link.leds & kLed16) << ", LED 32 " << yes_no(link.leds & kLed32)
        << ", green flashing " << yes_no(link.green_flashing) << "\n"
        << "relay " << yes_no(link.relay.on) << ", outputs on";
    // Lists only the selectors whose output is currently on.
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
    // Returns every line of the state report as one string.
    return out.str();
  }
  if (word == "temp") {
    // Exactly three bytes are required, one for each temperature byte.
    if (!read_bytes(rest, values) || values.size() != 3) return error("temp B0 B1 B2");
    std::copy(values.begin(), values.end(), link.temperature.begin());
    return std::string{};
  }
  if (word == "errors") {
    // Up to link.errors.size() bytes; the array is zeroed first, so fewer values leave the
    // remaining bytes at 0.
    if (!read_bytes(rest, values) || values.size() > link.errors.size())
      return error("errors B0 .. B9");
    link.errors.fill(0);
    std::copy(values.begin(), values.end(), link.errors.begin());
    return std::string{};
  }
  if (word == "input") {
    // The new mask is pushed to every open connection only while input reports are on; otherwise
    // it is only stored and read with "I\0".
    if (!read_bytes(rest, values) || values.size() != 1) return error("input MASK");
    link.board.inputs = values[0];
    if (link.board.input_reports) {
      for (Connection* c : host.connections()) c->push("BoardInput", {link.board.inputs});
    }
    return std::string{};
  }
  if (word == "recognise") {
    // The user is stored for the store handlers to use; 0 means none.
    if (!read_bytes(rest, values) || values.size() != 1) return error("recognise USER");
    link.store.recognised_user = values[0];
    return std::string{};
  }
  // nullopt tells the caller the word is not a link line; an empty string means the command
  // succeeded.
  return std::nullopt;
}

std::string link_control_help() {
  // One line per control word, matching the words link_control accepts.
  return "state                 the terminal's state, one area a line\n"
         "temp B0 B1 B2         the bytes answered to the temperature query\n"
         "errors B0 .. B9       the bytes answered to the error query (missing ones 0)\n"
         "input MASK            the relay board's inputs (reported when reports are on)\n"
         "recognise USER        the user the next recognition result names (0: none)\n";
}

// --- type 122 frames ----------------------------------------------------------------------

namespace {
// Frame lengths are written in base 255 across bytes 3 and 4.
constexpr std::size_t kFrameLengthBase = 255;
}  // namespace

// Returns 0 until the header has arrived and the full length while the payload is still arriving.
// The checksum in byte 2 is checked only once the whole frame is present; a mismatch returns
// kNotThisCommand, leaving the frame to the nameless row that drops it.
std::size_t crc_frame_length(std::span<const std::uint8_t> pending, const TerminalState&) {
  if (pending.size() < wire::frame::kHeaderBytes) return 0;
  const std::size_t payload = pending[3] * kFrameLengthBase + pending[4];
  if (payload > wire::frame::kMaxPayload) return kNotThisCommand;
  const std::size_t length = wire::frame::kHeaderBytes + payload;
  if (pending.size() < length) return length;
  if (wire::frame::checksum(pending.subspan(wire::frame::kHeaderBytes, payload)) != pending[2]) {
    return kNotThisCommand;
  }
  return length;
}

// Everything after the header; empty when the frame is no longer than the header.
std::span<const std::uint8_t> crc_frame_payload(std::span<const std::uint8_t> frame) {
  if (frame.size() <= wire::frame::kHeaderBytes) return {};
  return frame.subspan(wire::frame::kHeaderBytes);
}

// The frame is built in a fixed buffer of kBufferBytes, and only the length that build returns is
// copied out.
Bytes crc_frame(std::uint8_t letter, std::span<const std::uint8_t> payload) {
  std::array<std::uint8_t, wire::frame::kBufferBytes> buffer{};
  const std::size_t length = wire::frame::build(letter, payload, buffer);
  return {buffer.begin(), buffer.begin() + static_cast<long>(length)};
}

}  // namespace emulator::terminal
