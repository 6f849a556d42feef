// A connection and a host that only remember: what an emulated terminal answered, pushed,
// closed and asked of its server. For driving a terminal's parser on memory buffers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/core/device.h"

namespace terminal_test {

using emulator::Bytes;
using emulator::Milliseconds;

struct Written {
  std::string name;
  Bytes bytes;
  Milliseconds delay{};
  bool pushed = false;
};

class FakeConnection final : public emulator::Connection {
 public:
  int id() const override { return 1; }
  void reply(std::string_view name, Bytes bytes, Milliseconds delay) override {
    written.push_back({std::string(name), std::move(bytes), delay, false});
  }
  void push(std::string_view name, Bytes bytes, Milliseconds delay) override {
    written.push_back({std::string(name), std::move(bytes), delay, true});
  }
  void close() override { closed = true; }

  std::vector<Written> written;
  bool closed = false;
};

class FakeHost final : public emulator::Host {
 public:
  explicit FakeHost(emulator::Connection& only) : only_(only) {}
  std::vector<emulator::Connection*> connections() override { return {&only_}; }
  void reboot(Milliseconds refuse_for) override { reboots.push_back(refuse_for); }
  bool connect_out(const std::string& /*address*/, std::uint16_t /*port*/) override {
    return false;
  }
  void trace(std::string_view line) override { traced.emplace_back(line); }

  std::vector<Milliseconds> reboots;
  std::vector<std::string> traced;

 private:
  emulator::Connection& only_;
};

// What the parser made of one arrival: the commands taken, in order, and how many
// bytes went as garbage.
struct Parsed {
  std::vector<std::string> names;
  std::size_t garbage = 0;
  std::size_t left = 0;  // bytes still waiting for more
};

// Feeds `bytes` as one arrival; then, when `then_idle`, tells the parser the line went
// quiet. Stops when the parser waits for more.
inline Parsed feed(emulator::Device& device, std::span<const std::uint8_t> bytes,
                   emulator::Connection& link, emulator::Host& host, bool then_idle = true) {
  Parsed parsed;
  std::size_t at = 0;
  bool idle = false;
  while (at < bytes.size()) {
    const emulator::Taken taken = device.take(bytes.subspan(at), idle, link, host);
    if (taken.length == 0) {
      if (idle || !then_idle) break;
      idle = true;
      continue;
    }
    if (taken.name.empty()) {
      parsed.garbage += taken.length;
    } else {
      parsed.names.push_back(taken.name);
    }
    at += taken.length;
  }
  parsed.left = bytes.size() - at;
  return parsed;
}

}  // namespace terminal_test
