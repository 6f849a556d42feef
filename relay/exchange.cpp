/*
 * Turns command outcomes into the library's integer results, and runs each slot's commands on its
 * socket under the library lock, with lastStatus recording the outcome.
 */
#include "relay/exchange.h"

#include "relay/library.h"
#include "tamr11xc.h"

namespace tamr11xc::exchange {

int sent_result(const Outcome& o) { return o.sent ? TAMR_OK : TAMR_ERR_SEND; }

int recorded_result(const Outcome& o) {
  if (!o.sent) return TAMR_ERR_SEND;
  // A request that went out but got a short or missing reply gives TAMR_ERR_REPLY, never
  // TAMR_ERR_SEND.
  return o.whole() ? TAMR_OK : TAMR_ERR_REPLY;
}

wire::Link link_of(RelaySlot& slot) { return {slot.socket, library::lock(), &slot.lastStatus}; }

Outcome run(const Command& command, RelaySlot& slot, const wire::request::Args& args,
            std::span<std::uint8_t> reply, std::span<const std::uint8_t> data) {
  return wire::run(command, link_of(slot), args, reply, data);
}

}  // namespace tamr11xc::exchange
