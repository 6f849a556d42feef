/*
 * Defines the controller's commands as a table of rows, each with a byte prefix, a request length
 * (fixed, or worked out from the pending bytes) and a handler. A handler reads the request bytes,
 * changes the shared ControllerState (relays and their off timers, the virtual clock, the clock
 * RAM, the data flash, the parameter blocks and the inversion masks), sends its reply through
 * answer, and returns a line of log text. Relay timers count in the clock's virtual elapsed
 * milliseconds, so the clock speed scales them too. switch_relays, report_inputs, restart and
 * forget_on_restart are exported so that other code can change the same state.
 */
#include "emulators/relay/commands.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace emulator::relay {
namespace {

using namespace std::string_view_literals;

// ---- helpers --------------------------------------------------------------------------

// The reply goes out under the command's name, so faults set for that name reach it.
void answer(const Request& r, Bytes bytes) { r.link.reply(r.name, std::move(bytes)); }

// Masks to the low byte; "0xAB" and its terminator fit in the buffer.
std::string hex8(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
  return text;
}
std::string hex16(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFFu);
  return text;
}

// These byte readers do no bounds checks; each handler reads only offsets inside the length its
// row fixes, e.g. le16 at 2 in a four-byte request.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// Only the lower eight relays fit in the one-byte reply of the older commands.
Bytes state_low(const ControllerState& s) { return {static_cast<std::uint8_t>(s.relays & 0xFF)}; }
Bytes state_both(const ControllerState& s) {
  return {static_cast<std::uint8_t>(s.relays & 0xFF), static_cast<std::uint8_t>(s.relays >> 8)};
}

// ---- relays ---------------------------------------------------------------------------

// A timer's time value counts seconds of the controller's clock; 0 keeps the relay on.
void start_timer(ControllerState& s, std::uint16_t mask, int seconds, Clock::time_point now) {
  // A time of zero starts no timer; switch_relays has already cleared any earlier one, so the
  // relay stays on.
  if (seconds == 0) return;
  // Example: at 5000 ms of virtual elapsed time, a 10 s timer sets off_at to 15000 for every relay
  // in the mask.
  const std::int64_t off_at = s.clock.elapsed_ms(now) + std::int64_t{seconds} * 1000;
  for (int i = 0; i < kRelayCount; ++i) {
    if ((mask >> i & 1) != 0) s.relay_off_at[static_cast<std::size_t>(i)] = off_at;
  }
}

