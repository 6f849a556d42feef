// The command line both emulator programs share, run as a real process (the echo device
// as a program): it starts, says where it listens, answers a client, traces, takes
// control lines and scripts, refuses what it must, and stops cleanly on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/raw_client.h"

namespace {

using test_support::ChildProcess;
using test_support::RawClient;
using Stream = ChildProcess::Stream;
using namespace std::chrono_literals;

constexpr auto start_limit = 10s;  // a sanitizer build starts slowly on a loaded machine
// How long each single step may take once the program runs: a trace line, a reply, a control
// answer or the exit.
constexpr auto soon = 3s;

// What the ready line reports: the device's description, its client port and its control port.
struct Ready {
  std::string name;
  int port = 0;
  int control = 0;
};

// "echo sim 0 listening on 127.0.0.1:41234, control on 127.0.0.1:41235"
std::optional<Ready> ready_line(ChildProcess& sim) {
  // Reads standard output only. The listen host may be anything (\S+), but the control address
  // must be 127.0.0.1. The example line gives name "echo sim 0", port 41234 and control 41235.
  const auto line = sim.wait_for_line(" listening on ", start_limit, Stream::out);
  if (!line) return std::nullopt;
  static const std::regex pattern(R"((.*) listening on \S+:(\d+), control on 127\.0\.0\.1:(\d+))");
  std::smatch match;
  // Returns nullopt both when no line came within start_limit and when the line does not match as
  // a whole.
  if (!std::regex_match(*line, match, pattern)) return std::nullopt;
  return Ready{match[1], std::stoi(match[2]), std::stoi(match[3])};
}

// Opens a new control connection for each line. It reads until the answer ends in "ok\n" or
// contains "error:", or until a read brings nothing within soon. Whatever came is returned, so a
// hang shows up as a short answer and does not block the test.
std::string control_line(int port, const std::string& line) {
  RawClient control(port);
  control.send(line + "\n");
  std::string answer;
  while (!answer.ends_with("ok\n") && answer.find("error:") == std::string::npos) {
    const auto part = control.read_once(soon);
    if (part.empty()) break;
    answer.append(part.begin(), part.end());
  }
  return answer;
}

// A file in the test's temporary directory, removed with the object.
class TempFile {
 public:
  // The pid is appended to the name, so test processes running at the same time do not write the
  // same file.
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))) {
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  // Not copyable: a copy's destructor would remove the file while the original still uses it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(EmulatorProgram, StartsAnswersTracesAndStopsOnASignal) {
  // Each signal gets a fresh process. Port 0 lets the system choose the port. "--label front"
  // makes the device call itself "echo front 0".
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    ChildProcess sim(ECHO_SIM, {"--listen", "127.0.0.1:0", "--trace", "--label", "front"});
    const auto ready = ready_line(sim);
    ASSERT_TRUE(ready) << sim.output();
    EXPECT_EQ(ready->name, "echo front 0");

    RawClient client(ready->port);
    // An 'E' request with count 2 and data "hi"; the device sends back the two data bytes only.
    client.send(std::string("E\x02hi", 4));
    EXPECT_EQ(client.read_exactly(2, soon), (std::vector<std::uint8_t>{'h', 'i'}));
    // Trace lines go to standard error. "#1" is the first connection, ">" is the request with its
    // argument text and total length, and "<" is its reply.
    EXPECT_TRUE(sim.wait_for_line("echo front 0 #1 > E 2 bytes (4 bytes)", soon, Stream::err))
        << sim.output();
    EXPECT_TRUE(sim.wait_for_line("echo front 0 #1 < E 2 bytes", soon, Stream::err));

    // A mark set on one control connection is seen on another, because control_line opens a new
    // connection for each line.
    EXPECT_EQ(control_line(ready->control, "mark seen"), "ok\n");
    EXPECT_EQ(control_line(ready->control, "marks"), "seen\nok\n");
    EXPECT_EQ(control_line(ready->control, "nonsense"), "error: unknown command\n");

    // A stop by either signal must exit with 0 and end the client's connection.
    sim.signal(stop_signal);
    EXPECT_EQ(sim.wait_exit(soon), 0) << sim.output();
    EXPECT_TRUE(client.ends_within(soon));
  }
}

TEST(EmulatorProgram, CountStartsDevicesOnTheirOwnPorts) {
  // With --count 2, each device gets its own ports and a name from its index. Marks belong to one
  // device, so each sees only its own.
  ChildProcess sim(ECHO_SIM, {"--listen", "localhost:0", "--count", "2"});
  const auto first = ready_line(sim);
  const auto second = ready_line(sim);
  ASSERT_TRUE(first && second) << sim.output();
  EXPECT_EQ(first->name, "echo sim 0");
  EXPECT_EQ(second->name, "echo sim 1");
  for (const Ready& device : {*first, *second}) {
    EXPECT_EQ(control_line(device.control, "mark " + device.name), "ok\n");
    EXPECT_EQ(control_line(device.control, "marks"), device.name + "\nok\n");
  }
  EXPECT_NE(first->port, second->port);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(soon), 0);
}

