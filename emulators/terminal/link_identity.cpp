// Identity and the parameter block, reboot and closing, the type and channel queries, the
// activity mode: the link commands that say what a terminal is and end its connections.
#include "emulators/terminal/link.h"
#include "emulators/terminal/link_families.h"

namespace emulator::terminal::link::identity {
namespace {

// What a terminal answers to '?': its type, 1 for a 120 and 2 for a 321 (the codes older
// hosts know), the number itself for the others that fit in a byte. A 320 answers the
// low byte of its number, which no host takes for a type.
std::uint8_t type_code(int device_type) {
  switch (device_type) {
    case 120:
      return 1;
    case 321:
      return 2;
    default:
      return static_cast<std::uint8_t>(device_type & 0xFF);
  }
}

std::string describe_block(std::span<const std::uint8_t> block) {
  return "128 bytes, magic " + number(block[param::kMagic]) + ", byte 40 " +
         number(block[param::kRawImageFlag]);
}

std::string store_block(TerminalState& state, std::span<const std::uint8_t> block) {
  std::copy_n(block.begin(), kParamBytes, state.link.params.begin());
  return describe_block(block);
}

}  // namespace

// 'C', the 128-byte block, a zero byte.
std::size_t set_param_plain_length(std::span<const std::uint8_t> p, const TerminalState&) {
  constexpr std::size_t kLength = 1 + kParamBytes + 1;
  if (p.size() >= kLength && p[kLength - 1] != 0) return kNotThisCommand;
  return kLength;
}

// 'K' 1 or 'K' 0.
std::size_t active_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  return p[1] <= 1 ? 2 : kNotThisCommand;
}

std::string version_plain(const Request& r) {
  reply(r, "Version", bytes_of(r.state.link.version));
  return hex(r.state.link.version);
}

// Type 321 answers 128 bytes, the version first.
std::string version_321(const Request& r) {
  Bytes answer(kParamBytes, 0);
  std::copy(r.state.link.version.begin(), r.state.link.version.end(), answer.begin());
  reply(r, "Version", std::move(answer));
  return hex(r.state.link.version);
}

std::string version_frame(const Request& r) {
  reply(r, "Version", crc_frame('V', r.state.link.version));
  return hex(r.state.link.version);
}

std::string get_param(const Request& r) {
  reply(r, "GetParam", bytes_of(r.state.link.params));
  return "128 bytes";
}

std::string get_param_frame(const Request& r) {
  reply(r, "GetParam", crc_frame('P', r.state.link.params));
  return "128 bytes";
}

// 'C', block, 0 (plain) and '>', block (321): stored, nothing answered.
std::string set_param_plain(const Request& r) { return store_block(r.state, r.bytes.subspan(1)); }

std::string set_param_frame(const Request& r) {
  const auto payload = crc_frame_payload(r.bytes);
  reply(r, "SetParam", crc_frame('C', {}));
  if (payload.size() != kParamBytes)
    return number(static_cast<int>(payload.size())) + " bytes, not kept";
  return store_block(r.state, payload);
}

std::string reboot_plain(const Request& r) {
  reboot_terminal(r);
  return {};
}

// Type 321's "**": an acknowledgement, then the reboot.
std::string reboot_321(const Request& r) {
  reply(r, "Reboot", {0});
  reboot_terminal(r);
  return {};
}

// '*': the terminal closes the connection from its side.
std::string close_by_device(const Request& r) {
  r.link.close();
  return {};
}

// "**" on the models that do not reboot on it: one byte, then the close.
std::string close_acknowledged(const Request& r) {
  reply(r, "CloseAck", {0});
  r.link.close();
  return {};
}

std::string type_device(const Request& r) {
  const std::uint8_t code = type_code(r.state.device_type);
  reply(r, r.bytes.size() == 1 ? "TypeDevice" : "DeviceType", {code});
  return number(code);
}

std::string type_channel(const Request& r) {
  reply(r, "TypeChannel", {r.state.link.channel});
  return number(r.state.link.channel);
}

std::string active(const Request& r) {
  r.state.link.active_mode = r.bytes[1] == 1;
  return r.state.link.active_mode ? "on" : "off";
}

std::string close_connection(const Request& r) {
  r.link.close();
  return {};
}

}  // namespace emulator::terminal::link::identity
