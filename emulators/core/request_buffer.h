// The bytes a client has sent and the device has not yet taken. Requests are taken from
// the front by moving an offset, so a client that sends a long run of small requests costs
// time in proportion to its bytes; the taken bytes are dropped from memory now and then,
// and a buffer that grew for one burst gives its memory back once it has been worked off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace emulator {

class RequestBuffer {
 public:
  // Taken bytes are moved out of the way only once they are at least this many and at
  // least as many as the bytes still waiting: each waiting byte moves a bounded number
  // of times.
  static constexpr std::size_t compact_at = std::size_t{64} * 1024;
  // Room kept when the buffer empties; a burst's larger allocation is given back.
  static constexpr std::size_t kept_capacity = std::size_t{128} * 1024;

  void append(std::span<const std::uint8_t> bytes);
  // The bytes waiting, from the oldest.
  std::span<const std::uint8_t> waiting() const;
  std::size_t size() const { return bytes_.size() - start_; }
  bool empty() const { return size() == 0; }
  // Drops the first `count` waiting bytes (all of them when fewer are waiting).
  void consume(std::size_t count);
  // Bytes held in memory, taken or not (for the server's memory accounting).
  std::size_t capacity() const { return bytes_.capacity(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;  // bytes before this were taken
};

}  // namespace emulator
