// What the running site does on request, beside its storage: the devices' health, a door
// opened now, enrolments. The API and the other front ends (web, MQTT) go through this.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/site/model.h"

namespace accessd {

struct DeviceHealth {
  Id device = 0;
  bool online = false;
  std::optional<UnixMillis> offline_since;
  int last_error = 0;           // the library's result code, 0 when none
  std::string last_error_name;  // e.g. "VORN_REPLY_TIMEOUT"
};

#define ACCESSD_ENROLMENT_STATES(X)                                      \
  X(kWaitingForFinger, "waiting_for_finger")                             \
  X(kCompleted, "completed") /* the finger is stored */                  \
  X(kFailed, "failed")       /* the terminal failed; message says how */ \
  X(kCancelled, "cancelled")                                             \
  X(kTimedOut, "timed_out")

#define ACCESSD_ENROLMENT_ENUMERATOR(name, text) name,
enum class EnrolmentState { ACCESSD_ENROLMENT_STATES(ACCESSD_ENROLMENT_ENUMERATOR) };
#undef ACCESSD_ENROLMENT_ENUMERATOR

std::string_view enrolment_state_name(EnrolmentState state);

// What the person at the terminal is asked to do now; kNone once the enrolment is over.
#define ACCESSD_ENROLMENT_PROMPTS(X) \
  X(kNone, "")                       \
  X(kPlaceFinger, "place_finger")    \
  X(kLiftFinger, "lift_finger")

#define ACCESSD_ENROLMENT_ENUMERATOR(name, text) name,
enum class EnrolmentPrompt { ACCESSD_ENROLMENT_PROMPTS(ACCESSD_ENROLMENT_ENUMERATOR) };
#undef ACCESSD_ENROLMENT_ENUMERATOR

std::string_view enrolment_prompt_name(EnrolmentPrompt prompt);  // "" for kNone

struct EnrolmentStatus {
  Id id = 0;
  Id user = 0;
  Id door = 0;
  std::string label;
  EnrolmentState state = EnrolmentState::kWaitingForFinger;
  int images = 0;       // images taken so far
  int images_most = 0;  // the most images an enrolment takes before it fails
  EnrolmentPrompt prompt = EnrolmentPrompt::kNone;
  std::optional<Id> finger;  // once completed
  std::string message;
};

// A door as the site runs it now.
struct DoorState {
  Id door = 0;
  bool unlocked = false;  // relay switched on now
  std::optional<UnixMillis> unlocked_until;
  bool terminal_online = false;
  bool controller_online = false;
};

// A request the site cannot carry out now: the device is offline, the terminal busy with
// another enrolment, and so on. The message says which.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SiteControl {
 public:
  virtual ~SiteControl() = default;

  virtual std::vector<DeviceHealth> health() = 0;
  // Every door a host of the site runs: this host's as they are now, another host's as that
  // host last wrote them while it holds the door. A door no host runs has none.
  virtual std::vector<DoorState> door_states() = 0;
  // Opens the door for its open time and records an event kOpenedByOperator naming `who`.
  // A door another host of the site runs is opened by that host, which records the event.
  // StoreError kNotFound for an unknown door; ControlError when the controller fails, or no
  // host runs the door, or its host does not answer in time.
  virtual Event open_door(Id door, const std::string& who) = 0;
  // Starts capturing at the door's terminal for `user`. StoreError kNotFound for an unknown
  // user or door; ControlError when an enrolment already runs on that terminal, or another
  // host runs the door (the message names it).
  virtual EnrolmentStatus start_enrolment(Id user, Id door, const std::string& label) = 0;
  virtual std::optional<EnrolmentStatus> enrolment(Id id) = 0;
  virtual bool cancel_enrolment(Id id) = 0;  // false when unknown or already over
  // The store changed under the site: a finger removed (out of the recogniser), devices or
  // doors added, changed or removed (supervisors and door loops follow).
  virtual void finger_removed(Id finger) = 0;
  virtual void user_removed(Id user) = 0;
  virtual void devices_changed() = 0;
};

}  // namespace accessd
