// The echo device as a program, to test the command line the emulator programs share.
// Its own option: --label TEXT (the device describes itself as "echo TEXT N").
#include <memory>
#include <stdexcept>
#include <string>

#include "emulators/core/cli.h"
#include "tests/emulators/core/echo_device.h"

int main(int argc, char** argv) {
  std::string label = "sim";
  bool checked = false;
  emulator::ProgramDescription program;
  program.name = "echo-sim";
  program.help =
      "Echo options:\n  --label TEXT  the device's name in the trace (default sim)\n"
      "Echo control lines:\n" +
      echo::EchoDevice().control_help();
  program.option = [&](std::string_view argument, const char* value) {
    if (argument != "--label") return 0;
    if (value == nullptr || *value == '\0') throw std::runtime_error("--label needs a text");
    label = value;
    return 2;
  };
  program.options_done = [&] { checked = true; };
  program.make_device = [&](int index) -> std::unique_ptr<emulator::Device> {
    if (!checked) throw std::logic_error("devices made before the options were checked");
    return std::make_unique<echo::EchoDevice>(label + " " + std::to_string(index));
  };
  return emulator::run_program(argc, argv, program);
}
