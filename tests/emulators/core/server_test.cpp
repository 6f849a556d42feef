// The server seen from plain client sockets: requests cut anywhere, garbage, every fault
// kind with its bytes and timing, reboots, ticks, the control port, a stop with clients
// connected, and clients that vanish mid-reply.
#include "emulators/core/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulators/core/echo_device.h"
#include "tests/emulators/core/running_echo.h"
#include "tests/support/raw_client.h"

namespace {

using echo::RunningEcho;
using test_support::RawClient;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Long enough for a reply on a loaded two-core machine under a sanitizer.
constexpr auto soon = 3000ms;
// How long a test watches for bytes that must not come.
constexpr auto quiet = 100ms;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes echo_request(std::string_view data) {
  Bytes request(2 + data.size());
  request[0] = 'E';
  request[1] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), request.begin() + 2);
  return request;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Requests ----------------------------------------------------------------------------

TEST(EmulatorServerRequests, RequestInTwoSegmentsIsAnsweredOnceComplete) {
  RunningEcho echo;
  RawClient client(echo.port());
  client.send(
      text("E\x03"
           "a"));
  EXPECT_TRUE(client.read_once(50ms).empty()) << "answered before the request was complete";
  client.send(text("bc"));
  EXPECT_EQ(client.read_exactly(3, soon), text("abc"));
  ASSERT_TRUE(echo.trace.wait_for("< E 3 bytes", soon));
  const auto lines = echo.trace.lines();
  const auto request = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("> E 3 bytes (5 bytes)") != std::string::npos;
  });
  const auto reply = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("< E 3 bytes") != std::string::npos;
  });
  ASSERT_NE(request, lines.end()) << echo.trace.all();
  EXPECT_LT(request, reply) << "the reply traced before its request:\n" << echo.trace.all();
  EXPECT_TRUE(request->starts_with("echo device #1 ")) << *request;
}

struct GarbageCase {
  const char* name;
  std::string sent;
  std::string reply;    // what the client gets back
  std::string dropped;  // the garbage line's hex dump
};

TEST(EmulatorServerRequests, GarbageIsDroppedSilentlyAndTraced) {
  const GarbageCase cases[] = {
      {"bytes before a request",
       std::string("\xff\xfe"
                   "E\x01x",
                   5),
       "x", "2 bytes: ff fe"},
      {"nothing but nonsense", std::string("\x00\x01\x02", 3), "", "3 bytes: 00 01 02"},
      {"a request left incomplete past the gap", std::string("E\x01yE\x09z", 6), "y",
       "3 bytes: 45 09 7a"},
      {"a long run of nonsense", std::string(100, '\x7f'), "",
       "100 bytes: 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f "
       "7f "
       "7f 7f 7f 7f 7f ... (68 more)"},
  };
  for (const GarbageCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunningEcho echo;
    RawClient client(echo.port());
    client.send(c.sent);
    EXPECT_EQ(client.read_exactly(c.reply.size(), soon), text(c.reply));
    ASSERT_TRUE(echo.trace.wait_for("? garbage " + c.dropped, soon)) << echo.trace.all();
    EXPECT_TRUE(client.read_once(quiet).empty()) << "garbage was answered";
    // The device is still there for the next request.
    client.send(echo_request("ok"));
    EXPECT_EQ(client.read_exactly(2, soon), text("ok"));
  }
}

TEST(EmulatorServerRequests, DelaysCountFromThePreviousWrite) {
  RunningEcho echo;
  RawClient client(echo.port());
  const auto start = std::chrono::steady_clock::now();
  // Two 100 ms jobs, then an echo that has no delay of its own but waits its turn.
  client.send(
      text("W\x0a"
           "W\x0a"
           "E\x01x"));
  EXPECT_EQ(client.read_exactly(1, soon), text("w"));
  EXPECT_GE(ms_since(start), 95);
  EXPECT_EQ(client.read_exactly(2, soon), text("wx"));
  EXPECT_GE(ms_since(start), 195) << "the second job did not wait for the first";
}

