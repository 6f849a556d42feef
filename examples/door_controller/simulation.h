// The site the door controller runs on when no devices are named: a terminal emulator and
// a relay controller emulator started as programs on free loopback ports, and visitors
// who put their fingers on the sensor through the terminal emulator's control port.
// Nothing of this is needed with real devices.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "devices.h"

namespace door {

// A program started for the run and stopped (SIGTERM) when this goes.
class EmulatorProcess {
 public:
  // Starts `program` with `arguments` and waits for the line in which it says where it
  // listens; throws std::runtime_error when it does not start.
  EmulatorProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const Address& device() const { return device_; }
  const Address& control() const { return control_; }

 private:
  void stop();
  pid_t pid_ = -1;
  int output_ = -1;
  Address device_;
  Address control_;
};

// One control connection: a line out, its answer back (everything up to "ok"); throws
// std::runtime_error when the emulator answers "error: ...".
class ControlPort {
 public:
  explicit ControlPort(const Address& address);
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;
  std::string command(const std::string& line);

 private:
  int fd_ = -1;
  std::string buffered_;
};

// The emulated site: both emulators, and a hand to place fingers with.
class SiteSimulation {
 public:
  // `emulators`: the folder holding vorn-sim and tamr-sim (empty: found on PATH).
  SiteSimulation(const std::string& emulators, int model);

  const Address& terminal() const { return terminal_.device(); }
  const Address& controller() const { return controller_.device(); }

  // Finger `finger` (1, 2, ...) on the sensor, its next impression; then off again.
  void place_finger(int finger);
  void lift_finger();
  // A control line for the terminal emulator, such as a fault it is to play.
  void tell_terminal(const std::string& line);

 private:
  EmulatorProcess terminal_;
  EmulatorProcess controller_;
  ControlPort hand_;
};

}  // namespace door
