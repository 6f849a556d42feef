/*
 * Decides access from local time. local_time gives a Monday-based weekday, the minute after
 * midnight and a "YYYY-MM-DD" date in the process's time zone. decide_access first checks the
 * user's record, then accepts on any right without a schedule or whose schedule holds that moment.
 * schedule_fault checks windows and holiday dates before a schedule is kept, reporting the first
 * fault.
 */
#include "service/site/access_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace accessd {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int kDaysPerWeek = 7;

bool in_window(const Schedule& schedule, const LocalTime& local) {
  // A holiday closes every window on that date. The comparison is by exact string, so holidays
  // must be written in the form local_time produces.
  if (std::ranges::find(schedule.holidays, local.date) != schedule.holidays.end()) return false;
  return std::ranges::any_of(schedule.windows, [&](const WeeklyWindow& window) {
    // The end is exclusive: a window from 480 to 1020 covers 08:00 to 16:59.
    return window.weekday == local.weekday && window.start_minute <= local.minute &&
           local.minute < window.end_minute;
  });
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The fixed length and the dash positions pin the form. "2024-02-29" passes, and "2023-02-29"
// fails in the day count below.
bool date_exists(const std::string& text) {
  int year = 0;
  int month = 0;
  int day = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) {
    return false;
  }
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || month < 1 || month > 12 || day < 1) return false;
  const int days =
      kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && is_leap(year) ? 1 : 0);
  return day <= days;
}

}  // namespace

LocalTime local_time(UnixSeconds time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm parts{};
  // localtime_r converts using the process's local time zone.
  localtime_r(&seconds, &parts);
  char date[40];  // room for any int the format could print
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  // tm_wday counts from Sunday; the week here starts on Monday.
  return {(parts.tm_wday + kDaysPerWeek - 1) % kDaysPerWeek, parts.tm_hour * 60 + parts.tm_min,
          date};
}

Reason decide_access(const User& user, const std::vector<AccessRight>& rights_at_door,
                     const std::vector<Schedule>& schedules, UnixSeconds now,
                     const LocalTime& local) {
  // valid_from is inclusive and valid_until exclusive. This test comes before the rights, so a
  // disabled user gets kUserDisabled even at a door with no right.
  if (!user.enabled || (user.valid_from && now < *user.valid_from) ||
      (user.valid_until && now >= *user.valid_until)) {
    return Reason::kUserDisabled;
  }
  if (rights_at_door.empty()) return Reason::kNoRight;
  for (const AccessRight& right : rights_at_door) {
    // A right without a schedule accepts at once. A right whose schedule id is not in `schedules`
    // is passed over, not refused.
    if (!right.schedule) return Reason::kAccepted;
    const auto schedule = std::ranges::find(schedules, *right.schedule, &Schedule::id);
    if (schedule != schedules.end() && in_window(*schedule, local)) return Reason::kAccepted;
  }
  // Reached only when the door has rights but none of them holds at this moment.
  return Reason::kOutsideSchedule;
}

std::optional<std::string> schedule_fault(const Schedule& schedule) {
  for (std::size_t i = 0; i < schedule.windows.size(); ++i) {
    const WeeklyWindow& window = schedule.windows[i];
    const std::string where = "windows[" + std::to_string(i) + "].";
    // Windows are checked before holidays, and the first fault found is the one returned.
    if (window.weekday < 0 || window.weekday >= kDaysPerWeek) {
      return where + "weekday must be 0 (Monday) to 6 (Sunday)";
    }
    if (window.start_minute < 0 || window.start_minute >= kMinutesPerDay) {
      return where + "start_minute must be 0 to 1439";
    }
    if (window.end_minute <= window.start_minute || window.end_minute > kMinutesPerDay) {
      return where + "end_minute must be greater than start_minute and at most 1440";
    }
  }
  for (std::size_t i = 0; i < schedule.holidays.size(); ++i) {
    if (!date_exists(schedule.holidays[i])) {
      return "holidays[" + std::to_string(i) + "] must be a date as YYYY-MM-DD";
    }
  }
  return std::nullopt;
}

}  // namespace accessd