TEST(EmulatorServerRequests, LargeReplyGoesOutCompletely) {
  RunningEcho echo;
  RawClient client(echo.port());
  client.send(text("B"));
  // Let the kernel's buffers fill, so that the server has to wait for room.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.read_exactly(echo::big_reply_size, 10s), echo::big_reply());
  client.send(echo_request("after"));
  EXPECT_EQ(client.read_exactly(5, soon), text("after"));
}

// Faults ------------------------------------------------------------------------------

enum class Then {
  answers,   // the connection stays usable and the next reply is whole
  ends,      // the connection ends after what came
  rebooted,  // the connection ends, connects are refused, then accepted again
};

struct FaultCase {
  const char* fault;      // the control line
  std::size_t first;      // bytes of the first piece a client reads (0: none comes)
  double first_after_ms;  // not before this
  std::size_t rest;       // bytes that follow later
  double rest_after_ms;   // this long after the first piece at least
  Then then;
  bool clear_before_next;  // a lasting fault is cleared before the next request
};

TEST(EmulatorServerFaults, EachKindAsAClientSeesIt) {
  constexpr std::string_view data = "abcdefghijklmnop";  // 16 bytes
  const FaultCase cases[] = {
      {"", 16, 0, 0, 0, Then::answers, false},
      {"fault missing X", 16, 0, 0, 0, Then::answers, false},  // another command's fault
      {"fault late E 200", 16, 180, 0, 0, Then::answers, true},
      {"fault split * 200", 8, 0, 8, 170, Then::answers, true},
      {"fault short E 5", 5, 0, 0, 0, Then::answers, true},
      {"fault short E", 8, 0, 0, 0, Then::answers, true},
      {"fault missing E", 0, 0, 0, 0, Then::answers, true},
      {"fault once missing E", 0, 0, 0, 0, Then::answers, false},
      {"fault close E 3", 3, 0, 0, 0, Then::ends, false},
      {"fault reboot E 200", 0, 0, 0, 0, Then::rebooted, true},
      {"fault random 7 100 missing", 0, 0, 0, 0, Then::answers, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    RunningEcho echo;
    if (*c.fault != '\0') {
      ASSERT_EQ(echo.server->control(c.fault), "ok\n");
    }
    RawClient client(echo.port());
    const auto start = std::chrono::steady_clock::now();
    client.send(echo_request(data));
    const Bytes first = c.first == 0 ? client.read_once(quiet) : client.read_exactly(c.first, soon);
    const double first_ms = ms_since(start);
    EXPECT_EQ(first, text(data.substr(0, c.first)));
    EXPECT_GE(first_ms, c.first_after_ms);
    if (c.rest > 0) {
      EXPECT_EQ(client.read_exactly(c.rest, soon), text(data.substr(c.first, c.rest)));
      EXPECT_GE(ms_since(start) - first_ms, c.rest_after_ms) << "the second part came too soon";
    }
    switch (c.then) {
      case Then::answers: {
        EXPECT_TRUE(client.read_once(quiet).empty()) << "more of the faulted reply came";
        if (c.clear_before_next) {
          ASSERT_EQ(echo.server->control("fault clear"), "ok\n");
        }
        client.send(echo_request("next"));
        EXPECT_EQ(client.read_exactly(4, soon), text("next"));
        break;
      }
      case Then::ends:
        EXPECT_TRUE(client.ends_within(soon));
        break;
      case Then::rebooted: {
        EXPECT_TRUE(client.ends_within(soon));
        EXPECT_FALSE(RawClient(echo.port()).connected()) << "a rebooting device took a client";
        ASSERT_EQ(echo.server->control("fault clear"), "ok\n");
        std::this_thread::sleep_for(350ms);
        RawClient again(echo.port());
        ASSERT_TRUE(again.connected()) << "the device did not come back";
        again.send(echo_request("back"));
        EXPECT_EQ(again.read_exactly(4, soon), text("back"));
        break;
      }
    }
    EXPECT_TRUE(echo.trace.wait_for("< E 16 bytes", soon)) << echo.trace.all();
  }
}

TEST(EmulatorServerFaults, OneShotFaultsComeFirstAndInOrder) {
  RunningEcho echo;
  ASSERT_EQ(echo.server->control("fault short E 2"), "ok\n");
  ASSERT_EQ(echo.server->control("fault once short E 4"), "ok\n");
  ASSERT_EQ(echo.server->control("fault once short E 6"), "ok\n");
  RawClient client(echo.port());
  client.send(echo_request("12345678"));
  client.send(echo_request("12345678"));
  client.send(echo_request("12345678"));
  EXPECT_EQ(client.read_exactly(12, soon), text("123412345612"));
  EXPECT_EQ(echo.server->control("faults"), "fault short 2 bytes on E\nok\n");
}

// The faults a seed draws, as the trace shows them, for 24 echo requests.
std::vector<std::string> random_faults(std::string_view seed) {
  RunningEcho echo;
  EXPECT_EQ(echo.server->control("fault random " + std::string(seed) + " 50 short late"), "ok\n");
  RawClient client(echo.port());
  constexpr int requests = 24;
  Bytes all;
  for (int i = 0; i < requests; ++i) {
    const Bytes one = echo_request("abcd");
    all.insert(all.end(), one.begin(), one.end());
  }
  client.send(all);
  EXPECT_TRUE(echo.trace.wait_for("< E 4 bytes", soon, requests));
  std::vector<std::string> seen;
  for (const std::string& line : echo.trace.matching("< E 4 bytes")) {
    seen.push_back(line.substr(line.find("< E")));
  }
  return seen;
}

TEST(EmulatorServerFaults, RandomFaultsFollowTheSeed) {
  // Late faults are 3 s each: far beyond this test, which only reads the trace.
  const std::vector<std::string> first = random_faults("42");
  const std::vector<std::string> again = random_faults("42");
  const std::vector<std::string> other = random_faults("43");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  const auto faulted = std::count_if(first.begin(), first.end(), [](const std::string& line) {
    return line.find("fault") != std::string::npos;
  });
  EXPECT_GT(faulted, 0);
  EXPECT_LT(faulted, static_cast<long>(first.size()));
}

// Reboot, ticks, connections ------------------------------------------------------------

TEST(EmulatorServerReboot, QueuedWritesLeaveBeforeEveryConnectionIsDropped) {
  RunningEcho echo;
  RawClient busy(echo.port());
  RawClient other(echo.port());
  ASSERT_TRUE(echo.wait_connected(2, soon));
  busy.send(text("W\x14"));  // 200 ms of work, then 'w'
  std::this_thread::sleep_for(20ms);
  other.send(text("R\x1e"));  // reboot, refusing for 300 ms
  EXPECT_EQ(busy.read_exactly(1, soon), text("w"));
  EXPECT_TRUE(busy.ends_within(soon));
  EXPECT_TRUE(other.ends_within(soon));
  EXPECT_FALSE(RawClient(echo.port()).connected());
  EXPECT_TRUE(echo.wait_connected(0, soon));
  std::this_thread::sleep_for(450ms);
  RawClient later(echo.port());
  ASSERT_TRUE(later.connected());
  later.send(echo_request("up"));
  EXPECT_EQ(later.read_exactly(2, soon), text("up"));
  EXPECT_TRUE(echo.trace.wait_for("reboot, refusing connections for 300 ms", soon));
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST(EmulatorServerLoop, SleepsWhileOnlyWaitingIsDue) {
  // A rebooting device with a reply still queued for a client that also left half a
  // request: nothing is due for half a second, with or without that client still there.
  for (const bool client_left : {false, true}) {
    SCOPED_TRACE(client_left ? "client left" : "client waits");
    RunningEcho echo;
    RawClient waiting(echo.port());
    RawClient rebooter(echo.port());
    ASSERT_TRUE(echo.wait_connected(2, soon));
    waiting.send(
        text("W\x32"
             "E\x05"
             "ab"));  // 500 ms of work, then half a request
    ASSERT_TRUE(echo.trace.wait_for("> W", soon));
    rebooter.send(text("R\x64"));
    ASSERT_TRUE(echo.trace.wait_for("reboot", soon));
    if (client_left) waiting.reset();
    const double cpu_before = cpu_ms();
    std::this_thread::sleep_for(400ms);
    // Waiting costs a few milliseconds of ticks; a server spinning on its poll burns
    // most of the 400 ms, even on a loaded machine.
    EXPECT_LT(cpu_ms() - cpu_before, 60) << echo.trace.all();
  }
}

TEST(EmulatorServerTicks, DeviceClockTicksWithoutClients) {
  RunningEcho echo;
  const long before = echo.state().ticks;
  std::this_thread::sleep_for(300ms);
  const echo::EchoState after = echo.state();
  // A tick every few milliseconds; even a starved thread gets a handful in 300 ms.
  EXPECT_GE(after.ticks - before, 5);
  EXPECT_FALSE(after.tick_went_back);
}

TEST(EmulatorServerConnections, DeviceClosesAfterItsReplyAndPushesReachEveryone) {
  RunningEcho echo;
  RawClient first(echo.port());
  RawClient second(echo.port());
  ASSERT_TRUE(echo.wait_connected(2, soon));
  first.send(text("P"));
  EXPECT_EQ(first.read_exactly(4, soon), text("push"));
  EXPECT_EQ(second.read_exactly(4, soon), text("push"));
  second.send(text("C"));
  EXPECT_EQ(second.read_exactly(3, soon), text("bye"));
  EXPECT_TRUE(second.ends_within(soon));
  EXPECT_TRUE(echo.wait_connected(1, soon));
  EXPECT_TRUE(echo.trace.wait_for("<< push 4 bytes", soon, 2));
}

TEST(EmulatorServerConnections, ConnectsOutToAServerAndServesIt) {
  RunningEcho echo;
  test_support::Listener listener;
  RawClient client(echo.port());
  const auto port = static_cast<std::uint16_t>(listener.port());
  client.send(Bytes{'D', static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
  EXPECT_EQ(client.read_exactly(1, soon), Bytes{1});
  const int accepted = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const Bytes request = echo_request("out");
  ASSERT_EQ(::send(accepted, request.data(), request.size(), MSG_NOSIGNAL), 5);
  Bytes reply(3);
  EXPECT_EQ(::recv(accepted, reply.data(), reply.size(), MSG_WAITALL), 3);
  EXPECT_EQ(reply, text("out"));
  ::close(accepted);
  EXPECT_TRUE(echo.wait_connected(1, soon));

  const auto closed = static_cast<std::uint16_t>(test_support::closed_port());
  client.send(
      Bytes{'D', static_cast<std::uint8_t>(closed >> 8), static_cast<std::uint8_t>(closed)});
  EXPECT_EQ(client.read_exactly(1, soon), Bytes{0});
  EXPECT_TRUE(echo.trace.wait_for("cannot connect to 127.0.0.1:" + std::to_string(closed), soon));
}

TEST(EmulatorServerConnections, ClientsThatVanishMidReplyAreForgottenQuietly) {
  // A broken pipe must not raise SIGPIPE: it would end this whole test program. The
  // client leaves with a big reply unread and two more replies still to come, so the
  // server writes to a connection the client has reset.
  RunningEcho echo;
  for (const bool with_reset : {false, true}) {
    SCOPED_TRACE(with_reset ? "reset" : "closed");
    RawClient client(echo.port());
    client.send(text("BW\x05W\x05"));
    ASSERT_TRUE(echo.trace.wait_for("< B", soon));
    with_reset ? client.reset() : client.close();
    EXPECT_TRUE(echo.wait_connected(0, soon));
  }
  RawClient later(echo.port());
  later.send(echo_request("alive"));
  EXPECT_EQ(later.read_exactly(5, soon), text("alive"));
}

TEST(EmulatorServerConnections, StopEndsConnectedClientsPromptly) {
  auto echo = std::make_unique<RunningEcho>();
  ASSERT_EQ(echo->server->control("fault late E 10000"), "ok\n");
  RawClient waiting(echo->port());  // a reply due in 10 s
  RawClient partial(echo->port());  // half a request
  RawClient idle(echo->port());
  RawClient control(echo->server->control_port());
  waiting.send(echo_request("late"));
  partial.send(
      text("E\x09"
           "ab"));
  ASSERT_TRUE(echo->wait_connected(3, soon));
  const auto start = std::chrono::steady_clock::now();
  echo->server->stop();
  EXPECT_LT(ms_since(start), 1000);
  for (RawClient* client : {&waiting, &partial, &idle, &control}) {
    EXPECT_TRUE(client->ends_within(soon));
  }
  EXPECT_EQ(echo->state().connected, 0);
  // A stopped device is off the network: no connection is accepted and left unserved.
  EXPECT_FALSE(RawClient(echo->port()).connected());
  EXPECT_FALSE(RawClient(echo->server->control_port()).connected());
  echo->server->stop();  // again: nothing happens
  echo.reset();
}

// Control -------------------------------------------------------------------------------

struct ControlCase {
  std::string line;
  std::string answer;
};

TEST(EmulatorServerControl, LinesAnswerOkOrError) {
  // Run in order on one device: later lines see what earlier ones set.
  const ControlCase cases[] = {
      {"", "ok\n"},
      {"faults", "none\nok\n"},
      {"fault late E 100", "ok\n"},
      {"fault once split * 50", "ok\n"},
      {"fault late E 200", "ok\n"},  // replaces the lasting one
      {"faults", "fault late 200 ms on E\nfault once split 50 ms on *\nok\n"},
      {"fault clear E", "ok\n"},
      {"faults", "fault once split 50 ms on *\nok\n"},
      {"fault random 5 20 reboot", "ok\n"},
      {"faults",
       "fault once split 50 ms on *\nfault random seed 5, 20 percent of replies: reboot\nok\n"},
      {"fault clear", "ok\n"},
      {"faults", "none\nok\n"},
      {"fault bogus E", "error: unknown fault kind bogus\n"},
      {"fault late", "error: fault [once] KIND COMMAND [VALUE]\n"},
      {"fault late E soon", "error: fault late: the value is a whole number of ms\n"},
      {"fault missing E 5", "error: fault missing takes no value\n"},
      {"fault random 1 101", "error: fault random: the percent is 0 to 100\n"},
      {"fault random x 5", "error: fault random: the seed is a whole number\n"},
      {"fault random 1 5 sideways", "error: fault random: unknown kind sideways\n"},
      {"trace off", "ok\n"},
      {"trace on", "ok\n"},
      {"trace maybe", "error: trace on|off\n"},
      {"quit", "bye\nok\n"},
      {"frobnicate", "error: unknown command\n"},
      {"mark one", "ok\n"},
      {"  mark two\t ", "ok\n"},
      {"marks", "one two\nok\n"},
      {"fail", "something first\nerror: asked to fail\n"},
      {"mark a\nmark b", "error: one line at a time\n"},
      {std::string("mark \x01\x02", 7), "error: not a line of text\n"},
      {std::string(2000, 'x'), "error: line longer than 1024 bytes\n"},
      {"marks", "one two\nok\n"},
  };
  RunningEcho echo;
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(echo.server->control(c.line), c.answer);
  }
  const std::string help = echo.server->control("help");
  for (const char* part :
       {"fault KIND COMMAND", "split [MS]", "trace on|off", "mark WORD", "\nok\n"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << " missing from:\n" << help;
  }
  EXPECT_TRUE(help.ends_with("\nok\n"));
}

// Reads answers from a control connection until `count` of them have ended.
std::string read_answers(RawClient& control, int count) {
  std::string all;
  int ended = 0;
  while (ended < count) {
    const Bytes part = control.read_once(soon);
    if (part.empty()) break;
    all.append(part.begin(), part.end());
    ended = 0;
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      const std::string_view line(all.data() + at, end - at);
      ended += line == "ok" || line.starts_with("error:");
      at = end + 1;
    }
  }
  return all;
}

TEST(EmulatorServerControl, ControlPortCutsLinesFromAnyStream) {
  RunningEcho echo;
  RawClient control(echo.server->control_port());
  ASSERT_TRUE(control.connected());
  // Several lines in one write, one line across two writes, CR LF endings.
  control.send("mark one\r\nmark two\nma");
  std::this_thread::sleep_for(30ms);
  control.send("rk three\nmarks\n");
  EXPECT_EQ(read_answers(control, 4), "ok\nok\nok\none two three\nok\n");
  // A line too long, then nonsense bytes, then a good line: each gets its answer.
  control.send(std::string(5000, 'y') + "\n" + std::string("\xff\x00\xfe\n", 4) + "marks\n");
  EXPECT_EQ(read_answers(control, 3),
            "error: line longer than 1024 bytes\nerror: not a line of text\none two three\nok\n");
  control.send("quit\nmark never\n");
  EXPECT_EQ(read_answers(control, 1), "bye\nok\n");
  EXPECT_TRUE(control.ends_within(soon));
  EXPECT_EQ(echo.server->control("marks"), "one two three\nok\n");
  EXPECT_TRUE(echo.trace.wait_for("echo device $ mark three", soon)) << echo.trace.all();
}

TEST(EmulatorServerControl, DeviceStateIsSharedSafelyWithTheServerThread) {
  RunningEcho echo;
  std::atomic<bool> done{false};
  std::thread traffic([&] {
    RawClient client(echo.port());
    for (int i = 0; i < 50; ++i) {
      client.send(echo_request("t"));
      if (client.read_exactly(1, soon) != text("t")) break;
    }
    done = true;
  });
  int marks = 0;
  while (!done) {
    echo.server->with_device([&](emulator::Device& device) {
      static_cast<echo::EchoDevice&>(device).state().marks.push_back("m");
    });
    ++marks;
    EXPECT_EQ(echo.server->control(marks % 2 ? "trace off" : "trace on"), "ok\n");
  }
  traffic.join();
  EXPECT_EQ(echo.state().requests, 50);
  EXPECT_EQ(echo.state().marks.size(), static_cast<std::size_t>(marks));
}

TEST(EmulatorServer, RemoteAddressesNeedPermission) {
  struct Case {
    const char* address;
    bool allow_remote;
    const char* error;  // nullptr: it listens
  };
  const Case cases[] = {
      {"10.1.2.3", false, "outside this machine's loopback"},
      {"0.0.0.0", false, "outside this machine's loopback"},
      {"terminal.example", false, "not an IPv4 address"},
      {"127.0.0.1", false, nullptr},
      {"127.0.0.2", false, nullptr},
      {"localhost", false, nullptr},
      {"0.0.0.0", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    emulator::ServerOptions options;
    options.address = c.address;
    options.allow_remote = c.allow_remote;
    try {
      emulator::Server server(std::make_unique<echo::EchoDevice>(), options);
      EXPECT_EQ(c.error, nullptr) << "listened";
      EXPECT_NE(server.port(), 0);
    } catch (const std::runtime_error& error) {
      ASSERT_NE(c.error, nullptr) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
}

}  // namespace
