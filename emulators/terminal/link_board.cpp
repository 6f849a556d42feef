// The relay board behind the terminal: its relays, inputs and input reports.
#include "emulators/terminal/link_families.h"

namespace emulator::terminal::link::board {
// A relay-board request: the letter, a mask, a zero byte.
std::size_t board_mask_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() >= 3 && p[2] != 0) return kNotThisCommand;
  return 3;
}

std::size_t input_reports_length(std::span<const std::uint8_t> p, const TerminalState&) {
  if (p.size() < 2) return 0;
  if (p[1] > 1) return kNotThisCommand;
  if (p.size() >= 3 && p[2] != 0) return kNotThisCommand;
  return 3;
}

// The board answers every switching command with its relay state.
std::string board_switch(const Request& r) {
  RelayBoard& board = r.state.link.board;
  const std::uint8_t mask = r.bytes[1];
  std::string name;
  switch (r.bytes[0]) {
    case 'D':
      board.relays = static_cast<std::uint8_t>(board.relays | mask);
      name = "BoardRelayOn";
      break;
    case 'O':
      board.relays = static_cast<std::uint8_t>(board.relays & ~mask);
      name = "BoardRelayOff";
      break;
    default:
      board.relays = 0;
      name = "BoardAllOff";
      break;
  }
  reply(r, name, {board.relays});
  return "relays " + hex(std::span(&board.relays, 1));
}

std::string board_input_reports(const Request& r) {
  r.state.link.board.input_reports = r.bytes[1] == 1;
  return r.state.link.board.input_reports ? "on" : "off";
}

std::string board_relay_status(const Request& r) {
  reply(r, "BoardRelayStatus", {r.state.link.board.relays});
  return hex(std::span(&r.state.link.board.relays, 1));
}

std::string board_input_status(const Request& r) {
  reply(r, "BoardInputStatus", {r.state.link.board.inputs});
  return hex(std::span(&r.state.link.board.inputs, 1));
}

}  // namespace emulator::terminal::link::board
