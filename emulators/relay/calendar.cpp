/*
 * Decides whether one calendar record from the 512-byte configuration block holds its relay on at
 * a given clock time. entry lifts a record's fourteen bytes, taken in order, out of the block at
 * its index. active first drops records that fail usable. It then compares absolute moments for a
 * one-period record (day type 13), and seconds of the day for repeating records, which also pass
 * through runs_on for their day type and optional date window. A switch-off time earlier than the
 * switch-on time runs past midnight, so the early hours are checked against the previous day.
 */
#include "emulators/relay/calendar.h"

#include <optional>

namespace emulator::relay::calendar {
namespace {

constexpr int kPeriod = 13;
constexpr int kLastRelay = 16;
constexpr int kCentury = 2000;

// The days of each day-type code, a bit per day of the week (bit 0 Sunday).
constexpr std::uint8_t day_bit(int dow) { return static_cast<std::uint8_t>(1u << (dow - 1)); }
struct DayType {
  int code;
  std::uint8_t days;
};
constexpr DayType kDayTypes[] = {
    {1, day_bit(1)},
    {2, day_bit(2)},
    {3, day_bit(3)},
    {4, day_bit(4)},
    {5, day_bit(5)},
    {6, day_bit(6)},
    {7, day_bit(7)},
    {8, 0x7F},
    {9, day_bit(7) | day_bit(1)},
    {10, day_bit(2) | day_bit(3) | day_bit(4) | day_bit(5) | day_bit(6)},
    {11, day_bit(2) | day_bit(4) | day_bit(6) | day_bit(1)},
    {12, day_bit(3) | day_bit(5) | day_bit(7)},
};

bool time_ok(int h, int m, int s) {
  return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59;
}

// The day number of a record's date; nullopt when day or month is 0 (no date).
std::optional<std::int64_t> date(int day, int month, int year) {
  // Only the ranges of day and month are checked here, so a zero in either means the record has no
  // date on that side.
  if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
  return day_number(kCentury + year, month, day);
}

bool usable(const Entry& e) {
  return e.day_type >= 1 && e.day_type <= kPeriod && e.relay >= 1 && e.relay <= kLastRelay &&
         time_ok(e.on_hour, e.on_minute, e.on_second) &&
         time_ok(e.off_hour, e.off_minute, e.off_second);
}

// Whether a repeating record holds on day `today` (a day number) at all.
bool runs_on(const Entry& e, std::int64_t today, int dow) {
  const auto from = date(e.on_day, e.on_month, e.on_year);
  const auto until = date(e.off_day, e.off_month, e.off_year);
  // A missing date leaves that side of the window open; both the start date and the end date count
  // as inside.
  return day_matches(e.day_type, dow) && (!from || today >= *from) && (!until || today <= *until);
}

}  // namespace

Entry entry(std::span<const std::uint8_t, 512> block, std::size_t index) {
  const auto r = block.subspan(kFirstEntryOffset + kEntrySize * index, kEntrySize);
  return {.day_type = r[0],
          .relay = r[1],
          .on_hour = r[2],
          .on_minute = r[3],
          .on_second = r[4],
          .off_hour = r[5],
          .off_minute = r[6],
          .off_second = r[7],
          .on_day = r[8],
          .on_month = r[9],
          .on_year = r[10],
          .off_day = r[11],
          .off_month = r[12],
          .off_year = r[13]};
}

bool enabled(std::span<const std::uint8_t, 512> block) { return block[kEnabledOffset] == 1; }

bool day_matches(int day_type, int dow) {
  for (const DayType& t : kDayTypes) {
    if (t.code == day_type) return (t.days & day_bit(dow)) != 0;
  }
  return false;
}

bool active(const Entry& e, const ClockTime& now) {
  if (!usable(e)) return false;
  const int on = second_of_day({.hour = e.on_hour, .minute = e.on_minute, .second = e.on_second});
  const int off =
      second_of_day({.hour = e.off_hour, .minute = e.off_minute, .second = e.off_second});
  const int s = second_of_day(now);
  const std::int64_t today = day_number(now.year, now.month, now.day);

  if (e.day_type == kPeriod) {
    const auto from = date(e.on_day, e.on_month, e.on_year);
    const auto until = date(e.off_day, e.off_month, e.off_year);
    if (!from || !until) return false;
    // Moments count seconds from day zero, so a period from day D at 08:00 to day D+2 at 17:00
    // spans across both midnights; the switch-off moment itself is already off.
    const auto moment = [](std::int64_t day, int second) { return day * 86400 + second; };
    const std::int64_t t = moment(today, s);
    return t >= moment(*from, on) && t < moment(*until, off);
  }

  const int dow = day_of_week(now);
  // Switch-on 08:00 and switch-off 17:00 give seconds 28800 up to, but not including, 61200.
  if (on < off) return s >= on && s < off && runs_on(e, today, dow);
  if (on > off) {
    // Gives the weekday before today: Sunday (1) yields (1+5)%7+1 = 7, Saturday, and Tuesday (3)
    // yields 2.
    const int yesterday = (dow + 5) % 7 + 1;
    return (s >= on && runs_on(e, today, dow)) || (s < off && runs_on(e, today - 1, yesterday));
  }
  // Equal switch-on and switch-off times never switch the relay.
  return false;
}

}  // namespace emulator::relay::calendar
