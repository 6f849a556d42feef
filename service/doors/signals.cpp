#include "service/doors/signals.h"

#include "vornc.h"

namespace accessd {
namespace {

using std::chrono::milliseconds;

// The terminal's LED codes: 32 green, 16 red; their complements switch them off. The
// yellow LED (2) stays lit while the site holds the connection.
constexpr int kGreen = 32;
constexpr int kGreenOff = 223;
constexpr int kRed = 16;
constexpr int kRedOff = 239;

// A signal shown this long stays until the next one, or until it is cleared.
constexpr milliseconds kHeld = milliseconds::max();

struct SignalRow {
  Signal signal;
  int led_on;
  int led_off;
  milliseconds shown;
};

constexpr SignalRow kSignals[] = {
    {.signal = Signal::kWelcome,
     .led_on = kGreen,
     .led_off = kGreenOff,
     .shown = milliseconds(1000)},
    {.signal = Signal::kRefusal, .led_on = kRed, .led_off = kRedOff, .shown = milliseconds(1000)},
    // Green invites the finger; it goes dark when the image is taken, until the finger is
    // lifted.
    {.signal = Signal::kPlaceFinger, .led_on = kGreen, .led_off = kGreenOff, .shown = kHeld},
    {.signal = Signal::kEnrolled,
     .led_on = kGreen,
     .led_off = kGreenOff,
     .shown = milliseconds(1500)},
    {.signal = Signal::kEnrolmentFailed,
     .led_on = kRed,
     .led_off = kRedOff,
     .shown = milliseconds(1500)},
};

const SignalRow& row_of(Signal signal) {
  for (const SignalRow& row : kSignals) {
    if (row.signal == signal) return row;
  }
  return kSignals[0];
}

CallResult led(int handle, int code, bool on) {
  const int result = on ? vornLedON(handle, code) : vornLedOFF(handle, code);
  return {result, result == VORN_SEND_FAILED || result == VORN_TIMEOUT};
}

}  // namespace

CallResult Lights::show(int handle, Signal signal) {
  if (shown_) {
    const CallResult off = led(handle, shown_->led_off, false);
    shown_.reset();
    if (off.lost) return off;
  }
  const SignalRow& row = row_of(signal);
  const CallResult on = led(handle, row.led_on, true);
  if (on.code == 0) {
    const auto until = row.shown == kHeld ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + row.shown;
    shown_ = Shown{row.led_off, until};
  }
  return on;
}

CallResult Lights::clear(int handle) {
  if (!shown_) return {};
  const int off = shown_->led_off;
  shown_.reset();
  return led(handle, off, false);
}

CallResult Lights::update(int handle) {
  if (!shown_ || std::chrono::steady_clock::now() < shown_->until) return {};
  const int off = shown_->led_off;
  shown_.reset();
  return led(handle, off, false);
}

}  // namespace accessd
