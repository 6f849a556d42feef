// A relay controller with nobody on the network: connections and a host that only keep
// what the device does to them, for tests and the fuzz entry point of the device alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emulators/core/device.h"
#include "emulators/relay/controller.h"

namespace relay_sim_test {

using emulator::Bytes;
using emulator::Milliseconds;

class FakeLink : public emulator::Connection {
 public:
  explicit FakeLink(int id) : id_(id) {}
  int id() const override { return id_; }
  void reply(std::string_view name, Bytes bytes, Milliseconds /*delay*/) override {
    replies.emplace_back(std::string(name), std::move(bytes));
  }
  void push(std::string_view name, Bytes bytes, Milliseconds /*delay*/) override {
    pushes.emplace_back(std::string(name), std::move(bytes));
  }
  void close() override { closed = true; }

  std::vector<std::pair<std::string, Bytes>> replies;
  std::vector<std::pair<std::string, Bytes>> pushes;
  bool closed = false;

 private:
  int id_;
};

class FakeHost : public emulator::Host {
 public:
  std::vector<emulator::Connection*> connections() override { return links; }
  void reboot(Milliseconds refuse_for) override { rebooted = refuse_for; }
  bool connect_out(const std::string& /*address*/, std::uint16_t /*port*/) override {
    return false;
  }
  void trace(std::string_view line) override { traces.emplace_back(line); }

  std::vector<emulator::Connection*> links;
  std::optional<Milliseconds> rebooted;
  std::vector<std::string> traces;
};

// 13 August 2013, a Tuesday, 09:05:07; the clock all but stands still unless a test
// moves it.
inline constexpr emulator::relay::ClockTime kStart{
    .year = 2013, .month = 8, .day = 13, .hour = 9, .minute = 5, .second = 7};
inline constexpr double kStandingStill = 1e-9;

// A controller and one connection to it; `send` feeds bytes as a client's one write.
struct Bench {
  explicit Bench(emulator::relay::RelayOptions options = {.clock_start = kStart,
                                                          .clock_speed = kStandingStill})
      : controller(options) {
    host.links.push_back(&link);
  }

  // Feeds bytes the way the server does: take() until it consumes nothing more. `idle`:
  // nothing follows the bytes.
  std::vector<emulator::Taken> send(const Bytes& bytes, bool idle = false) {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::vector<emulator::Taken> taken;
    while (!pending.empty()) {
      emulator::Taken t = controller.take(pending, idle, link, host);
      if (t.length == 0) break;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(t.length));
      taken.push_back(std::move(t));
    }
    return taken;
  }
  // The bytes of the reply a request got (empty when none came).
  Bytes ask(const Bytes& request) {
    link.replies.clear();
    send(request);
    return link.replies.empty() ? Bytes{} : link.replies.back().second;
  }
  emulator::relay::ControllerState& state() { return controller.state(); }

  emulator::relay::RelayController controller;
  FakeLink link{1};
  FakeHost host;
  Bytes pending;
};

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace relay_sim_test
