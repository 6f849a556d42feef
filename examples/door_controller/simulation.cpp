/*
 * Starts emulator programs with their standard output piped back, waits for the line in which each
 * reports its device and control addresses, and keeps a socket to the terminal emulator's control
 * address for line commands whose answers end in "ok". SiteSimulation builds terminal_,
 * controller_ and then hand_ in declaration order, and hand_ needs terminal_.control(), so
 * terminal_ must stay declared before hand_. Destruction runs in reverse: the control socket
 * closes first, then each emulator is stopped.
 */
#include "simulation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>

// Passed to posix_spawnp so each emulator inherits this process's environment.
extern char** environ;

namespace door {
namespace {

// How long an emulator may take to say where it listens, and to stop.
constexpr std::chrono::milliseconds kStartLimit{10000};
constexpr std::chrono::milliseconds kStopLimit{5000};
// How long it may take to answer a control line. A finger's first placing grows its
// master print, a tenth of a second in a release build but far longer in an instrumented
// one on a busy machine.
constexpr std::chrono::milliseconds kControlLimit{60000};
constexpr std::chrono::milliseconds kStopPoll{20};

// Reads one line from `fd` within `limit`; false at the end of the stream or the limit.
bool read_line(int fd, std::string& buffered, std::string& line, std::chrono::milliseconds limit) {
  // One deadline for the whole call, so repeated polls share `limit` instead of each getting all
  // of it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A line left over from an earlier read is returned before reading again; bytes after the
    // newline stay in `buffered` for the next call.
    const std::size_t end = buffered.find('\n');
    if (end != std::string::npos) {
      line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or interrupted poll loops back, and the deadline check above ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of stream returns false even when an unterminated partial line is buffered; that partial
    // line is never returned.
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  // dup2 in the child clears close-on-exec on its new stdout, so the emulator keeps only that copy
  // of the pipe.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int spawned =
      ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  output_ = pipe_fds[0];
  if (spawned != 0) {
    ::close(output_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  // "terminal 321 listening on 127.0.0.1:40123, control on 127.0.0.1:40124"
  static const std::regex ready(
      R"(listening on ([0-9.]+):([0-9]+), control on ([0-9.]+):([0-9]+))");
  std::string buffered;
  std::string line;
  // Lines that do not match are skipped; the limit applies to each line read, not to the whole
  // wait.
  while (read_line(output_, buffered, line, kStartLimit)) {
    std::smatch m;
    if (std::regex_search(line, m, ready)) {
      device_ = {m[1], std::stoi(m[2])};
      control_ = {m[3], std::stoi(m[4])};
      return;
    }
  }
  // A throwing constructor gets no destructor call, so the child is stopped here.
  stop();
  throw std::runtime_error(program + " did not say where it listens");
}

EmulatorProcess::~EmulatorProcess() { stop(); }

void EmulatorProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    // WNOHANG returns 0 while the child still runs; after 5 s of 20 ms polls it is killed and
    // reaped with a blocking wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kStopPoll).count()));
    }
    // Resetting both handles makes a second call a no-op.
    pid_ = -1;
  }
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

ControlPort::ControlPort(const Address& address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(address.port));
  ::inet_pton(AF_INET, address.host.c_str(), &to.sin_addr);
  // errno is copied before close can change it; a failed socket() and a failed connect() share one
  // message.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const std::string error = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("control port " + address.host + ":" + std::to_string(address.port) +
                             ": " + error);
  }
}

ControlPort::~ControlPort() { ::close(fd_); }

std::string ControlPort::command(const std::string& line) {
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE.
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    throw std::runtime_error("control port: cannot send \"" + line + "\"");
  }
  std::string answer;
  std::string reply;
  // buffered_ is a member so any bytes after "ok" carry over to the next command. Replies "a",
  // "b", "ok" return "a\nb\n".
  while (read_line(fd_, buffered_, reply, kControlLimit)) {
    if (reply == "ok") return answer;
    // rfind at position 0 is a prefix test.
    if (reply.rfind("error:", 0) == 0)
      throw std::runtime_error("emulator: \"" + line + "\": " + reply);
    answer += reply + "\n";
  }
  throw std::runtime_error("control port: no answer to \"" + line + "\"");
}

namespace {

std::string program_in(const std::string& folder, const std::string& name) {
  // A bare name makes posix_spawnp search PATH.
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

// Port 0 lets each emulator take a free port, which its ready line then reports.
SiteSimulation::SiteSimulation(const std::string& emulators, int model)
    : terminal_(program_in(emulators, "vorn-sim"),
                {"--model", std::to_string(model), "--listen", "127.0.0.1:0", "--control", "0"}),
      controller_(program_in(emulators, "tamr-sim"), {"--listen", "127.0.0.1:0", "--control", "0"}),
      hand_(terminal_.control()) {}

void SiteSimulation::place_finger(int finger) {
  hand_.command("finger place " + std::to_string(finger));
}

void SiteSimulation::lift_finger() { hand_.command("finger lift"); }

void SiteSimulation::tell_terminal(const std::string& line) { hand_.command(line); }

}  // namespace door
