// The calendar of the stored configuration block: ten records that switch a relay on and
// off at their times, on the days their day-type code names.
//
// How this controller reads a record (the configuration program only stores them):
//  - day types 1 to 7 are Sunday to Saturday, 8 every day, 9 Saturday and Sunday, 10
//    Monday to Friday, 11 Monday, Wednesday, Friday and Sunday, 12 Tuesday, Thursday and
//    Saturday: the relay is on from the switch-on time to the switch-off time of every
//    such day; a switch-off time before the switch-on time runs past midnight into the
//    next day; equal times never switch;
//    a switch-on date (day and month both non-zero) starts the record on that date, a
//    switch-off date ends it after that date;
//  - day type 13 is one period: on from the switch-on date and time to the switch-off
//    date and time (both dates needed);
//  - a year byte is the year within the century (13: 2013);
//  - a record with day type 0 or above 13, a relay outside 1 to 16 or a time out of range
//    is unused (a cleared record is all zeros).
// The calendar runs while byte 36 of the block is 1 and the host does not hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "emulators/relay/clock.h"

namespace emulator::relay::calendar {

inline constexpr std::size_t kEnabledOffset = 36;
inline constexpr std::size_t kFirstEntryOffset = 37;
inline constexpr std::size_t kEntrySize = 14;
inline constexpr std::size_t kEntryCount = 10;

struct Entry {
  int day_type = 0;
  int relay = 0;  // 1..16
  int on_hour = 0, on_minute = 0, on_second = 0;
  int off_hour = 0, off_minute = 0, off_second = 0;
  int on_day = 0, on_month = 0, on_year = 0;
  int off_day = 0, off_month = 0, off_year = 0;
};

Entry entry(std::span<const std::uint8_t, 512> block, std::size_t index);
bool enabled(std::span<const std::uint8_t, 512> block);

// Whether day type `day_type` takes in day of week `dow` (1 = Sunday); false for 13 and
// unknown codes.
bool day_matches(int day_type, int dow);

// Whether the record holds its relay on at `now`.
bool active(const Entry& e, const ClockTime& now);

}  // namespace emulator::relay::calendar
