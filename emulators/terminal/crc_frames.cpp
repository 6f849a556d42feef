// Type 122 frames as the emulated terminal reads and writes them.
#include <array>

#include "emulators/terminal/commands.h"
#include "wire/frame.h"

namespace emulator::terminal {
namespace {

// The payload's length is sent in base 255, high digit first.
constexpr std::size_t kFrameLengthBase = 255;

// The whole frame's length its header gives: kNeedMore until the header is in,
// kNotThisCommand for a payload longer than a frame holds.
std::size_t frame_length(std::span<const std::uint8_t> pending) {
  if (pending.size() < wire::frame::kHeaderBytes) return kNeedMore;
  const std::size_t payload = pending[3] * kFrameLengthBase + pending[4];
  if (payload > wire::frame::kMaxPayload) return kNotThisCommand;
  return wire::frame::kHeaderBytes + payload;
}

}  // namespace

std::size_t any_frame_length(std::span<const std::uint8_t> pending, const TerminalState&) {
  return frame_length(pending);
}

std::size_t crc_frame_length(std::span<const std::uint8_t> pending, const TerminalState&) {
  const std::size_t length = frame_length(pending);
  if (length == kNeedMore || length == kNotThisCommand || pending.size() < length) return length;
  const auto payload =
      pending.subspan(wire::frame::kHeaderBytes, length - wire::frame::kHeaderBytes);
  if (wire::frame::checksum(payload) != pending[2]) return kNotThisCommand;
  return length;
}

std::span<const std::uint8_t> crc_frame_payload(std::span<const std::uint8_t> frame) {
  if (frame.size() <= wire::frame::kHeaderBytes) return {};
  return frame.subspan(wire::frame::kHeaderBytes);
}

Bytes crc_frame(std::uint8_t letter, std::span<const std::uint8_t> payload) {
  std::array<std::uint8_t, wire::frame::kBufferBytes> buffer{};
  const std::size_t length = wire::frame::build(letter, payload, buffer);
  return {buffer.begin(), buffer.begin() + static_cast<long>(length)};
}

}  // namespace emulator::terminal
