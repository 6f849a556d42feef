// What a terminal keeps for its link commands: the parameter block, the version, the
// indicators and outputs, the relay board behind it, the watchdog, the on-device user and
// template store, the data flash and the sensor registers.
//
// Timed things (an LED on a timer, a relay pulse, a timed output) keep the moment they
// end; the terminal's tick switches them off. A reboot (reboot_link) forgets what a real
// terminal forgets at power-up and keeps what it holds in flash.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/core/device.h"

namespace emulator::terminal {

inline constexpr std::size_t kParamBytes = 128;
using ParamBlock = std::array<std::uint8_t, kParamBytes>;

// Offsets of the parameter block the link commands look at.
namespace param {
inline constexpr std::size_t kMagic = 0;  // 26 marks a valid block
inline constexpr std::uint8_t kMagicValue = 26;
inline constexpr std::size_t kRawImageFlag = 40;  // series 120 and type 122: raw images
inline constexpr std::size_t kRegisters = 46;     // type 321: DCR, DTR, PGC
}  // namespace param

// The three LEDs, by their on-codes (bit values); the off-codes are the complements.
enum Led : std::uint8_t { kYellow = 2, kLed16 = 16, kLed32 = 32 };

struct TimedSwitch {
  bool on = false;
  std::optional<Clock::time_point> until{};  // set: switches off by itself then
};

// A relay board on the terminal's serial link, answering the relay-board commands.
struct RelayBoard {
  std::uint8_t relays = 0;     // one bit per relay
  std::uint8_t inputs = 0;     // one bit per input
  bool input_reports = false;  // inputs are reported unasked when they change
};

struct Watchdog {
  std::uint8_t value = 0;  // seconds without a command before it fires; 0: off
  bool fired = false;
  Clock::time_point last_activity{};
};

struct StoreUser {
  std::array<std::uint8_t, 15> name1{};
  std::array<std::uint8_t, 15> name2{};
  std::vector<Bytes> templates;
};

// The on-device store of users and templates (type 321).
struct Store {
  enum class Reading : std::uint8_t { kNone, kStored, kWorking };
  std::map<std::uint8_t, StoreUser> users;
  std::map<std::uint8_t, StoreUser> saved;  // the copy in flash
  Bytes stored_template;                    // the template last written, read with '#' 4
  Bytes working_template;                   // the one made on the device, read with '#' 5
  Bytes transfer;                           // data blocks since the transfer began
  bool transfer_open = false;
  Reading reading = Reading::kNone;  // a template read selected ("GG", "TT" serve it)
  std::size_t read_block = 0;
  std::uint8_t current_user = 0;  // the user last created or modified
  bool creating = false;          // a template is being made on the device
  std::uint8_t creating_argument = 0;
  std::uint8_t recognised_user = 0;  // the recognition result answered to 'H'
};

// The data flash (type 321): pages of 256 bytes once set to powers of two.
struct DataFlash {
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBytes, 0xFF);
  bool power_of_two = false;
  // The status byte: ready, the density bits, the power-of-two bit.
  std::uint8_t status() const;
};

struct LinkState {
  ParamBlock params{};
  std::array<std::uint8_t, 8> version{};
  std::uint8_t leds = 0;                                        // Led bits that are lit
  std::array<std::optional<Clock::time_point>, 3> led_until{};  // yellow, 16, 32 timers
  bool green_flashing = false;                                  // "FF" / "CC" of client-mode hosts
  TimedSwitch relay;
  std::map<std::uint8_t, TimedSwitch> outputs;  // timed outputs by selector byte
  Bytes serial;                                 // text received for the serial port
  std::array<std::uint8_t, 3> temperature{};
  std::array<std::uint8_t, 10> errors{};
  std::uint8_t channel = 0;  // answered to 'S' '?'
  bool active_mode = false;  // 'K' 1 / 'K' 0
  Watchdog watchdog;
  RelayBoard board;
  Store store;
  DataFlash flash;
  std::array<std::uint8_t, 3> registers{};  // sensor registers, in call order
  int reboots = 0;
};

// A terminal's link state as it leaves the factory, for a device type.
LinkState make_link_state(int device_type);
// What a reboot forgets: indicators, outputs, relay, watchdog, transfers in progress.
void reboot_link(LinkState& link);

}  // namespace emulator::terminal
