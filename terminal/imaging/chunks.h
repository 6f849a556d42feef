// Images come from the terminals in chunks: a request, one receive into the chunk's
// place, the next request. There is no pipelining and no reassembly: a chunk the network
// splits is not completed, and its rest arrives at the start of the next chunk's place
// (strip streams re-align on their sync markers; raw images have no such protection).
//
// Every chunked read is a `ChunkRead` row; `read` walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "terminal/link/models.h"
#include "wire/command.h"
#include "wire/frame.h"

namespace vornc::chunks {

using wire::request::byte;

using models::kChunkBytes;
// A type 122 chunk: the frame header, then the chunk.
inline constexpr std::size_t kFramedChunkBytes = wire::frame::kHeaderBytes + kChunkBytes;

// The request of the plain-command models: "TT" and a terminating zero.
inline constexpr wire::Command kImageChunkRequest = {.request = {byte('T'), byte('T'), byte(0)}};

// Listens for one chunk; `bytes` is the most one receive takes.
constexpr wire::Command listen_for(std::size_t bytes, int limit_ms,
                                   wire::Wait wait = wire::Wait::DeadlineFirst) {
  return {.wait = wait, .reply_length = static_cast<int>(bytes), .limit_ms = limit_ms};
}

// What a chunk that does not arrive in time does to the read.
enum class WhenLate : std::uint8_t {
  Ends,     // the read stops
  Skipped,  // the chunk keeps its old bytes and the next one is asked for, until
            // wire::kSilentExchangesGone chunks in a row brought no byte: the read then ends
};

struct ChunkRead {
  wire::Command request;  // asks for one chunk
  wire::Command reply;    // waits for it, limit measured from the request
  int chunks = 0;
  std::size_t chunk_bytes = 0;  // chunk i lands at i x chunk_bytes
  // A CRC-framed chunk arrives behind the frame header and is copied out of a frame
  // buffer once any byte came; 0 for chunks received straight into their place.
  std::size_t payload_from = 0;
  bool send_failure_ends = false;  // most models' requests go unchecked
  WhenLate when_late = WhenLate::Ends;
  // A receive error other than would-block ends the read as a late chunk does; otherwise
  // it ends only its chunk.
  bool receive_error_ends = false;

  constexpr std::size_t total_bytes() const {
    return static_cast<std::size_t>(chunks) * chunk_bytes;
  }
};

// A model's chunks read the way `shape` reads them (its request, wait and rules).
constexpr ChunkRead planned(ChunkRead shape, const models::ChunkPlan& plan) {
  shape.chunks = plan.chunks;
  shape.chunk_bytes = plan.chunk_bytes;
  shape.reply.reply_length = static_cast<int>(shape.payload_from + plan.chunk_bytes);
  return shape;
}

enum class End : std::uint8_t {
  AllChunks,
  SendFailed,  // a request could not be sent (rows with send_failure_ends)
  Late,        // a chunk did not arrive in time (or, where the row says so, failed)
};

struct Result {
  End end = End::AllChunks;
  bool last_chunk_failed = false;  // the last chunk's receive returned an error
};

// Walks a row into `destination`, which holds at least row.total_bytes().
Result read(const ChunkRead& row, const wire::Link& link, std::span<std::uint8_t> destination);

}  // namespace vornc::chunks
