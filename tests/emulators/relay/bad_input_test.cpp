// Bytes no client library would send, on a real connection: the controller stays silent,
// traces what it dropped, keeps the connection and answers the next good request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulators/core/server.h"
#include "emulators/relay/controller.h"
#include "tests/emulators/relay/fake_host.h"
#include "tests/support/raw_client.h"

namespace relay_sim_test {
namespace {

using namespace std::chrono_literals;
using test_support::RawClient;

// Trace lines, written by the server's thread and read by the test's.
class TraceLines {
 public:
  // Appends under the lock and wakes every waiter, so a wait_for blocked on the test's thread
  // looks again at the new line.
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  // Looks only at lines after the last match and consumes the line it finds. A second wait for the
  // same text therefore needs a new line: with two "garbage" lines, two waits succeed and a third
  // times out and returns false.
  bool wait_for(std::string_view text, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    // The predicate also runs before any blocking, so a line added before the call is still found.
    return changed_.wait_for(lock, within, [&] {
      for (std::size_t i = seen_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) {
          seen_ = i + 1;
          return true;
        }
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Index of the first line no wait_for has consumed yet; only a match moves it forward.
  std::size_t seen_ = 0;
};

TEST(RelaySimBadInput, IsDroppedUnansweredAndTracedAndTheConnectionServesOn) {
  TraceLines trace;
  emulator::ServerOptions options;
  options.trace = true;
  // The sink is called on the server's thread, which is why TraceLines guards every access with
  // its mutex.
  options.trace_sink = [&trace](std::string_view line) { trace.add(line); };
  emulator::Server server(
      std::make_unique<emulator::relay::RelayController>(
          emulator::relay::RelayOptions{.clock_start = kStart, .clock_speed = kStandingStill}),
      options);
  // A single connection serves every case, so each case also shows that the one before it left the
  // connection usable.
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"an unknown command", {0x00, 0x01, 0x02}},
      {"a request cut short", {'L', 'D', 0x01}},
      {"a lone prefix byte", {'C'}},
      {"a block too large for the controller", {'$', 'W', 0, 0, 0, 0, 0xFF, 0x7F, 1, 2}},
      {"a negative block size", {'C', 'F', 'R', 0, 0, 0, 0, 0xFF, 0xFF}},
      {"a small block cut short", Bytes(60, '>')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.send(c.bytes);
    // Each case needs its own "garbage" line, because a line an earlier case already consumed
    // cannot satisfy this wait.
    EXPECT_TRUE(trace.wait_for("garbage", 2s));
    // No byte within 50 ms is taken to mean the dropped bytes got no answer.
    EXPECT_TRUE(client.read_once(50ms).empty());
    EXPECT_FALSE(client.ended());
    // StatusRelay with nothing switched answers 0x00, which shows the parser is back in step after
    // the garbage.
    client.send(Bytes{'R'});
    EXPECT_EQ(client.read_exactly(1, 2s), Bytes{0x00});
  }
  // No case, however malformed, may have restarted the controller.
  EXPECT_EQ(
      server.with_device([](emulator::Device& d) { return emulator::relay::state_of(d).reboots; }),
      0);
}

}  // namespace
}  // namespace relay_sim_test
