// What the terminal's LEDs tell the person at the door, as rows: which LED, and for how
// long. A signal is switched off by a later step of the door loop, never by a sleep, so
// the loop keeps watching the sensor meanwhile.
#pragma once

#include <chrono>
#include <optional>

#include "service/devices/supervisor.h"

namespace accessd {

enum class Signal {
  kWelcome,          // the door opens
  kRefusal,          // refused, or a device failed
  kPlaceFinger,      // enrolment: place the finger (held until the image is taken)
  kEnrolled,         // enrolment: the finger is stored
  kEnrolmentFailed,  // enrolment failed, timed out or was cancelled
};

class Lights {
 public:
  // Switches the signal's LED on (a signal still shown goes off first).
  CallResult show(int handle, Signal signal);
  // Switches a signal off once its time is up.
  CallResult update(int handle);
  // Switches off the signal shown, if any: an enrolment's image is taken, lift the finger.
  CallResult clear(int handle);

 private:
  struct Shown {
    int led_off = 0;
    std::chrono::steady_clock::time_point until;
  };
  std::optional<Shown> shown_;
};

}  // namespace accessd
