// Request bodies, to the API's readers. The first byte picks the resource, the rest is the
// body. Any bytes are either refused with a 400 and a message, or read into a row that
// writes back to JSON and reads again to the same row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/api/json_model.h"

namespace {

using accessd::api::Json;

// Written back as the API shows it, less what only the API adds, then read again.
template <typename Row, typename Read>
void round_trip(const Row& row, Read read) {
  Json shown = accessd::api::to_json(row);
  shown.erase("id");
  const Row again = read(shown);
  if (accessd::api::to_json(again) != accessd::api::to_json(row)) __builtin_trap();
}

void read_body(std::uint8_t resource, const Json& body) {
  using namespace accessd::api;
  switch (resource % 7) {
    case 0: {
      const accessd::Device device = device_from_json(body);
      Json shown = to_json(device, nullptr);
      shown.erase("id");
      shown.erase("health");
      if (to_json(device_from_json(shown), nullptr) != to_json(device, nullptr)) __builtin_trap();
      break;
    }
    case 1: {
      // A door read back with its host and state is written again as it was: both are ignored.
      const accessd::Door door = door_from_json(body);
      const std::string host = "door-b";
      const accessd::DoorState state{.door = door.id,
                                     .unlocked = true,
                                     .unlocked_until = 1'797'182'415'123,
                                     .terminal_online = true,
                                     .controller_online = false};
      Json shown = to_json(door, &state, &host);
      shown.erase("id");
      if (to_json(door_from_json(shown), nullptr, nullptr) != to_json(door, nullptr, nullptr)) {
        __builtin_trap();
      }
      break;
    }
    case 2:
      round_trip(user_from_json(body), user_from_json);
      break;
    case 3:
      round_trip(schedule_from_json(body), schedule_from_json);
      break;
    case 4:
      round_trip(right_from_json(body), right_from_json);
      break;
    case 5:
      (void)token_request_from_json(body);
      break;
    default:
      (void)enrolment_request_from_json(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    read_body(data[0], accessd::api::parse_body(text));
  } catch (const accessd::api::ApiError& error) {
    // The field may be "": a member of that name is unknown like any other.
    if (error.status() != 400 || std::string_view(error.what()).empty()) __builtin_trap();
  }
  return 0;
}
