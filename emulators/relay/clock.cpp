/*
 * Works out calendar facts for ClockTime values and runs VirtualClock, a time line that scales
 * real elapsed time by a speed. VirtualClock keeps a base ClockTime with a sub-second remainder,
 * the real instant of that base, and a running count of virtual milliseconds. now() and
 * elapsed_ms() add the scaled real time to the base without changing it. set and set_speed first
 * rebase, so time already gone is counted at the old speed and kept in elapsed_ms. The day-of-week
 * register is the calendar weekday plus a stored shift, kept in 0..6.
 */
#include "emulators/relay/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace emulator::relay {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kSecondsPerDay = std::int64_t{24} * 60 * 60;
constexpr std::int64_t kMsPerSecond = 1000;
constexpr int kDaysPerWeek = 7;

sys_days date_of(const ClockTime& t) {
  // A day past the month's end counts on into the next month, as the chip's would.
  const std::chrono::year_month_day first{std::chrono::year{t.year},
                                          std::chrono::month{static_cast<unsigned>(t.month)},
                                          std::chrono::day{1}};
  // Counting from the first of the month lets an overlong day spill over, e.g. 2025, month 2, day
  // 31 is February 1 plus 30 days, which is March 3.
  return sys_days{first} + days{t.day - 1};
}

bool in_range(const ClockTime& t) {
  // The day is checked only against 31, not against the month's length; the year may be anything
  // up to 0xFFFF.
  return t.year >= 0 && t.year <= 0xFFFF && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

}  // namespace

std::int64_t day_number(int year, int month, int day) {
  return date_of({.year = year, .month = month, .day = day}).time_since_epoch().count();
}

int day_of_week(const ClockTime& t) {
  // c_encoding gives 0 for Sunday through 6 for Saturday, so adding 1 yields the 1..7 numbering.
  return static_cast<int>(std::chrono::weekday{date_of(t)}.c_encoding()) + 1;
}

int second_of_day(const ClockTime& t) { return (t.hour * 60 + t.minute) * 60 + t.second; }

ClockTime advanced(const ClockTime& t, std::int64_t seconds) {
  const std::int64_t total = second_of_day(t) + seconds;
  // Example: 23:59:30 plus 45 s gives a total of 86415, so day_count is 1 and rest is 15, which
  // reads as 00:00:15 on the next day.
  const std::int64_t day_count = total / kSecondsPerDay;
  const auto rest = static_cast<int>(total % kSecondsPerDay);
  ClockTime out = t;
  out.hour = rest / 3600;
  out.minute = rest / 60 % 60;
  out.second = rest % 60;
  // The date is rebuilt only when a day turns, so a February 31 stays as written until midnight,
  // then normalises through date_of to March 4 (2025).
  if (day_count > 0) {
    const std::chrono::year_month_day date{date_of(t) + days{day_count}};
    out.year = static_cast<int>(date.year());
    out.month = static_cast<int>(static_cast<unsigned>(date.month()));
    out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  }
  return out;
}

std::optional<ClockTime> parse_clock_time(std::string_view text) {
  const std::string s(text);
  ClockTime t;
  char tail = 0;
  // The trailing %c catches any extra character; if there is one, sscanf returns 7 and the text is
  // rejected.
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &tail) != 6) {
    return std::nullopt;
  }
  if (!in_range(t)) return std::nullopt;
  return t;
}

std::optional<ClockTime> parse_calendar_time(std::string_view text) {
  const std::optional<ClockTime> t = parse_clock_time(text);
  if (!t) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{t->year},
                                         std::chrono::month{static_cast<unsigned>(t->month)},
                                         std::chrono::day{static_cast<unsigned>(t->day)}};
  // This rejects dates that parse_clock_time accepts, such as 2025-02-29 or 04-31.
  if (!date.ok()) return std::nullopt;
  return t;
}

std::string to_string(const ClockTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Expects 0..99, e.g. 59 becomes 0x59.
std::uint8_t to_bcd(int value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

std::optional<int> from_bcd(std::uint8_t bcd) {
  const int tens = bcd >> 4;
  const int units = bcd & 0x0F;
  // A nibble above 9 is rejected, e.g. 0x5A.
  if (tens > 9 || units > 9) return std::nullopt;
  return tens * 10 + units;
}

VirtualClock::VirtualClock(ClockTime start, Clock::time_point real_now)
    : base_(start), base_real_(real_now) {}

std::int64_t VirtualClock::virtual_ms_since_base(Clock::time_point real_now) const {
  const std::chrono::duration<double, std::milli> real = real_now - base_real_;
  // A real instant before the base counts as no time gone.
  if (real.count() <= 0) return 0;
  return std::llround(real.count() * speed_);
}

ClockTime VirtualClock::now(Clock::time_point real_now) const {
  // Whole seconds only: a fraction of 400 ms plus 1700 ms gone gives 2100 ms, which advances the
  // base by 2 seconds.
  return advanced(base_, (base_fraction_ms_ + virtual_ms_since_base(real_now)) / kMsPerSecond);
}

std::int64_t VirtualClock::elapsed_ms(Clock::time_point real_now) const {
  return base_elapsed_ms_ + virtual_ms_since_base(real_now);
}

void VirtualClock::rebase(Clock::time_point real_now) {
  const std::int64_t gone = virtual_ms_since_base(real_now);
  const std::int64_t ms = base_fraction_ms_ + gone;
  base_ = advanced(base_, ms / kMsPerSecond);
  // The leftover 100 ms of that example is kept, so partial seconds are not lost across repeated
  // rebases.
  base_fraction_ms_ = ms % kMsPerSecond;
  // Grows by the virtual time gone whatever set later does to the fields, which keeps relay timers
  // monotonic.
  base_elapsed_ms_ += gone;
  base_real_ = real_now;
}

void VirtualClock::set(const ClockTime& t, Clock::time_point real_now) {
  rebase(real_now);
  base_ = t;
  base_fraction_ms_ = 0;
}

void VirtualClock::set_speed(double speed, Clock::time_point real_now) {
  rebase(real_now);
  speed_ = speed;
}

int VirtualClock::day_of_week_register(Clock::time_point real_now) const {
  const int counted = day_of_week(now(real_now)) - 1 + day_of_week_shift_;
  // Normalises even a negative sum into 1..7, e.g. a calendar Saturday (7) with shift 3 gives 6 +
  // 3 = 9, then 2, and so the register reads 3.
  return (counted % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek + 1;
}

void VirtualClock::write_day_of_week(int value, Clock::time_point real_now) {
  const int counted = day_of_week(now(real_now));
  // Picks the shift that makes the register read value right now, e.g. value 1 on a calendar
  // Saturday gives (1 - 7) mod 7, which is 1.
  day_of_week_shift_ = ((value - counted) % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek;
}

}  // namespace emulator::relay
