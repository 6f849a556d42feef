// Fuzz entry point for how the emulators' server keeps what a client sends: bytes arrive in
// reads of any size, requests of any length are taken from the front, and what is left
// must be exactly what was sent and not yet taken, across every compaction and every time
// the buffer empties. The input is both the script of reads and takes and the bytes sent;
// it is sent several times over so that the taken bytes pass the compaction threshold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>

#include "emulators/core/request_buffer.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Enough rounds of a small input to take well past RequestBuffer::compact_at.
constexpr std::size_t kRounds = 64;
constexpr std::size_t kLongestInput = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kLongestInput) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  emulator::RequestBuffer buffer;
  std::deque<std::uint8_t> expected;  // what the buffer should hold
  std::size_t step = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (std::size_t at = 0; at < bytes.size();) {
      // A read of 1 to 256 bytes (the byte at `step` says how many), then a take of 0 to
      // 4 times that (the next byte), as a device takes one request or several.
      const std::size_t read = std::min<std::size_t>(bytes[step % size] + 1u, bytes.size() - at);
      const auto piece = bytes.subspan(at, read);
      buffer.append(piece);
      expected.insert(expected.end(), piece.begin(), piece.end());
      at += read;
      const std::size_t take = bytes[(step + 1) % size] % 5 * read;
      buffer.consume(take);
      expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(take, expected.size())));
      ++step;
      check(buffer.size() == expected.size());
      const auto waiting = buffer.waiting();
      check(std::equal(waiting.begin(), waiting.end(), expected.begin(), expected.end()));
    }
  }
  buffer.consume(buffer.size());
  check(buffer.empty() && buffer.capacity() <= emulator::RequestBuffer::kept_capacity);
  return 0;
}
