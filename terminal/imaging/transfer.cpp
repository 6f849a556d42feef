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
#include "wire/enum_table.h"

namespace vornc::transfer {
namespace {

using chunks::ChunkRead;
using chunks::End;
using chunks::kChunkBytes;
using chunks::kImageChunkRequest;
using chunks::listen_for;
using dispatch::Cell;
using dispatch::Operation;
using dispatch::SocketOperation;
using models::ClientTransfer;
using models::Transfer;
using wire::request::byte;

constexpr int kBufferedLimitMs = 1500;
constexpr int kFramedLimitMs = 2000;
constexpr int kDirectLimitMs = 1000;
constexpr int kClientLimitMs = 1500;
constexpr int kClientSkippingLimitMs = 1000;
// The 321 in client mode needs a moment between the start of a capture and its chunks.
constexpr int kAfterClientCaptureStartMs = 10;

constexpr wire::Command kFramedChunkRequest = {.request = {byte('T')},
                                               .framing = wire::Framing::Crc};

// A strip stream, whatever the model: stitching makes the 440 x 280 image of it.
constexpr models::ChunkPlan kStripChunks = {
    .chunks = static_cast<int>(stitching::kStreamBytes / kChunkBytes), .chunk_bytes = kChunkBytes};
static_assert(kStripChunks.total_bytes() == stitching::kStreamBytes);
static_assert(kStripChunks.total_bytes() <= models::kReceiveBufferBytes);

// The buffered transfer: every request checked.
constexpr ChunkRead kBufferedChunks = {.request = kImageChunkRequest,
                                       .reply = listen_for(kChunkBytes, kBufferedLimitMs),
                                       .send_failure_ends = true};
// The same in CRC frames, the chunk behind the frame header.
constexpr ChunkRead kFramedChunks = {
    .request = kFramedChunkRequest,
    .reply = listen_for(chunks::kFramedChunkBytes, kFramedLimitMs, wire::Wait::DataFirst),
    .payload_from = wire::frame::kHeaderBytes,
    .send_failure_ends = true};

// The transfers into the receive buffer, by the raw-image flag: raw chunks, or a strip
// stream to stitch.
struct BufferedTransfer {
  ChunkRead shape;
  std::int32_t when_late;  // the result; the slot keeps its image either way
  // The last chunk's receive error fails the transfer; a frame reply counts one as an
  // answer.
  bool last_receive_error_fails;
};
constexpr BufferedTransfer kBuffered = {
    .shape = kBufferedChunks, .when_late = VORN_TIMEOUT, .last_receive_error_fails = true};
constexpr BufferedTransfer kFramed = {
    .shape = kFramedChunks, .when_late = VORN_TIMEOUT, .last_receive_error_fails = false};

// Straight into the slot's image; a late chunk ends the transfer.
constexpr ChunkRead kDirectChunks = {.request = kImageChunkRequest,
                                     .reply = listen_for(kChunkBytes, kDirectLimitMs)};

// The strip stream is stitched into the image of every model that can send one.
constexpr bool stitches_to_its_image(const models::Model& m) {
  return (m.transfer != Transfer::Buffered && m.transfer != Transfer::Framed) ||
         m.image_bytes() == stitching::kImageBytes;
}
static_assert(std::ranges::all_of(models::kModels, stitches_to_its_image));

// The received chunks become the slot's image: raw bytes copied, or a strip stream
// stitched (VORN_NO_MEMORY when the stitching has no room to work).
std::int32_t take_received(TerminalSlot& slot, bool raw) {
  if (raw) {
    std::copy_n(slot.receiveBuffer.get(), slot.imageSize, slot.imageBuffer.get());
    return VORN_OK;
  }
  return stitching::stitch_image(std::span(slot.receiveBuffer.get(), stitching::kStreamBytes),
                                 std::span<std::uint8_t, stitching::kImageBytes>(
                                     slot.imageBuffer.get(), stitching::kImageBytes),
                                 library().lock.get());
}

std::int32_t buffered_into_slot(TerminalSlot& slot, const BufferedTransfer& transfer) {
  const bool raw = slot.rawImageFlag != 0;
  const ChunkRead row =
      chunks::planned(transfer.shape, raw ? slot.model->image_chunks : kStripChunks);
  const chunks::Result r = chunks::read(row, exchange::link_of(slot),
                                        std::span(slot.receiveBuffer.get(), row.total_bytes()));
  if (r.end == End::SendFailed) return VORN_SEND_FAILED;
  if (r.end == End::Late) return transfer.when_late;
  // Only the last chunk's receive error is reported; earlier ones went by.
  if (r.last_chunk_failed && transfer.last_receive_error_fails) return VORN_SEND_FAILED;
  return take_received(slot, raw);
}

std::int32_t buffered(TerminalSlot& slot) { return buffered_into_slot(slot, kBuffered); }

std::int32_t framed(TerminalSlot& slot) { return buffered_into_slot(slot, kFramed); }

// The chunks that came before a late one stay in the image.
std::int32_t direct(TerminalSlot& slot) {
  const ChunkRead row = chunks::planned(kDirectChunks, slot.model->image_chunks);
  const chunks::Result r = chunks::read(row, exchange::link_of(slot),
                                        std::span(slot.imageBuffer.get(), row.total_bytes()));
  return r.end == End::Late ? VORN_TIMEOUT : VORN_OK;
}

// The capture sequence into the slot's image.
std::int32_t captured(TerminalSlot& slot) { return capture::capture_sequence(slot, slot.image()); }

// The image as the terminal sends it into the slot, then to the caller: also after a
// failed transfer, when the slot still holds the previous image (or part of a new one).
template <std::int32_t (*into_slot)(TerminalSlot&)>
std::int32_t through_slot(TerminalSlot& slot, std::uint8_t* out) {
  const std::int32_t r = into_slot(slot);
  if (slot.model->sends_inverted) capture::invert(slot.image());
  std::copy_n(slot.imageBuffer.get(), slot.imageSize, out);
  return r;
}

// Whatever the sequence gave, the caller's buffer is the slot's image now; a sequence
// that broke off says so, as the picture is then partly an old one.
std::int32_t captured_to_caller(TerminalSlot& slot, std::uint8_t* out) {
  const std::int32_t r =
      capture::capture_sequence(slot, std::span(out, slot.model->image_chunks.total_bytes()));
  std::copy_n(out, slot.imageSize, slot.imageBuffer.get());
  return r;
}

// Each way of bringing an image over a handle.
struct HandleTransfer {
  Transfer transfer;
  // The image into the slot's buffer as the terminal sends it.
  std::int32_t (*into_slot)(TerminalSlot&);
  // The image to the caller, the slot keeping it.
  std::int32_t (*to_caller)(TerminalSlot&, std::uint8_t* out);
};
constexpr HandleTransfer kHandleTransfers[] = {
    {Transfer::None, nullptr, nullptr},
    {Transfer::Buffered, buffered, through_slot<buffered>},
    {Transfer::Framed, framed, through_slot<framed>},
    {Transfer::Direct, direct, through_slot<direct>},
    // No "GG": the terminal sends the picture it last took.
    {Transfer::PlainChunks, capture::read_plain_chunks, through_slot<capture::read_plain_chunks>},
    {Transfer::Capture, captured, captured_to_caller},
};
static_assert(wire::indexed_by(kHandleTransfers, &HandleTransfer::transfer, Transfer::Capture));

const HandleTransfer& handle_transfer(const TerminalSlot& slot) {
  return kHandleTransfers[static_cast<std::size_t>(slot.model->transfer)];
}

// Client mode, on the caller's socket. The model gives the chunks.
using ClientProcedure = std::int32_t (*)(const models::Model&, platform::SocketHandle,
                                         std::uint8_t* out);

// Through a scratch area, as the last chunk runs past the image, and so that a late
// chunk leaves the caller's buffer as it was.
std::int32_t client_scratch(const models::Model& model, platform::SocketHandle socket,
                            std::uint8_t* out) {
  const ChunkRead row = chunks::planned(
      {.request = kImageChunkRequest, .reply = listen_for(kChunkBytes, kClientLimitMs)},
      model.client_chunks);
  const std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow)
                                                    std::uint8_t[row.total_bytes()]());
  if (!scratch) return VORN_NO_MEMORY;
  const wire::Link link{.socket = socket};
  if (chunks::read(row, link, std::span(scratch.get(), row.total_bytes())).end != End::AllChunks) {
    return VORN_TIMEOUT;
  }
  std::copy_n(scratch.get(), model.image_bytes(), out);
  return VORN_OK;
}

