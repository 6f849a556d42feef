/*
 * Turns the site's state into the payloads the bridge publishes: an event as the API's JSON, door
 * and device state as fixed words, and attributes as JSON objects whose times are formatted as the
 * API formats them.
 */
#include "service/mqtt/topics.h"

#include "service/api/json_model.h"

namespace accessd::mqtt {
namespace {

// An absent time becomes JSON null, so the key is always present in the attributes.
api::Json optional_time(const std::optional<UnixMillis>& time) {
  return time ? api::Json(api::format_time(*time)) : api::Json(nullptr);
}

}  // namespace

std::string event_payload(const Event& event) { return api::to_json(event).dump(); }

std::string_view door_state_payload(const DoorState& state) {
  return state.unlocked ? kUnlocked : kLocked;
}

std::string door_attributes_payload(const DoorState& state) {
  return api::Json{{"unlocked_until", optional_time(state.unlocked_until)},
                   {"terminal_online", state.terminal_online},
                   {"controller_online", state.controller_online}}
      .dump();
}

std::string_view health_payload(const DeviceHealth& health) {
  return health.online ? kOnline : kOffline;
}

std::string health_attributes_payload(const DeviceHealth& health) {
  return api::Json{{"offline_since", optional_time(health.offline_since)},
                   {"last_error", health.last_error},
                   {"last_error_name", health.last_error_name}}
      .dump();
}

}  // namespace accessd::mqtt
