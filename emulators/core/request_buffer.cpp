/*
 * Keeps a client's unread request bytes in one vector plus a start offset: append adds at the end,
 * and consume advances the offset. A buffer that empties is reset, shrinking past kept_capacity,
 * and is compacted only once the taken bytes dominate.
 */
#include "emulators/core/request_buffer.h"

#include <algorithm>

namespace emulator {

void RequestBuffer::append(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> RequestBuffer::waiting() const {
  return std::span<const std::uint8_t>(bytes_).subspan(start_);
}

void RequestBuffer::consume(std::size_t count) {
  start_ += std::min(count, size());
  if (start_ == bytes_.size()) {
    bytes_.clear();
    start_ = 0;
    if (bytes_.capacity() > kept_capacity) std::vector<std::uint8_t>().swap(bytes_);
    return;
  }
  if (start_ >= compact_at && start_ >= size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

}  // namespace emulator
