/*
 * Implements the echo test device. take() reads one request from the front of the bytes a
 * connection has pending, answers through that connection or pushes through the host, and returns
 * how many bytes it used, with a name and argument text for the trace. The shared EchoState counts
 * connections, requests and ticks, and keeps the marks that control lines set and later report.
 */
#include "tests/emulators/core/echo_device.h"

#include <string_view>

namespace echo {
namespace {

// The letters that can start a request. Any other leading byte starts a run of garbage that ends
// at the next of these letters.
constexpr std::string_view known_letters = "EWBPGCRD";

bool known(std::uint8_t byte) {
  return known_letters.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

// Byte i is i % 251, so byte 251 is 0 again and byte 256 is 5. A reply shifted by any whole number
// of 256-byte blocks therefore no longer matches.
Bytes big_reply() {
  constexpr std::size_t pattern = 251;
  Bytes bytes(big_reply_size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % pattern);
  return bytes;
}

void EchoDevice::connected(emulator::Connection&, emulator::Host&) {
  ++state_.connected;
  ++state_.ever_connected;
}

void EchoDevice::disconnected(emulator::Connection&) { --state_.connected; }

emulator::Taken EchoDevice::take(std::span<const std::uint8_t> pending, bool idle,
                                 emulator::Connection& link, emulator::Host& host) {
  // A garbage run is used up in one go, with an empty name. For example, pending "xyE" gives
  // length 2 and leaves the 'E'.
  if (!known(pending[0])) {
    std::size_t length = 1;
    while (length < pending.size() && !known(pending[length])) ++length;
    return {.length = length, .name = "", .arguments = ""};
  }
  const char letter = static_cast<char>(pending[0]);
  // 'E' needs two bytes plus its count: "E\x02hi" needs 4. With only the 'E' so far it asks for 2,
  // which is enough to learn the count. 'W' and 'R' take one argument byte, 'D' takes two port
  // bytes, and the rest take none.
  const std::size_t needed = letter == 'E' ? (pending.size() > 1 ? 2u + pending[1] : 2u)
                             : letter == 'W' || letter == 'R' ? 2
                             : letter == 'D'                  ? 3
                                                              : 1;
  // An incomplete request returns an empty Taken and waits for more bytes. Once the connection is
  // idle, everything pending is dropped as garbage instead.
  if (pending.size() < needed) {
    if (!idle) return {};
    return {.length = pending.size(), .name = "", .arguments = ""};
  }
  ++state_.requests;
  const std::string name(1, letter);
  switch (letter) {
    case 'E':
      link.reply(name,
                 Bytes(pending.begin() + 2, pending.begin() + static_cast<std::ptrdiff_t>(needed)));
      return {.length = needed, .name = name, .arguments = std::to_string(pending[1]) + " bytes"};
    case 'W':
      // The reply is delayed by T units of 10 ms: T = 5 gives 50 ms, and the trace shows "50 ms".
      link.reply(name, Bytes{'w'}, time_unit * pending[1]);
      return {.length = needed,
              .name = name,
              .arguments = std::to_string(pending[1] * time_unit.count()) + " ms"};
    case 'B':
      link.reply(name, big_reply());
      break;
    case 'P':
      // Pushes go to every open connection, the requester included. 'P' and 'G' send no reply of
      // their own.
      for (emulator::Connection* each : host.connections())
        each->push("push", Bytes{'p', 'u', 's', 'h'});
      break;
    case 'G':
      for (emulator::Connection* each : host.connections()) each->push("gush", big_reply());
      break;
    case 'C':
      link.reply(name, Bytes{'b', 'y', 'e'});
      link.close();
      break;
    case 'R':
      host.reboot(time_unit * pending[1]);
      break;
    case 'D': {
      // The port is big-endian: hi 0xA0 and lo 0x32 give 160 * 256 + 50 = 41010.
      const auto port = static_cast<std::uint16_t>((pending[1] << 8) | pending[2]);
      const bool made = host.connect_out("127.0.0.1", port);
      link.reply(name, Bytes{static_cast<std::uint8_t>(made ? 1 : 0)});
      return {.length = needed, .name = name, .arguments = "port " + std::to_string(port)};
    }
    default:
      break;
  }
  return {.length = needed, .name = name, .arguments = ""};
}

void EchoDevice::tick(emulator::Clock::time_point now, emulator::Host&) {
  // Sets the flag when the clock goes backwards between ticks. The first tick has nothing to
  // compare with, so it is skipped.
  if (state_.ticks > 0 && now < state_.last_tick) state_.tick_went_back = true;
  state_.last_tick = now;
  ++state_.ticks;
}

std::optional<std::string> EchoDevice::control(std::string_view line, emulator::Host&) {
  if (line.starts_with("mark ")) {
    state_.marks.emplace_back(line.substr(5));
    // An empty string is success with no text. The std::nullopt at the end is for lines this
    // device does not know; the program answers those with "error: unknown command".
    return "";
  }
  if (line == "marks") {
    std::string all;
    // Marks are joined with single spaces in the order they were set, e.g. "early late".
    for (const std::string& mark : state_.marks) all += (all.empty() ? "" : " ") + mark;
    return all;
  }
  if (line == "state") {
    return "connections " + std::to_string(state_.connected) + "\nrequests " +
           std::to_string(state_.requests);
  }
  if (line == "fail") return "something first\nerror: asked to fail";
  return std::nullopt;
}

std::string EchoDevice::control_help() const {
  return "mark WORD   remember WORD\n"
         "marks       the words remembered, in order\n"
         "state       connections and requests\n"
         "fail        an answer that reports a failure";
}

}  // namespace echo
