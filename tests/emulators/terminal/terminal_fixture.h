// An emulated terminal of one model, served on a loopback port of its own, with a vornc
// handle opened on it: what every end-to-end test of the terminal emulator starts from.
//
//   TerminalRig rig(321);
//   ASSERT_EQ(vornLedON(rig.handle(), 2), 0);
//   EXPECT_TRUE(rig.state([](TerminalState& s) { return s.link.leds & kYellow; }));
//
// The rig sets the library's open pause to zero while it lives (an open otherwise waits
// a second) and, unless asked, keeps the library from lighting the yellow LED at open and
// clearing it at close (a series-120 terminal spends half a second on each); it puts both
// defaults back when it goes. The handle is closed and the server stopped and joined by
// the destructor, so cases can run shuffled in one process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "emulators/core/server.h"
#include "emulators/terminal/commands.h"
#include "emulators/terminal/state.h"
#include "emulators/terminal/terminal.h"
#include "vornc.h"

namespace terminal_test {

using emulator::terminal::TerminalState;

// Every terminal model the emulator stands in for, for loops and parameterised suites.
inline constexpr std::array<int, 8> kModels = {120, 121, 122, 130, 131, 220, 320, 321};

// The library's open pause when nobody changed it.
inline constexpr int kDefaultOpenPause = 1000;

struct RigOptions {
  bool open = true;                                // open a handle at once
  bool yellow_led = false;                         // the open and close LED commands
  emulator::ServerOptions server{};                // port 0 and loopback by default
  emulator::terminal::TerminalOptions terminal{};  // device_type is set from the model
};

// The commands a terminal took, read from its trace: "Version", "Led", ... and "?" for
// bytes it dropped as garbage. Written on the server's thread, read on the test's.
class CommandLog {
 public:
  void line(std::string_view text) {
    std::string name;
    if (const auto at = text.find(" > "); at != std::string_view::npos) {
      const std::string_view rest = text.substr(at + 3);
      name = std::string(rest.substr(0, rest.find(' ')));
    } else if (text.find(" ? garbage") != std::string_view::npos) {
      name = "?";
    } else {
      return;
    }
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class TerminalRig {
 public:
  explicit TerminalRig(int model, RigOptions options = {}) : model_(model) {
    options.terminal.device_type = model;
    if (!options.server.trace_sink) {
      options.server.trace = true;
      options.server.trace_sink = [log = log_](std::string_view line) { log->line(line); };
    }
    server_ = std::make_unique<emulator::Server>(
        emulator::terminal::make_terminal(options.terminal), options.server);
    vornSetOpenTimeout(0);
    if (!options.yellow_led) vornDisableYellowLED();
    if (options.open) open();
  }
  ~TerminalRig() {
    close();
    server_->stop();
    vornSetOpenTimeout(kDefaultOpenPause);
    vornEnableYellowLED();
  }
  TerminalRig(const TerminalRig&) = delete;
  TerminalRig& operator=(const TerminalRig&) = delete;

  // Opens a handle with vornOpenDevice (closing one held before); false when it failed,
  // which is a test failure unless `may_fail` (a terminal that is still rebooting).
  bool open(bool may_fail = false) {
    close();
    handle_ = vornOpenDevice(model_, "127.0.0.1", port());
    if (!may_fail) {
      EXPECT_GE(handle_, 0) << "vornOpenDevice(" << model_ << ") on port " << port();
    }
    return handle_ >= 0;
  }
  // Closes the handle, if one is open.
  void close() {
    if (handle_ >= 0) vornCloseDevice(handle_);
    handle_ = -1;
  }

  int model() const { return model_; }
  int handle() const { return handle_; }
  int port() const { return server_->port(); }
  emulator::Server& server() { return *server_; }

  // Runs `f` on the terminal's state under the server's lock: look, or change.
  template <typename F>
  auto state(F&& f) {
    return server_->with_device([&](emulator::Device& device) {
      return std::forward<F>(f)(emulator::terminal::terminal_state(device));
    });
  }

  // A control line, as on the control port ("fault missing Version", "finger place 3").
  std::string control(std::string_view line) { return server_->control(line); }

  // The commands the terminal took since the last clear (see CommandLog).
  std::vector<std::string> commands() { return log_->names(); }
  void clear_commands() { log_->clear(); }

  // Waits up to `limit` for `done` to hold on the terminal's state (what a command
  // without an answer did arrives a moment after the library returned).
  template <typename F>
  bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!state(done)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int model_;
  int handle_ = -1;
  std::shared_ptr<CommandLog> log_ = std::make_shared<CommandLog>();
  std::unique_ptr<emulator::Server> server_;
};

// Runs `check` on a rig of each model, the models side by side, one thread each: the
// library's pauses are sleeps of the calling thread, so a check of eight models takes
// as long as its slowest one. The rigs are made and dropped on the calling thread (they
// set the library's open pause); `check` runs under a trace naming its model, and the
// handle is closed and the server stopped on the model's own thread.
template <typename Models, typename F>
void on_each_model(const Models& models, F check, RigOptions options = {}) {
  std::vector<std::unique_ptr<TerminalRig>> rigs;
  for (int model : models) rigs.push_back(std::make_unique<TerminalRig>(model, options));
  std::vector<std::thread> threads;
  for (auto& rig : rigs) {
    threads.emplace_back([&check, r = rig.get()] {
      {
        SCOPED_TRACE("terminal " + std::to_string(r->model()));
        check(*r);
      }
      r->close();  // the close pauses too
      r->server().stop();
    });
  }
  for (std::thread& t : threads) t.join();
}

// gtest names for a model parameter: "m321".
inline std::string model_name(const ::testing::TestParamInfo<int>& info) {
  return "m" + std::to_string(info.param);
}

}  // namespace terminal_test
