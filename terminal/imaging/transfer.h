// Image transfer: from a terminal on a handle, and from a client-mode terminal on a
// socket the application accepted.
#pragma once

#include <cstdint>

#include "platform/socket.h"
#include "terminal/link/device_table.h"

namespace vornc::transfer {

// The image into `out` (the slot's imageSize bytes); the slot's image buffer keeps it.
std::int32_t get_image(TerminalSlot& slot, std::uint8_t* out);
std::int32_t get_image_v2(TerminalSlot& slot, std::uint8_t* out);

// The image into the slot's buffer alone, as the terminal sends it (not inverted).
std::int32_t fetch_into_slot(TerminalSlot& slot);

// Client mode, on the caller's socket.
std::int32_t get_image_from_client(std::uint32_t deviceType, platform::SocketHandle socket);
std::int32_t transmit_image(std::uint32_t deviceType, platform::SocketHandle socket,
                            std::uint8_t* out);

}  // namespace vornc::transfer
