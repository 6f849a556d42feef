/*
 * Gets a new console password from a file descriptor. When the descriptor is not a terminal, its
 * first line is the password. At a terminal, read_new_password prompts twice on standard error
 * through prompted(), which keeps an EchoOff alive only around each read_line call, and accepts
 * the password only when both entries match.
 */
#include "service/accessd/new_password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace accessd {
namespace {

// One line, without its end; nothing at the end of input before any byte.
std::optional<std::string> read_line(int input) {
  std::string line;
  char c = 0;
  for (;;) {
    // Reads one byte at a time, so nothing past the newline is taken from the descriptor. A read
    // interrupted by a signal (EINTR) is simply retried.
    const ssize_t n = ::read(input, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("the password cannot be read");
    // At end of input a partial line is still returned; only an input that ends before any byte
    // gives nullopt.
    if (n == 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's echo off while it lives, and back as it was after.
class EchoOff {
 public:
  explicit EchoOff(int terminal) : terminal_(terminal) {
    // When tcgetattr fails, for example on a descriptor that is no terminal, nothing is changed
    // and restore_ stays false, so the destructor leaves the settings alone.
    if (::tcgetattr(terminal_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore_ = ::tcsetattr(terminal_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (restore_) ::tcsetattr(terminal_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int terminal_;
  termios saved_{};
  bool restore_ = false;
};

std::string prompted(int input, const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::optional<std::string> line;
  {
    const EchoOff quiet(input);
    line = read_line(input);
  }
  // The Enter key was not echoed, so the newline is written here to keep the next prompt or
  // message on its own line.
  std::fputs("\n", stderr);
  if (!line) throw std::runtime_error("no password was given");
  return *line;
}

}  // namespace

std::string read_new_password(int input, const std::string& name) {
  if (::isatty(input) == 0) {
    auto line = read_line(input);
    if (!line) throw std::runtime_error("no password on standard input");
    return *line;
  }
  const std::string first = prompted(input, "New password for " + name + ": ");
  const std::string again = prompted(input, "The same again: ");
  if (first != again) throw std::runtime_error("the two passwords differ; nothing was changed");
  return first;
}

}  // namespace accessd
