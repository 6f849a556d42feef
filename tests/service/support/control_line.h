// An emulator's control port, as the tests of whole programs talk to it: one line out, its
// answer (ending with "ok" or an error) back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace site_test {

class ControlLine {
 public:
  explicit ControlLine(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot reach the control port " << port;
    }
  }
  ~ControlLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  ControlLine(const ControlLine&) = delete;
  ControlLine& operator=(const ControlLine&) = delete;

  std::string say(const std::string& line) {
    const std::string out = line + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      return "error: not sent";
    }
    std::string answer;
    while (!complete(answer)) {
      char buffer[512];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return answer + "error: no answer";
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
  }

 private:
  // An answer ends with a line "ok", or with one that starts with "error".
  static bool complete(const std::string& answer) {
    if (!answer.ends_with('\n')) return false;
    const auto before = answer.rfind('\n', answer.size() - 2);
    const std::string_view last =
        std::string_view(answer).substr(before == std::string::npos ? 0 : before + 1);
    return last == "ok\n" || last.starts_with("error");
  }

  int fd_ = -1;
};

}  // namespace site_test
