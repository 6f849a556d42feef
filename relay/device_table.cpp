/*
 * Maps a handle to its slot in the library state's table; open_slot also rejects slots without a
 * socket.
 */
#include "relay/device_table.h"

#include "relay/library.h"

namespace tamr11xc::device_table {

RelaySlot* slot(int handle) { return library::state().slot(handle); }

RelaySlot* open_slot(int handle) {
  RelaySlot* s = slot(handle);
  return s != nullptr && s->socket != platform::kNoSocket ? s : nullptr;
}

}  // namespace tamr11xc::device_table
