// What a site is made of, as the service stores and serves it: devices, doors, users and
// their fingers, schedules and access rights, events, API tokens, console accounts and the
// audit trail.
// Plain values: every part of the service passes these between its interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accessd {

using Id = std::int64_t;
// Times are Unix time: seconds for calendar fields, milliseconds for events and audit.
using UnixSeconds = std::int64_t;
using UnixMillis = std::int64_t;

constexpr std::size_t kTemplateSize = 828;
using Template = std::array<std::uint8_t, kTemplateSize>;

#define ACCESSD_DEVICE_KINDS(X) \
  X(kTerminal, "terminal")      \
  X(kRelayController, "relay_controller")

#define ACCESSD_DEVICE_KIND_ENUMERATOR(name, text) name,
enum class DeviceKind { ACCESSD_DEVICE_KINDS(ACCESSD_DEVICE_KIND_ENUMERATOR) };
#undef ACCESSD_DEVICE_KIND_ENUMERATOR

std::string_view device_kind_name(DeviceKind kind);
std::optional<DeviceKind> device_kind_from_name(std::string_view name);

// What a stored value may be, wherever it comes from (the API, the site file).
struct ValueRange {
  std::int64_t min;
  std::int64_t max;
  bool holds(std::int64_t value) const { return min <= value && value <= max; }
};
constexpr ValueRange kPortRange{1, 65535};
constexpr ValueRange kDeviceModelRange{0, 65535};
constexpr ValueRange kRelayRange{1, 8};  // the door strike's relay on its controller
constexpr ValueRange kOpenMsRange{100, 60'000};
constexpr std::size_t kMaxNameLength = 200;  // names and labels

struct Device {
  Id id = 0;
  std::string name;  // unique on the site
  DeviceKind kind = DeviceKind::kTerminal;
  int model = 0;  // terminal device type (120 ... 1000) or relay controller type
  std::string host;
  int port = 0;
};

struct Door {
  Id id = 0;
  std::string name;    // unique on the site
  Id terminal = 0;     // a Device of kind kTerminal
  Id controller = 0;   // a Device of kind kRelayController
  int relay = 1;       // the relay of the door strike, 1..8
  int open_ms = 3000;  // how long the strike stays open
};

struct User {
  Id id = 0;
  std::string name;
  bool enabled = true;
  std::optional<UnixSeconds> valid_from;   // no access before
  std::optional<UnixSeconds> valid_until;  // no access from then on
};

// A finger's metadata; its template stays inside the service (storage and gallery).
struct Finger {
  Id id = 0;
  Id user = 0;
  std::string label;  // for people, e.g. "right index"
  int quality = 0;    // as the recogniser rates the template
  UnixSeconds enrolled_at = 0;
};

struct StoredTemplate {
  Id finger = 0;
  Id user = 0;
  Template bytes{};
};

// One weekly window: on `weekday` (0 Monday ... 6 Sunday) from `start_minute` up to, not
// including, `end_minute` (minutes after local midnight, 0..1440).
struct WeeklyWindow {
  int weekday = 0;
  int start_minute = 0;
  int end_minute = 0;
  friend bool operator==(const WeeklyWindow&, const WeeklyWindow&) = default;
};

// When a right lets its holder in: in one of the windows, and never on a holiday.
struct Schedule {
  Id id = 0;
  std::string name;  // unique on the site
  std::vector<WeeklyWindow> windows;
  std::vector<std::string> holidays;  // local dates, "YYYY-MM-DD"
};

// A user may pass a door: at any time when `schedule` is empty, otherwise in its windows.
struct AccessRight {
  Id id = 0;
  Id user = 0;
  Id door = 0;
  std::optional<Id> schedule;
};

// Why a door was or was not opened: every event has one. The names are the API's.
#define ACCESSD_REASONS(X)                                                \
  X(kAccepted, "accepted")                                                \
  X(kUnknownFinger, "unknown_finger")     /* no finger matched */         \
  X(kNoRight, "no_right")                 /* known, no right here */      \
  X(kOutsideSchedule, "outside_schedule") /* right, not now */            \
  X(kUserDisabled, "user_disabled")       /* disabled or not valid now */ \
  X(kDeviceFailure, "device_failure")     /* terminal or relay failed */  \
  X(kOpenedByOperator, "opened_by_operator")

#define ACCESSD_REASON_ENUMERATOR(name, text) name,
enum class Reason { ACCESSD_REASONS(ACCESSD_REASON_ENUMERATOR) };
#undef ACCESSD_REASON_ENUMERATOR

std::string_view reason_name(Reason reason);
std::optional<Reason> reason_from_name(std::string_view name);

struct Event {
  Id id = 0;  // given by the store, rising
  UnixMillis time = 0;
  Id door = 0;
  std::optional<Id> user;  // who was recognised, if anyone
  int score = 0;           // best score of the identification, 0 when none
  bool granted = false;
  Reason reason = Reason::kUnknownFinger;
  std::optional<int> latency_us;  // finger seen to relay command sent, when opened
  std::string detail;             // e.g. the library's code name on a device failure
};

struct EventFilter {
  std::optional<UnixMillis> from;  // inclusive
  std::optional<UnixMillis> to;    // exclusive
  std::optional<Id> door;
  std::optional<Id> user;
  Id after_id = 0;              // paging: events with a greater id only
  int limit = 100;              // at most this many, in ascending id
  std::optional<bool> granted;  // the accepted (true) or the refused (false) only
};

#define ACCESSD_ROLES(X)                                  \
  X(kAdmin, "admin")       /* everything */               \
  X(kOperator, "operator") /* doors, enrolment, events */ \
  X(kViewer, "viewer")     /* read only */

#define ACCESSD_ROLE_ENUMERATOR(name, text) name,
enum class Role { ACCESSD_ROLES(ACCESSD_ROLE_ENUMERATOR) };
#undef ACCESSD_ROLE_ENUMERATOR

std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);

struct ApiToken {
  Id id = 0;
  std::string name;
  Role role = Role::kViewer;
  std::string hash;  // hex of a hash of the secret; the secret itself is never kept
  UnixSeconds created_at = 0;
};

// Who may sign in to the web console: an administrator, by name and password.
struct ConsoleAccount {
  Id id = 0;
  std::string name;           // unique on the site
  std::string password_hash;  // libsodium crypto_pwhash_str; the password itself is never kept
  UnixMillis created_at = 0;
};

struct AuditEntry {
  Id id = 0;
  UnixMillis time = 0;
  std::string actor;   // the token's name
  std::string action;  // e.g. "POST /api/v1/users"
  std::string target;  // e.g. "user 12"
  std::string detail;
};

}  // namespace accessd
