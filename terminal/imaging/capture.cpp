/*
 * Captures images on the models whose host judges the finger. take_picture sends "GG" and sleeps
 * the model's settle time, after which read_plain_chunks fills the slot's image buffer.
 * capture_sequence puts its chunk reads between two one-byte acknowledgements. Both reads keep
 * their own request and wait rules and take only the chunk count and size from the model's
 * image_chunks through chunks::planned.
 */
#include "terminal/imaging/capture.h"

#include <array>

#include "platform/clock.h"
#include "terminal/link/exchange.h"
#include "vornc.h"

namespace vornc::capture {
namespace {

using wire::request::byte;

constexpr int kPlainChunkLimitMs = 1000;
constexpr int kSequenceAcknowledgeLimitMs = 2000;
constexpr int kSequenceChunkLimitMs = 1000;

// The plain chunk read; the model gives the chunks.
constexpr chunks::ChunkRead kPlainChunks = {
    .request = chunks::kImageChunkRequest,
    .reply = chunks::listen_for(chunks::kChunkBytes, kPlainChunkLimitMs)};

// Each step of the capture sequence is acknowledged with one byte, its content
// unexamined.
constexpr wire::Command kSequenceStart = {.request = {byte('I')},
                                          .wait = wire::Wait::DeadlineFirstCounted,
                                          .reply_length = 1,
                                          .limit_ms = kSequenceAcknowledgeLimitMs};
constexpr wire::Command kSequenceEnd = {.request = {byte('S')},
                                        .wait = wire::Wait::DeadlineFirstCounted,
                                        .reply_length = 1,
                                        .limit_ms = kSequenceAcknowledgeLimitMs};
// Unlike the plain read, a receive error here ends the read as a late chunk would, so
// capture_sequence returns VORN_TIMEOUT without sending the end.
constexpr chunks::ChunkRead kSequenceChunks = {
    .request = {.request = {byte('D')}},
    .reply = chunks::listen_for(chunks::kChunkBytes, kSequenceChunkLimitMs),
    .receive_error_ends = true};

std::int32_t acknowledged(TerminalSlot& slot, const wire::Command& step) {
  std::array<std::uint8_t, 1> acknowledgement{};
  return exchange::result(exchange::run(step, slot, {}, acknowledgement), VORN_NO_REPLY);
}

}  // namespace

bool take_picture(TerminalSlot& slot) {
  if (!exchange::run(kTakePicture, slot).sent) return false;
  platform::sleep_ms(slot.model->settle_ms);
  return true;
}

std::int32_t read_plain_chunks(TerminalSlot& slot) {
  const chunks::ChunkRead read = chunks::planned(kPlainChunks, slot.model->image_chunks);
  const auto image = std::span(slot.imageBuffer.get(), read.total_bytes());
  const chunks::Result r = chunks::read(read, exchange::link_of(slot), image);
  // The plain row does not end on a failed send, and a receive error ends only its chunk, so only
  // a late chunk gives VORN_TIMEOUT; last_chunk_failed is not looked at.
  return r.end == chunks::End::Late ? VORN_TIMEOUT : VORN_OK;
}

std::int32_t capture_sequence(TerminalSlot& slot, std::span<std::uint8_t> destination) {
  if (const std::int32_t r = acknowledged(slot, kSequenceStart); r != VORN_OK) return r;
  const chunks::ChunkRead read = chunks::planned(kSequenceChunks, slot.model->image_chunks);
  if (chunks::read(read, exchange::link_of(slot), destination).end != chunks::End::AllChunks) {
    return VORN_TIMEOUT;
  }
  return acknowledged(slot, kSequenceEnd);
}

void invert(std::span<std::uint8_t> image) {
  // For example, 0 becomes 255 and 200 becomes 55; inverting twice restores the image.
  for (std::uint8_t& v : image) v = static_cast<std::uint8_t>(255 - v);
}

}  // namespace vornc::capture