std::string relay_on(const Request& r) {
  switch_relays(r.state, r.bytes[1], true);
  answer(r, state_low(r.state));
  return "mask=" + hex8(r.bytes[1]) + " -> " + hex8(r.state.relays);
}
std::string relay_off(const Request& r) {
  switch_relays(r.state, r.bytes[1], false);
  answer(r, state_low(r.state));
  return "mask=" + hex8(r.bytes[1]) + " -> " + hex8(r.state.relays);
}
std::string relay_on_timer(const Request& r) {
  switch_relays(r.state, r.bytes[1], true);
  // This must follow switch_relays, which clears the masked relays' timers; in the other order the
  // new timer would be wiped at once.
  start_timer(r.state, r.bytes[1], r.bytes[2], r.now);
  answer(r, state_low(r.state));
  return "mask=" + hex8(r.bytes[1]) + " time=" + std::to_string(r.bytes[2]) + "s -> " +
         hex8(r.state.relays);
}
std::string all_relay_off(const Request& r) {
  // Covers all sixteen relays, though the reply still shows only the low byte.
  switch_relays(r.state, 0xFFFF, false);
  answer(r, state_low(r.state));
  return "-> " + hex16(r.state.relays);
}
std::string relay_on_e16(const Request& r) {
  const std::uint16_t mask = le16(r.bytes, 2);
  switch_relays(r.state, mask, true);
  answer(r, state_both(r.state));
  return "mask=" + hex16(mask) + " -> " + hex16(r.state.relays);
}
// The sixteen-relay board confirms an off command with the relays it switched off, the
// mask itself, which is what the client library checks for.
std::string relay_off_e16(const Request& r) {
  const std::uint16_t mask = le16(r.bytes, 2);
  switch_relays(r.state, mask, false);
  // Echoes the two mask bytes as received, not the relay state.
  answer(r, {r.bytes[2], r.bytes[3]});
  return "mask=" + hex16(mask) + " -> " + hex16(r.state.relays);
}
std::string relay_on_timer_e16(const Request& r) {
  const std::uint16_t mask = le16(r.bytes, 2);
  switch_relays(r.state, mask, true);
  // Byte 4 gives the time, so the 16-relay timer also lasts at most 255 seconds.
  start_timer(r.state, mask, r.bytes[4], r.now);
  answer(r, state_both(r.state));
  return "mask=" + hex16(mask) + " time=" + std::to_string(r.bytes[4]) + "s -> " +
         hex16(r.state.relays);
}
std::string switch_byte(const Request& r) {
  const std::uint16_t low = r.bytes[2];
  // Sets the lower eight relays to exactly the byte and leaves the upper eight alone, e.g. 0x05
  // switches off mask 0xFA, then switches on 0x05; the two calls together clear the timers of all
  // eight.
  switch_relays(r.state, static_cast<std::uint16_t>(~low & 0xFF), false);
  switch_relays(r.state, low, true);
  answer(r, state_low(r.state));
  return "value=" + hex8(low) + " -> " + hex16(r.state.relays);
}
std::string status_relay(const Request& r) {
  answer(r, state_low(r.state));
  return "-> " + hex8(r.state.relays);
}
std::string status_relay_e16(const Request& r) {
  answer(r, state_both(r.state));
  return "-> " + hex16(r.state.relays);
}

// ---- inputs ---------------------------------------------------------------------------

std::string status_input(const Request& r) {
  answer(r, {r.state.reported_inputs()});
  return "-> " + hex8(r.state.reported_inputs());
}
std::string input_reports_on(const Request& r) {
  // Subscriptions are kept by connection id, and report_inputs pushes only to the ids in this set.
  r.state.input_reports.insert(r.link.id());
  return "on";
}
std::string input_reports_off(const Request& r) {
  r.state.input_reports.erase(r.link.id());
  return "off";
}

// ---- I2C and the clock chip -----------------------------------------------------------

constexpr int kClockChip = 0x68;
constexpr int kFirstRamRegister = 7;
constexpr int kLastRamRegister = 63;
// What an absent device or register reads as: the bus idles high.
constexpr std::uint8_t kBusIdle = 0xFF;

std::uint8_t read_register(const ControllerState& s, int device, int reg, Clock::time_point now) {
  // Only device 0x68 answers; any other reads as an idle bus.
  if (device != kClockChip) return kBusIdle;
  const ClockTime t = s.clock.now(now);
  switch (reg) {
    case 0:
      return to_bcd(t.second);
    case 1:
      return to_bcd(t.minute);
    case 2:
      return to_bcd(t.hour);
    case 3:
      return static_cast<std::uint8_t>(s.clock.day_of_week_register(now));
    case 4:
      return to_bcd(t.day);
    case 5:
      return to_bcd(t.month);
    case 6:
      // The chip holds only two year digits.
      return to_bcd(t.year % 100);
    default:
      break;
  }
  if (reg >= kFirstRamRegister && reg <= kLastRamRegister) {
    // RAM registers 7..63 map to clock_ram indexes 0..56.
    return s.clock_ram[static_cast<std::size_t>(reg - kFirstRamRegister)];
  }
  return kBusIdle;
}

