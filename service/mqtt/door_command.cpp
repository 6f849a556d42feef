/*
 * Reads a command from `<base>/door/<id>/set` into a DoorCommand. It checks the topic's shape,
 * reads the id, then matches the payload against a table. Any refusal fills `error`, and the door
 * stays set when only the payload is refused. Refused text goes through shown, so the log and the
 * reply carry bounded, printable text.
 */
#include "service/mqtt/door_command.h"

#include <charconv>

namespace accessd::mqtt {
namespace {

struct PayloadRow {
  std::string_view payload;
  DoorAction action;
};
// Matching is exact and case-sensitive, and UNLOCK and OPEN lead to the same action.
constexpr PayloadRow kPayloads[] = {
    {"UNLOCK", DoorAction::kOpen},
    {"OPEN", DoorAction::kOpen},
    {"LOCK", DoorAction::kLock},
};

constexpr std::size_t kShownPayload = 40;  // of a refused payload, in the log and the reply

// A door id as the API writes it: decimal digits, no sign, no leading zero, above 0.
std::optional<Id> door_id(std::string_view text) {
  // The leading-zero test comes before from_chars, so "0" and "07" are refused and each door has
  // one spelling of its topic.
  if (text.empty() || text.front() == '0') return std::nullopt;
  Id id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The end check refuses trailing text such as "7a", and a value that overflows Id sets `error`.
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

std::string shown(std::string_view payload) {
  std::string text;
  // Bytes outside printable ASCII become '?'. A 50-byte payload shows its first 40 characters
  // followed by "...".
  for (const char c : payload.substr(0, kShownPayload)) {
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return payload.size() > kShownPayload ? text + "..." : text;
}

}  // namespace

DoorCommand parse_door_command(std::string_view base, std::string_view topic,
                               std::string_view payload) {
  constexpr std::string_view kDoors = "/door/";
  constexpr std::string_view kSet = "/set";
  DoorCommand command;
  // Checking the length first keeps the substr below in range. Base "access/site" with
  // "access/site/door/12/set" passes.
  if (topic.size() < base.size() + kDoors.size() + kSet.size() || !topic.starts_with(base) ||
      topic.substr(base.size(), kDoors.size()) != kDoors || !topic.ends_with(kSet)) {
    command.error = "not a door's command topic";
    return command;
  }
  // The id is what lies between "<base>/door/" and "/set": "12" here, "" for ".../door//set" and
  // "1/x" for ".../door/1/x/set", and door_id refuses the last two.
  const std::string_view id_text = topic.substr(
      base.size() + kDoors.size(), topic.size() - base.size() - kDoors.size() - kSet.size());
  command.door = door_id(id_text);
  if (!command.door) {
    command.error = "not a door id: \"" + shown(id_text) + "\"";
    return command;
  }
  for (const PayloadRow& row : kPayloads) {
    if (payload == row.payload) {
      command.action = row.action;
      return command;
    }
  }
  command.error = "unknown command \"" + shown(payload) + "\" (UNLOCK, OPEN or LOCK)";
  return command;
}

}  // namespace accessd::mqtt
