#include "relay/library.h"

namespace tamr11xc::library {

State& state() {
  // Never destroyed: the unload hook runs after static destructors and still needs it.
  static State* const instance = new State;
  return *instance;
}

}  // namespace tamr11xc::library

// The library's load and unload hooks. Open connections are left to the system.
__attribute__((constructor)) static void tamr11xc_loaded() {
  tamr11xc::library::state().load(tamr11xc::library::kLockName);
}
__attribute__((destructor)) static void tamr11xc_unloaded() { tamr11xc::library::state().unload(); }
