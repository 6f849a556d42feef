// Clients that mean harm, or act as if they did, against the emulator's server: one that
// sends without a pause, one that never reads its replies, one that lets the control
// port's answers pile up, a process out of descriptors, and start-up files that would
// block or never end. Every other client, the control port and a stop must still work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "emulators/core/server.h"
#include "tests/emulators/core/echo_device.h"
#include "tests/emulators/core/running_echo.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_client.h"

namespace {

using echo::RunningEcho;
using test_support::ChildProcess;
using test_support::RawClient;
using Bytes = std::vector<std::uint8_t>;
using Stream = ChildProcess::Stream;
using namespace std::chrono_literals;

// Long enough for a reply on a loaded two-core machine under a sanitizer; far shorter
// than what a client that floods the server used to cost the others (tens of seconds).
constexpr auto soon = 3000ms;
constexpr auto start_limit = 10s;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sends `bytes` from a thread of its own, as fast as the server takes them, until all are
// sent or the connection ends. The client reads nothing.
class Flooder {
 public:
  Flooder(int port, Bytes bytes) : client_(port), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] {
      std::size_t at = 0;
      while (at < bytes_.size()) {
        const ssize_t count =
            ::send(client_.fd(), bytes_.data() + at, bytes_.size() - at, MSG_NOSIGNAL);
        if (count <= 0) break;
        at += static_cast<std::size_t>(count);
      }
      sent_ = at;
    });
  }
  ~Flooder() {
    ::shutdown(client_.fd(), SHUT_RDWR);  // ends a send still waiting for room
    thread_.join();
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  RawClient& client() { return client_; }

 private:
  RawClient client_;
  Bytes bytes_;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

Bytes repeated(std::string_view request, std::size_t times) {
  Bytes bytes;
  bytes.reserve(request.size() * times);
  for (std::size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), request.begin(), request.end());
  return bytes;
}

// In-process: the server on its own thread ----------------------------------------------

TEST(EmulatorHostileClients, FloodingClientDoesNotHoldUpAnotherOrTheControlPort) {
  RunningEcho echo;
  // Two-byte requests with one-byte replies, more than the kernel buffers at once: taken
  // one by one from the front of what waits, each used to move all the rest.
  Flooder flood(echo.port(), repeated(std::string_view("W\0", 2), std::size_t{2} << 20));
  std::this_thread::sleep_for(200ms);  // the flood is under way
  RawClient other(echo.port());
  const auto start = std::chrono::steady_clock::now();
  other.send(text("E\x02hi"));
  EXPECT_EQ(other.read_exactly(2, soon), text("hi")) << "another client was not served";
  EXPECT_LT(std::chrono::steady_clock::now() - start, soon);
  RawClient control(echo.server->control_port());
  control.send("marks\n");
  EXPECT_EQ(control.read_exactly(3, soon), text("ok\n")) << "the control port was not served";
}

TEST(EmulatorHostileClients, ClientThatReadsNothingHoldsBackItsOwnRequestsOnly) {
  RunningEcho echo;
  RawClient greedy(echo.port());
  // Each 'B' asks for big_reply_size bytes: all of them queued would be this many.
  constexpr std::size_t requests = 100;
  greedy.send(Bytes(requests, 'B'));
  std::this_thread::sleep_for(300ms);
  // Its requests wait (as a device's full buffers hold a client back), the others are served.
  const int taken = echo.state().requests;
  EXPECT_LT(taken, static_cast<int>(requests / 2))
      << "replies piled up for a client that reads none";
  RawClient other(echo.port());
  other.send(text("E\x02ok"));
  EXPECT_EQ(other.read_exactly(2, soon), text("ok"));
  // Once it reads, every reply comes, whole and in order.
  const Bytes one = echo::big_reply();
  for (std::size_t i = 0; i < requests; ++i) {
    ASSERT_EQ(greedy.read_exactly(one.size(), 10s), one) << "reply " << i;
  }
}

TEST(EmulatorHostileClients, ClientThatLetsPushesPileUpIsDropped) {
  // Pushes are the device's own: nothing holds them back, so only the cap stops them.
  RunningEcho echo;
  RawClient idle(echo.port());  // #1, never reads
  ASSERT_TRUE(echo.wait_connected(1, soon));
  RawClient pusher(echo.port());
  // Far more than the kernel's buffers and the cap hold together.
  constexpr int gushes = 200;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t read = 0;
  for (int sent = 0; !echo.trace.wait_for("#1 replies not read", 0ms) &&
                     std::chrono::steady_clock::now() < deadline;) {
    if (sent < gushes) {
      pusher.send(text("G"));
      ++sent;
    }
    // The pusher reads its own, so that only the idle client lets them pile up.
    read += pusher.read_once(10ms).size();
  }
  EXPECT_TRUE(echo.trace.wait_for("#1 replies not read", 0ms)) << echo.trace.all();
  EXPECT_TRUE(idle.ends_within(10s));
  EXPECT_TRUE(echo.wait_connected(1, soon));
  // The other client keeps its connection, and gets every byte pushed to it.
  pusher.send(text("E\x02ok"));
  const std::size_t pushed = echo.trace.matching("#2 << gush").size() * echo::big_reply_size;
  ASSERT_GE(pushed, read);
  EXPECT_EQ(pusher.read_exactly(pushed - read + 2, 10s).size(), pushed - read + 2);
}

