// A small device for testing the emulator core: its requests are a letter and a few
// bytes, so a test can ask for every kind of reply the server must write.
//
//   'E' N d1..dN   reply "E": the N data bytes back
//   'W' T          reply "W": the byte 'w', after T x 10 ms of work
//   'B'            reply "B": big_reply_size bytes, byte i = i % 251
//   'P'            pushes "push" to every connection, replies nothing
//   'G'            pushes big_reply() to every connection, replies nothing
//   'C'            reply "C": "bye", then the device closes the connection
//   'R' T          reboots, refusing connections for T x 10 ms
//   'D' hi lo      connects out to 127.0.0.1:(hi lo); reply "D": 1 or 0
//
// Any other byte, up to the next known letter, is garbage; an 'E' still incomplete when
// the server's request gap has passed is garbage too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulators/core/device.h"

namespace echo {

using emulator::Bytes;
using emulator::Milliseconds;

inline constexpr std::size_t big_reply_size = std::size_t{480} * 1024;
inline constexpr Milliseconds time_unit{10};

// What a test may look at (through Server::with_device).
struct EchoState {
  int connected = 0;  // connections now open
  int ever_connected = 0;
  int requests = 0;
  long ticks = 0;
  emulator::Clock::time_point last_tick{};
  bool tick_went_back = false;
  std::vector<std::string> marks;
};

class EchoDevice final : public emulator::Device {
 public:
  explicit EchoDevice(std::string label = "device") : label_(std::move(label)) {}

  EchoState& state() { return state_; }

  std::string describe() const override { return "echo " + label_; }
  void connected(emulator::Connection& link, emulator::Host& host) override;
  void disconnected(emulator::Connection& link) override;
  emulator::Taken take(std::span<const std::uint8_t> pending, bool idle, emulator::Connection& link,
                       emulator::Host& host) override;
  void tick(emulator::Clock::time_point now, emulator::Host& host) override;
  std::optional<std::string> control(std::string_view line, emulator::Host& host) override;
  std::string control_help() const override;

 private:
  std::string label_;
  EchoState state_;
};

Bytes big_reply();

}  // namespace echo