// The clock registers take BCD; a value out of a field's range is not taken. The clock-halt
// bit of the seconds and the 12-hour bit of the hours are not emulated.
bool write_register(ControllerState& s, int device, int reg, std::uint8_t value,
                    Clock::time_point now) {
  if (device != kClockChip) return false;
  // RAM takes any byte value without a check.
  if (reg >= kFirstRamRegister && reg <= kLastRamRegister) {
    s.clock_ram[static_cast<std::size_t>(reg - kFirstRamRegister)] = value;
    return true;
  }
  if (reg == 3) {
    // The day-of-week register takes 1..7 and only moves the shift, not the date.
    if (value < 1 || value > 7) return false;
    s.clock.write_day_of_week(value, now);
    return true;
  }
  struct Field {
    int ClockTime::*field;
    std::uint8_t bits;
    int low, high;
  };
  // Indexed by register number 0..6; the empty entry at 3 is never reached, because register 3
  // returns above. The bit masks drop the flag bits before BCD decoding.
  constexpr Field kFields[] = {
      {&ClockTime::second, 0x7F, 0, 59}, {&ClockTime::minute, 0x7F, 0, 59},
      {&ClockTime::hour, 0x3F, 0, 23},   {nullptr, 0, 0, 0},
      {&ClockTime::day, 0x3F, 1, 31},    {&ClockTime::month, 0x1F, 1, 12},
      {&ClockTime::year, 0xFF, 0, 99},
  };
  // Register 64 and above, which is beyond the RAM, is refused here.
  if (reg < 0 || reg >= static_cast<int>(std::size(kFields))) return false;
  const Field& f = kFields[reg];
  // Example: seconds written as 0x85 are masked with 0x7F to 0x05 and decode to 5.
  const auto v = from_bcd(static_cast<std::uint8_t>(value & f.bits));
  if (!v || *v < f.low || *v > f.high) return false;
  ClockTime t = s.clock.now(now);
  // The year keeps its century, e.g. 2024 with 0x31 becomes 2031.
  t.*f.field = f.field == &ClockTime::year ? t.year / 100 * 100 + *v : *v;
  // The register is read before set, because a new date changes the calendar weekday; rewriting
  // the old reading afterwards keeps the register where the host left it.
  const int shifted_dow = s.clock.day_of_week_register(now);
  s.clock.set(t, now);
  s.clock.write_day_of_week(shifted_dow, now);  // the chip's day counter is its own
  return true;
}

std::string write_i2c(const Request& r) {
  // Nothing is sent back for a write; whether it was taken appears only in the log.
  const bool taken = write_register(r.state, r.bytes[1], r.bytes[2], r.bytes[3], r.now);
  return "device=" + hex8(r.bytes[1]) + " register=" + std::to_string(r.bytes[2]) +
         " value=" + hex8(r.bytes[3]) + (taken ? "" : " (not taken)");
}
// Two bytes come back whatever the count: the register and the one after it.
std::string read_i2c(const Request& r) {
  const std::uint8_t a = read_register(r.state, r.bytes[1], r.bytes[2], r.now);
  // The register after the last one reads as bus idle, e.g. register 63 is followed by 0xFF.
  const std::uint8_t b = read_register(r.state, r.bytes[1], r.bytes[2] + 1, r.now);
  answer(r, {a, b});
  return "device=" + hex8(r.bytes[1]) + " register=" + std::to_string(r.bytes[2]) +
         " count=" + std::to_string(r.bytes[3]) + " -> " + hex8(a) + " " + hex8(b);
}

// ---- M3 clock, calibration, temperature, calendar access -------------------------------

constexpr std::size_t kClockRequestSize = 16;

// The clock as the M3 get request answers it: the year low byte first, then month, day,
// hour, minute, second, and the day of the week (1 = Sunday) in byte 9.
Bytes clock_reply(const ControllerState& s, std::uint8_t letter, Clock::time_point now) {
  const ClockTime t = s.clock.now(now);
  // Sixteen bytes, with those after byte 9 left at zero.
  Bytes b(kClockRequestSize, 0);
  b[0] = 'K';
  b[1] = letter;
  b[2] = static_cast<std::uint8_t>(t.year & 0xFF);
  b[3] = static_cast<std::uint8_t>(t.year >> 8);
  b[4] = static_cast<std::uint8_t>(t.month);
  b[5] = static_cast<std::uint8_t>(t.day);
  b[6] = static_cast<std::uint8_t>(t.hour);
  b[7] = static_cast<std::uint8_t>(t.minute);
  b[8] = static_cast<std::uint8_t>(t.second);
  b[9] = static_cast<std::uint8_t>(s.clock.day_of_week_register(now));
  return b;
}

