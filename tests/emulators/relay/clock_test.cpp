// The controller's clock: fields that carry like a clock chip's, days of the week, BCD, and
// the virtual time line that runs fast on request.
#include "emulators/relay/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace relay_sim_test {
namespace {

using emulator::Clock;
using emulator::relay::advanced;
using emulator::relay::ClockTime;
using emulator::relay::day_of_week;
using emulator::relay::from_bcd;
using emulator::relay::parse_clock_time;
using emulator::relay::to_bcd;
using emulator::relay::VirtualClock;
using namespace std::chrono_literals;

TEST(RelaySimClockFields, CarryOnlyWhenTheirLowerFieldOverflows) {
  struct Case {
    const char* what;
    ClockTime from;
    std::int64_t seconds;
    ClockTime to;
  };
  const Case cases[] = {
      {"within a minute", {2013, 8, 13, 9, 5, 7}, 50, {2013, 8, 13, 9, 5, 57}},
      {"into the next hour", {2013, 8, 13, 9, 59, 59}, 1, {2013, 8, 13, 10, 0, 0}},
      {"over midnight", {2013, 8, 13, 23, 59, 59}, 1, {2013, 8, 14, 0, 0, 0}},
      {"over a year's end", {2013, 12, 31, 23, 59, 30}, 31, {2014, 1, 1, 0, 0, 1}},
      {"into a leap day", {2000, 2, 28, 23, 0, 0}, 3600, {2000, 2, 29, 0, 0, 0}},
      {"past a common February", {2013, 2, 28, 12, 0, 0}, 86400, {2013, 3, 1, 12, 0, 0}},
      // A day the month does not have stays as written until the day turns (the chip's
      // registers are set one at a time).
      {"impossible day kept", {2013, 2, 31, 9, 0, 0}, 60, {2013, 2, 31, 9, 1, 0}},
      {"impossible day counts on", {2013, 2, 31, 23, 59, 59}, 1, {2013, 3, 4, 0, 0, 0}},
      {"several days", {2013, 8, 13, 9, 0, 0}, 3 * 86400 + 61, {2013, 8, 16, 9, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(advanced(c.from, c.seconds), c.to);
  }
}

TEST(RelaySimClockFields, DayOfWeekRunsFromSundayOne) {
  struct Case {
    ClockTime date;
    int dow;
  };
  const Case cases[] = {
      {{2013, 8, 13}, 3},  {{2000, 2, 29}, 3},  {{2013, 1, 1}, 3},
      {{2026, 12, 13}, 1}, {{2026, 12, 19}, 7}, {{2099, 12, 31}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(emulator::relay::to_string(c.date));
    EXPECT_EQ(day_of_week(c.date), c.dow);
  }
}

TEST(RelaySimClockFields, BcdAndTextRoundTrip) {
  for (int v = 0; v <= 99; ++v) EXPECT_EQ(from_bcd(to_bcd(v)), v);
  EXPECT_EQ(to_bcd(59), 0x59);
  EXPECT_EQ(from_bcd(0x5A), std::nullopt);
  EXPECT_EQ(from_bcd(0xA0), std::nullopt);

  const auto t = parse_clock_time("2013-08-13 09:05:07");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (ClockTime{2013, 8, 13, 9, 5, 7}));
  EXPECT_EQ(emulator::relay::to_string(*t), "2013-08-13 09:05:07");
  for (const char* bad : {"", "2013-08-13", "2013-13-01 00:00:00", "2013-08-13 24:00:00",
                          "2013-08-13 09:60:00", "2013-08-00 09:00:00", "2013-08-13 09:05:07x"}) {
    EXPECT_EQ(parse_clock_time(bad), std::nullopt) << bad;
  }
}

TEST(RelaySimVirtualTime, RunsAtItsSpeedAndCountsOnFromEveryChange) {
  const Clock::time_point t0{};
  VirtualClock clock({2013, 8, 13, 9, 0, 0}, t0);
  EXPECT_EQ(clock.now(t0 + 1500ms), (ClockTime{2013, 8, 13, 9, 0, 1}));

  clock.set_speed(60, t0 + 1500ms);  // the half second already gone stays counted
  EXPECT_EQ(clock.now(t0 + 2500ms), (ClockTime{2013, 8, 13, 9, 1, 1}));
  EXPECT_EQ(clock.elapsed_ms(t0 + 2500ms), 1500 + 60000);

  clock.set({2013, 8, 13, 23, 59, 0}, t0 + 3s);
  EXPECT_EQ(clock.now(t0 + 4s), (ClockTime{2013, 8, 14, 0, 0, 0}));
  // Setting the clock back does not set back the time relay timers run on.
  clock.set({2000, 1, 1, 0, 0, 0}, t0 + 4s);
  EXPECT_EQ(clock.elapsed_ms(t0 + 4s), 1500 + 2500 * 60);
}

TEST(RelaySimVirtualTime, DayOfWeekRegisterKeepsWhatWasWrittenAndCountsWithTheDate) {
  const Clock::time_point t0{};
  VirtualClock clock({2013, 8, 13, 23, 59, 59}, t0);  // a Tuesday
  EXPECT_EQ(clock.day_of_week_register(t0), 3);
  clock.write_day_of_week(7, t0);  // a host that got it wrong
  EXPECT_EQ(clock.day_of_week_register(t0), 7);
  EXPECT_EQ(clock.day_of_week_register(t0 + 1s), 1);  // midnight: 7 turns into 1
}

}  // namespace
}  // namespace relay_sim_test
