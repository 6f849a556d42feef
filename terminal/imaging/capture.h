// The two ways an image is captured on the models whose host judges the finger, shared
// by detection and transfer: the plain chunk read of types 220 and 320, and the type 321
// capture sequence.
#pragma once

#include <cstdint>
#include <span>

#include "terminal/imaging/chunks.h"
#include "terminal/link/device_table.h"

namespace vornc::capture {

// The 220 and 320 take a picture on "GG" (a terminal in client mode likewise).
inline constexpr wire::Command kTakePicture = {
    .request = {wire::request::byte('G'), wire::request::byte('G'), wire::request::byte(0)}};

// Has the slot's model (220 or 320) take a picture, and waits until it has; false when
// the request could not be sent.
bool take_picture(TerminalSlot& slot);

// The plain chunk read of the slot's model (220 or 320) into its image buffer: "TT" per
// chunk, sends unchecked, a receive error ends only its chunk. VORN_OK, or VORN_TIMEOUT
// when a chunk was late (the read stops there).
std::int32_t read_plain_chunks(TerminalSlot& slot);

inline constexpr std::size_t kType321ImageBytes = image_bytes(321);

// The type 321 capture sequence into `destination`: "I" acknowledged, 75 chunks of "D",
// "S" acknowledged. VORN_OK, VORN_SEND_FAILED (a start or end not sent or not
// acknowledged with exactly one byte) or VORN_TIMEOUT (a chunk late or failed).
std::int32_t capture_321(TerminalSlot& slot,
                         std::span<std::uint8_t, kType321ImageBytes> destination);

// The 220 sends its image with the ridges light; the library hands it out dark on light.
bool sends_inverted(std::int32_t deviceType);
// Every pixel becomes 255 minus itself.
void invert(std::span<std::uint8_t> image);

}  // namespace vornc::capture
