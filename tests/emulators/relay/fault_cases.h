// Faults on demand against the operations they affect, as a table of cases: the fault's
// control line, the call, the result and last status the client library's contract
// states, the time it takes on the caller's clock, and what the board holds afterwards.
// Every case also checks that nothing hung: a new connection is served.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/emulators/relay/controller_fixture.h"

namespace relay_sim_test {

using namespace std::chrono_literals;

// How long a restart fault keeps the controller away: the cases set it to this.
constexpr auto kRestartRefuse = 300ms;
constexpr auto kReconnectLimit = 5s;
constexpr auto kReconnectPause = 50ms;

struct FaultCase {
  const char* what;
  const char* fault;  // the control line that sets it
  std::function<int(int handle)> call;
  int result;
  std::optional<int> last_status;  // what the recorded wait kept, for the commands that keep it
  double at_least_ms = 0;          // on the caller's clock
  double below_ms = 1500;
  // What the board holds afterwards (the request was carried out even when its answer was
  // spoiled), or nullptr.
  bool (*board)(ControllerState&) = nullptr;
};

inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class RelaySimFaults : public RelaySim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RelaySimFaults, GiveTheStatedResultInTheStatedTime) {
  const FaultCase& c = GetParam();
  ASSERT_EQ(control(c.fault), "ok\n");
  set_last_status(handle_, 12345);
  Stopwatch clock;
  EXPECT_EQ(c.call(handle_), c.result);
  const double took = clock.ms();
  EXPECT_GE(took, c.at_least_ms);
  EXPECT_LT(took, c.below_ms);
  if (c.last_status) {
    EXPECT_EQ(last_status(handle_), *c.last_status);
  }
  if (c.board) {
    EXPECT_TRUE(on_controller(c.board));
  }

  // The controller still serves a new connection once the fault is cleared.
  ASSERT_EQ(control("fault clear"), "ok\n");
  if (std::string_view(c.fault).find("reboot") != std::string_view::npos) {
    std::this_thread::sleep_for(kRestartRefuse);
  }
  // The emulator's refusal runs on its own clock, from when it got round to the restart;
  // on a loaded machine that is a little after the answer failed here, so ask again.
  int again = connect();
  for (const auto give_up = std::chrono::steady_clock::now() + kReconnectLimit;
       again < 0 && std::chrono::steady_clock::now() < give_up; again = connect()) {
    std::this_thread::sleep_for(kReconnectPause);
  }
  ASSERT_GE(again, 0);
  std::array<unsigned char, 8> version{};
  EXPECT_EQ(tamrGetVersion(again, version.data()), 0);
}

}  // namespace relay_sim_test
