// Sensor start-up, finger detection and the raw-image flag of a terminal.
#pragma once

#include <cstdint>

#include "terminal/link/device_table.h"

namespace vornc::detection {

std::int32_t startup_sensor(TerminalSlot& slot);

// 0 a finger lies on the sensor, 1 none. Types 220, 320 and 321 capture an image and
// judge it here; after 0 it stays in the slot's image buffer for get_image.
std::int32_t is_finger_present(TerminalSlot& slot);

// The terminal decides on every model.
std::int32_t is_finger_present_v2(TerminalSlot& slot);

// Rereads the raw-image flag (byte 40 of the parameter block) of the series-120 models.
std::int32_t init_configuration(TerminalSlot& slot);

}  // namespace vornc::detection
