// The relay library against an emulated controller in this process: a server on a free
// loopback port per test, a handle opened to it, and a look at the controller's state
// (taken under the server's lock). The library's own test fixture gives a lock of the
// test's own and no open pause, and closes what the test opened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulators/core/server.h"
#include "emulators/relay/commands.h"
#include "emulators/relay/controller.h"
#include "tamr11xc.h"
#include "tests/emulators/relay/fake_host.h"
#include "tests/relay/relay_fixture.h"

namespace relay_sim_test {

using emulator::relay::ControllerState;
using relay_test::Stopwatch;

class RelaySim : public relay_test::RelayTest {
 protected:
  // What the controller starts as; a test overrides it before SetUp runs its server.
  virtual emulator::relay::RelayOptions options() const {
    return {.clock_start = kStart, .clock_speed = kStandingStill};
  }

  void SetUp() override {
    RelayTest::SetUp();
    server_ = std::make_unique<emulator::Server>(
        std::make_unique<emulator::relay::RelayController>(options()), emulator::ServerOptions{});
    handle_ = connect();
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    RelayTest::TearDown();  // the handles close before the controller goes
    server_.reset();
  }

  int connect() {
    const int handle = tamrOpenDevice(relay_test::kDeviceType, "127.0.0.1", server_->port());
    if (handle >= 0) opened_.push_back(handle);
    return handle;
  }

  // Runs f on the controller's state under the server's lock.
  template <typename F>
  auto on_controller(F&& f) {
    return server_->with_device(
        [&](emulator::Device& device) { return f(emulator::relay::state_of(device)); });
  }
  std::string control(std::string_view line) { return server_->control(line); }

  std::unique_ptr<emulator::Server> server_;
  int handle_ = -1;
};

}  // namespace relay_sim_test
