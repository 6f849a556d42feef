// A command that came in on `<base>/door/<id>/set`, read before anything is done with it.
// The payloads are those of Home Assistant's MQTT lock: "UNLOCK" and "OPEN" open the door
// for its open time; "LOCK" is taken and does nothing, since the door locks by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/site/model.h"

namespace accessd::mqtt {

enum class DoorAction { kOpen, kLock };

struct DoorCommand {
  std::optional<Id> door;            // when the topic names one, even if the payload is refused
  std::optional<DoorAction> action;  // nullopt: refused, `error` says why
  std::string error;
};

DoorCommand parse_door_command(std::string_view base, std::string_view topic,
                               std::string_view payload);

}  // namespace accessd::mqtt
