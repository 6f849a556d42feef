// The controller's real-time clock, run on a virtual time line: the time the clock shows
// is where it was last set, plus `speed` times the real time since then, so a calendar
// can be watched through a day in a minute. The same clock answers the I2C clock chip's
// registers (BCD) and the M3 clock commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emulators/core/device.h"

namespace emulator::relay {

// Date and time as the chip holds them: every field as written, so a day of 31 set while
// the month is still February stays 31 until the month is written too, as on the chip.
struct ClockTime {
  int year = 2000;  // full year
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const ClockTime&) const = default;
};

// 1 = Sunday .. 7 = Saturday, from the calendar (a day of 31 in a 30-day month counts on).
int day_of_week(const ClockTime& t);
// Days since 1970-01-01 of a date (a day past the month's end counts on).
std::int64_t day_number(int year, int month, int day);
// Seconds since midnight.
int second_of_day(const ClockTime& t);
// The fields moved on by `seconds`; the date carries only when the day turns.
ClockTime advanced(const ClockTime& t, std::int64_t seconds);

// "2026-12-13 05:30:00"; nullopt when the text is not such a time or a field is out of range.
// A day up to 31 is taken in any month: the set command on the wire keeps the chip's rule.
std::optional<ClockTime> parse_clock_time(std::string_view text);
// The same, for a person setting the clock (--clock, "clock set"): only a date the calendar
// has (the days of the month, leap years).
std::optional<ClockTime> parse_calendar_time(std::string_view text);
std::string to_string(const ClockTime& t);

std::uint8_t to_bcd(int value);
// The value of a BCD byte; nullopt when a digit is above 9.
std::optional<int> from_bcd(std::uint8_t bcd);

class VirtualClock {
 public:
  // The highest speed the control port accepts: a day in under a second.
  static constexpr double kMaxSpeed = 100000.0;

  VirtualClock(ClockTime start, Clock::time_point real_now);

  ClockTime now(Clock::time_point real_now) const;
  // Milliseconds of virtual time since the clock was made; only ever grows, whatever the
  // clock is set to (relay timers run on it).
  std::int64_t elapsed_ms(Clock::time_point real_now) const;
  double speed() const { return speed_; }

  void set(const ClockTime& t, Clock::time_point real_now);
  void set_speed(double speed, Clock::time_point real_now);

  // The chip's day-of-week register: it counts with the date, shifted by whatever was
  // written into it last (the host computes it; a wrong value stays wrong).
  int day_of_week_register(Clock::time_point real_now) const;
  void write_day_of_week(int value, Clock::time_point real_now);

 private:
  // Folds the virtual time gone by into the fields, so a new speed or field counts from now.
  void rebase(Clock::time_point real_now);
  std::int64_t virtual_ms_since_base(Clock::time_point real_now) const;

  ClockTime base_;
  std::int64_t base_fraction_ms_ = 0;  // the part of a second the fields do not show
  std::int64_t base_elapsed_ms_ = 0;
  Clock::time_point base_real_;
  double speed_ = 1.0;
  int day_of_week_shift_ = 0;
};

}  // namespace emulator::relay
