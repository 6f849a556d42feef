#include "terminal/imaging/capture.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/clock.h"
#include "terminal/link/exchange.h"
#include "vornc.h"

namespace vornc::capture {
namespace {

using wire::request::byte;

constexpr int kPlainChunkLimitMs = 1000;
constexpr int kType321AcknowledgeLimitMs = 2000;
constexpr int kType321ChunkLimitMs = 1000;

constexpr chunks::ChunkRead kPlainChunks220 = {
    .request = chunks::kImageChunkRequest,
    .reply = chunks::listen_for(chunks::kChunkBytes, kPlainChunkLimitMs),
    .chunks = 96,
    .chunk_bytes = chunks::kChunkBytes};
constexpr chunks::ChunkRead kPlainChunks320 = {
    .request = chunks::kImageChunkRequest,
    .reply = chunks::listen_for(chunks::kChunkBytes, kPlainChunkLimitMs),
    .chunks = 75,
    .chunk_bytes = chunks::kChunkBytes};
static_assert(kPlainChunks220.total_bytes() == image_bytes(220));
static_assert(kPlainChunks320.total_bytes() == image_bytes(320));

// Each step of the 321's capture is acknowledged with one byte, its content unexamined.
constexpr wire::Command kType321CaptureStart = {.request = {byte('I')},
                                                .wait = wire::Wait::DeadlineFirstCounted,
                                                .reply_length = 1,
                                                .limit_ms = kType321AcknowledgeLimitMs};
constexpr wire::Command kType321CaptureEnd = {.request = {byte('S')},
                                              .wait = wire::Wait::DeadlineFirstCounted,
                                              .reply_length = 1,
                                              .limit_ms = kType321AcknowledgeLimitMs};
constexpr chunks::ChunkRead kType321Chunks = {
    .request = {.request = {byte('D')}},
    .reply = chunks::listen_for(chunks::kChunkBytes, kType321ChunkLimitMs),
    .chunks = 75,
    .chunk_bytes = chunks::kChunkBytes,
    .receive_error_ends = true};
static_assert(kType321Chunks.total_bytes() == kType321ImageBytes);

struct PlainChunkModel {
  std::int32_t deviceType;
  int settle_ms;  // the sensor takes its picture after "GG"
  const chunks::ChunkRead* image;
  bool inverted;
};
constexpr PlainChunkModel kPlainChunkModels[] = {
    {.deviceType = 220, .settle_ms = 500, .image = &kPlainChunks220, .inverted = true},
    {.deviceType = 320, .settle_ms = 333, .image = &kPlainChunks320, .inverted = false},
};

const PlainChunkModel* plain_chunk_model(std::int32_t deviceType) {
  const auto* m =
      std::find_if(std::begin(kPlainChunkModels), std::end(kPlainChunkModels),
                   [&](const PlainChunkModel& p) { return p.deviceType == deviceType; });
  return m != std::end(kPlainChunkModels) ? m : nullptr;
}

std::int32_t acknowledged(TerminalSlot& slot, const wire::Command& step) {
  std::array<std::uint8_t, 1> acknowledgement{};
  return exchange::result(exchange::run(step, slot, {}, acknowledgement), VORN_NO_REPLY);
}

}  // namespace

bool take_picture(TerminalSlot& slot) {
  const PlainChunkModel* model = plain_chunk_model(slot.type());
  if (model == nullptr || !exchange::run(kTakePicture, slot).sent) return false;
  platform::sleep_ms(model->settle_ms);
  return true;
}

std::int32_t read_plain_chunks(TerminalSlot& slot) {
  const PlainChunkModel* model = plain_chunk_model(slot.type());
  if (model == nullptr) return VORN_NOT_SUPPORTED;
  const auto image = std::span(slot.imageBuffer.get(), model->image->total_bytes());
  const chunks::Result r = chunks::read(*model->image, exchange::link_of(slot), image);
  return r.end == chunks::End::Late ? VORN_TIMEOUT : VORN_OK;
}

std::int32_t capture_321(TerminalSlot& slot,
                         std::span<std::uint8_t, kType321ImageBytes> destination) {
  if (const std::int32_t r = acknowledged(slot, kType321CaptureStart); r != VORN_OK) return r;
  if (chunks::read(kType321Chunks, exchange::link_of(slot), destination).end !=
      chunks::End::AllChunks) {
    return VORN_TIMEOUT;
  }
  return acknowledged(slot, kType321CaptureEnd);
}

bool sends_inverted(std::int32_t deviceType) {
  const PlainChunkModel* model = plain_chunk_model(deviceType);
  return model != nullptr && model->inverted;
}

void invert(std::span<std::uint8_t> image) {
  for (std::uint8_t& v : image) v = static_cast<std::uint8_t>(255 - v);
}

}  // namespace vornc::capture
