#include "terminal/imaging/detection.h"

#include "vornc.h"

namespace vornc::detection {

std::int32_t startup_sensor(TerminalSlot&) { return VORN_NOT_SUPPORTED; }
std::int32_t is_finger_present(TerminalSlot&) { return VORN_NOT_SUPPORTED; }
std::int32_t is_finger_present_v2(TerminalSlot&) { return VORN_NOT_SUPPORTED; }
std::int32_t init_configuration(TerminalSlot&) { return VORN_NOT_SUPPORTED; }

}  // namespace vornc::detection
