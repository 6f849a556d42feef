// The calendar records of the configuration block as this controller reads them: which
// days a day-type code takes in, and when a record holds its relay on.
#include "emulators/relay/calendar.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace relay_sim_test {
namespace {

using emulator::relay::ClockTime;
namespace calendar = emulator::relay::calendar;

// Builds a seven-character pattern for each day type code from 0 to 14. The cases show 8 means
// every day, 9 means Sunday and Saturday, 10 means Monday to Friday, and 0, 13 and 14 match no
// single day.
TEST(RelaySimDayTypes, CodesTakeInTheirDays) {
  // One letter per day from Sunday (1) to Saturday (7): x where the code switches.
  struct Case {
    int code;
    const char* days;
  };
  const Case cases[] = {
      {1, "x......"},  {2, ".x....."},  {3, "..x...."},  {4, "...x..."}, {5, "....x.."},
      {6, ".....x."},  {7, "......x"},  {8, "xxxxxxx"},  {9, "x.....x"}, {10, ".xxxxx."},
      {11, "xx.x.x."}, {12, "..x.x.x"}, {13, "......."}, {0, "......."}, {14, "......."},
  };
  for (const Case& c : cases) {
    std::string got;
    // Example: code 9 gives "x" for day 1 and day 7 only, so the string is "x.....x".
    for (int dow = 1; dow <= 7; ++dow) got += calendar::day_matches(c.code, dow) ? 'x' : '.';
    EXPECT_EQ(got, c.days) << "day type " << c.code;
  }
}

// Returns an every-day record for relay 1 with seconds and dates left at their defaults. The cases
// below show such a record switches by time of day alone.
calendar::Entry every_day(int on_h, int on_m, int off_h, int off_m) {
  return {.day_type = 8,
          .relay = 1,
          .on_hour = on_h,
          .on_minute = on_m,
          .off_hour = off_h,
          .off_minute = off_m};
}

TEST(RelaySimRecords, HoldTheirRelayOnBetweenTheirTimesOnTheirDays) {
  // Its off time is earlier than its on time, so the record runs past midnight. The cases tie it
  // to the evening's day: it is on from Tuesday 23:00 until Wednesday 01:59:59. It is off at
  // 02:00, on Tuesday morning and on Wednesday evening.
  calendar::Entry tuesday_night = every_day(22, 0, 2, 0);
  tuesday_night.day_type = 3;
  calendar::Entry weekdays = every_day(9, 0, 17, 0);
  weekdays.day_type = 10;
  calendar::Entry from_15th = every_day(9, 0, 17, 0);
  // The comma operator sets all three on-date fields in one statement.
  from_15th.on_day = 15, from_15th.on_month = 8, from_15th.on_year = 13;
  calendar::Entry until_16th = every_day(9, 0, 17, 0);
  until_16th.off_day = 16, until_16th.off_month = 8, until_16th.off_year = 13;
  // Day type 13 matches no weekday by itself. With both dates set, this record is one continuous
  // period from 13 Aug 10:00 to 14 Aug 08:00, crossing midnight.
  const calendar::Entry period = {.day_type = 13,
                                  .relay = 2,
                                  .on_hour = 10,
                                  .off_hour = 8,
                                  .on_day = 13,
                                  .on_month = 8,
                                  .on_year = 13,
                                  .off_day = 14,
                                  .off_month = 8,
                                  .off_year = 13};
  calendar::Entry period_without_end = period;
  // A zero off month leaves the period without an end. The case below shows such a record never
  // switches.
  period_without_end.off_month = 0;

  struct Case {
    const char* what;
    calendar::Entry entry;
    ClockTime now;
    bool active;
  };
  // 13 August 2013 is a Tuesday.
  const Case cases[] = {
      {"before on", every_day(9, 0, 17, 0), {2013, 8, 13, 8, 59, 59}, false},
      {"at on", every_day(9, 0, 17, 0), {2013, 8, 13, 9, 0, 0}, true},
      {"before off", every_day(9, 0, 17, 0), {2013, 8, 13, 16, 59, 59}, true},
      {"at off", every_day(9, 0, 17, 0), {2013, 8, 13, 17, 0, 0}, false},
      {"weekday on a Friday", weekdays, {2013, 8, 16, 12, 0, 0}, true},
      {"weekday on a Saturday", weekdays, {2013, 8, 17, 12, 0, 0}, false},
      {"past midnight, its evening", tuesday_night, {2013, 8, 13, 23, 0, 0}, true},
      {"past midnight, the morning after", tuesday_night, {2013, 8, 14, 1, 59, 59}, true},
      {"past midnight, ended", tuesday_night, {2013, 8, 14, 2, 0, 0}, false},
      {"past midnight, the morning before", tuesday_night, {2013, 8, 13, 1, 0, 0}, false},
      {"past midnight, the wrong evening", tuesday_night, {2013, 8, 14, 23, 0, 0}, false},
      {"before its on-date", from_15th, {2013, 8, 14, 12, 0, 0}, false},
      {"on its on-date", from_15th, {2013, 8, 15, 12, 0, 0}, true},
      {"on its off-date", until_16th, {2013, 8, 16, 12, 0, 0}, true},
      {"after its off-date", until_16th, {2013, 8, 17, 12, 0, 0}, false},
      {"period, before", period, {2013, 8, 13, 9, 59, 59}, false},
      {"period, begun", period, {2013, 8, 13, 10, 0, 0}, true},
      {"period, next morning", period, {2013, 8, 14, 7, 59, 59}, true},
      {"period, over", period, {2013, 8, 14, 8, 0, 0}, false},
      {"period without an end date", period_without_end, {2013, 8, 13, 12, 0, 0}, false},
  };
  // The on time is inclusive and the off time exclusive: on at 09:00:00, off at 17:00:00. Date
  // bounds include their own day, so the record is still on at noon of its off-date.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(calendar::active(c.entry, c.now), c.active);
  }
}

