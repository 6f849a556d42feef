// An echo device on a server of its own, with its trace kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulators/core/server.h"
#include "tests/emulators/core/echo_device.h"

namespace echo {

// The trace lines a server wrote, readable while it runs.
class TraceLog {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that contain `text`.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Waits until `count` lines contain `text`.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const std::string& line : lines_) seen += line.find(text) != std::string::npos;
      return seen >= count;
    });
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The request gap of the tests: short, so that garbage is decided quickly, and far above
// the time between two writes of one test thread.
inline constexpr emulator::Milliseconds test_request_gap{150};

class RunningEcho {
 public:
  explicit RunningEcho(emulator::Milliseconds gap = test_request_gap) {
    emulator::ServerOptions options;
    options.trace = true;
    options.trace_sink = [this](std::string_view line) { trace.add(line); };
    options.request_gap = gap;
    server = std::make_unique<emulator::Server>(std::make_unique<EchoDevice>(), options);
  }
  RunningEcho(const RunningEcho&) = delete;
  RunningEcho& operator=(const RunningEcho&) = delete;

  int port() const { return server->port(); }

  EchoState state() {
    return server->with_device(
        [](emulator::Device& device) { return static_cast<EchoDevice&>(device).state(); });
  }

  // Waits until the device has seen `count` connections close (they end on the server's
  // thread, a moment after the client sees them end).
  bool wait_connected(int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state().connected != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Declared first: the server's thread writes to it until the server is gone.
  TraceLog trace;
  std::unique_ptr<emulator::Server> server;
};

}  // namespace echo
