#include "terminal/imaging/transfer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "terminal/imaging/capture.h"
#include "terminal/imaging/chunks.h"
#include "terminal/imaging/stitching.h"
#include "terminal/link/dispatch.h"
#include "terminal/link/exchange.h"
#include "vornc.h"

namespace vornc::transfer {
namespace {

using chunks::ChunkRead;
using chunks::End;
using chunks::kChunkBytes;
using chunks::kImageChunkRequest;
using chunks::listen_for;
using dispatch::Cell;
using dispatch::Family;
using dispatch::Operation;
using dispatch::SocketOperation;
using wire::request::byte;

constexpr std::size_t kImage440Bytes = image_bytes(120);
static_assert(kImage440Bytes == stitching::kImageBytes);

// A raw 440 x 280 image takes 121 chunks, its last one partly filled.
constexpr int kRawChunks = 121;
constexpr int kStripChunks = static_cast<int>(stitching::kStreamBytes / kChunkBytes);

constexpr int kBufferedLimitMs = 1500;
constexpr int kFramedLimitMs = 2000;
constexpr int kType130LimitMs = 1000;
constexpr int kClientLimitMs = 1500;
constexpr int kClientSkippingLimitMs = 1000;
// The 321 in client mode needs a moment between the start of a capture and its chunks.
constexpr int kAfterClientCaptureStartMs = 10;
constexpr std::size_t kClient321ChunkBytes = 768;
constexpr int kClient321Chunks = 100;

constexpr wire::Command kFramedChunkRequest = {.request = {byte('T')},
                                               .framing = wire::Framing::Crc};

// The buffered transfer of types 120, 121 and 131: every request checked.
constexpr ChunkRead buffered(int chunk_count) {
  return {.request = kImageChunkRequest,
          .reply = listen_for(kChunkBytes, kBufferedLimitMs),
          .chunks = chunk_count,
          .chunk_bytes = kChunkBytes,
          .send_failure_ends = true};
}
// Type 122: the same in CRC frames, the chunk behind the frame header.
constexpr ChunkRead framed(int chunk_count) {
  return {.request = kFramedChunkRequest,
          .reply = listen_for(chunks::kFramedChunkBytes, kFramedLimitMs, wire::Wait::DataFirst),
          .chunks = chunk_count,
          .chunk_bytes = kChunkBytes,
          .payload_from = wire::frame::kHeaderBytes,
          .send_failure_ends = true};
}

// The transfers into the receive buffer, by the raw-image flag: raw chunks, or a strip
// stream to stitch.
struct BufferedTransfer {
  ChunkRead raw;
  ChunkRead strips;
  std::int32_t when_late;  // the result; the slot keeps its image either way
  // The last chunk's receive error fails the transfer; a frame reply counts one as an
  // answer.
  bool last_receive_error_fails;
};
constexpr BufferedTransfer kBuffered = {.raw = buffered(kRawChunks),
                                        .strips = buffered(kStripChunks),
                                        .when_late = VORN_TIMEOUT,
                                        .last_receive_error_fails = true};
constexpr BufferedTransfer kFramed = {.raw = framed(kRawChunks),
                                      .strips = framed(kStripChunks),
                                      .when_late = VORN_TIMEOUT,
                                      .last_receive_error_fails = false};
static_assert(kBuffered.raw.total_bytes() >= kImage440Bytes);
static_assert(kBuffered.strips.total_bytes() == stitching::kStreamBytes);
static_assert(kBuffered.strips.total_bytes() <= kReceiveBufferBytes);

constexpr ChunkRead kType130 = {.request = kImageChunkRequest,
                                .reply = listen_for(kChunkBytes, kType130LimitMs),
                                .chunks = kRawChunks,
                                .chunk_bytes = kChunkBytes};

// Client mode, by device type. The 120's chunks go through a scratch area, as its last
// chunk runs past the image; the others land in the caller's buffer.
struct ClientTransfer {
  std::int32_t deviceType;
  ChunkRead image;
};
constexpr ClientTransfer kClientTransfers[] = {
    {.deviceType = 120,
     .image = {.request = kImageChunkRequest,
               .reply = listen_for(kChunkBytes, kClientLimitMs),
               .chunks = kRawChunks,
               .chunk_bytes = kChunkBytes}},
    {.deviceType = 220,
     .image = {.request = kImageChunkRequest,
               .reply = listen_for(kChunkBytes, kClientSkippingLimitMs),
               .chunks = 96,
               .chunk_bytes = kChunkBytes,
               .when_late = chunks::WhenLate::Skipped}},
    {.deviceType = 320,
     .image = {.request = kImageChunkRequest,
               .reply = listen_for(kChunkBytes, kClientSkippingLimitMs),
               .chunks = 75,
               .chunk_bytes = kChunkBytes,
               .when_late = chunks::WhenLate::Skipped}},
    {.deviceType = 321,
     .image = {.request = {.request = {byte('D')}},
               .reply = listen_for(kClient321ChunkBytes, kClientLimitMs),
               .chunks = kClient321Chunks,
               .chunk_bytes = kClient321ChunkBytes}},
};
static_assert(kClientTransfers[1].image.total_bytes() == image_bytes(220));
static_assert(kClientTransfers[2].image.total_bytes() == image_bytes(320));
static_assert(kClientTransfers[3].image.total_bytes() == image_bytes(321));

constexpr wire::Command kClientCaptureStart = {.request = {byte('I')},
                                               .pause_after_ms = kAfterClientCaptureStartMs};
constexpr wire::Command kClientCaptureEnd = {.request = {byte('S')}};

// The received chunks become the slot's image: raw bytes copied, or a strip stream
// stitched (VORN_NO_MEMORY when the stitching has no room to work).
std::int32_t take_received(TerminalSlot& slot, bool raw) {
  if (raw) {
    std::copy_n(slot.receiveBuffer.get(), slot.imageSize, slot.imageBuffer.get());
    return VORN_OK;
  }
  return stitching::stitch_image(
      std::span(slot.receiveBuffer.get(), stitching::kStreamBytes),
      std::span<std::uint8_t, stitching::kImageBytes>(slot.imageBuffer.get(), kImage440Bytes),
      library().lock.get());
}

std::int32_t buffered_into_slot(TerminalSlot& slot, const BufferedTransfer& transfer) {
  const bool raw = slot.rawImageFlag != 0;
  const ChunkRead& row = raw ? transfer.raw : transfer.strips;
  const chunks::Result r = chunks::read(row, exchange::link_of(slot),
                                        std::span(slot.receiveBuffer.get(), row.total_bytes()));
  if (r.end == End::SendFailed) return VORN_SEND_FAILED;
  if (r.end == End::Late) return transfer.when_late;
  // Only the last chunk's receive error is reported; earlier ones went by.
  if (r.last_chunk_failed && transfer.last_receive_error_fails) return VORN_SEND_FAILED;
  return take_received(slot, raw);
}

// Type 130: straight into the slot's image; a late chunk ends the transfer, the chunks
// that came already in the image.
std::int32_t type130_into_slot(TerminalSlot& slot) {
  const chunks::Result r = chunks::read(kType130, exchange::link_of(slot),
                                        std::span(slot.imageBuffer.get(), kType130.total_bytes()));
  return r.end == End::Late ? VORN_TIMEOUT : VORN_OK;
}

// The 440 x 280 models, for both get_image and get_image_v2: the caller gets what the
// slot holds afterwards, also when the transfer failed (then the previous image).
std::int32_t series120_image(TerminalSlot& slot, std::uint8_t* out) {
  std::int32_t r = VORN_OK;
  if (slot.type() == 130) {
    r = type130_into_slot(slot);
  } else if (dispatch::family_of(slot.type()) == Family::Type122) {
    r = buffered_into_slot(slot, kFramed);
  } else {
    r = buffered_into_slot(slot, kBuffered);
  }
  std::copy_n(slot.imageBuffer.get(), slot.imageSize, out);
  return r;
}

const ClientTransfer* client_transfer(std::uint32_t deviceType) {
  for (const auto& t : kClientTransfers) {
    if (static_cast<std::uint32_t>(t.deviceType) == deviceType) return &t;
  }
  return nullptr;
}

// The 120 in client mode: through a scratch area, so that a late chunk leaves the
// caller's buffer as it was.
std::int32_t client_120(const ClientTransfer& t, platform::SocketHandle socket, std::uint8_t* out) {
  const std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow)
                                                    std::uint8_t[t.image.total_bytes()]());
  if (!scratch) return VORN_NO_MEMORY;
  const wire::Link link{.socket = socket};
  if (chunks::read(t.image, link, std::span(scratch.get(), t.image.total_bytes())).end !=
      End::AllChunks) {
    return VORN_TIMEOUT;
  }
  std::copy_n(scratch.get(), kImage440Bytes, out);
  return VORN_OK;
}

