// Firmware and web-content updates, as the terminals take them.
//
//   stream (120, 130, 220, 320)  'F' x, then 'U' + 1024 bytes + a spare byte per chunk,
//                                unanswered, then 'W' x; the image is stored at the end
//   echo (121, 131)              'M', then 'U' + up to 1024 bytes, each echoed back, then
//                                'W' (firmware) or 'Z' (web content, 121)
//   echo (122)                   the same in frames 'M', 'U', 'W', each answered by a frame
//   M4 ends (every model)        'W' 'W' ends web content (answered with 3 bytes), 'W' 'F'
//                                ends firmware (unanswered)
//   data flash (321)             the host writes the image into the data flash and reads it
//                                back with the flash commands; '*' 'U' then starts it: the
//                                terminal restarts and reports the version in the image
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "emulators/terminal/commands.h"

namespace emulator::terminal {
namespace {

constexpr std::size_t kChunkBytes = 1024;
constexpr std::size_t kStreamFrameBytes = 1 + kChunkBytes + 1;
constexpr std::size_t kEchoFrameBytes = 1 + kChunkBytes;
// An echo update's last chunk is shorter, and nothing tells its length but its end: a
// request that has not grown for this long is whole. Well under the server's request gap,
// so the parser, which asks again when the gap has passed, finds it settled.
constexpr Milliseconds kRequestSettle{50};
// The answer to the end of a web-content update (M4).
constexpr std::array<std::uint8_t, 3> kWebStored = {'O', 'K', 0};
// Type 321: where the data flash holds the image, and how long the new firmware takes to
// start (connections are refused meanwhile).
constexpr std::size_t kFlashLengthAddress = 0;
constexpr std::size_t kFlashImageAddress = 256;
constexpr Milliseconds kNewFirmwareStart{500};
// The data-flash frames: '$', the letter, a 4-byte address and a 2-byte count; a write
// carries at most this much data and is answered with two bytes.
constexpr std::size_t kFlashHeaderBytes = 8;
constexpr std::size_t kFlashMostData = 1016;
constexpr std::array<std::uint8_t, 2> kFlashWritten = {'O', 'K'};
constexpr std::uint8_t kErased = 0xFF;
// The version the new firmware reports: the first bytes of its image.
constexpr std::size_t kVersionBytes = 8;

constexpr std::uint16_t kStreamModels = k120 | k130 | k220 | k320;
constexpr std::uint16_t kEchoModels = k121 | k131;

std::size_t settled(std::span<const std::uint8_t> pending, const FirmwareState& firmware) {
  const auto now = Clock::now();
  if (pending.size() != firmware.settling_size) {
    firmware.settling_size = pending.size();
    firmware.settling_since = now;
    return 0;
  }
  return now - firmware.settling_since >= kRequestSettle ? pending.size() : 0;
}

// 'U' and up to 1024 bytes: a whole chunk as soon as it is in, a short one once settled.
std::size_t echo_chunk_length(std::span<const std::uint8_t> pending, const TerminalState& state) {
  if (pending.size() >= kEchoFrameBytes) return kEchoFrameBytes;
  return settled(pending, state.firmware);
}

void begin(FirmwareState& firmware, UpdateKind kind) {
  firmware.updating = kind;
  firmware.receiving.clear();
  firmware.chunks = 0;
  firmware.settling_size = 0;
}

void take_chunk(FirmwareState& firmware, std::span<const std::uint8_t> chunk) {
  firmware.receiving.insert(firmware.receiving.end(), chunk.begin(), chunk.end());
  ++firmware.chunks;
  firmware.settling_size = 0;
}

// The end of an update: what came is stored as firmware or web content. An end without
// an update in progress stores nothing.
std::string finish(FirmwareState& firmware, bool web) {
  if (firmware.updating == UpdateKind::kNone) return "no update in progress";
  (web ? firmware.web : firmware.firmware) = std::move(firmware.receiving);
  ++(web ? firmware.web_updates : firmware.firmware_updates);
  firmware.updating = UpdateKind::kNone;
  firmware.receiving.clear();
  const std::size_t stored = (web ? firmware.web : firmware.firmware).size();
  return std::string(web ? "web content" : "firmware") + " stored, " + std::to_string(stored) +
         " bytes in " + std::to_string(firmware.chunks) + " chunks";
}

std::string chunk_trace(const FirmwareState& firmware, std::size_t bytes) {
  return "chunk " + std::to_string(firmware.chunks) + ", " + std::to_string(bytes) + " bytes";
}

// ---- Stream method

std::string stream_begin(const Request& r) {
  begin(r.state.firmware, UpdateKind::kFirmwareStream);
  return "stream update begins";
}

std::string stream_chunk(const Request& r) {
  take_chunk(r.state.firmware, r.bytes.subspan(1, kChunkBytes));
  return chunk_trace(r.state.firmware, kChunkBytes);
}

std::string stream_end(const Request& r) { return finish(r.state.firmware, false); }

// ---- Echo method, plain

std::string echo_begin(const Request& r) {
  begin(r.state.firmware, UpdateKind::kFirmwareEcho);
  return "echo update begins";
}

std::string echo_chunk(const Request& r) {
  const auto chunk = r.bytes.subspan(1);
  take_chunk(r.state.firmware, chunk);
  r.link.reply("FirmwareChunk", Bytes(chunk.begin(), chunk.end()));
  return chunk_trace(r.state.firmware, chunk.size());
}

std::string echo_end(const Request& r) { return finish(r.state.firmware, false); }
std::string web_end(const Request& r) { return finish(r.state.firmware, true); }

// ---- Echo method, frames

std::string framed_begin(const Request& r) {
  begin(r.state.firmware, UpdateKind::kFirmwareEcho);
  r.link.reply("FirmwareBegin", crc_frame('M', {}));
  return "echo update begins";
}

std::string framed_chunk(const Request& r) {
  const auto chunk = crc_frame_payload(r.bytes);
  take_chunk(r.state.firmware, chunk);
  r.link.reply("FirmwareChunk", crc_frame('U', chunk));
  return chunk_trace(r.state.firmware, chunk.size());
}

std::string framed_end(const Request& r) {
  r.link.reply("FirmwareEnd", crc_frame('W', {}));
  return finish(r.state.firmware, false);
}

// ---- M4 ends

std::string web_end_m4(const Request& r) {
  r.link.reply("WebEndM4", Bytes(kWebStored.begin(), kWebStored.end()));
  return finish(r.state.firmware, true);
}

std::string firmware_end_m4(const Request& r) { return finish(r.state.firmware, false); }

// ---- Data flash (321)

// '$' 'W', address and count (little-endian, 4 and 2 bytes), the data.
std::size_t flash_write_length(std::span<const std::uint8_t> pending,
                               const TerminalState& /*state*/) {
  if (pending.size() < kFlashHeaderBytes) return 0;
  const std::size_t count = pending[6] | (pending[7] << 8);
  return count > kFlashMostData ? kNotThisCommand : kFlashHeaderBytes + count;
}

std::size_t flash_address(std::span<const std::uint8_t> request) {
  return request[2] | (request[3] << 8) | (request[4] << 16) |
         (static_cast<std::size_t>(request[5]) << 24);
}

std::size_t flash_count(std::span<const std::uint8_t> request) {
  return request[6] | (request[7] << 8);
}

// Bytes past the end of the flash are not written, and read as erased.
std::string flash_write(const Request& r) {
  auto& flash = r.state.link.flash.bytes;
  const std::size_t address = flash_address(r.bytes);
  const auto data = r.bytes.subspan(kFlashHeaderBytes);
  for (std::size_t i = 0; i < data.size() && address + i < flash.size(); ++i)
    flash[address + i] = data[i];
  r.link.reply("FlashWrite", Bytes(kFlashWritten.begin(), kFlashWritten.end()));
  return std::to_string(data.size()) + " bytes at " + std::to_string(address);
}

std::string flash_read(const Request& r) {
  const auto& flash = r.state.link.flash.bytes;
  const std::size_t address = flash_address(r.bytes);
  const std::size_t count = flash_count(r.bytes);
  Bytes out(count, kErased);
  for (std::size_t i = 0; i < count && address + i < flash.size(); ++i) out[i] = flash[address + i];
  r.link.reply("FlashRead", std::move(out));
  return std::to_string(count) + " bytes at " + std::to_string(address);
}

std::string start_new_firmware(const Request& r) {
  const auto& flash = r.state.link.flash.bytes;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(flash[kFlashLengthAddress + i]) << (8 * i);
  }
  if (length == 0 || length > flash.size() - kFlashImageAddress) {
    return "no firmware in the data flash (length " + std::to_string(length) + ")";
  }
  const auto image = std::span(flash).subspan(kFlashImageAddress, length);
  FirmwareState& firmware = r.state.firmware;
  firmware.firmware.assign(image.begin(), image.end());
  ++firmware.firmware_updates;
  ++firmware.restarts;
  reboot_link(r.state.link);
  auto& version = r.state.link.version;
  std::fill(version.begin(), version.end(), 0);
  std::copy_n(image.begin(), std::min(kVersionBytes, image.size()), version.begin());
  r.host.reboot(kNewFirmwareStart);
  return "new firmware of " + std::to_string(length) + " bytes starts";
}

constexpr CommandRow kRows[] = {
    {.name = "FirmwareBegin",
     .models = kStreamModels,
     .prefix = "F",
     .fixed_length = 2,
     .handle = stream_begin},
    {.name = "FirmwareChunk",
     .models = kStreamModels,
     .prefix = "U",
     .fixed_length = kStreamFrameBytes,
     .handle = stream_chunk},
    {.name = "FirmwareEnd",
     .models = kStreamModels,
     .prefix = "W",
     .fixed_length = 2,
     .handle = stream_end},
    {.name = "FirmwareBegin",
     .models = kEchoModels,
     .prefix = "M",
     .fixed_length = 1,
     .handle = echo_begin},
    {.name = "FirmwareChunk",
     .models = kEchoModels,
     .prefix = "U",
     .length = echo_chunk_length,
     .handle = echo_chunk},
    {.name = "FirmwareEnd",
     .models = kEchoModels,
     .prefix = "W",
     .fixed_length = 1,
     .handle = echo_end},
    {.name = "WebEnd", .models = k121, .prefix = "Z", .fixed_length = 1, .handle = web_end},
    {.name = "FirmwareBegin",
     .models = k122,
     .prefix = "*M",
     .length = crc_frame_length,
     .handle = framed_begin},
    {.name = "FirmwareChunk",
     .models = k122,
     .prefix = "*U",
     .length = crc_frame_length,
     .handle = framed_chunk},
    {.name = "FirmwareEnd",
     .models = k122,
     .prefix = "*W",
     .length = crc_frame_length,
     .handle = framed_end},
    {.name = "WebEndM4",
     .models = kAllModels,
     .prefix = "WW",
     .fixed_length = 2,
     .handle = web_end_m4},
    {.name = "FirmwareEndM4",
     .models = kAllModels,
     .prefix = "WF",
     .fixed_length = 2,
     .handle = firmware_end_m4},
    {.name = "FlashWrite",
     .models = k321,
     .prefix = "$W",
     .length = flash_write_length,
     .handle = flash_write},
    {.name = "FlashRead",
     .models = k321,
     .prefix = "$R",
     .fixed_length = kFlashHeaderBytes,
     .handle = flash_read},
    {.name = "NewFirmware",
     .models = k321,
     .prefix = "*U",
     .fixed_length = 2,
     .handle = start_new_firmware},
};

}  // namespace

std::span<const CommandRow> firmware_commands() { return kRows; }

}  // namespace emulator::terminal
