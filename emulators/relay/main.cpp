// tamr-sim: a relay controller on a TCP port, to build and test against without hardware.
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulators/core/cli.h"
#include "emulators/relay/commands.h"
#include "emulators/relay/controller.h"

namespace {

// The usage text for the three options that the option callback in main parses.
constexpr const char* kOptionsHelp =
    R"(Relay controller options:
  --configured          start with the configuration program's default block (magic 26,
                        MAC 0:0:7:dc:0:N for device N of --count, 192.168.100.2, port 5000,
                        type 114, calendar off) instead of an unconfigured controller's
  --clock "YYYY-MM-DD HH:MM:SS"
                        the controller's clock at start (default: the host's UTC time)
  --clock-speed X       run the clock X times as fast (0 < X <= 100000; default 1)
)";

// A prose account of the emulator's behaviour, shown in --help; the code never reads it.
constexpr const char* kChoicesHelp =
    R"(The controller (the emulator's own choices where the protocol leaves them open):
  16 relays (8-bit commands act on relays 1-8), 8 inputs.
  Timer commands: the time byte counts seconds of the controller's clock; 0 keeps the
    relay on. Timers and the calendar follow --clock-speed.
  The sixteen-relay off command answers with its mask (the relays it switched off).
  'S' 0x01 sets relays 1-8 as a byte and answers relays 1-8.
  Input reports: one byte (the inputs as reported) to every connection that sent
    'Y' 1, whenever the reported inputs change (an input line, the input inversion mask).
  Inversion masks: input mask byte 1 inverts inputs 1-8 (byte 2 is kept); output mask
    bytes 1 and 2 invert the contacts of relays 1-8 and 9-16; the relay state answered is
    the logical one. Mask commands answer 'J', the letter, the two mask bytes.
  I2C: a clock chip at 0x68 (registers 0-6 in BCD, 24-hour, day of week 1 = Sunday that
    counts with the date; registers 7-63 are its RAM); other devices and registers read
    0xFF and ignore writes. A read answers the register and the one after it. Clock
    register values out of range are not taken.
  M3 clock: the same clock. The get answer is 'K', 'G', year (low byte first), month,
    day, hour, minute, second, day of week, zeros; the set answer is the same with 'S'.
  Calibration: one byte, kept (the clock's rate does not change). Answers 'K', letter,
    value.
  Temperature: 21.49 degrees at start (reading 0x02B0); bit 2 set means no reading.
  'A' value: non-zero holds the calendar (no switching) until 'A' 0 or a restart.
  Calendar: runs while byte 36 of the 512-byte block is 1, from the block as stored.
    Day types 1-7 Sunday-Saturday, 8 all days, 9 Sat+Sun, 10 Mon-Fri, 11 Mon/Wed/Fri/Sun,
    12 Tue/Thu/Sat: on from the on-time to the off-time of such days (an off-time before
    the on-time runs past midnight), bounded by the on-date and off-date when their day
    and month are non-zero; 13: one period from on-date+time to off-date+time. Year
    bytes are years of the century. Relays 1-16.
  Blocks: the 128-byte block starts all 0xFF; the 512-byte block starts unconfigured
    (all 0xFF, which the configuration program shows as its defaults) unless
    --configured. '>' with 512 bytes is taken at once; with 128 bytes when no byte
    follows for the request gap (200 ms). A written block takes effect at once.
  Version: 01 02 00 04 0D 0C 14 1A (ver:01020004/13/12/2026), then "TAMR114 emulator"
    and zeros, 128 bytes.
  No answer is held back: every reply leaves as soon as the request is in.
  Reboot ('*' '*', and after an update): relays off, timers, input reports and the
    calendar hold forgotten; connections drop and new ones are refused for 500 ms.
  Data flash: 1 MiB, erased (0xFF), addresses wrap; one flash for both command families.
    Status 0xA4 (ready, 1 MiB), 0xA5 once set to power-of-two pages. The counter is a
    stored 32-bit number (0 at start). 'C' 'F' 'K' answers 'C' 'F' 'K' status; the
    counter write answers the counter; a big-endian block write answers its data; an M3
    block write answers '$' 'W'; M3 status ready answers '$' 'S' 0x80.
    Block writes over 1015 (big-endian) or 1016 (M3) data bytes, and negative sizes, are
    not requests.
  Firmware update ('*' 'U'): takes the image whose size (1-128000) the little-endian
    header at address 0 gives, from address 256, then restarts; without one, nothing.
  Bytes that are no request (unknown command, cut short, nonsense size) are dropped with
    everything that arrived with them, unanswered, and traced.
)";

