// What an emulated terminal keeps between commands and between connections, by area.
#pragma once

#include <cstdint>

#include "emulators/terminal/firmware_state.h"
#include "emulators/terminal/imaging_state.h"
#include "emulators/terminal/link_state.h"

namespace emulator::terminal {

struct TerminalState {
  int device_type = 321;
  LinkState link;        // parameter block, version, LEDs, relay, outputs, store, flash, registers
  ImagingState imaging;  // the sensor, the finger on it, pictures and client mode
  FirmwareState firmware;  // updates in progress, the images stored
};

}  // namespace emulator::terminal

namespace emulator {
class Device;
}  // namespace emulator

namespace emulator::terminal {

// The state of a device made by make_terminal (tests look at it through
// Server::with_device); throws std::invalid_argument for any other device.
TerminalState& terminal_state(Device& device);

}  // namespace emulator::terminal
