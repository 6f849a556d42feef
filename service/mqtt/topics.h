// The bridge's topics under its base, and what it publishes on them.
//
//   <base>/status                    "online" | "offline"            retained, the last will
//   <base>/events                    every event, the API's JSON     not retained
//   <base>/door/<id>/event           the door's last event           retained
//   <base>/door/<id>/state           "locked" | "unlocked"           retained
//   <base>/door/<id>/attributes      {"unlocked_until","terminal_online","controller_online"}
//   <base>/door/<id>/set             commands in: "UNLOCK" | "OPEN" | "LOCK"
//   <base>/door/<id>/result          {"ok":true,"event":<id>} | {"ok":false,"error":"..."}
//   <base>/device/<id>/health        "online" | "offline"            retained
//   <base>/device/<id>/attributes    {"offline_since","last_error","last_error_name"}
#pragma once

#include <string>
#include <string_view>

#include "service/site/control.h"
#include "service/site/model.h"

namespace accessd::mqtt {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kUnlocked = "unlocked";

class Topics {
 public:
  explicit Topics(std::string base) : base_(std::move(base)) {}
  const std::string& base() const { return base_; }

  std::string status() const { return base_ + "/status"; }
  std::string events() const { return base_ + "/events"; }
  std::string door(Id door, std::string_view leaf) const {
    return base_ + "/door/" + std::to_string(door) + "/" + std::string(leaf);
  }
  std::string device(Id device, std::string_view leaf) const {
    return base_ + "/device/" + std::to_string(device) + "/" + std::string(leaf);
  }
  // What the bridge subscribes to: every door's commands, nothing else.
  std::string door_commands() const { return base_ + "/door/+/set"; }

 private:
  std::string base_;
};

std::string event_payload(const Event& event);  // the API's JSON of an event
std::string_view door_state_payload(const DoorState& state);
std::string door_attributes_payload(const DoorState& state);
std::string_view health_payload(const DeviceHealth& health);
std::string health_attributes_payload(const DeviceHealth& health);

}  // namespace accessd::mqtt
