#include "terminal/imaging/transfer.h"

#include "vornc.h"

namespace vornc::transfer {

std::int32_t get_image(TerminalSlot&, std::uint8_t*) { return VORN_NOT_SUPPORTED; }
std::int32_t get_image_v2(TerminalSlot&, std::uint8_t*) { return VORN_NOT_SUPPORTED; }
std::int32_t fetch_buffered(TerminalSlot&) { return VORN_NOT_SUPPORTED; }
std::int32_t read_chunks_220_320(TerminalSlot&) { return VORN_NOT_SUPPORTED; }
std::int32_t get_image_from_client(std::uint32_t, platform::SocketHandle) {
  return VORN_NOT_SUPPORTED;
}
std::int32_t transmit_image(std::uint32_t, platform::SocketHandle, std::uint8_t*) {
  return VORN_NOT_SUPPORTED;
}

}  // namespace vornc::transfer
