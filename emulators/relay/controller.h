// An emulated relay controller (sixteen relays, eight inputs, a clock with a calendar, a
// temperature input, a data flash), as a device a Server runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "emulators/core/device.h"
#include "emulators/relay/clock.h"
#include "emulators/relay/state.h"

namespace emulator::relay {

struct RelayOptions {
  // Start with the configuration program's default block instead of an unconfigured
  // controller's (all 0xFF, MAC FF:FF:FF:FF:FF:FF).
  bool configured = false;
  // The clock at start; nullopt: the host's UTC time.
  std::optional<ClockTime> clock_start;
  double clock_speed = 1.0;
  // The controller's number in a run of several: the last MAC byte of a default block.
  int index = 0;
};

// The block an unconfigured controller holds: erased, all 0xFF.
std::array<std::uint8_t, kParamXSize> unconfigured_block();
// The configuration program's default block: magic 26, MAC 0:0:7:dc:0:index,
// 192.168.100.2/255.255.255.0, gateway .1, broadcast .255, port 5000, server
// 192.168.100.100:3000, no DHCP, type 114, calendar off, every relay mode 1.
std::array<std::uint8_t, kParamXSize> default_block(int index);

class RelayController : public Device {
 public:
  explicit RelayController(const RelayOptions& options);

  std::string describe() const override { return "relay controller"; }
  void connected(Connection& link, Host& host) override;
  void disconnected(Connection& link) override;
  Taken take(std::span<const std::uint8_t> pending, bool idle, Connection& link,
             Host& host) override;
  void rebooted() override;
  void tick(Clock::time_point now, Host& host) override;
  std::optional<std::string> control(std::string_view line, Host& host) override;
  std::string control_help() const override;

  ControllerState& state() { return state_; }

 private:
  std::string describe_state(Clock::time_point now) const;

  ControllerState state_;
};

// The controller's control lines, one per line with what it does.
std::string control_lines_help();

// The controller inside a server (tests, within Server::with_device).
ControllerState& state_of(Device& device);

}  // namespace emulator::relay
