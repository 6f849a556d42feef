// Version, parameter block, configuration copy and reboot of a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/link/device_table.h"

namespace vornc::identity {

inline constexpr int kParamBytes = 128;
inline constexpr int kVersionBytes = 8;
// The series-120 models keep their image transfer mode (raw or strips) in this byte.
inline constexpr std::size_t kRawImageFlagAt = 40;

std::int32_t get_version(TerminalSlot& slot, std::uint8_t* version);
std::int32_t get_param(TerminalSlot& slot, std::uint8_t* params);
std::int32_t set_param(TerminalSlot& slot, const std::uint8_t* params);
std::int32_t read_configuration(TerminalSlot& slot);
std::int32_t write_configuration(TerminalSlot& slot);
std::int32_t reboot(TerminalSlot& slot);

// Reads the block and keeps its raw-image flag in the slot; the get_param result. The
// flag is left as it was when the read fails.
std::int32_t read_raw_image_flag(TerminalSlot& slot);

}  // namespace vornc::identity