// The set request carries the year as year modulo 100 and the century; an impossible time
// is answered but not taken. The controller works out the day of the week itself.
std::string set_time_m3(const Request& r) {
  // Example: bytes 24 and 20 give the year 2024.
  const ClockTime t{.year = r.bytes[2] + 100 * r.bytes[3],
                    .month = r.bytes[4],
                    .day = r.bytes[5],
                    .hour = r.bytes[6],
                    .minute = r.bytes[7],
                    .second = r.bytes[8]};
  // The fields are checked by turning them into text and parsing it back, so the range rules of
  // parse_clock_time apply, including a day up to 31 in any month.
  const bool taken = parse_clock_time(to_string(t)).has_value();
  if (taken) {
    r.state.clock.set(t, r.now);
    // The weekday comes from the calendar, so a day that overruns its month counts on into the
    // next one.
    r.state.clock.write_day_of_week(day_of_week(t), r.now);
  }
  // The reply carries the clock as it now runs, whether or not the new time was taken.
  answer(r, clock_reply(r.state, 'S', r.now));
  return to_string(t) + (taken ? "" : " (not taken)");
}
std::string get_time_m3(const Request& r) {
  answer(r, clock_reply(r.state, 'G', r.now));
  return "-> " + to_string(r.state.clock.now(r.now));
}
std::string get_calibration(const Request& r) {
  answer(r, {'K', 'R', r.state.calibration});
  return "-> " + std::to_string(r.state.calibration);
}
std::string set_calibration(const Request& r) {
  r.state.calibration = r.bytes[2];
  answer(r, {'K', 'C', r.state.calibration});
  return "value=" + std::to_string(r.bytes[2]);
}
std::string temperature(const Request& r) {
  const std::uint16_t t = r.state.temperature;
  answer(r, {static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)});
  return "-> " + hex16(t);
}
std::string access_to_calendar(const Request& r) {
  // Any nonzero byte holds the calendar.
  r.state.calendar_held = r.bytes[1] != 0;
  return "value=" + std::to_string(r.bytes[1]) + (r.state.calendar_held ? " (held)" : "");
}

// ---- blocks, version, reboot, masks ---------------------------------------------------

std::string get_param(const Request& r) {
  answer(r, Bytes(r.state.param.begin(), r.state.param.end()));
  return "128 bytes";
}
std::string get_param_x(const Request& r) {
  answer(r, Bytes(r.state.param_x.begin(), r.state.param_x.end()));
  return "512 bytes, magic " + std::to_string(r.state.param_x[0]);
}
std::string set_param(const Request& r) {
  // Everything after the '>' byte is the block, and its length is fixed by set_param_length to
  // either 512 or 128 bytes.
  const auto block = r.bytes.subspan(1);
  if (block.size() == kParamXSize) {
    std::copy(block.begin(), block.end(), r.state.param_x.begin());
    return "512 bytes, magic " + std::to_string(block[0]);
  }
  std::copy(block.begin(), block.end(), r.state.param.begin());
  return "128 bytes";
}
// '>' carries either block: the two share the command byte and differ only in length. A
// 512-byte block is taken as soon as it is all there; a 128-byte one when nothing
// follows it for the server's request gap.
std::size_t set_param_length(std::span<const std::uint8_t> pending, bool idle) {
  // Example: once 513 bytes are pending, they are taken at once; when the link is idle with 129 to
  // 512 bytes, only 129 are taken and the rest is left as a new request; fewer than 129 while idle
  // is nonsense.
  if (pending.size() >= 1 + kParamXSize) return 1 + kParamXSize;
  if (idle && pending.size() >= 1 + kParamSize) return 1 + kParamSize;
  return idle ? kNonsense : kNeedMore;
}

