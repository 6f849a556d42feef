/*
 * Converts between the API's JSON and the site's records. to_json writes each record with times as
 * text ending in Z. The *_from_json readers check a body member by member through Members and
 * throw ApiError 400 naming the offending field, prefixed with its path inside nested objects.
 * format_time and parse_time are the one text form of times, in milliseconds since the epoch;
 * times kept in seconds are multiplied by 1000 on the way out and floored on the way in.
 */
#include "service/api/json_model.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "service/site/access_rules.h"

namespace accessd::api {
namespace {

constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// Builds a 400 whose field is the member and whose message starts with it, as in "name is
// required".
ApiError bad(const std::string& field, const std::string& what) {
  return ApiError(400, field, field + " " + what);
}

// The members of one object of a body, checked against the members it may have.
class Members {
 public:
  // prefix is empty for the body itself and ends in a dot for a nested object, such as windows[2].
  // Every member present must be listed in known, so a misspelt member is a 400 rather than being
  // ignored.
  Members(const Json& object, std::string prefix, std::initializer_list<std::string_view> known)
      : object_(object), prefix_(std::move(prefix)) {
    if (!object.is_object()) {
      if (prefix_.empty()) throw ApiError(400, std::nullopt, "the body must be a JSON object");
      // The prefix minus its dot names the nested object, so windows[2]. gives "windows[2] must be
      // an object".
      throw bad(prefix_.substr(0, prefix_.size() - 1), "must be an object");
    }
    for (const auto& [name, value] : object.items()) {
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        throw bad(prefix_ + name, "is not a member of this object");
      }
    }
  }

  std::string field(std::string_view name) const { return prefix_ + std::string(name); }

  const Json* find(std::string_view name) const {
    const auto found = object_.find(std::string(name));
    return found == object_.end() ? nullptr : &*found;
  }

  // A member that is present but null counts as present here, and then fails the caller's type
  // check.
  const Json& required(std::string_view name) const {
    const Json* value = find(name);
    if (value == nullptr) throw bad(field(name), "is required");
    return *value;
  }

  std::string text(std::string_view name) const { return text_of(name, required(name)); }

  // Only an absent member takes the fallback; a null one fails as not a string.
  std::string text_or(std::string_view name, std::string fallback) const {
    const Json* value = find(name);
    return value == nullptr ? fallback : text_of(name, *value);
  }

  // A name people give: not empty, not too long.
  std::string name(std::string_view member) const {
    // The length is counted in bytes of the UTF-8 text, so a name of multi-byte letters reaches
    // kMaxNameLength sooner.
    std::string value = text(member);
    if (value.empty() || value.size() > kMaxNameLength) {
      throw bad(field(member), "must be 1 to " + std::to_string(kMaxNameLength) + " characters");
    }
    return value;
  }

  std::int64_t integer(std::string_view name, std::int64_t min, std::int64_t max) const {
    return integer_of(field(name), required(name), min, max);
  }

  std::int64_t integer_or(std::string_view name, std::int64_t min, std::int64_t max,
                          std::int64_t fallback) const {
    const Json* value = find(name);
    return value == nullptr ? fallback : integer_of(field(name), *value, min, max);
  }

  // Ids start at 1, so 0 and negative values are a 400.
  Id id(std::string_view name) const { return integer(name, 1, kMaxId); }

  std::optional<Id> optional_id(std::string_view name) const {
    const Json* value = find(name);
    // Absent and null both mean no id, so a client can clear the member by sending null.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return integer_of(field(name), *value, 1, kMaxId);
  }

  bool boolean_or(std::string_view name, bool fallback) const {
    const Json* value = find(name);
    if (value == nullptr) return fallback;
    // Only JSON true and false are accepted; 1 or "true" is a 400.
    if (!value->is_boolean()) throw bad(field(name), "must be true or false");
    return value->get<bool>();
  }

  // A calendar time in whole seconds, or null.
  std::optional<UnixSeconds> optional_time(std::string_view name) const {
    const Json* value = find(name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    // Accepts both forms parse_time accepts, then floors to the second, so a time ending in .999Z
    // keeps only its whole second.
    const auto time = value->is_string() ? parse_time(value->get<std::string>()) : std::nullopt;
    if (!time) throw bad(field(name), "must be a time as 2026-12-13T17:20:15Z, or null");
    return std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds(*time)).count();
  }

