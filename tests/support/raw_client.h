// A plain client socket for watching what an emulator writes: every read is timed from
// the test's own clock, so pauses are measured where a client library would see them.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback.h"

namespace test_support {

class RawClient {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Ms = std::chrono::milliseconds;

  explicit RawClient(int port) : fd_(connect_loopback(port)) {}
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void send(const Bytes& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void send(std::string_view text) const { send(Bytes(text.begin(), text.end())); }

  // One receive once something has arrived (what a client library's single read sees),
  // or nothing after `timeout`. `ended` is set when the peer closed or reset.
  Bytes read_once(Ms timeout, std::size_t most = 1 << 20) {
    pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return {};
    Bytes bytes(most);
    const ssize_t count = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (count <= 0) {
      ended_ = true;
      return {};
    }
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
  }

  // Reads until `count` bytes have come, the peer ended, or `timeout` passed.
  Bytes read_exactly(std::size_t count, Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes all;
    while (all.size() < count && !ended_) {
      const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const Bytes part = read_once(left, count - all.size());
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // Whether the peer ends the connection within `timeout`, discarding what comes before.
  bool ends_within(Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
      const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      read_once(left);
    }
    return true;
  }

  bool ended() const { return ended_; }

  // Closes with a reset instead of an orderly end (a client killed mid-exchange).
  void reset() {
    const linger abort{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool ended_ = false;
};

}  // namespace test_support
