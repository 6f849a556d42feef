// Runs one emulated device on a TCP port: accepts clients, feeds their bytes to the
// device's parser, writes its replies with the faults asked for, answers the control port,
// and traces. One thread per server; the device is only ever called on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "emulators/core/device.h"

namespace emulator {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;          // 0: any free port (tests)
  std::uint16_t control_port = 0;  // 0: any free port
  bool allow_remote = false;       // listen on an address outside loopback
  bool trace = false;
  std::ostream* trace_to = nullptr;  // nullptr: standard error
  // When set, trace lines (without their newline) go here instead of to trace_to; called
  // from the server's thread, one line at a time.
  std::function<void(std::string_view line)> trace_sink;
  // An incomplete request is given up when no byte followed it for this long.
  Milliseconds request_gap{200};
};

class Server {
 public:
  // Binds both ports; throws std::runtime_error with a readable message when it cannot
  // (address in use, a remote address without allow_remote).
  Server(std::unique_ptr<Device> device, ServerOptions options);
  ~Server();  // stops and joins
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::uint16_t control_port() const;

  void stop();  // idempotent; returns when the thread has ended

  // A control line, as if it came on the control port ("fault late V 3000", "state").
  std::string control(std::string_view line);

  // Runs `f` on the device under the server's lock (tests look at and change its state).
  template <typename F>
  auto with_device(F&& f) {
    std::lock_guard lock(mutex_);
    return f(*device_);
  }

 private:
  struct Impl;
  std::mutex mutex_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
