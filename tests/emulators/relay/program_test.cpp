// tamr-sim as a program: it starts, says where it listens, answers the client library,
// traces what it was sent (garbage too), answers its own control lines, refuses bad
// options, and stops cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tamr11xc.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_client.h"

namespace relay_sim_test {
namespace {

using test_support::ChildProcess;
using test_support::RawClient;
using Stream = ChildProcess::Stream;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;  // a sanitizer build starts slowly on a loaded machine
// Limit for every wait after start-up: trace lines, control answers and exits.
constexpr auto kSoon = 3s;

// Zero means the port was not found in the start-up line.
struct Ports {
  int device = 0;
  int control = 0;
};

// "relay controller listening on 127.0.0.1:41234, control on 127.0.0.1:41235"
std::optional<Ports> ready(ChildProcess& sim) {
  // The start-up line comes on stdout; traces come on stderr.
  const auto line = sim.wait_for_line(" listening on ", kStartLimit, Stream::out);
  if (!line) return std::nullopt;
  // Finds the marker, then the first colon after it, and atoi reads the digits after that colon;
  // either search failing gives 0.
  const auto port_after = [&line](std::string_view marker) {
    const std::size_t at = line->find(marker);
    if (at == std::string::npos) return 0;
    const std::size_t colon = line->find(':', at);
    return colon == std::string::npos ? 0 : std::atoi(line->c_str() + colon + 1);
  };
  const Ports ports{port_after(" listening on "), port_after(", control on ")};
  // atoi yields 0 on no digits, so a malformed line is refused here.
  if (ports.device <= 0 || ports.control <= 0) return std::nullopt;
  return ports;
}

// One fresh connection per line; reading stops at an answer ending "ok\n", at any "error:", or
// when kSoon passes with nothing read.
std::string control_line(int port, const std::string& line) {
  RawClient control(port);
  control.send(line + "\n");
  std::string answer;
  while (!answer.ends_with("ok\n") && answer.find("error:") == std::string::npos) {
    const auto part = control.read_once(kSoon);
    if (part.empty()) break;
    answer.append(part.begin(), part.end());
  }
  return answer;
}

using TamrSimProgram = relay_test::RelayTest;

TEST_F(TamrSimProgram, StartsAnswersTracesAndStopsOnSigterm) {
  // Port 0 lets the system choose, which is why the ports are read from the start-up line.
  ChildProcess sim(TAMR_SIM, {"--listen", "127.0.0.1:0", "--trace", "--configured", "--clock",
                              "2013-08-13 09:05:07"});
  const auto ports = ready(sim);
  ASSERT_TRUE(ports) << sim.output();

  const int handle = tamrOpenDevice(relay_test::kDeviceType, "127.0.0.1", ports->device);
  ASSERT_GE(handle, 0);
  opened_.push_back(handle);
  std::array<unsigned char, 512> block{};
  EXPECT_EQ(tamrGetParamX(handle, block.data()), 0);
  EXPECT_EQ(block[0], 26);  // --configured: the default block
  EXPECT_EQ(block[4], 0xDC);
  EXPECT_EQ(tamrRelayOnE16(handle, 0x0201), 0);
  // Each request is traced on stderr after "> ", with its arguments as in the second line.
  EXPECT_TRUE(sim.wait_for_line("> GetParamX", kSoon, Stream::err)) << sim.output();
  EXPECT_TRUE(sim.wait_for_line("> RelayOnE16 mask=0x0201", kSoon, Stream::err)) << sim.output();

  // Garbage is traced and left unanswered; the controller goes on serving.
  {
    RawClient raw(ports->device);
    raw.send(std::string_view("\x01\x02\xFFgarbage"));
    EXPECT_TRUE(sim.wait_for_line("garbage", kSoon, Stream::err)) << sim.output();
    // 300 ms of silence and no end show the garbage was neither answered nor met with a close.
    EXPECT_TRUE(raw.read_once(300ms).empty());
    EXPECT_FALSE(raw.ended());
  }
  const std::string state = control_line(ports->control, "state");
  EXPECT_NE(state.find("relays 0x0201"), std::string::npos) << state;
  // Only to the minute, since the clock may have moved on from the given seconds.
  EXPECT_NE(state.find("clock 2013-08-13 09:05"), std::string::npos) << state;
  // rfind at position 0 checks that the answer starts with "error: "; input 9 is refused.
  EXPECT_EQ(control_line(ports->control, "input 9 on").rfind("error: ", 0), 0u);

  sim.signal(SIGTERM);
  // SIGTERM ends the program with exit status 0.
  EXPECT_EQ(sim.wait_exit(kSoon), 0) << sim.output();
}

TEST_F(TamrSimProgram, DocumentsItsChoicesAndRefusesBadOptions) {
  {
    ChildProcess sim(TAMR_SIM, {"--help"});
    EXPECT_EQ(sim.wait_exit(kSoon), 0);
    const std::string help = sim.output();
    for (const char* choice : {"--configured", "--clock-speed", "ver:01020004/13/12/2026",
                               "refused for 500 ms", "Day types", "input N on|off"}) {
      EXPECT_NE(help.find(choice), std::string::npos) << choice;
    }
  }
  // Each must exit with status 2: a zero speed, a speed that is not a number, a day that does not
  // exist, --clock with no value, and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {"--clock-speed", "0"}, {"--clock-speed", "fast"}, {"--clock", "2013-02-30"}, {"--clock"},
      {"--no-such-option"},
  };
  for (const auto& arguments : bad) {
    // Failures are labelled by the first argument of their set.
    SCOPED_TRACE(arguments.front());
    ChildProcess sim(TAMR_SIM, arguments);
    EXPECT_EQ(sim.wait_exit(kSoon), 2) << sim.output();
  }
}

}  // namespace
}  // namespace relay_sim_test
