/*
 * Runs a program for a test and collects its output. The constructor spawns the child with both
 * output streams on pipes and starts a reader thread. That thread splits each stream into lines,
 * stores them in lines_ under mutex_, and wakes waiters through changed_. wait_for_line, lines and
 * output read that shared list from the test thread, and waited_ records how far wait_for_line has
 * already looked. wait_exit and the destructor settle the child through reap, which stores
 * exit_code_. Once exit_code_ is set, later signals and reaps do nothing.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Declared here so that posix_spawn hands the child the test process's environment unchanged.
extern char** environ;

namespace test_support {
namespace {

// How often wait_exit looks whether the child has ended.
constexpr std::chrono::milliseconds exit_poll{5};
// Bytes taken per read from one stream; a longer line arrives over several reads and is joined in
// that stream's partial buffer.
constexpr std::size_t read_chunk = 4096;

// Turns a waitpid status into a shell-style code: a normal exit gives its status, and a signal
// gives 128 plus its number, so SIGKILL (9) gives 137. Any other status gives -1.
int exit_code_of(int status) {
  constexpr int signal_base = 128;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return signal_base + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // O_CLOEXEC keeps the test's pipe ends out of this and other children; the dup2 actions give the
  // child descriptors 1 and 2 without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // If the second pipe2 fails, the first pair is already open; the -1 initialisers show which
    // ends need closing.
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The empty mask and default actions take effect only with these flags; without them the child
  // would inherit the test runner's blocked signals and ignored dispositions across exec.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv needs mutable char pointers into strings that outlive the posix_spawn call; copies owns
  // them, with the program itself as argv[0].
  std::vector<std::string> copies = arguments;
  copies.insert(copies.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int result =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno, hence strerror(result) below.
  // The parent's write ends are closed in both cases so that the reader sees end of stream once
  // the child's copies are gone.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (result != 0) {
    ::close(out[0]);
    ::close(err[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(result));
  }
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Started last, after out_fd_ and err_fd_ are set, because read_output polls them.
  reader_ = std::thread([this] { read_output(); });
}

// Killing and reaping first lets the child's pipe ends close, so the reader reaches end of stream
// and can be joined. The descriptors are closed only after the join because the reader polls them.
ChildProcess::~ChildProcess() {
  reap(true);
  if (reader_.joinable()) reader_.join();
  ::close(out_fd_);
  ::close(err_fd_);
}

// Each readable pipe gets one read per poll round. partial keeps the bytes after the last newline
// for each stream: "ab\ncd" yields line "ab" and leaves "cd", and a following "e\n" yields "cde".
void ChildProcess::read_output() {
  std::string partial[2];
  pollfd fds[2] = {{.fd = out_fd_, .events = POLLIN, .revents = 0},
                   {.fd = err_fd_, .events = POLLIN, .revents = 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // An ended stream's fd is set to -1, which poll ignores, so only the other stream is
      // watched.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[read_chunk];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      const Stream stream = i == 0 ? Stream::out : Stream::err;
      std::lock_guard lock(mutex_);
      // Zero means end of stream; any failure other than EINTR is treated the same way for that
      // stream.
      if (count <= 0) {
        // The end of the stream: a last line without its newline still counts.
        if (!partial[i].empty()) lines_.push_back({stream, std::move(partial[i])});
        fds[i].fd = -1;
        --open_streams;
      } else {
        partial[i].append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = partial[i].find('\n')) != std::string::npos;) {
          lines_.push_back({stream, partial[i].substr(0, end)});
          partial[i].erase(0, end + 1);
        }
      }
      // Notified after every read, even one without a complete line; waiters simply scan again.
      changed_.notify_all();
    }
  }
  // Set after both streams end, which stops wait_for_line waiting and lets wait_exit's final wait
  // finish.
  std::lock_guard lock(mutex_);
  output_ended_ = true;
  changed_.notify_all();
}

// Scans from waited_, so each line is examined once across all calls. Non-matching lines are
// passed over for good, and a match moves waited_ past itself, so repeating a call finds the next
// occurrence.
std::optional<std::string> ChildProcess::wait_for_line(std::string_view text,
                                                       std::chrono::milliseconds timeout,
                                                       Stream stream) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (; waited_ < lines_.size(); ++waited_) {
      const Line& line = lines_[waited_];
      if ((stream == Stream::either || line.stream == stream) &&
          line.text.find(text) != std::string::npos) {
        return lines_[waited_++].text;
      }
    }
    // Checked only after the scan, so lines that arrived before the end are still found.
    if (output_ended_) return std::nullopt;
    // Any wake-up that is not a time-out loops back to scan the new lines.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the line may have come with the wake-up that timed out.
      for (; waited_ < lines_.size(); ++waited_) {
        const Line& line = lines_[waited_];
        if ((stream == Stream::either || line.stream == stream) &&
            line.text.find(text) != std::string::npos) {
          return lines_[waited_++].text;
        }
      }
      return std::nullopt;
    }
  }
}

// Copies under the lock, so the caller gets a snapshot that the reader cannot change.
std::vector<std::string> ChildProcess::lines(Stream stream) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Line& line : lines_) {
    if (stream == Stream::either || line.stream == stream) texts.push_back(line.text);
  }
  return texts;
}

// Every line, the last included, gets a newline; no lines gives an empty string.
std::string ChildProcess::output(Stream stream) const {
  std::string text;
  for (const std::string& line : lines(stream)) text += line + "\n";
  return text;
}

void ChildProcess::signal(int number) {
  // Once exit_code_ is set the child has been reaped and its pid may belong to another process, so
  // no signal is sent.
  if (pid_ > 0 && !exit_code_) ::kill(pid_, number);
}

// Polls waitpid without blocking every exit_poll. At the deadline it kills and reaps the child and
// returns nullopt. An already reaped child returns its stored code at once.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && !exit_code_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = exit_code_of(status);
      break;
    }
    // A waitpid failure other than EINTR ends the loop; whatever exit_code_ holds is then
    // returned.
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      reap(true);
      return std::nullopt;
    }
    std::this_thread::sleep_for(exit_poll);
  }
  // Its output ends with it: let the reader take the last lines before anyone looks.
  std::unique_lock lock(mutex_);
  // This wait uses the same deadline, so draining the output never stretches the call beyond
  // `timeout`.
  changed_.wait_until(lock, deadline, [this] { return output_ended_; });
  return exit_code_;
}

// Blocks in waitpid, retrying on EINTR. With kill_first, SIGKILL goes first so that the wait
// cannot hang on a child that is still running.
void ChildProcess::reap(bool kill_first) {
  if (pid_ <= 0 || exit_code_) return;
  if (kill_first) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = exit_code_of(status);
}

}  // namespace test_support
