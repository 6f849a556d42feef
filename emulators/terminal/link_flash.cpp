// The data flash status and the sensor registers of type 321.
#include "emulators/terminal/link_families.h"

namespace emulator::terminal::link::flash {
std::string flash_status(const Request& r) {
  DataFlash& flash = r.state.link.flash;
  if (r.bytes[1] == '2') flash.power_of_two = true;
  const std::uint8_t status = flash.status();
  reply(r, r.bytes[1] == '2' ? "DFPowerOf2" : "DFStatus", {'$', r.bytes[1], status});
  return "status " + hex(std::span(&status, 1));
}

// 'N', 0 or 'W', then the second, first and third value.
std::string registers(const Request& r) {
  LinkState& link = r.state.link;
  link.registers = {r.bytes[3], r.bytes[2], r.bytes[4]};
  const bool to_flash = r.bytes[1] == 'W';
  if (to_flash)
    std::copy(link.registers.begin(), link.registers.end(),
              link.params.begin() + param::kRegisters);
  reply(r, to_flash ? "RegistersToFlash" : "Registers", {0});
  return hex(link.registers) + (to_flash ? ", stored" : "");
}

}  // namespace emulator::terminal::link::flash
