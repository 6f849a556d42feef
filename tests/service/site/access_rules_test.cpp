/*
 * Checks the access decision on its own, without devices: `decide_access` takes a user, their
 * rights, the schedules, the current Unix time and a local time, and gives a `Reason`. The shared
 * fixtures are a local time of weekday 1 at minute 510 and three schedules that are looked up by
 * id from the rights. The other tests cover the weekday count in `local_time`, how
 * `schedule_fault` names the first bad field, and the round trips of reason and role names.
 */
#include "service/site/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace accessd {
namespace {

// Tuesday 2026-12-15, 08:30 local.
const LocalTime kTuesdayMorning{1, 8 * 60 + 30, "2026-12-15"};
// Only offsets from this value matter: user validity is set one second before, at or after it.
constexpr UnixSeconds kNow = 1'800'000'000;

// Windows are weekday, start minute and end minute. Weekday 1 from 480 to 1020 covers minute 510.
// The `closed` schedule has the same window but lists the fixture's date as a holiday, and the
// late window from 1020 to 1440 misses minute 510.
const Schedule kOfficeHours{7, "office", {{1, 8 * 60, 17 * 60}, {2, 8 * 60, 17 * 60}}, {}};
const Schedule kOfficeClosedToday{8, "closed", {{1, 8 * 60, 17 * 60}}, {"2026-12-15"}};
const Schedule kLateShift{9, "late", {{1, 17 * 60, 24 * 60}}, {}};

struct DecisionCase {
  const char* name;
  User user;
  std::vector<AccessRight> rights;
  Reason expected;
};

TEST(AccessRules, DecisionFollowsUserRightsAndSchedules) {
  // The fields are id, name, enabled, valid from and valid until, and empty bounds mean no limit.
  const User anyone{1, "Ana", true, std::nullopt, std::nullopt};
  User disabled = anyone;
  disabled.enabled = false;
  User not_yet = anyone;
  not_yet.valid_from = kNow + 1;
  User expired = anyone;
  expired.valid_until = kNow;  // the end is not included
  User still_valid = anyone;
  still_valid.valid_until = kNow + 1;
  // The last field is the schedule's id: empty means at all times, and 99 names no schedule in the
  // list.
  const AccessRight always{1, 1, 5, std::nullopt};
  const AccessRight office{2, 1, 5, 7};
  const AccessRight closed{3, 1, 5, 8};
  const AccessRight late{4, 1, 5, 9};
  const AccessRight unknown_schedule{5, 1, 5, 99};
  // User checks come before rights, and one allowing right is enough. When rights exist but none
  // allow, the reason is outside schedule rather than no right.
  const std::vector<DecisionCase> cases = {
      {"right at all times", anyone, {always}, Reason::kAccepted},
      {"inside a window", anyone, {office}, Reason::kAccepted},
      {"no right here", anyone, {}, Reason::kNoRight},
      {"outside every window", anyone, {late}, Reason::kOutsideSchedule},
      {"a holiday closes the window", anyone, {closed}, Reason::kOutsideSchedule},
      {"any right that allows wins", anyone, {late, closed, office}, Reason::kAccepted},
      {"a schedule that is gone allows nothing",
       anyone,
       {unknown_schedule},
       Reason::kOutsideSchedule},
      {"disabled before rights", disabled, {always}, Reason::kUserDisabled},
      {"not valid yet", not_yet, {always}, Reason::kUserDisabled},
      {"valid until now, exclusive", expired, {always}, Reason::kUserDisabled},
      {"valid a second longer", still_valid, {always}, Reason::kAccepted},
  };
  const std::vector<Schedule> schedules = {kOfficeHours, kOfficeClosedToday, kLateShift};
  for (const DecisionCase& c : cases) {
    EXPECT_EQ(decide_access(c.user, c.rights, schedules, kNow, kTuesdayMorning), c.expected)
        << c.name;
  }
}

// A window holds from its start minute up to, but not including, its end: 1019 and 480 pass, 1020
// does not.
TEST(AccessRules, WindowEndIsExclusive) {
  const User anyone{1, "Ana", true, std::nullopt, std::nullopt};
  const AccessRight office{2, 1, 5, 7};
  const std::vector<Schedule> schedules = {kOfficeHours};
  EXPECT_EQ(decide_access(anyone, {office}, schedules, kNow, {1, 17 * 60 - 1, "2026-12-15"}),
            Reason::kAccepted);
  EXPECT_EQ(decide_access(anyone, {office}, schedules, kNow, {1, 17 * 60, "2026-12-15"}),
            Reason::kOutsideSchedule);
  EXPECT_EQ(decide_access(anyone, {office}, schedules, kNow, {1, 8 * 60, "2026-12-15"}),
            Reason::kAccepted);
}

TEST(AccessRules, LocalTimeCountsTheWeekFromMonday) {
  // 2026-12-14 is a Monday; noon UTC stays on that date in every zone from -11 to +11.
  const LocalTime local = local_time(1'797'249'600);
  EXPECT_EQ(local.date, "2026-12-14");
  EXPECT_EQ(local.weekday, 0);
}

TEST(AccessRules, ScheduleFaultsNameTheField) {
  struct FaultCase {
    Schedule schedule;
    const char* expected;  // nullptr: sound
  };
  // Weekday must be 0 to 6, start below 1440, and end above start and at most 1440. Holidays must
  // be real dates written with four, two and two digits and nothing after them, so a leap day
  // passes only in a leap year. The index names the first bad item.
  const std::vector<FaultCase> cases = {
      {{0, "ok", {{0, 0, 1440}, {6, 60, 61}}, {"2028-02-29"}}, nullptr},
      {{0, "day", {{7, 0, 60}}, {}}, "windows[0].weekday"},
      {{0, "neg", {{0, 0, 60}, {-1, 0, 60}}, {}}, "windows[1].weekday"},
      {{0, "start", {{0, 1440, 1440}}, {}}, "windows[0].start_minute"},
      {{0, "empty", {{0, 600, 600}}, {}}, "windows[0].end_minute"},
      {{0, "long", {{0, 0, 1441}}, {}}, "windows[0].end_minute"},
      {{0, "feb", {}, {"2027-02-29"}}, "holidays[0]"},
      {{0, "shape", {}, {"2027-1-01"}}, "holidays[0]"},
      {{0, "tail", {}, {"2027-01-01", "2027-01-01x"}}, "holidays[1]"},
  };
  for (const FaultCase& c : cases) {
    const std::optional<std::string> fault = schedule_fault(c.schedule);
    if (c.expected == nullptr) {
      EXPECT_FALSE(fault.has_value()) << c.schedule.name << ": " << fault.value_or("");
    } else {
      ASSERT_TRUE(fault.has_value()) << c.schedule.name;
      // `rfind` at position 0 checks that the fault starts with the expected field path.
      EXPECT_EQ(fault->rfind(c.expected, 0), 0U) << *fault;
    }
  }
}

TEST(AccessRules, NamesRoundTrip) {
  for (Reason reason :
       {Reason::kAccepted, Reason::kUnknownFinger, Reason::kNoRight, Reason::kOutsideSchedule,
        Reason::kUserDisabled, Reason::kDeviceFailure, Reason::kOpenedByOperator}) {
    // Each reason's name reads back as the same reason. An unknown role name reads as empty.
    EXPECT_EQ(reason_from_name(reason_name(reason)), reason);
  }
  EXPECT_EQ(role_from_name("operator"), Role::kOperator);
  EXPECT_FALSE(role_from_name("root").has_value());
}

}  // namespace
}  // namespace accessd
