// The relay and input exports of the client library against the emulated controller: the
// relays each command names switch on the board, the status reads and the input reports
// carry what the board holds.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/emulators/relay/controller_fixture.h"

namespace relay_sim_test {
namespace {

using namespace std::chrono_literals;

TEST_F(RelaySim, SwitchingCommandsSwitchTheRelaysTheyName) {
  const int h = handle_;
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    std::uint16_t relays;
  };
  // One board through a sequence: each command starts from what the one before left.
  const Case cases[] = {
      {"on 0x05", [h] { return tamrRelayOn(h, 0x05); }, 0x05, 0x0005},
      {"off 0x01", [h] { return tamrRelayOff(h, 0x01); }, 0x04, 0x0004},
      {"on 0x02 for 30", [h] { return tamrRelayOnTimer(h, 0x02, 30); }, 0x06, 0x0006},
      {"on E16 0x0300", [h] { return tamrRelayOnE16(h, 0x0300); }, 0, 0x0306},
      {"off E16 0x0100", [h] { return tamrRelayOffE16(h, 0x0100); }, 0, 0x0206},
      {"on E16 0x8000 for 10", [h] { return tamrRelayOnTimerE16(h, 0x8000, 10); }, 0, 0x8206},
      {"byte 0x81", [h] { return tamrRelaySwitchByte(h, 0x81); }, 0x81, 0x8281},
      {"all off", [h] { return tamrAllRelayOff(h); }, 0, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(on_controller([](ControllerState& s) { return s.relays; }), c.relays);
  }
  EXPECT_EQ(last_status(h), 0);  // the switch byte's recorded wait succeeded
}

TEST_F(RelaySim, TimedRelaysDropOnTheControllersClock) {
  ASSERT_EQ(control("clock speed 100"), "ok\n");
  EXPECT_EQ(tamrRelayOnTimer(handle_, 0x01, 10), 0x01);  // 10 s: 100 ms at this speed
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (on_controller([](ControllerState& s) { return s.relays; }) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.relays; }), 0);
}

TEST_F(RelaySim, StatusReadsCarryTheBoardsRelaysAndInputs) {
  on_controller([](ControllerState& s) { s.relays = 0x1234; });
  ASSERT_EQ(control("input 1 on"), "ok\n");
  ASSERT_EQ(control("input 8 on"), "ok\n");

  std::array<unsigned char, 8> status{};
  status.fill(0xEE);
  EXPECT_EQ(tamrGetStatusRelay(handle_, status.data()), 0);
  EXPECT_EQ(status, (std::array<unsigned char, 8>{0x34}));
  status.fill(0xEE);
  EXPECT_EQ(tamrGetStatusRelayE16(handle_, status.data()), 0);
  EXPECT_EQ(status, (std::array<unsigned char, 8>{0x34, 0x12}));
  status.fill(0xEE);
  EXPECT_EQ(tamrGetStatusInput(handle_, status.data()), 0);
  EXPECT_EQ(status, (std::array<unsigned char, 8>{0x81}));
}

TEST_F(RelaySim, InputReportsComeUnaskedWhileSwitchedOn) {
  EXPECT_EQ(tamrSendInputStatusOn(handle_), 0);
  ASSERT_EQ(control("input 2 on"), "ok\n");
  std::array<unsigned char, 8> status{};
  EXPECT_EQ(tamrGetAnswer(handle_, status.data()), 1);
  EXPECT_EQ(status, (std::array<unsigned char, 8>{0x02}));

  EXPECT_EQ(tamrSendInputStatusOff(handle_), 0);
  EXPECT_TRUE(on_controller([](ControllerState& s) { return s.input_reports.empty(); }));
  // With reports off a change is not sent: the next reply is the status read's own.
  ASSERT_EQ(control("input 2 off"), "ok\n");
  EXPECT_EQ(tamrGetStatusInput(handle_, status.data()), 0);
  EXPECT_EQ(status[0], 0x00);
}

}  // namespace
}  // namespace relay_sim_test
