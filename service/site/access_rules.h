// Who may pass which door when: the decision for a recognised user, from the user's record,
// the rights at the door and their schedules, in the service's local time zone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/site/model.h"

namespace accessd {

struct LocalTime {
  int weekday = 0;   // 0 Monday ... 6 Sunday
  int minute = 0;    // after local midnight
  std::string date;  // "YYYY-MM-DD"
};

LocalTime local_time(UnixSeconds time);

// kAccepted, kUserDisabled (disabled, or outside valid_from/valid_until), kNoRight (no right
// at this door) or kOutsideSchedule. `schedules` holds at least the rights' schedules.
Reason decide_access(const User& user, const std::vector<AccessRight>& rights_at_door,
                     const std::vector<Schedule>& schedules, UnixSeconds now,
                     const LocalTime& local);

// A schedule that can be kept: weekdays 0..6, 0 <= start < end <= 1440, dates that exist.
// Empty when it is sound, else a message naming what is wrong (e.g. "windows[2].end_minute
// must be greater than start_minute").
std::optional<std::string> schedule_fault(const Schedule& schedule);

}  // namespace accessd
