// The model as the API writes it and reads it. Reading is strict: a body with an unknown
// member, a member of the wrong type, a required member missing or a value out of range is
// refused with an ApiError that names the member ("windows[0].end_minute"), before anything
// is changed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/site/control.h"
#include "service/site/model.h"

namespace accessd::api {

using Json = nlohmann::json;

// A request the API answers with an error: the HTTP status, the member or parameter at
// fault when there is one, and a message for people.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::optional<std::string> field, const std::string& message)
      : std::runtime_error(message), status_(status), field_(std::move(field)) {}
  int status() const { return status_; }
  const std::optional<std::string>& field() const { return field_; }

 private:
  int status_;
  std::optional<std::string> field_;
};

// Times on the wire: "2026-12-13T17:20:15.123Z"; input may leave out the milliseconds.
std::string format_time(UnixMillis time);
std::optional<UnixMillis> parse_time(std::string_view text);

// A request body: JSON, and an object. ApiError 400 otherwise.
Json parse_body(std::string_view text);

Json to_json(const Device& device, const DeviceHealth* health);
// `state` null: a door whose state the site does not know (no host runs it); `host` null: a
// door no host runs now.
Json to_json(const Door& door, const DoorState* state, const std::string* host);
Json to_json(const User& user);
Json to_json(const Finger& finger);
Json to_json(const Schedule& schedule);
Json to_json(const AccessRight& right);
Json to_json(const Event& event);
Json to_json(const EnrolmentStatus& enrolment);
Json to_json(const ApiToken& token);  // never its hash
Json to_json(const AuditEntry& entry);

// From a body; the id is the caller's to set (0 for a new row, the path's id otherwise).
Device device_from_json(const Json& body);
Door door_from_json(const Json& body);
User user_from_json(const Json& body);
Schedule schedule_from_json(const Json& body);  // also checked with schedule_fault
AccessRight right_from_json(const Json& body);

struct TokenRequest {
  std::string name;
  Role role = Role::kViewer;
};
TokenRequest token_request_from_json(const Json& body);

struct SignInRequest {
  std::string name;
  std::string password;
};
SignInRequest sign_in_request_from_json(const Json& body);

struct EnrolmentRequest {
  Id user = 0;
  Id door = 0;
  std::string label;
};
EnrolmentRequest enrolment_request_from_json(const Json& body);

}  // namespace accessd::api