// The names of the command rows, wrapped as help text.
std::string command_names() {
  // Command names are wrapped so that no help line exceeds 88 characters.
  constexpr std::size_t kWidth = 88;
  std::string text;
  // Each line starts with one space and each name adds another, so names are indented by two and
  // separated by one.
  std::string line = " ";
  for (const emulator::relay::CommandRow& row : emulator::relay::commands()) {
    // A line is flushed before a name would push it past kWidth. With a line of 85 characters, a
    // 3-letter name needs 85 + 3 + 1 = 89 and so starts the next line.
    if (line.size() + row.name.size() + 1 > kWidth) {
      text += line + "\n";
      line = " ";
    }
    line += " " + std::string(row.name);
  }
  // The last, partly filled line is always appended, so an empty table still yields a line of one
  // space.
  return text + line + "\n";
}

}  // namespace

// Fills in the program description (name, help, option parser, device factory) and passes it with
// argv to run_program, whose result is the exit status.
int main(int argc, char** argv) {
  emulator::relay::RelayOptions options;
  emulator::ProgramDescription program;
  program.name = "tamr-sim";
  // The name list comes from the same rows the parser walks, so the help cannot drift from the
  // commands.
  program.help = std::string(kOptionsHelp) + "\nControl lines of the controller:\n" +
                 emulator::relay::control_lines_help() + "\n" + kChoicesHelp +
                 "\nCommand names, for faults and in the trace (input reports: InputReport):\n" +
                 command_names();
  // The return value counts the argv entries used: 1 for the bare flag, 2 when the value was
  // consumed, 0 for an argument this controller does not claim. A bad value throws with its usage
  // text.
  program.option = [&options](std::string_view argument, const char* value) -> int {
    if (argument == "--configured") {
      options.configured = true;
      return 1;
    }
    if (argument == "--clock") {
      // value is null when no argument follows; that throws, and so does a date
      // parse_calendar_time rejects.
      const auto t = value ? emulator::relay::parse_calendar_time(value) : std::nullopt;
      if (!t) {
        throw std::runtime_error("--clock takes \"YYYY-MM-DD HH:MM:SS\", a date of the calendar");
      }
      options.clock_start = t;
      return 2;
    }
    if (argument == "--clock-speed") {
      char* end = nullptr;
      // With no value, strtod is skipped and the null test below short-circuits before end is
      // read. Trailing text, NaN, zero, negatives and speeds above kMaxSpeed all throw.
      const double speed = value ? std::strtod(value, &end) : 0;
      if (value == nullptr || *end != '\0' || !(speed > 0) ||
          speed > emulator::relay::VirtualClock::kMaxSpeed) {
        throw std::runtime_error("--clock-speed takes a number above 0 and up to 100000");
      }
      options.clock_speed = speed;
      return 2;
    }
    return 0;
  };
  // Called once per device index, and each device gets its own copy of the options with that
  // index. With --configured, device 2's MAC therefore ends in 02.
  program.make_device = [&options](int index) -> std::unique_ptr<emulator::Device> {
    emulator::relay::RelayOptions mine = options;
    mine.index = index;
    return std::make_unique<emulator::relay::RelayController>(mine);
  };
  return emulator::run_program(argc, argv, program);
}