// A late chunk is skipped: its bytes keep what the caller's buffer held.
std::int32_t client_skipping(const models::Model& model, platform::SocketHandle socket,
                             std::uint8_t* out) {
  const ChunkRead row = chunks::planned({.request = kImageChunkRequest,
                                         .reply = listen_for(kChunkBytes, kClientSkippingLimitMs),
                                         .when_late = chunks::WhenLate::Skipped},
                                        model.client_chunks);
  const auto image = std::span(out, row.total_bytes());
  chunks::read(row, wire::Link{.socket = socket}, image);
  if (model.sends_inverted) capture::invert(image);
  return VORN_OK;
}

constexpr wire::Command kClientCaptureStart = {.request = {byte('I')},
                                               .pause_after_ms = kAfterClientCaptureStartMs};
constexpr wire::Command kClientCaptureEnd = {.request = {byte('S')}};

std::int32_t client_capture(const models::Model& model, platform::SocketHandle socket,
                            std::uint8_t* out) {
  const ChunkRead row = chunks::planned(
      {.request = {.request = {byte('D')}}, .reply = listen_for(kChunkBytes, kClientLimitMs)},
      model.client_chunks);
  const wire::Link link{.socket = socket};
  if (!wire::run(kClientCaptureStart, link).sent) return VORN_SEND_FAILED;
  if (chunks::read(row, link, std::span(out, row.total_bytes())).end != End::AllChunks) {
    return VORN_TIMEOUT;
  }
  return wire::run(kClientCaptureEnd, link).sent ? VORN_OK : VORN_SEND_FAILED;
}

