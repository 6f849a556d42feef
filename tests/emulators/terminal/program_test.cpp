// vorn-sim as a program: started, answering a client, tracing, stopped by SIGTERM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "vornc.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// "terminal 321 listening on 127.0.0.1:40123, control on ..." -> 40123.
int port_of(const std::string& line) {
  // The colon is searched only after "listening on", so a colon earlier in the line is skipped;
  // std::stoi then reads the digits and stops at the first non-digit, e.g. the comma in "40123,
  // control".
  const auto colon = line.find(':', line.find("listening on"));
  return std::stoi(line.substr(colon + 1));
}

class Program : public ::testing::Test {
 protected:
  // With the open pause at zero each vornOpenDevice returns at once; TearDown puts back 1000, the
  // pause when nobody changed it.
  void SetUp() override { vornSetOpenTimeout(0); }
  void TearDown() override { vornSetOpenTimeout(1000); }
};

TEST_F(Program, AnswersAClientTracesAndStopsOnSigterm) {
  // Port 0 lets the system pick a free port, which the program reports on its "listening on" line;
  // --trace makes it print the commands it takes, which the wait for "> Version" relies on.
  ChildProcess sim(VORN_SIM, {"--model", "120", "--listen", "127.0.0.1:0", "--trace"});
  const auto ready = sim.wait_for_line("listening on", 10s);
  ASSERT_TRUE(ready) << sim.output();
  EXPECT_NE(ready->find("terminal 120"), std::string::npos) << *ready;
  const int handle = vornOpenDevice(120, "127.0.0.1", port_of(*ready));
  ASSERT_GE(handle, 0);
  std::array<unsigned char, 8> version{};
  EXPECT_EQ(vornGetVersion(handle, version.data()), 0);
  // These bytes are the --help text "ver:01050203/6/1/2014" taken apart: 1 5 2 3, then 6, 1, and
  // 2014 split into 20 and 14.
  EXPECT_EQ(version, (std::array<unsigned char, 8>{1, 5, 2, 3, 6, 1, 20, 14}));
  EXPECT_TRUE(sim.wait_for_line("> Version", 5s)) << sim.output();
  vornCloseDevice(handle);
  // The handle is closed first; SIGTERM is then expected to end the program with exit code 0.
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(10s), 0) << sim.output();
}

TEST_F(Program, CountServesSeveralTerminals) {
  // With --count 2 the program prints one "listening on" line per terminal, each with its own
  // port, read here in turn.
  ChildProcess sim(VORN_SIM, {"--model", "321", "--listen", "127.0.0.1:0", "--count", "2"});
  const auto first = sim.wait_for_line("listening on", 10s);
  const auto second = sim.wait_for_line("listening on", 10s);
  ASSERT_TRUE(first && second) << sim.output();
  for (const auto& line : {*first, *second}) {
    const int handle = vornOpenDevice(321, "127.0.0.1", port_of(line));
    ASSERT_GE(handle, 0) << line;
    unsigned char type = 0;
    EXPECT_EQ(vornGetTypeDevice(handle, &type), 0);
    EXPECT_EQ(type, 2);
    vornCloseDevice(handle);
  }
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(10s), 0) << sim.output();
}

TEST_F(Program, HelpAndUsageErrors) {
  // A folder whose picture is far larger than any sensor's (sparse: it takes no room).
  const std::filesystem::path huge =
      std::filesystem::temp_directory_path() / ("huge-fingers." + std::to_string(::getpid()));
  std::filesystem::create_directory(huge);
  std::ofstream(huge / "1.pgm") << "P5 1 1 255\n";
  // The one-pixel file is grown to 1 GiB without writing, so it stays sparse; the program must
  // refuse it for its size.
  std::filesystem::resize_file(huge / "1.pgm", std::uintmax_t{1} << 30);
  struct Run {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  };
  // Each run holds arguments, the exit code expected (2 for every usage error) and text the output
  // must contain.
  const Run runs[] = {
      {{"--help"}, 0, "ver:01050203/6/1/2014"},
      {{"--model", "999"}, 2, "999"},
      {{"--model"}, 2, "--model"},
      {{"--images", "/nonexistent/folder"}, 2, "/nonexistent/folder"},
      {{"--images", huge.string()}, 2, "1.pgm: larger than"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.arguments.front());
    ChildProcess sim(VORN_SIM, run.arguments);
    EXPECT_EQ(sim.wait_exit(10s), run.exit_code) << sim.output();
    EXPECT_NE(sim.output().find(run.says), std::string::npos) << sim.output();
  }
  // Removed only after every run, since the last run reads the folder.
  std::filesystem::remove_all(huge);
}

}  // namespace