TEST(EmulatorHostileClients, ControlClientThatReadsNoAnswersIsDropped) {
  RunningEcho echo;
  RawClient control(echo.server->control_port());
  // Each "help" is answered with a page; none is read.
  const Bytes lines = repeated("help\n", 20000);
  std::size_t at = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (at < lines.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t count =
        ::send(control.fd(), lines.data() + at, lines.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      at += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(5ms);
    } else {
      break;  // dropped
    }
  }
  EXPECT_TRUE(control.ends_within(10s));
  // The port itself still answers.
  RawClient next(echo.server->control_port());
  next.send("marks\n");
  EXPECT_EQ(next.read_exactly(3, soon), text("ok\n"));
}

// As a program: limits of the process, files at start-up --------------------------------

struct Ready {
  int port = 0;
  int control = 0;
};

std::optional<Ready> ready_line(ChildProcess& sim) {
  const auto line = sim.wait_for_line(" listening on ", start_limit, Stream::out);
  if (!line) return std::nullopt;
  static const std::regex pattern(R"(.* listening on \S+:(\d+), control on 127\.0\.0\.1:(\d+))");
  std::smatch match;
  if (!std::regex_match(*line, match, pattern)) return std::nullopt;
  return Ready{std::stoi(match[1]), std::stoi(match[2])};
}

// User and system CPU time the process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoll(field);
    if (number == 15) system = std::stoll(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

// The lowest descriptor number the process has free: the next one it opens.
int lowest_free_descriptor(pid_t pid) {
  std::vector<int> open;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    open.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(open.begin(), open.end());
  int free = 0;
  for (const int fd : open) {
    if (fd != free) break;
    ++free;
  }
  return free;
}

TEST(EmulatorHostileClients, OutOfDescriptorsTheServerWaitsWithoutSpinningAndRecovers) {
  ChildProcess sim(ECHO_SIM, {"--listen", "127.0.0.1:0", "--trace"});
  const auto ready = ready_line(sim);
  ASSERT_TRUE(ready) << sim.output();
  RawClient first(ready->port);
  first.send(
      text("E\x01"
           "a"));
  ASSERT_EQ(first.read_exactly(1, soon), text("a"));
  // No descriptor left for another (the child's limit only, put back below). Freeing one
  // by closing a client would do as well, but a sanitizer's own checks need descriptors
  // whenever a connection is set up.
  rlimit before{};
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit lowered{.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor(sim.pid())),
                       .rlim_max = before.rlim_max};
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  // Connected in the backlog, with no descriptor left to accept it with.
  RawClient waiting(ready->port);
  waiting.send(
      text("E\x01"
           "b"));
  ASSERT_TRUE(sim.wait_for_line("cannot accept a connection", soon, Stream::err)) << sim.output();
  const auto cpu_before = cpu_time(sim.pid());
  const auto watch = 1000ms;
  std::this_thread::sleep_for(watch);
  const auto used = cpu_time(sim.pid()) - cpu_before;
  EXPECT_LT(used, watch / 2) << "the server spun while it could not accept";
  EXPECT_TRUE(waiting.read_once(0ms).empty());
  // The first client is still served meanwhile.
  first.send(
      text("E\x01"
           "c"));
  EXPECT_EQ(first.read_exactly(1, soon), text("c"));

  // Descriptors come free: the waiting client is served, and a stop still works.
  ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_EQ(waiting.read_exactly(1, soon), text("b")) << sim.output();
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(soon), 0) << sim.output();
}

TEST(EmulatorHostileClients, ScriptThatIsAFifoIsRefusedWithoutWaitingForAWriter) {
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("script-fifo." + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    ChildProcess sim(ECHO_SIM, {"--listen", "127.0.0.1:0", "--script", fifo.string()});
    // Refused at once, without waiting for a writer.
    EXPECT_EQ(sim.wait_exit(start_limit), 2) << sim.output();
    EXPECT_TRUE(sim.wait_for_line(fifo.string() + ": not a regular file", 0ms, Stream::err))
        << sim.output();
  }
  std::filesystem::remove(fifo);
}

}  // namespace