std::int32_t client_321(const ClientTransfer& t, platform::SocketHandle socket, std::uint8_t* out) {
  const wire::Link link{.socket = socket};
  if (!wire::run(kClientCaptureStart, link).sent) return VORN_SEND_FAILED;
  if (chunks::read(t.image, link, std::span(out, t.image.total_bytes())).end != End::AllChunks) {
    return VORN_TIMEOUT;
  }
  return wire::run(kClientCaptureEnd, link).sent ? VORN_OK : VORN_SEND_FAILED;
}

}  // namespace

std::int32_t get_image(TerminalSlot& slot, std::uint8_t* out) {
  if (auto r = dispatch::immediate_result(Operation::GetImage, slot.type())) return *r;
  if (dispatch::cell(Operation::GetImage, slot.type()) == Cell::Local) {
    // The image the last detection kept.
    std::copy_n(slot.imageBuffer.get(), slot.imageSize, out);
    return VORN_OK;
  }
  return series120_image(slot, out);
}

std::int32_t get_image_v2(TerminalSlot& slot, std::uint8_t* out) {
  if (auto r = dispatch::immediate_result(Operation::GetImageV2, slot.type())) return *r;
  switch (dispatch::family_of(slot.type())) {
    case Family::Series220: {
      // No "GG": the terminal sends the picture it last took.
      const std::int32_t r = capture::read_plain_chunks(slot);
      if (capture::sends_inverted(slot.type())) capture::invert(slot.image());
      std::copy_n(slot.imageBuffer.get(), slot.imageSize, out);
      return r;
    }
    case Family::Type321: {
      // Whatever the sequence gave, the caller's buffer is the slot's image now; a
      // sequence that broke off says so, as the picture is then partly an old one.
      const std::span<std::uint8_t, capture::kType321ImageBytes> image(out,
                                                                       capture::kType321ImageBytes);
      const std::int32_t r = capture::capture_321(slot, image);
      std::copy_n(out, slot.imageSize, slot.imageBuffer.get());
      return r;
    }
    default:
      return series120_image(slot, out);
  }
}