  const Json& array(std::string_view name) const {
    const Json& value = required(name);
    if (!value.is_array()) throw bad(field(name), "must be an array");
    return value;
  }

 private:
  std::string text_of(std::string_view name, const Json& value) const {
    if (!value.is_string()) throw bad(field(name), "must be a string");
    return value.get<std::string>();
  }

  static std::int64_t integer_of(const std::string& field, const Json& value, std::int64_t min,
                                 std::int64_t max) {
    const std::string range =
        "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
    // The parser keeps non-negative numbers unsigned; one beyond int64 is out of range.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(number) < min) {
        throw bad(field, range);
      }
      return static_cast<std::int64_t>(number);
    }
    // Floats such as 2.0, and every non-number type, fail here.
    if (!value.is_number_integer()) throw bad(field, range);
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max) throw bad(field, range);
    return number;
  }

  const Json& object_;
  std::string prefix_;
};

Json optional_json(const std::optional<Id>& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_time_json(const std::optional<UnixSeconds>& seconds) {
  // Seconds become milliseconds for format_time, so this text always ends in .000Z.
  return seconds ? Json(format_time(*seconds * 1000)) : Json(nullptr);
}

bool all_digits(std::string_view text) {
  // Empty text is false, and any sign or space also fails.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int number_at(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  // Callers check the digits first, so the parse always fills value; width is counted from at.
  std::from_chars(text.data() + at, text.data() + at + width, value);
  return value;
}

}  // namespace