TEST(RelaySimRecords, UnusableRecordsNeverSwitch) {
  const ClockTime noon{2013, 8, 13, 12, 0, 0};
  // Applies one change to a full-day record, so each case differs from a switching record in a
  // single field. The final EXPECT_TRUE confirms that record does switch.
  const auto with = [](auto change) {
    calendar::Entry e = every_day(0, 0, 23, 59);
    change(e);
    return e;
  };
  // The cases are rejected for these reasons: day type 0 or 14, relay 0 or 17, hour 24, minute 60,
  // equal on and off times, and a value-initialised record.
  const calendar::Entry cases[] = {
      with([](calendar::Entry& e) { e.day_type = 0; }),
      with([](calendar::Entry& e) { e.day_type = 14; }),
      with([](calendar::Entry& e) { e.relay = 0; }),
      with([](calendar::Entry& e) { e.relay = 17; }),
      with([](calendar::Entry& e) { e.on_hour = 24; }),
      with([](calendar::Entry& e) { e.off_minute = 60; }),
      with([](calendar::Entry& e) { e.off_hour = 0, e.off_minute = 0; }),  // equal times
      calendar::Entry{},                                                   // a cleared row
  };
  for (const auto& e : cases) {
    EXPECT_FALSE(calendar::active(e, noon)) << "day type " << e.day_type << " relay " << e.relay;
  }
  // The sanity of the table: the unchanged record does switch.
  EXPECT_TRUE(calendar::active(every_day(0, 0, 23, 59), noon));
}

TEST(RelaySimRecords, ReadFromTheBlockAtTheirOffsets) {
  // The block starts zeroed. Byte 36 is the calendar's enable flag, and 1 turns it on.
  std::array<std::uint8_t, 512> block{};
  block[36] = 1;
  const std::array<std::uint8_t, 14> record = {12, 3, 6, 30, 15, 18, 45, 5, 1, 2, 13, 28, 12, 14};
  // Records begin at byte 37 and are 14 bytes each, so record 9 starts at 37 + 126 = 163. The
  // order is day type and relay, then on h:m:s, off h:m:s, on d.m.y and off d.m.y.
  std::copy(record.begin(), record.end(), block.begin() + 37 + std::ptrdiff_t{14} * 9);
  EXPECT_TRUE(calendar::enabled(block));
  const calendar::Entry e = calendar::entry(block, 9);
  EXPECT_EQ(e.day_type, 12);
  EXPECT_EQ(e.relay, 3);
  EXPECT_EQ((std::array{e.on_hour, e.on_minute, e.on_second}), (std::array{6, 30, 15}));
  EXPECT_EQ((std::array{e.off_hour, e.off_minute, e.off_second}), (std::array{18, 45, 5}));
  EXPECT_EQ((std::array{e.on_day, e.on_month, e.on_year}), (std::array{1, 2, 13}));
  EXPECT_EQ((std::array{e.off_day, e.off_month, e.off_year}), (std::array{28, 12, 14}));
  // A flag of 0xFF, as in an unconfigured block, reads as disabled.
  block[36] = 0xFF;  // an unconfigured controller's block
  EXPECT_FALSE(calendar::enabled(block));
}

}  // namespace
}  // namespace relay_sim_test