std::int32_t fetch_buffered(TerminalSlot& slot) { return buffered_into_slot(slot, kBuffered); }

std::int32_t get_image_from_client(std::uint32_t deviceType, platform::SocketHandle socket) {
  const auto type = static_cast<std::int32_t>(deviceType);
  switch (dispatch::socket_cell(SocketOperation::GetImageFromClient, type)) {
    case Cell::ReturnsZero:
      return VORN_OK;
    case Cell::Plain:
      return wire::run(capture::kTakePicture, wire::Link{.socket = socket}).sent ? VORN_OK
                                                                                 : VORN_SEND_FAILED;
    default:
      return VORN_NOT_SUPPORTED;
  }
}

std::int32_t transmit_image(std::uint32_t deviceType, platform::SocketHandle socket,
                            std::uint8_t* out) {
  const ClientTransfer* t = client_transfer(deviceType);
  if (t == nullptr ||
      dispatch::socket_cell(SocketOperation::TransmitImage, t->deviceType) != Cell::Plain) {
    return VORN_NOT_SUPPORTED;
  }
  switch (t->deviceType) {
    case 120:
      return client_120(*t, socket, out);
    case 321:
      return client_321(*t, socket, out);
    default: {
      // A late chunk is skipped: its bytes keep what the caller's buffer held.
      const auto image = std::span(out, t->image.total_bytes());
      chunks::read(t->image, wire::Link{.socket = socket}, image);
      if (capture::sends_inverted(t->deviceType)) capture::invert(image);
      return VORN_OK;
    }
  }
}

}  // namespace vornc::transfer
