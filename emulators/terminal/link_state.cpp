// The link state a terminal leaves the factory with: the parameter block, the version and
// the readings it answers before anyone sets them.
#include "emulators/terminal/link_state.h"

#include <cstddef>
#include <initializer_list>

namespace emulator::terminal {
namespace {

// The firmware version every emulated terminal reports: "ver:01050203/6/1/2014".
constexpr std::array<std::uint8_t, 8> kVersion = {1, 5, 2, 3, 6, 1, 20, 14};
// 23.5 degrees: whole degrees, tenths, and a spare byte.
constexpr std::array<std::uint8_t, 3> kTemperature = {23, 5, 0};
// What a terminal answers to 'S' '?': its channel is Ethernet.
constexpr std::uint8_t kChannelEthernet = 1;

// The data flash's status byte: ready, the density of a 4-Mbit part, and the bit that
// says its pages are powers of two.
constexpr std::uint8_t kFlashReady = 0x80;
constexpr std::uint8_t kFlashDensity = 0x1C;
constexpr std::uint8_t kFlashPowerOfTwo = 0x01;

class BlockWriter {
 public:
  explicit BlockWriter(ParamBlock& block) : block_(block) {}
  void bytes(std::size_t at, std::initializer_list<int> values) {
    for (int v : values) block_[at++] = static_cast<std::uint8_t>(v);
  }
  void u16(std::size_t at, int value) { bytes(at, {value & 0xFF, (value >> 8) & 0xFF}); }

 private:
  ParamBlock& block_;
};

struct Geometry {
  int width;
  int height;
};

Geometry geometry_of(int device_type) {
  switch (device_type) {
    case 220:
      return {256, 384};
    case 320:
    case 321:
      return {256, 300};
    default:
      return {280, 440};
  }
}

// The layout of the type 321 block with its factory values; the other models keep the
// same block, with their own image geometry.
ParamBlock factory_block(int device_type) {
  ParamBlock block{};
  BlockWriter w(block);
  w.bytes(param::kMagic, {param::kMagicValue});
  w.bytes(1, {0x00, 0x00, 0x07, 0xDC, 0x00, 0x00});  // MAC address
  w.bytes(7, {192, 168, 100, 2});                    // address
  w.bytes(11, {255, 255, 255, 0});                   // mask
  w.bytes(15, {192, 168, 100, 1});                   // gateway
  w.bytes(19, {192, 168, 100, 255});                 // broadcast
  w.u16(23, 5000);                                   // port
  w.bytes(25, {192, 168, 100, 100});                 // server
  w.u16(29, 3000);                                   // server port
  w.bytes(31, {0, 0, 0});                            // passive mode, -, no DHCP
  w.u16(34, 0);                                      // device id
  w.bytes(36, {8, 6});                               // production day, month
  w.u16(38, 2013);                                   // production year
  w.bytes(40, {5, 0});                               // version, release
  const Geometry g = geometry_of(device_type);
  w.u16(42, g.width);
  w.u16(44, g.height);
  w.bytes(param::kRegisters, {3, 26, 15});  // DCR, DTR, PGC
  w.u16(49, 5000);                          // finger detection level
  w.bytes(51, {0, 30, 130, 0});             // -, -, threshold of dark, -
  return block;
}

// Series 120 and type 122 keep their network settings further up the block, and byte 40
// chooses raw pictures (non-zero) over the strip stream.
void overlay_series120(ParamBlock& block) {
  BlockWriter w(block);
  w.bytes(6, {192, 168, 100, 2});     // address
  w.bytes(10, {192, 168, 100, 1});    // gateway
  w.bytes(14, {255, 255, 255, 0});    // mask
  w.u16(18, 5000);                    // port
  w.bytes(20, {192, 168, 100, 100});  // server
  w.u16(24, 3000);                    // server port
  w.bytes(param::kRawImageFlag, {1});
}

}  // namespace

std::uint8_t DataFlash::status() const {
  return static_cast<std::uint8_t>(kFlashReady | kFlashDensity |
                                   (power_of_two ? kFlashPowerOfTwo : 0));
}

LinkState make_link_state(int device_type) {
  LinkState link;
  link.params = factory_block(device_type);
  switch (device_type) {
    case 120:
    case 121:
    case 122:
    case 130:
    case 131:
      overlay_series120(link.params);
      break;
    default:
      break;
  }
  link.version = kVersion;
  link.temperature = kTemperature;
  link.channel = kChannelEthernet;
  link.registers = {link.params[param::kRegisters], link.params[param::kRegisters + 1],
                    link.params[param::kRegisters + 2]};
  return link;
}

void reboot_link(LinkState& link) {
  link.leds = 0;
  link.led_until = {};
  link.green_flashing = false;
  link.relay = {};
  link.outputs.clear();
  link.active_mode = false;
  link.watchdog.value = 0;  // a fired watchdog stays reported until it is set again
  link.board.relays = 0;
  link.board.input_reports = false;
  link.store.transfer.clear();
  link.store.transfer_open = false;
  link.store.reading = Store::Reading::kNone;
  link.store.creating = false;
  link.store.working_template.clear();
  link.store.users = link.store.saved;  // the store comes back from flash
  link.registers = {link.params[param::kRegisters], link.params[param::kRegisters + 1],
                    link.params[param::kRegisters + 2]};
  ++link.reboots;
}

}  // namespace emulator::terminal
