// The trace: one line per command, reply, push, dropped garbage, connection and reboot,
// so an integrator sees what a library says to the device. Lines from several servers
// (--count) and threads never mix within a line.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace emulator {

// A bounded hex dump: "01 02 ff" for the first `limit` bytes, then " ... (N more)".
std::string hex_dump(std::span<const std::uint8_t> bytes, std::size_t limit = 32);

// "1 byte", "128 bytes".
std::string byte_count(std::size_t count);

class Trace {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // Lines go to `sink` when it is set, else to `stream`.
  Trace(bool on, std::ostream& stream, Sink sink);

  bool on() const { return on_.load(std::memory_order_relaxed); }
  void set(bool on) { on_.store(on, std::memory_order_relaxed); }

  // Writes the line (a newline is added) when tracing is on.
  void line(std::string_view text);

 private:
  std::atomic<bool> on_;
  std::ostream& stream_;
  Sink sink_;
  std::mutex mutex_;
};

}  // namespace emulator