std::string version(const Request& r) {
  // The reply is the version bytes, then the identity text at kVersionBytes, padded with zeros to
  // kVersionReplySize.
  Bytes reply(kVersionReplySize, 0);
  std::copy(kVersion.begin(), kVersion.end(), reply.begin());
  constexpr std::string_view kIdentity = "TAMR114 emulator";
  std::copy(kIdentity.begin(), kIdentity.end(), reply.begin() + kVersionBytes);
  answer(r, std::move(reply));
  // As the configuration program prints it.
  char text[40];
  const auto& v = kVersion;
  std::snprintf(text, sizeof text, "-> ver:%02d%02d%02d%02d/%d/%d/%02d%02d", v[0], v[1], v[2], v[3],
                v[4], v[5], v[6], v[7]);
  return text;
}
std::string reboot(const Request& r) {
  // restart switches all relays off and clears subscriptions before the host reboots; nothing is
  // replied.
  restart(r.state, r.host);
  return "restarting";
}

std::string set_invert_inputs(const Request& r) {
  const std::uint8_t before = r.state.reported_inputs();
  r.state.invert_inputs = {r.bytes[2], r.bytes[3]};
  answer(r, {'J', 'W', r.bytes[2], r.bytes[3]});
  // A report goes out only when the new masks change what the inputs read as.
  if (r.state.reported_inputs() != before) report_inputs(r.state, r.host);
  return "mask=" + hex8(r.bytes[2]) + " " + hex8(r.bytes[3]);
}
std::string set_invert_outputs(const Request& r) {
  r.state.invert_outputs = {r.bytes[2], r.bytes[3]};
  answer(r, {'J', 'S', r.bytes[2], r.bytes[3]});
  return "mask=" + hex8(r.bytes[2]) + " " + hex8(r.bytes[3]);
}
std::string get_invert_outputs(const Request& r) {
  const auto& m = r.state.invert_outputs;
  answer(r, {'J', 'G', m[0], m[1]});
  return "-> " + hex8(m[0]) + " " + hex8(m[1]);
}

// ---- data flash -----------------------------------------------------------------------

// The flash's status register: ready, the density code of a 1 MiB part, and the
// power-of-two page bit once it is set.
constexpr std::uint8_t kFlashReady = 0x80;
constexpr std::uint8_t kFlashDensity = 0x24;
constexpr std::uint8_t kFlashPowerOfTwo = 0x01;
// What a request buffer of 1024 bytes leaves for data behind each family's header.
constexpr std::size_t kWriteMax = 1015;
constexpr std::size_t kWriteMaxM3 = 1016;
constexpr std::size_t kHeader = 9;    // 'C', 'F', 'R'/'W', address, size
constexpr std::size_t kHeaderM3 = 8;  // '$', 'R'/'W', address, size
// Sizes travel as signed 16-bit numbers.
constexpr std::uint16_t kLargestSize = 0x7FFF;

// The status reads 0xA4, or 0xA5 once power-of-two pages are set.
std::uint8_t flash_status(const DataFlash& f) {
  return static_cast<std::uint8_t>(kFlashReady | kFlashDensity |
                                   (f.power_of_two_pages ? kFlashPowerOfTwo : 0));
}

Bytes flash_read(const DataFlash& f, std::uint32_t address, std::size_t size) {
  Bytes out(size);
  // Addresses wrap around modulo the flash size, so a read past the end continues from address 0.
  for (std::size_t i = 0; i < size; ++i) out[i] = f.memory[(address + i) % kDataFlashSize];
  return out;
}
void flash_write(DataFlash& f, std::uint32_t address, std::span<const std::uint8_t> data) {
  for (std::size_t i = 0; i < data.size(); ++i) f.memory[(address + i) % kDataFlashSize] = data[i];
}

