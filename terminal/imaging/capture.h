// The two ways an image is captured on the models whose host judges the finger, shared
// by detection and transfer: the plain chunk read of a picture taken on "GG", and the
// capture sequence. The slot's model row gives the chunks, the settle time and whether
// the picture comes inverted.
#pragma once

#include <cstdint>
#include <span>

#include "terminal/imaging/chunks.h"
#include "terminal/link/device_table.h"

namespace vornc::capture {

// Models of the series-220 family take a picture on "GG" (in client mode likewise).
inline constexpr wire::Command kTakePicture = {
    .request = {wire::request::byte('G'), wire::request::byte('G'), wire::request::byte(0)}};

// Has the slot's model take a picture, and waits until it has; false when the request
// could not be sent.
bool take_picture(TerminalSlot& slot);

// The plain chunk read of the slot's model into its image buffer: "TT" per chunk, sends
// unchecked, a receive error ends only its chunk. VORN_OK, or VORN_TIMEOUT when a chunk
// was late (the read stops there).
std::int32_t read_plain_chunks(TerminalSlot& slot);

// The capture sequence into `destination` (the slot's image_chunks bytes): "I"
// acknowledged, "D" per chunk, "S" acknowledged. VORN_OK, VORN_SEND_FAILED (a start or
// end not sent or not acknowledged with exactly one byte) or VORN_TIMEOUT (a chunk late
// or failed).
std::int32_t capture_sequence(TerminalSlot& slot, std::span<std::uint8_t> destination);

// Every pixel becomes 255 minus itself: a model that sends its ridges light is handed
// out dark on light.
void invert(std::span<std::uint8_t> image);

}  // namespace vornc::capture