struct ClientTransferRow {
  ClientTransfer transfer;
  ClientProcedure procedure;
};
constexpr ClientTransferRow kClientTransfers[] = {
    {ClientTransfer::None, nullptr},
    {ClientTransfer::Scratch, client_scratch},
    {ClientTransfer::Skipping, client_skipping},
    {ClientTransfer::Capture, client_capture},
};
static_assert(wire::indexed_by(kClientTransfers, &ClientTransferRow::transfer,
                               ClientTransfer::Capture));

}  // namespace

std::int32_t get_image(TerminalSlot& slot, std::uint8_t* out) {
  if (auto r = dispatch::immediate_result(Operation::GetImage, *slot.model)) return *r;
  if (slot.model->cell(Operation::GetImage) == Cell::Local) {
    // The image the last detection kept.
    std::copy_n(slot.imageBuffer.get(), slot.imageSize, out);
    return VORN_OK;
  }
  return handle_transfer(slot).to_caller(slot, out);
}

std::int32_t get_image_v2(TerminalSlot& slot, std::uint8_t* out) {
  if (auto r = dispatch::immediate_result(Operation::GetImageV2, *slot.model)) return *r;
  return handle_transfer(slot).to_caller(slot, out);
}

std::int32_t fetch_into_slot(TerminalSlot& slot) {
  const auto into_slot = handle_transfer(slot).into_slot;
  return into_slot != nullptr ? into_slot(slot) : VORN_NOT_SUPPORTED;
}

std::int32_t get_image_from_client(std::uint32_t deviceType, platform::SocketHandle socket) {
  const models::Model& model = models::find(static_cast<std::int32_t>(deviceType));
  switch (model.cell(SocketOperation::GetImageFromClient)) {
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
  const models::Model& model = models::find(static_cast<std::int32_t>(deviceType));
  if (model.cell(SocketOperation::TransmitImage) != Cell::Plain) return VORN_NOT_SUPPORTED;
  return kClientTransfers[static_cast<std::size_t>(model.client)].procedure(model, socket, out);
}

}  // namespace vornc::transfer
