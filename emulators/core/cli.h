// The command line both emulator programs share: where to listen, how many devices, the
// control port, tracing, a script of timed events, and a clean stop on SIGINT/SIGTERM.
// Each program adds its own options through ProgramDescription and makes its devices with a
// factory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emulators/core/device.h"

namespace emulator {

struct ProgramDescription {
  // "vorn-sim", "tamr-sim": the name in the usage line and in error messages.
  std::string name;
  // The program's own options, its control commands and the emulator's own choices
  // (versions, defaults, timings), printed after the common options by --help.
  std::string help;
  // Offered each argument the common options do not know, with the one after it
  // (nullptr at the end). Returns how many arguments it used: 1 for a flag, 2 for an
  // option with a value, 0 when the option is not the device's (the program then stops
  // with a usage error). Throws std::runtime_error with a readable message for a bad
  // value. May be empty when the device has no options.
  std::function<int(std::string_view argument, const char* value)> option;
  // Called once after every option has been read, before any device is made: the place
  // to check that the options go together and to load what they name (--images DIR).
  // Throws std::runtime_error with a readable message. May be empty.
  std::function<void()> options_done;
  // Makes device `index` (0 .. count-1) of a run with --count.
  std::function<std::unique_ptr<Device>(int index)> make_device;
};

// Reads the command line, starts one server per device, prints one line per device when
// it listens ("terminal 321 listening on 127.0.0.1:5000, control on 127.0.0.1:6000"),
// runs the --script, and waits for SIGINT or SIGTERM; then stops every server. Returns 0
// after a signal or --help, 2 for a usage error (unknown option, bad value, a remote
// address without --allow-remote), 1 when a server cannot start (port in use).
// SIGINT and SIGTERM keep their actions while the options are read and their files
// loaded, and are blocked in every thread of the process from the first server on.
int run_program(int argc, char** argv, const ProgramDescription& program);

}  // namespace emulator
