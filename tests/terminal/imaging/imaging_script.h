// What terminals send when asked for images, for scripting the device peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/terminal/link/terminal_script.h"

namespace imaging_script {

using test_support::Bytes;
using test_support::DevicePeer;

inline constexpr std::size_t kChunk = 1024;
// A row of the 256-column models.
inline constexpr std::size_t kRow256 = 256;
inline const Bytes kChunkRequest = {'T', 'T', 0};
inline const Bytes kCaptureRequest = {'G', 'G', 0};

// An image whose bytes all differ from their neighbours' and from another seed's.
inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
  }
  return b;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
  const std::size_t end = std::min(b.size(), from + count);
  return {b.begin() + static_cast<std::ptrdiff_t>(std::min(from, end)),
          b.begin() + static_cast<std::ptrdiff_t>(end)};
}

// `count` requests, each answered with the next `chunk` bytes of `data` (zeros past its
// end), as a terminal sends an image.
inline void expect_chunks(DevicePeer& terminal, const Bytes& request, const Bytes& data,
                          std::size_t chunk, int count) {
  for (int i = 0; i < count; ++i) {
    Bytes piece = slice(data, static_cast<std::size_t>(i) * chunk, chunk);
    piece.resize(chunk, 0);
    terminal.expect(request).reply(piece);
  }
}

// The same in type 122 frames.
inline void expect_framed_chunks(DevicePeer& terminal, const Bytes& data, int count) {
  for (int i = 0; i < count; ++i) {
    Bytes piece = slice(data, static_cast<std::size_t>(i) * 1024, 1024);
    piece.resize(1024, 0);
    terminal.expect(test_support::crc_frame('T')).reply(test_support::crc_frame('T', piece));
  }
}

// The type 321 capture: acknowledged start, 75 chunks, acknowledged end.
inline void expect_type321_capture(DevicePeer& terminal, const Bytes& image) {
  terminal.expect({'I'}).reply({1});
  expect_chunks(terminal, {'D'}, image, 1024, 75);
  terminal.expect({'S'}).reply({1});
}

// A terminal of `deviceType` whose parameter block carries `raw_image_flag`: the open's
// conversation, then `conversation`, then silence. Returns the open's handle.
template <typename Conversation>
int open_with_flag(DevicePeer& terminal, int deviceType, std::uint8_t raw_image_flag,
                   Conversation conversation) {
  terminal_script::expect_open_block_read(terminal, deviceType,
                                          terminal_script::parameter_block(raw_image_flag));
  conversation(terminal);
  terminal.stay_silent();
  terminal.start();
  return terminal_script::open_on_socket(terminal, deviceType);
}

}  // namespace imaging_script