// A block request is as long as its header says; a size the controller's buffer cannot
// hold, or a negative one, is nonsense.
template <std::size_t kHeaderSize, std::size_t kMax, bool kBigEndian>
std::size_t block_write_length(std::span<const std::uint8_t> pending, bool /*idle*/) {
  if (pending.size() < kHeaderSize) return kNeedMore;
  // The size field: big-endian at bytes 7..8 after 'C', 'F', the letter and a four-byte address at
  // 3; little-endian at 6..7 after '$', the letter and an address at 2.
  const std::size_t size = kBigEndian ? be16(pending, 7) : le16(pending, 6);
  // Example: a DF_Write of size 100 is 109 bytes long, while a size of 1016 is nonsense for that
  // family.
  return size > kMax ? kNonsense : kHeaderSize + size;
}
template <std::size_t kHeaderSize, bool kBigEndian>
std::size_t block_read_length(std::span<const std::uint8_t> pending, bool /*idle*/) {
  if (pending.size() < kHeaderSize) return kNeedMore;
  const std::size_t size = kBigEndian ? be16(pending, 7) : le16(pending, 6);
  // A read request is only its header, and the size only limits what is sent back.
  return size > kLargestSize ? kNonsense : kHeaderSize;
}

std::string flash_set_power_of_two(const Request& r) {
  r.state.flash.power_of_two_pages = true;
  answer(r, {flash_status(r.state.flash)});
  return "-> " + hex8(flash_status(r.state.flash));
}
std::string flash_status_read(const Request& r) {
  answer(r, {flash_status(r.state.flash)});
  return "-> " + hex8(flash_status(r.state.flash));
}
// Blocks go straight to the main memory here, so there is no buffer left to save.
std::string flash_save_buffer(const Request& r) {
  answer(r, {'C', 'F', 'K', flash_status(r.state.flash)});
  return "";
}
// The counter goes out most significant byte first.
Bytes counter_bytes(std::uint32_t c) {
  return {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
          static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}
std::string flash_read_counter(const Request& r) {
  answer(r, counter_bytes(r.state.flash.counter));
  return "-> " + std::to_string(r.state.flash.counter);
}
std::string flash_write_counter(const Request& r) {
  r.state.flash.counter = be32(r.bytes, 3);
  answer(r, counter_bytes(r.state.flash.counter));
  return "counter=" + std::to_string(r.state.flash.counter);
}
std::string flash_read_block(const Request& r) {
  const std::uint32_t address = be32(r.bytes, 3);
  const std::size_t size = be16(r.bytes, 7);
  // A size of zero sends no reply at all.
  if (size > 0) answer(r, flash_read(r.state.flash, address, size));
  return "address=" + std::to_string(address) + " size=" + std::to_string(size);
}
// The big-endian family echoes a written block.
std::string flash_write_block(const Request& r) {
  const std::uint32_t address = be32(r.bytes, 3);
  const auto data = r.bytes.subspan(kHeader);
  flash_write(r.state.flash, address, data);
  // The echo is the data as written, with an empty block sending nothing.
  if (!data.empty()) answer(r, Bytes(data.begin(), data.end()));
  return "address=" + std::to_string(address) + " size=" + std::to_string(data.size());
}

// The M3 family answers '$', its letter and a byte.
std::string flash_status_ready_m3(const Request& r) {
  answer(r, {'$', 'S', kFlashReady});
  return "-> " + hex8(kFlashReady);
}
std::string flash_status_m3(const Request& r) {
  answer(r, {'$', 'C', flash_status(r.state.flash)});
  return "-> " + hex8(flash_status(r.state.flash));
}
std::string flash_set_power_of_two_m3(const Request& r) {
  r.state.flash.power_of_two_pages = true;
  answer(r, {'$', '2', flash_status(r.state.flash)});
  return "-> " + hex8(flash_status(r.state.flash));
}
std::string flash_write_block_m3(const Request& r) {
  const std::uint32_t address = le32(r.bytes, 2);
  const auto data = r.bytes.subspan(kHeaderM3);
  flash_write(r.state.flash, address, data);
  // The M3 write is acknowledged with two bytes and no echo.
  answer(r, {'$', 'W'});
  return "address=" + std::to_string(address) + " size=" + std::to_string(data.size());
}
std::string flash_read_block_m3(const Request& r) {
  const std::uint32_t address = le32(r.bytes, 2);
  const std::size_t size = le16(r.bytes, 6);
  if (size > 0) answer(r, flash_read(r.state.flash, address, size));
  return "address=" + std::to_string(address) + " size=" + std::to_string(size);
}

// The controller takes the image the size header at address 0 announces and restarts
// with it; without a plausible header it stays as it is.
std::string update_start(const Request& r) {
  const Bytes header = flash_read(r.state.flash, kImageSizeAddress, 4);
  // The image size is a little-endian 32-bit number.
  const std::uint32_t size = le32(header, 0);
  if (size == 0 || size > kImageMaxSize) return "no image (size " + std::to_string(size) + ")";
  const Bytes image = flash_read(r.state.flash, kImageAddress, size);
  std::uint32_t sum = 0;
  // The checksum is a plain byte sum that wraps modulo 2^32.
  for (std::uint8_t b : image) sum += b;
  r.state.firmware = {.size = size, .checksum = sum, .count = r.state.firmware.count + 1};
  // The firmware record is updated before the restart, so it survives forget_on_restart.
  restart(r.state, r.host);
  return "image of " + std::to_string(size) + " bytes, restarting";
}

// ---- the rows -------------------------------------------------------------------------

constexpr CommandRow kCommands[] = {
    // Relays and inputs.
    {.name = "RelayOn", .prefix = "D", .fixed_length = 2, .handle = relay_on},
    {.name = "RelayOff", .prefix = "O", .fixed_length = 2, .handle = relay_off},
    {.name = "RelayOnTimer", .prefix = "E", .fixed_length = 3, .handle = relay_on_timer},
    {.name = "AllRelayOff", .prefix = "M", .fixed_length = 1, .handle = all_relay_off},
    {.name = "RelayOnE16", .prefix = "LD", .fixed_length = 4, .handle = relay_on_e16},
    {.name = "RelayOffE16", .prefix = "LO", .fixed_length = 4, .handle = relay_off_e16},
    {.name = "RelayOnTimerE16", .prefix = "LE", .fixed_length = 5, .handle = relay_on_timer_e16},
    {.name = "StatusRelayE16", .prefix = "LR", .fixed_length = 2, .handle = status_relay_e16},
    {.name = "SwitchByte", .prefix = "S\x01"sv, .fixed_length = 3, .handle = switch_byte},
    {.name = "InputReportsOn", .prefix = "Y\x01"sv, .fixed_length = 2, .handle = input_reports_on},
    {.name = "InputReportsOff", .prefix = "Y\0"sv, .fixed_length = 2, .handle = input_reports_off},
    {.name = "StatusRelay", .prefix = "R", .fixed_length = 1, .handle = status_relay},
    {.name = "StatusInput", .prefix = "I", .fixed_length = 1, .handle = status_input},
    // I2C, clock, calibration, temperature, calendar.
    {.name = "WriteI2C", .prefix = "W", .fixed_length = 4, .handle = write_i2c},
    {.name = "ReadI2C", .prefix = "Z", .fixed_length = 4, .handle = read_i2c},
    {.name = "SetTimeM3", .prefix = "KS", .fixed_length = kClockRequestSize, .handle = set_time_m3},
    {.name = "GetTimeM3", .prefix = "KG", .fixed_length = kClockRequestSize, .handle = get_time_m3},
    {.name = "GetCalibrationM3", .prefix = "KR", .fixed_length = 3, .handle = get_calibration},
    {.name = "SetCalibrationM3", .prefix = "KC", .fixed_length = 3, .handle = set_calibration},
    {.name = "Temperature", .prefix = "T", .fixed_length = 1, .handle = temperature},
    {.name = "AccessToCalendar", .prefix = "A", .fixed_length = 2, .handle = access_to_calendar},
    // Blocks, version, reboot, inversion masks.
    {.name = "GetParam", .prefix = "<", .fixed_length = 1, .handle = get_param},
    {.name = "GetParamX", .prefix = "#", .fixed_length = 1, .handle = get_param_x},
    {.name = "SetParam", .prefix = ">", .length = set_param_length, .handle = set_param},
    {.name = "Version", .prefix = "V", .fixed_length = 1, .handle = version},
    {.name = "Reboot", .prefix = "**", .fixed_length = 2, .handle = reboot},
    {.name = "SetInvertInpMask", .prefix = "JW", .fixed_length = 4, .handle = set_invert_inputs},
    {.name = "SetInvertOutMask", .prefix = "JS", .fixed_length = 4, .handle = set_invert_outputs},
    {.name = "GetInvertOutMask", .prefix = "JG", .fixed_length = 2, .handle = get_invert_outputs},
    // Data flash, big-endian family.
    {.name = "DF_SetPowerOf2",
     .prefix = "CF2",
     .fixed_length = 3,
     .handle = flash_set_power_of_two},
    {.name = "DF_ReadStatus", .prefix = "CFS", .fixed_length = 3, .handle = flash_status_read},
    {.name = "DF_SaveBuftoMain", .prefix = "CFK", .fixed_length = 3, .handle = flash_save_buffer},
    {.name = "DF_ReadCounter", .prefix = "CCR", .fixed_length = 3, .handle = flash_read_counter},
    {.name = "DF_WriteCounter", .prefix = "CCW", .fixed_length = 7, .handle = flash_write_counter},
    {.name = "DF_Read",
     .prefix = "CFR",
     .length = block_read_length<kHeader, true>,
     .handle = flash_read_block},
    {.name = "DF_Write",
     .prefix = "CFW",
     .length = block_write_length<kHeader, kWriteMax, true>,
     .handle = flash_write_block},
    // Data flash, M3 family, and the firmware update built on it.
    {.name = "DF_ReadStatusReadyM3",
     .prefix = "$S",
     .fixed_length = 3,
     .handle = flash_status_ready_m3},
    {.name = "DF_ReadStatusM3", .prefix = "$C", .fixed_length = 3, .handle = flash_status_m3},
    {.name = "DF_SetPowerOf2M3",
     .prefix = "$2",
     .fixed_length = 3,
     .handle = flash_set_power_of_two_m3},
    {.name = "DF_WriteM3",
     .prefix = "$W",
     .length = block_write_length<kHeaderM3, kWriteMaxM3, false>,
     .handle = flash_write_block_m3},
    {.name = "DF_ReadM3",
     .prefix = "$R",
     .length = block_read_length<kHeaderM3, false>,
     .handle = flash_read_block_m3},
    {.name = "UpdateStartM3", .prefix = "*U", .fixed_length = 2, .handle = update_start},
};

}  // namespace

