#include "terminal/imaging/chunks.h"

#include <algorithm>
#include <array>

namespace vornc::chunks {
namespace {

// Receives one framed chunk; its payload is copied into `place` once any byte came,
// the rest of a short frame as zeros.
wire::Outcome receive_framed(const ChunkRead& row, const wire::Link& link,
                             std::span<std::uint8_t> place) {
  std::array<std::uint8_t, kFramedChunkBytes> frame{};
  const wire::Outcome o = wire::run(row.reply, link, {}, frame);
  if (!o.timed_out && o.last.error == 0 && o.last.count > 0) {
    const auto payload = std::span(frame).subspan(row.payload_from);
    std::copy_n(payload.begin(), std::min(payload.size(), place.size()), place.begin());
  }
  return o;
}

}  // namespace

Result read(const ChunkRead& row, const wire::Link& link, std::span<std::uint8_t> destination) {
  Result result;
  wire::SilenceCount silence;
  for (int i = 0; i < row.chunks; ++i) {
    if (!wire::run(row.request, link).sent && row.send_failure_ends) return {End::SendFailed};
    const auto place =
        destination.subspan(static_cast<std::size_t>(i) * row.chunk_bytes, row.chunk_bytes);
    const wire::Outcome o = row.payload_from != 0 ? receive_framed(row, link, place)
                                                  : wire::run(row.reply, link, {}, place);
    const bool failed = !o.timed_out && o.last.error != 0;
    // A skipping read would wait out every chunk left of a terminal that has gone.
    const bool gone = silence.gone_after(o);
    if (o.timed_out || (failed && row.receive_error_ends)) {
      if (row.when_late == WhenLate::Ends || gone) return {End::Late};
      result.last_chunk_failed = false;
      continue;
    }
    result.last_chunk_failed = failed;
  }
  return result;
}

}  // namespace vornc::chunks