TEST(EmulatorProgram, ScriptEventsRunAtTheirTimes) {
  // Each line is a time, an optional "@index" and a control line. "@1" reaches only the second
  // device, since indices start at 0; a line without it reaches all devices. A line starting with
  // "#" is skipped.
  TempFile script("events",
                  "# the second device only, then both\n"
                  "100 @1 mark early\n"
                  "300 mark late\n"
                  "350 nonsense\n");
  ChildProcess sim(ECHO_SIM,
                   {"--listen", "127.0.0.1:0", "--count", "2", "--script", script.path()});
  const auto first = ready_line(sim);
  const auto second = ready_line(sim);
  ASSERT_TRUE(first && second) << sim.output();
  // The failing line is reported with its place in the file once everything before it ran.
  ASSERT_TRUE(sim.wait_for_line(":4: nonsense: error: unknown command", soon, Stream::err))
      << sim.output();
  // The first device saw only the "late" mark; the second saw both, in time order.
  EXPECT_EQ(control_line(first->control, "marks"), "late\nok\n");
  EXPECT_EQ(control_line(second->control, "marks"), "early late\nok\n");
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(soon), 0);
}

// One bad command line: its arguments, the exit code expected, and text that must appear on
// standard error.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  const char* message;  // on standard error
};

TEST(EmulatorProgram, RefusesWhatItCannotDo) {
  // Holding this port makes listening fail with exit code 1. Bad arguments exit with 2 instead.
  test_support::Listener taken;  // a port another program holds
  // The blank line counts in the numbering, so the bad time "soon" is reported at ":3:".
  TempFile bad_script("bad-events", "100 mark fine\n\nsoon mark never\n");
  const RefusalCase cases[] = {
      {"remote address", {"--listen", "10.1.2.3:5000"}, 2, "add --allow-remote"},
      {"not an address", {"--listen", "device.example:5000"}, 2, "is not an IPv4 address"},
      {"no port", {"--listen", "127.0.0.1"}, 2, "is not ADDR:PORT"},
      {"port too high", {"--listen", "127.0.0.1:70000"}, 2, "not a number from 0 to 65535"},
      {"unknown option", {"--colour"}, 2, "unknown option --colour"},
      {"no devices", {"--count", "0"}, 2, "--count: \"0\" is not a number from 1 to 64"},
      {"device option without value", {"--label"}, 2, "--label needs a text"},
      {"control ports past the end",
       {"--listen", "127.0.0.1:65000", "--count", "2"},
       2,
       "would need a port above 65535"},
      {"missing script",
       {"--script", "/nonexistent/events"},
       2,
       "/nonexistent/events: cannot be read"},
      {"bad script", {"--script", bad_script.path()}, 2, ":3: \"soon\" is not a time"},
      {"port in use",
       {"--listen", "127.0.0.1:" + std::to_string(taken.port())},
       1,
       "cannot listen on"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess sim(ECHO_SIM, c.arguments);
    // Each refusal must exit within start_limit, leave its message on standard error and print
    // nothing on standard output, so no ready line ever appears.
    EXPECT_EQ(sim.wait_exit(start_limit), c.exit_code) << sim.output();
    // A wait of 0ms is enough: the process has already exited, so all its lines are in.
    EXPECT_TRUE(sim.wait_for_line(c.message, 0ms, Stream::err)) << sim.output();
    EXPECT_TRUE(sim.lines(Stream::out).empty()) << sim.output();
  }
}

TEST(EmulatorProgram, HelpListsCommonAndDeviceOptions) {
  ChildProcess sim(ECHO_SIM, {"--help"});
  EXPECT_EQ(sim.wait_exit(start_limit), 0);
  const std::string help = sim.output(Stream::out);
  // The help must list the shared options, the echo device's own option and its control lines.
  for (const char* part : {"Usage: echo-sim", "--listen ADDR:PORT", "--allow-remote",
                           "--script FILE", "--label TEXT", "mark WORD", "fault once KIND"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << " missing from:\n" << help;
  }
}

// Checks ChildProcess itself. wait_exit with a limit returns nullopt when the child outlives that
// limit, and afterwards the child must be gone.
TEST(EmulatorProgram, ChildThatOutstaysItsTimeIsKilled) {
  ChildProcess sim(ECHO_SIM, {"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(ready_line(sim));
  EXPECT_FALSE(sim.wait_for_line("never printed", 50ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.wait_exit(100ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Signal 0 only tests whether the process exists. A zombie still exists, so this fails only if
  // the child was both killed and reaped.
  EXPECT_NE(::kill(sim.pid(), 0), 0) << "still running after the time-out";
}

}  // namespace
