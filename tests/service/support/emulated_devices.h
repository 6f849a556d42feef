// Emulated devices for the site service's tests: a terminal or a relay controller served
// in-process on a loopback port of its own, that a test can take away (the server stops
// and its port refuses connections) and bring back on the same port, and whose state it
// reads and changes through the emulator's control lines.
//
//   EmulatedDevice terminal = EmulatedDevice::terminal(321);
//   terminal.control("finger place 3");
//   terminal.disappear();  ...  terminal.come_back();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "emulators/core/server.h"
#include "emulators/relay/controller.h"
#include "emulators/terminal/terminal.h"
#include "service/site/model.h"

namespace site_test {

class EmulatedDevice {
 public:
  using Factory = std::function<std::unique_ptr<emulator::Device>()>;

  static EmulatedDevice terminal(int model) {
    return EmulatedDevice(accessd::DeviceKind::kTerminal, model, [model] {
      emulator::terminal::TerminalOptions options;
      options.device_type = model;
      return emulator::terminal::make_terminal(options);
    });
  }
  static EmulatedDevice controller() {
    return EmulatedDevice(accessd::DeviceKind::kRelayController, kControllerType, [] {
      return std::make_unique<emulator::relay::RelayController>(emulator::relay::RelayOptions{});
    });
  }

  EmulatedDevice(EmulatedDevice&&) = default;
  EmulatedDevice& operator=(EmulatedDevice&&) = default;

  // The device as the site stores it (id 0: a new one).
  accessd::Device device(const std::string& name) const {
    return {.id = 0, .name = name, .kind = kind_, .model = model_, .host = "127.0.0.1",
            .port = port_};
  }
  int port() const { return port_; }

  // A control line as if typed at the emulator's control port; its answer.
  std::string control(std::string_view line) { return server_->control(line); }

  // The server stops: open connections are closed, new ones refused.
  void disappear() { server_.reset(); }
  // Back on the same port, as a device that was switched on again.
  void come_back() { server_ = serve(static_cast<std::uint16_t>(port_)); }

  // Requests the device has taken so far (from its trace). A type 321 terminal's finger
  // detection is 77 of them: the capture, 75 chunks and the end.
  long requests() const { return requests_->load(); }
  // Waits until `count` more requests than `since` came; false after `limit`.
  bool wait_requests(long since, long count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests() < since + count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The relay byte of an emulated controller.
  int relays() {
    return server_->with_device(
        [](emulator::Device& d) { return static_cast<int>(emulator::relay::state_of(d).relays); });
  }

 private:
  static constexpr int kControllerType = 1112;

  EmulatedDevice(accessd::DeviceKind kind, int model, Factory factory)
      : kind_(kind), model_(model), factory_(std::move(factory)) {
    server_ = serve(0);
    port_ = server_->port();
  }

  std::unique_ptr<emulator::Server> serve(std::uint16_t port) {
    emulator::ServerOptions options;
    options.port = port;
    options.trace = true;
    options.trace_sink = [requests = requests_](std::string_view line) {
      if (line.find(" > ") != std::string_view::npos) ++*requests;
    };
    return std::make_unique<emulator::Server>(factory_(), options);
  }

  accessd::DeviceKind kind_;
  int model_;
  Factory factory_;
  std::shared_ptr<std::atomic<long>> requests_ = std::make_shared<std::atomic<long>>(0);
  std::unique_ptr<emulator::Server> server_;
  int port_ = 0;
};

}  // namespace site_test