// Returns a view of the static table, valid for the whole program.
std::span<const CommandRow> commands() { return kCommands; }

void switch_relays(ControllerState& state, std::uint16_t mask, bool on) {
  // Switching on sets the mask's bits and switching off clears them.
  state.relays = static_cast<std::uint16_t>(on ? state.relays | mask : state.relays & ~mask);
  for (int i = 0; i < kRelayCount; ++i) {
    // Every switch of a relay, on or off, cancels its pending timer.
    if ((mask >> i & 1) != 0) state.relay_off_at[static_cast<std::size_t>(i)].reset();
  }
}

void report_inputs(ControllerState& state, Host& host) {
  for (Connection* c : host.connections()) {
    // Each subscribed connection gets one byte of the inputs as reported, after inversion.
    if (state.input_reports.count(c->id()) != 0) c->push("InputReport", {state.reported_inputs()});
  }
}

void restart(ControllerState& state, Host& host) {
  // The state is cleared before the host is asked to reboot.
  forget_on_restart(state);
  host.reboot(kRebootRefuse);
}

void forget_on_restart(ControllerState& state) {
  switch_relays(state, 0xFFFF, false);
  state.input_reports.clear();
  state.calendar_held = false;
  // Records that hold their relay now switch it on again once the controller is back.
  state.calendar_active = {};
  // Counts every restart, whether it comes from a reboot command or a firmware update.
  ++state.reboots;
}

}  // namespace emulator::relay
