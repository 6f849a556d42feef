// A door command as it comes from the broker: the input's first line is the topic, the
// rest the payload. Any bytes are either a command for a door named by exactly the topic
// "<base>/door/<id>/set", or refused with a short, printable reason; anything else fails
// the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/mqtt/door_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kBase = "access/site";
  constexpr std::size_t kLongestReason = 200;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view topic = input.substr(0, newline);
  const std::string_view payload =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const accessd::mqtt::DoorCommand command =
      accessd::mqtt::parse_door_command(kBase, topic, payload);
  if (command.action.has_value() == !command.error.empty()) __builtin_trap();
  if (command.action && !command.door) __builtin_trap();
  if (command.door && (*command.door <= 0 || topic != std::string(kBase) + "/door/" +
                                                          std::to_string(*command.door) + "/set")) {
    __builtin_trap();
  }
  if (command.error.size() > kLongestReason) __builtin_trap();
  for (const char c : command.error) {
    if (c < 0x20 || c > 0x7e) __builtin_trap();
  }
  return 0;
}
