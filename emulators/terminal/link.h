// The link area of the emulated terminal as the rest of the terminal sees it: what it does
// after every command, by itself on the clock, and on its control lines; and the handlers
// of the user and template store, whose rows sit in the link table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulators/core/device.h"
#include "emulators/terminal/commands.h"

namespace emulator::terminal {

// Before every command: it is activity for the watchdog, and a template read lasts only
// while its "GG" and "TT" requests follow each other.
void link_before_command(const CommandRow& row, TerminalState& state);
// Timers running out, the watchdog firing.
void link_tick(TerminalState& state, Clock::time_point now, Host& host);
// "state", "temp", "errors", "input", "recognise"; nullopt: not a link line.
std::optional<std::string> link_control(std::string_view line, TerminalState& state, Host& host);
std::string link_control_help();

// A reboot as the terminal does it: what it answered leaves first, then every connection
// drops and none is accepted for a moment.
void reboot_terminal(const Request& request);

// The on-device store (store_commands.cpp).
namespace store {
inline constexpr std::string_view kTemplateGet = "TemplateGet";
inline constexpr std::string_view kTemplateChunk = "TemplateChunk";
// Template reads step aside unless a read was selected with '#' 4 or 5.
std::size_t template_read_length(std::span<const std::uint8_t> pending, const TerminalState& state);
std::string packet(const Request& request);
std::string data_block(const Request& request);
std::string template_get(const Request& request);
std::string template_chunk(const Request& request);
std::string load(const Request& request);
std::string create_template(const Request& request);
std::string stop_create_template(const Request& request);
std::string save(const Request& request);
std::string user_create(const Request& request);
std::string user_modify(const Request& request);
std::string user_delete(const Request& request);
std::string templates_delete(const Request& request);
std::string recognition_id(const Request& request);
std::string fp_code(const Request& request);
// The template a terminal makes of a finger when asked to ('$' 1): 828 bytes, the same for
// the same argument and user.
Bytes made_template(std::uint8_t argument, std::uint8_t user);
}  // namespace store

}  // namespace emulator::terminal
