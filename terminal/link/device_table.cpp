#include "terminal/link/device_table.h"

namespace vornc {

Library& library() {
  // Never destroyed: the unload hook runs after static destructors and still needs it.
  static Library* const instance = new Library;
  return *instance;
}

void TerminalSlot::reset() {
  socket = platform::kNoSocket;
  model = &models::kUnknownModel;
  imageHeight = imageWidth = imageSize = 0;
  rawImageFlag = 0;
  imageBuffer.reset();
  receiveBuffer.reset();
  hostName.fill(0);
  origin = Origin::None;
  lastStatus = 0;
  configLoaded = -1;
  configBlock.fill(0);
  deviceType.store(0, std::memory_order_release);
}

}  // namespace vornc