std::string format_time(UnixMillis time) {
  using namespace std::chrono;
  // Flooring to days keeps a time before the epoch on the right day with a positive time of day.
  // For example, 1500 ms formats as 00:00:01.500 on the epoch's first day.
  const sys_time<milliseconds> point{milliseconds(time)};
  const auto day = floor<days>(point);
  const year_month_day date{day};
  const hh_mm_ss clock{point - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  return text;
}

std::optional<UnixMillis> parse_time(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS" then ".mmm" or nothing, then "Z".
  constexpr std::size_t kSecondsEnd = 19;
  constexpr std::size_t kMillisEnd = 23;
  // Only two lengths pass: 20 characters without milliseconds and 24 with them. Any other offset
  // than Z, or another number of fraction digits, gives nullopt.
  if (text.size() != kSecondsEnd + 1 && text.size() != kMillisEnd + 1) return std::nullopt;
  if (text.back() != 'Z' || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The offsets and widths of year, month, day, hour, minute and second in the text.
  constexpr std::pair<std::size_t, std::size_t> kNumbers[] = {{0, 4},  {5, 2},  {8, 2},
                                                              {11, 2}, {14, 2}, {17, 2}};
  for (const auto& [at, width] : kNumbers) {
    if (!all_digits(text.substr(at, width))) return std::nullopt;
  }
  int millis = 0;
  if (text.size() == kMillisEnd + 1) {
    if (text[kSecondsEnd] != '.' || !all_digits(text.substr(kSecondsEnd + 1, 3))) {
      return std::nullopt;
    }
    millis = number_at(text, kSecondsEnd + 1, 3);
  }
  using namespace std::chrono;
  const year_month_day date{year(number_at(text, 0, 4)),
                            month(static_cast<unsigned>(number_at(text, 5, 2))),
                            day(static_cast<unsigned>(number_at(text, 8, 2)))};
  const int hour = number_at(text, 11, 2);
  const int minute = number_at(text, 14, 2);
  const int second = number_at(text, 17, 2);
  // date.ok rejects days such as the 30th of February, and second 60 is rejected too, so a leap
  // second cannot be written.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto point =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
  return duration_cast<milliseconds>(point.time_since_epoch()).count();
}

Json parse_body(std::string_view text) {
  // With exceptions turned off, parse returns a discarded value instead of throwing, so invalid
  // JSON becomes this 400.
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) throw ApiError(400, std::nullopt, "the body is not valid JSON");
  if (!body.is_object()) throw ApiError(400, std::nullopt, "the body must be a JSON object");
  return body;
}

Json to_json(const Device& device, const DeviceHealth* health) {
  Json out = {
      {"id", device.id},       {"name", device.name}, {"kind", device_kind_name(device.kind)},
      {"model", device.model}, {"host", device.host}, {"port", device.port}};
  // A device with no known health is shown with a default DeviceHealth, so the health object
  // always has the same members.
  const DeviceHealth none{};
  const DeviceHealth& shown = health != nullptr ? *health : none;
  out["health"] = {{"online", shown.online},
                   {"offline_since",
                    shown.offline_since ? Json(format_time(*shown.offline_since)) : Json(nullptr)},
                   {"last_error", shown.last_error},
                   {"last_error_name", shown.last_error_name}};
  return out;
}

Json to_json(const Door& door, const DoorState* state, const std::string* host) {
  // host is null when the caller has none for this door, and state stays null unless a DoorState
  // is given.
  Json out = {{"id", door.id},
              {"name", door.name},
              {"terminal", door.terminal},
              {"controller", door.controller},
              {"relay", door.relay},
              {"open_ms", door.open_ms},
              {"host", host != nullptr ? Json(*host) : Json(nullptr)},
              {"state", nullptr}};
  if (state != nullptr) {
    out["state"] = {
        {"unlocked", state->unlocked},
        {"unlocked_until",
         state->unlocked_until ? Json(format_time(*state->unlocked_until)) : Json(nullptr)},
        {"terminal_online", state->terminal_online},
        {"controller_online", state->controller_online}};
  }
  return out;
}

Json to_json(const User& user) {
  return {{"id", user.id},
          {"name", user.name},
          {"enabled", user.enabled},
          {"valid_from", optional_time_json(user.valid_from)},
          {"valid_until", optional_time_json(user.valid_until)}};
}

// enrolled_at is kept in seconds, hence the factor of 1000.
Json to_json(const Finger& finger) {
  return {{"id", finger.id},
          {"user", finger.user},
          {"label", finger.label},
          {"quality", finger.quality},
          {"enrolled_at", format_time(finger.enrolled_at * 1000)}};
}

Json to_json(const Schedule& schedule) {
  Json windows = Json::array();
  for (const WeeklyWindow& window : schedule.windows) {
    windows.push_back({{"weekday", window.weekday},
                       {"start_minute", window.start_minute},
                       {"end_minute", window.end_minute}});
  }
  return {{"id", schedule.id},
          {"name", schedule.name},
          {"windows", windows},
          {"holidays", schedule.holidays}};
}

Json to_json(const AccessRight& right) {
  return {{"id", right.id},
          {"user", right.user},
          {"door", right.door},
          {"schedule", optional_json(right.schedule)}};
}

// latency_us is written as null when the event has none.
Json to_json(const Event& event) {
  return {{"id", event.id},
          {"time", format_time(event.time)},
          {"door", event.door},
          {"user", optional_json(event.user)},
          {"score", event.score},
          {"granted", event.granted},
          {"reason", reason_name(event.reason)},
          {"latency_us", event.latency_us ? Json(*event.latency_us) : Json(nullptr)},
          {"detail", event.detail}};
}

Json to_json(const EnrolmentStatus& enrolment) {
  // A prompt of kNone is written as null rather than by its name.
  return {{"id", enrolment.id},
          {"user", enrolment.user},
          {"door", enrolment.door},
          {"label", enrolment.label},
          {"state", enrolment_state_name(enrolment.state)},
          {"images", enrolment.images},
          {"images_most", enrolment.images_most},
          {"prompt", enrolment.prompt == EnrolmentPrompt::kNone
                         ? Json(nullptr)
                         : Json(enrolment_prompt_name(enrolment.prompt))},
          {"finger", optional_json(enrolment.finger)},
          {"message", enrolment.message}};
}

Json to_json(const ApiToken& token) {
  return {{"id", token.id},
          {"name", token.name},
          {"role", role_name(token.role)},
          {"created_at", format_time(token.created_at * 1000)}};
}

Json to_json(const AuditEntry& entry) {
  return {{"id", entry.id},         {"time", format_time(entry.time)}, {"actor", entry.actor},
          {"action", entry.action}, {"target", entry.target},          {"detail", entry.detail}};
}

Device device_from_json(const Json& body) {
  const Members members(body, "", {"name", "kind", "model", "host", "port"});
  Device device;
  device.name = members.name("name");
  const auto kind = device_kind_from_name(members.text("kind"));
  if (!kind) throw bad("kind", "must be \"terminal\" or \"relay_controller\"");
  device.kind = *kind;
  device.model =
      static_cast<int>(members.integer("model", kDeviceModelRange.min, kDeviceModelRange.max));
  device.host = members.name("host");
  device.port = static_cast<int>(members.integer("port", kPortRange.min, kPortRange.max));
  return device;
}

Door door_from_json(const Json& body) {
  // "host" and "state" are the site's to tell, and ignored: a door read back can be sent again.
  const Members members(body, "",
                        {"name", "terminal", "controller", "relay", "open_ms", "host", "state"});
  Door door;
  door.name = members.name("name");
  door.terminal = members.id("terminal");
  door.controller = members.id("controller");
  door.relay = static_cast<int>(members.integer("relay", kRelayRange.min, kRelayRange.max));
  // open_ms may be left out, and then takes the default of a fresh Door.
  door.open_ms = static_cast<int>(
      members.integer_or("open_ms", kOpenMsRange.min, kOpenMsRange.max, Door{}.open_ms));
  return door;
}

User user_from_json(const Json& body) {
  const Members members(body, "", {"name", "enabled", "valid_from", "valid_until"});
  User user;
  user.name = members.name("name");
  user.enabled = members.boolean_or("enabled", true);
  user.valid_from = members.optional_time("valid_from");
  user.valid_until = members.optional_time("valid_until");
  // Both bounds are optional. When both are given, equal times are a 400 as well, since
  // valid_until must be strictly later.
  if (user.valid_from && user.valid_until && *user.valid_until <= *user.valid_from) {
    throw bad("valid_until", "must be later than valid_from");
  }
  return user;
}

Schedule schedule_from_json(const Json& body) {
  const Members members(body, "", {"name", "windows", "holidays"});
  Schedule schedule;
  schedule.name = members.name("name");
  const Json& windows = members.array("windows");
  // This loop accepts an empty windows array.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Members window(windows[i], "windows[" + std::to_string(i) + "].",
                         {"weekday", "start_minute", "end_minute"});
    // Types here; the ranges are the schedule's own rules, checked below in one place.
    constexpr std::int64_t kAnyInt = std::numeric_limits<int>::max();
    // Each window is read as three ints of either sign, and a type error names its place, such as
    // windows[2].weekday.
    schedule.windows.push_back({static_cast<int>(window.integer("weekday", -kAnyInt, kAnyInt)),
                                static_cast<int>(window.integer("start_minute", -kAnyInt, kAnyInt)),
                                static_cast<int>(window.integer("end_minute", -kAnyInt, kAnyInt))});
  }
  if (const Json* holidays = members.find("holidays")) {
    // Holidays may be absent; here each entry is checked only to be a string.
    if (!holidays->is_array()) throw bad("holidays", "must be an array");
    for (std::size_t i = 0; i < holidays->size(); ++i) {
      const Json& day = (*holidays)[i];
      if (!day.is_string()) {
        throw bad("holidays[" + std::to_string(i) + "]", "must be a date as YYYY-MM-DD");
      }
      schedule.holidays.push_back(day.get<std::string>());
    }
  }
  if (const auto fault = schedule_fault(schedule)) {
    // The fault begins with the member it is about: "windows[2].end_minute must be ...".
    throw ApiError(400, fault->substr(0, fault->find(' ')), *fault);
  }
  return schedule;
}

