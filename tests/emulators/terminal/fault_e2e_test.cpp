// Faults of the emulated terminal against the operations they affect: the result codes
// and time-outs the library gives, and nothing hung. Each row has a terminal of its own,
// and the rows run side by side, so the whole table takes as long as its longest wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulators/terminal/terminal_fixture.h"
#include "tests/support/loopback.h"

namespace {

using terminal_test::TerminalRig;
using terminal_test::TerminalState;

// Margins for a loaded two-core machine: a wait may end this much early (clock steps) or
// late (scheduling).
constexpr double kEarlyMs = 50;
constexpr double kLateMs = 1500;

struct FaultCase {
  std::string what;
  int model;
  std::string fault;  // the control line
  std::function<int(int handle)> operation;
  int result;
  double wait_ms;  // how long the library waits before it gives up; 0: no wait
};

int version(int h) {
  std::array<unsigned char, 8> v{};
  return vornGetVersion(h, v.data());
}
int block(int h) {
  std::array<unsigned char, 128> b{};
  return vornGetParam(h, b.data());
}

TEST(Faults, ResultsAndTimeOutsPerOperation) {
  const std::vector<FaultCase> cases = {
      {"321 version unanswered", 321, "fault missing Version", version, -1, 2000},
      {"122 version unanswered", 122, "fault missing Version", version, -20, 2000},
      {"series 120 version unanswered: lenient", 120, "fault missing Version", version, 0, 3200},
      {"321 block cut short", 321, "fault short GetParam 100", block, -1, 0},
      {"321 block split", 321, "fault split GetParam", block, -1, 0},
      {"321 block, then the connection closes", 321, "fault close GetParam", block, -1, 0},
      {"321 reboot instead of the version", 321, "fault reboot Version 300", version, -1, 0},
      {"321 LED unacknowledged", 321, "fault missing Led", [](int h) { return vornLedON(h, 2); },
       -1, 1000},
      {"321 LED acknowledged late", 321, "fault late Led 1600",
       [](int h) { return vornLedOFF(h, 6); }, -1, 1000},
      {"122 LED unanswered", 122, "fault missing Led", [](int h) { return vornLedON(h, 16); }, -20,
       2000},
      {"type query unanswered", 220, "fault missing TypeDevice",
       [](int h) {
         unsigned char t = 0;
         return vornGetTypeDevice(h, &t);
       },
       -1, 1000},
      {"temperature unanswered: lenient", 130, "fault missing Temp",
       [](int h) {
         std::array<unsigned char, 3> t{};
         return vornGetTemp(h, t.data());
       },
       0, 1000},
      {"watchdog status unanswered", 121, "fault missing WatchdogStatus",
       vornGetStatusActivityWatchdog, -1, 2000},
      {"flash status cut short", 321, "fault short DFStatus 2",
       [](int h) {
         unsigned char s = 0x55;
         const int r = vorn_DF_ReadStatusM3(h, &s);
         return s == 0x55 ? r : 99;
       },
       -1, 0},
      {"registers unacknowledged", 321, "fault missing Registers",
       [](int h) { return vornSetRegParamVORN321(h, 1, 2, 3); }, -1, 2000},
      {"relay board status unanswered", 320, "fault missing BoardRelayStatus",
       [](int h) {
         std::array<unsigned char, 8> s{};
         return tamrGetStatusRelay(h, s.data());
       },
       10035, 2000},
      {"user record answer cut short", 321, "fault short UserCreate 2",
       [](int h) {
         unsigned char u = 1;
         return vornCreateUserInNESK(h, &u, "a", "b");
       },
       -1, 0},
      {"template block echo cut short", 321, "fault short TemplateBlock 10",
       [](int h) {
         std::vector<unsigned char> t(828, 1);
         return vornWriteTemplateToNESK(h, t.data(), 828);
       },
       10, 0},
      {"recognition result unanswered", 321, "fault missing RecognitionID",
       [](int h) {
         std::array<unsigned char, 128> r{};
         return vornGetRecognitionID(h, r.data());
       },
       -20, 2000},
  };
  std::vector<std::unique_ptr<TerminalRig>> rigs;
  for (const FaultCase& c : cases) {
    rigs.push_back(std::make_unique<TerminalRig>(c.model));
    EXPECT_EQ(rigs.back()->control(c.fault), "ok\n") << c.what;
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&c = cases[i], &rig = *rigs[i]] {
      SCOPED_TRACE(c.what);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(c.operation(rig.handle()), c.result);
      const double took =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      EXPECT_GE(took, c.wait_ms - kEarlyMs);
      EXPECT_LE(took, (c.wait_ms > 0 ? c.wait_ms : 600) + kLateMs);
      rig.close();
      rig.server().stop();
    });
  }
  for (std::thread& t : threads) t.join();
}

// Garbage never answers and never stops the terminal: the next command is served.
TEST(Faults, GarbageIsDroppedAndTheTerminalGoesOn) {
  terminal_test::on_each_model(terminal_test::kModels, [](TerminalRig& rig) {
    const int fd = test_support::connect_loopback(rig.port());
    ASSERT_GE(fd, 0);
    const unsigned char noise[] = {0xFF, 0x13, 'q', 0x00, 0x7F, '!'};
    ASSERT_EQ(::send(fd, noise, sizeof noise, 0), static_cast<ssize_t>(sizeof noise));
    ::close(fd);
    unsigned char type = 0;
    EXPECT_EQ(vornGetTypeDevice(rig.handle(), &type), 0);
    // The noise came on a connection of its own, which the emulator may read after the
    // handle's command.
    const auto dropped = [&rig] {
      const auto taken = rig.commands();
      return std::find(taken.begin(), taken.end(), "?") != taken.end();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!dropped() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(dropped()) << "the noise was dropped";
  });
}

// A watchdog that nobody feeds reboots the terminal and says so afterwards.
TEST(Faults, StarvedWatchdogRebootsTheTerminal) {
  TerminalRig rig(121);
  ASSERT_EQ(vornSetActivityWatchdog(rig.handle(), 1), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.reboots == 1; }));
  rig.close();
  bool reopened = false;
  for (int attempt = 0; attempt < 100 && !reopened; ++attempt) {
    reopened = rig.open(true);
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(reopened);
  EXPECT_EQ(vornGetStatusActivityWatchdog(rig.handle()), 2) << "fired";
}

}  // namespace
