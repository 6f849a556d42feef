// A program run by a test: started with posix_spawn, its standard output and error read
// line by line on a thread of its own (so a chatty program never blocks on a full pipe),
// signalled, and waited for with a time-out. The destructor kills and reaps a program
// still running, so a failed test leaves no process behind.
//
//   ChildProcess sim(program, {"--listen", "127.0.0.1:0", "--trace"});
//   const auto ready = sim.wait_for_line("listening on", 5s);
//   ... talk to it ...
//   sim.signal(SIGTERM);
//   EXPECT_EQ(sim.wait_exit(5s), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  enum class Stream { out, err, either };

  // Starts `program` with `arguments` (argv[0] is the program). The child starts with no
  // signal blocked and default signal actions, whatever the test process has set.
  // Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first line not yet waited for, from `stream`, that contains `text`, waiting up
  // to `timeout` for it; nullopt on time-out or when the program's output has ended.
  // Lines before it are skipped (they stay in lines()).
  std::optional<std::string> wait_for_line(std::string_view text, std::chrono::milliseconds timeout,
                                           Stream stream = Stream::either);

  // Every complete line so far, of one stream or of both in arrival order.
  std::vector<std::string> lines(Stream stream = Stream::either) const;
  // The lines joined with newlines, for failure messages.
  std::string output(Stream stream = Stream::either) const;

  void signal(int number);

  // The exit code (128 + the signal's number when a signal ended it), or nullopt when it
  // has not ended within `timeout`; it is then killed and reaped.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  struct Line {
    Stream stream;
    std::string text;
  };
  void read_output();
  void reap(bool kill_first);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::size_t waited_ = 0;  // lines before this index were skipped or matched
  bool output_ended_ = false;
  std::optional<int> exit_code_;
};

}  // namespace test_support