AccessRight right_from_json(const Json& body) {
  const Members members(body, "", {"user", "door", "schedule"});
  AccessRight right;
  right.user = members.id("user");
  right.door = members.id("door");
  // schedule may be null or absent, which gives a right with no schedule.
  right.schedule = members.optional_id("schedule");
  return right;
}

TokenRequest token_request_from_json(const Json& body) {
  const Members members(body, "", {"name", "role"});
  TokenRequest request;
  request.name = members.name("name");
  const auto role = role_from_name(members.text("role"));
  if (!role) throw bad("role", "must be \"admin\", \"operator\" or \"viewer\"");
  request.role = *role;
  return request;
}

SignInRequest sign_in_request_from_json(const Json& body) {
  const Members members(body, "", {"name", "password"});
  // Name and password are read as plain text, so an empty value passes here and no length limit
  // applies.
  return {.name = members.text("name"), .password = members.text("password")};
}

EnrolmentRequest enrolment_request_from_json(const Json& body) {
  const Members members(body, "", {"user", "door", "label"});
  EnrolmentRequest request;
  request.user = members.id("user");
  request.door = members.id("door");
  // label may be absent or empty, unlike a name, and only its upper length is checked.
  request.label = members.text_or("label", "");
  if (request.label.size() > kMaxNameLength) {
    throw bad("label", "must be at most " + std::to_string(kMaxNameLength) + " characters");
  }
  return request;
}

}  // namespace accessd::api
