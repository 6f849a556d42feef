// vorn-sim: emulated fingerprint terminals on TCP ports, for building and testing against
// without hardware.
//
//   vorn-sim --model 321 --listen 127.0.0.1:5000 --trace
//   vorn-sim --model 120 --images ./fingers --count 4     (ports 5000 to 5003)
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "emulators/core/cli.h"
#include "emulators/terminal/commands.h"
#include "emulators/terminal/terminal.h"

namespace {

// The help printed for the program; the firmware and imaging choices are appended after it in
// main, so this text covers only the values the emulated terminal answers with on its own.
constexpr std::string_view kHelp =
    "Terminal options:\n"
    "  --model TYPE        120, 121, 122, 130, 131, 220, 320 or 321 (default 321)\n"
    "  --images DIR        fingers from the PGM files of DIR (finger 1 is the first file);\n"
    "                      without it, synthetic fingerprints\n"
    "  --seed N            the impressions of synthetic fingers (default 1)\n"
    "\n"
    "What the emulated terminal answers where a real one has its own values:\n"
    "  version bytes       01 05 02 03 06 01 14 0E, shown as ver:01050203/6/1/2014\n"
    "  parameter block     the type 321 layout with its factory values (magic 26, MAC\n"
    "                      0:0:7:dc:0:0, 192.168.100.2:5000, server 192.168.100.100:3000,\n"
    "                      DCR 3, DTR 26, PGC 15, level 5000, dark 130) and the model's\n"
    "                      image size; types 120 to 131 keep their network settings at\n"
    "                      bytes 6 to 25 and byte 40 = 1 (raw pictures)\n"
    "  type byte ('?')     1 for a 120, 2 for a 321, the number for 121 to 220, 64 for a 320\n"
    "  channel ('S' '?')   1 (Ethernet)\n"
    "  temperature         23 05 00 (23.5 degrees); errors: ten zeros\n"
    "  LED timer           value x 100 ms; relay timer (type 120): 1000 ms pulse\n"
    "  watchdog (121)      value in seconds without a command; status 0 off, 1 running,\n"
    "                      2 fired (the terminal rebooted)\n"
    "  reboot              connections refused for 500 ms\n"
    "  '**'                type 321: one byte, then a reboot; others: one byte, then close\n"
    "  relay board         answers every switching command with its relay byte\n"
    "  store (type 321)    '$' replies '$', command, user, status (0 done, 1 no such\n"
    "                      user, 2 full); save takes 300 ms, load 100 ms\n"
    "  data flash (321)    1 MiB; status 0x9C, 0x9D once set to powers of two\n";

}  // namespace

// Fills in a ProgramDescription and hands the command line to run_program. The option,
// options_done and make_device callbacks all capture the same options by reference, so the values
// parsed by option are the ones every terminal is built from.
int main(int argc, char** argv) {
  emulator::terminal::TerminalOptions options;
  emulator::ProgramDescription program;
  program.name = "vorn-sim";
  program.help = std::string(kHelp) + emulator::terminal::imaging_and_firmware_choices();
  // Returns how many command-line words an argument consumed: 2 for an option and its value, 0 for
  // an argument this callback does not know. value is null when the option is the last word, and
  // need then throws instead of reading it.
  program.option = [&options](std::string_view argument, const char* value) -> int {
    const auto need = [&]() -> std::string {
      if (value == nullptr) throw std::runtime_error(std::string(argument) + " needs a value");
      return value;
    };
    if (argument == "--model") {
      const std::string text = need();
      try {
        // std::stoi throws on text that does not start with a number or does not fit in an int;
        // the message is replaced by one that names the option and repeats the text.
        options.device_type = std::stoi(text);
      } catch (const std::exception&) {
        throw std::runtime_error("--model: not a number: " + text);
      }
      return 2;
    }
    if (argument == "--images") {
      options.images_dir = need();
      return 2;
    }
    if (argument == "--seed") {
      const std::string text = need();
      try {
        // Same handling as --model, parsed as an unsigned long long.
        options.seed = std::stoull(text);
      } catch (const std::exception&) {
        throw std::runtime_error("--seed: not a number: " + text);
      }
      return 2;
    }
    return 0;
  };
  program.options_done = [&options]() {
    try {
      // Made once here so that a wrong model or an unreadable folder stops the program
      // before any port is opened.
      (void)emulator::terminal::make_terminal(options);
    } catch (const std::exception& e) {
      // Any std::exception from make_terminal, such as an invalid_argument, leaves as a
      // runtime_error that carries the same message.
      throw std::runtime_error(e.what());
    }
  };
  // Called once for each device the program serves. The index is ignored, so each terminal is
  // built from identical options, including the same seed.
  program.make_device = [&options](int /*index*/) {
    return emulator::terminal::make_terminal(options);
  };
  return emulator::run_program(argc, argv, program);
}
