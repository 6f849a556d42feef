// What an emulated device is to the server that runs it: a parser of the bytes a client
// sends, a set of handlers that answer them through a Connection, a clock tick for what
// the device does by itself, and a few control lines of its own.
//
// The server calls a device from one thread only (its own), under a lock that
// Server::with_device also takes: device code needs no locking of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One client connection as a device sees it. Writes leave in the order they were queued;
// `delay` is counted from the moment the previous write on this connection left (or from
// now when none is waiting), so a device's busy time holds back everything after it.
class Connection {
 public:
  virtual ~Connection() = default;
  // A number the server gives each connection, never reused while the server runs.
  virtual int id() const = 0;
  // The reply to command `name`, written with one send unless a fault set for `name`
  // (or a random fault) changes it.
  virtual void reply(std::string_view name, Bytes bytes, Milliseconds delay = {}) = 0;
  // Bytes the device sends of its own accord (input reports, pushed images): never faulted.
  virtual void push(std::string_view name, Bytes bytes, Milliseconds delay = {}) = 0;
  // The device ends this connection once everything queued so far has been written.
  virtual void close() = 0;
};

// The server's side of a device: the connections it may write to, and what only the
// server can do.
class Host {
 public:
  virtual ~Host() = default;
  // The live connections, accepted and outgoing.
  virtual std::vector<Connection*> connections() = 0;
  // A reboot: every connection is dropped once its queued writes have left, and new
  // connections are refused for `refuse_for`.
  virtual void reboot(Milliseconds refuse_for) = 0;
  // Client mode: the device connects to a server itself. The connection, when made, is
  // handed to the device like an accepted one (Device::connected). False when the
  // connection could not be made.
  virtual bool connect_out(const std::string& address, std::uint16_t port) = 0;
  // A line for the trace (when tracing is on).
  virtual void trace(std::string_view line) = 0;
};

// What the parser made of the bytes waiting on a connection.
struct Taken {
  // Bytes consumed; 0: the request is not complete yet, wait for more.
  std::size_t length = 0;
  // The command's name for the trace and for faults; empty when the bytes were dropped as
  // garbage (unknown command, nonsense), which a device answers with silence.
  std::string name;
  // The decoded arguments, for the trace ("relay=3 on", "128 bytes").
  std::string arguments;
};

class Device {
 public:
  virtual ~Device() = default;
  // "terminal 321", "relay controller": the first word of every trace line of the device.
  virtual std::string describe() const = 0;
  // A new connection (accepted, or made by connect_out).
  virtual void connected(Connection& link, Host& host) = 0;
  // The connection is gone (closed by either side, or by a reboot).
  virtual void disconnected(Connection& link) = 0;
  // Parses the request at the start of `pending` and, when it is complete, carries it out
  // (replies through `link`). `idle` is true when no byte has arrived for the server's
  // request gap: a device then decides on what it has (an incomplete request is garbage).
  virtual Taken take(std::span<const std::uint8_t> pending, bool idle, Connection& link,
                     Host& host) = 0;
  // The device was rebooted from outside (a fault: a power cut, a watchdog): forget what
  // a real one loses when it restarts. A reboot the device asks for itself (Host::reboot)
  // is not reported here; the device has already done this.
  virtual void rebooted() {}
  // Called every tick (a few milliseconds) with the current time: calendars, timers,
  // unsolicited reports, finger scripts.
  virtual void tick(Clock::time_point now, Host& host) = 0;
  // A control line the server does not know itself ("finger place 3", "input 3 on",
  // "state"). The answer is one or more lines of text; nullopt: not a command of this
  // device. An answer whose last line starts with "error:" reports a failure; the server
  // ends every other answer with a line "ok".
  virtual std::optional<std::string> control(std::string_view line, Host& host) = 0;
  // The control commands of this device, one per line with a short description (for
  // "help" and --help).
  virtual std::string control_help() const = 0;
};

}  // namespace emulator
