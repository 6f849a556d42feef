// The clock, calendar, calibration, temperature and I2C exports against the emulated
// controller: the clock chip holds what the host wrote in BCD, the M3 clock is the same
// clock, and the calendar of a written block switches its relay on the controller's time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "tests/emulators/relay/controller_fixture.h"

namespace relay_sim_test {
namespace {

using emulator::relay::ClockTime;
using namespace std::chrono_literals;

ClockTime clock_of(ControllerState& s) { return s.clock.now(emulator::Clock::now()); }

TEST_F(RelaySim, TheI2cClockChipHoldsWhatTheHostWroteInBcd) {
  ASSERT_EQ(control("clock set 2026-02-10 12:00:00"), "ok\n");
  EXPECT_EQ(tamrSetTime(handle_, 31, 8, 13, 23, 59, 58), 0);
  EXPECT_EQ(on_controller(clock_of), (ClockTime{2013, 8, 31, 23, 59, 58}));

  std::array<unsigned char, 6> t{};  // day, month, year, hour, minute, second
  EXPECT_EQ(tamrGetTime(handle_, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
  EXPECT_EQ(t, (std::array<unsigned char, 6>{0x31, 0x08, 0x13, 0x23, 0x59, 0x58}));
  unsigned char dow = 0;
  EXPECT_EQ(tamrGetDOW(handle_, &dow), 0);
  EXPECT_EQ(dow, 7);  // a Saturday, as the library worked it out
}

TEST_F(RelaySim, I2cRegistersReadBackWhatWasWritten) {
  EXPECT_EQ(tamrWriteI2C(handle_, 0x68, 8, 0x5A), 0);
  EXPECT_EQ(tamrWriteI2C(handle_, 0x68, 9, 0x12), 0);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.clock_ram[1]; }), 0x5A);
  unsigned char b = 0;
  EXPECT_EQ(vornReadI2CB(handle_, 0x68, 8, &b), 0);
  EXPECT_EQ(b, 0x5A);
  unsigned short w = 0;
  EXPECT_EQ(tamrReadI2CW(handle_, 0x68, 8, &w), 0);
  EXPECT_EQ(w, 0x125A);
  EXPECT_EQ(tamrReadI2CW(handle_, 0x50, 0, &w), 0);
  EXPECT_EQ(w, 0xFFFF);  // nothing at that address
}

TEST_F(RelaySim, TheM3ClockIsTheSameClock) {
  EXPECT_EQ(tamrSetTimeM3(handle_, 24, 12, 2026, 18, 30, 5), 0);
  EXPECT_EQ(on_controller(clock_of), (ClockTime{2026, 12, 24, 18, 30, 5}));
  unsigned char day = 0, month = 0, hour = 0, minute = 0, second = 0, extra = 0;
  unsigned short year = 0;
  EXPECT_EQ(tamrGetTimeM3(handle_, &day, &month, &year, &hour, &minute, &second, &extra), 0);
  EXPECT_EQ((std::array<int, 7>{day, month, year, hour, minute, second, extra}),
            (std::array<int, 7>{24, 12, 2026, 18, 30, 5, 5}));  // extra: Thursday
  std::array<unsigned char, 6> t{};
  EXPECT_EQ(tamrGetTime(handle_, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
  EXPECT_EQ(t, (std::array<unsigned char, 6>{0x24, 0x12, 0x26, 0x18, 0x30, 0x05}));
}

TEST_F(RelaySim, CalibrationTemperatureAndCalendarAccessReachTheBoard) {
  EXPECT_EQ(tamrSetCalibrationM3(handle_, 0x21), 0);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.calibration; }), 0x21);
  unsigned char calibration = 0;
  EXPECT_EQ(tamrGetCalibrationM3(handle_, &calibration), 0);
  EXPECT_EQ(calibration, 0x21);

  ASSERT_EQ(control("temperature 24.993"), "ok\n");
  double celsius = -1;
  EXPECT_EQ(tamrGetTemperature(handle_, &celsius), 1);
  EXPECT_NEAR(celsius, 24.993, 1e-9);
  ASSERT_EQ(control("temperature none"), "ok\n");
  EXPECT_EQ(tamrGetTemperature(handle_, &celsius), 0);
  EXPECT_EQ(celsius, 0.0);

  EXPECT_EQ(tamrAccessToCalendar(handle_, 1), 0);
  EXPECT_TRUE(on_controller([](ControllerState& s) { return s.calendar_held; }));
  EXPECT_EQ(tamrAccessToCalendar(handle_, 0), 0);
  EXPECT_FALSE(on_controller([](ControllerState& s) { return s.calendar_held; }));
}

// Waits until the controller's relays are `relays`.
template <typename Fixture>
bool relays_become(Fixture& f, std::uint16_t relays, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f(relays)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f(relays);
}

TEST_F(RelaySim, AWrittenCalendarSwitchesItsRelayOnTheControllersTime) {
  // What the configuration program does: read the unconfigured block, put its defaults
  // in, add a record, write it back.
  std::array<unsigned char, 512> block{};
  ASSERT_EQ(tamrGetParamX(handle_, block.data()), 0);
  EXPECT_EQ((std::array{block[1], block[2], block[3], block[4], block[5], block[6]}),
            (std::array<unsigned char, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  block = emulator::relay::default_block(0);
  block[36] = 1;
  // Every day (8), relay 2, 10:00:00 to 10:00:30.
  const std::array<unsigned char, 14> record = {8, 2, 10, 0, 0, 10, 0, 30};
  std::copy(record.begin(), record.end(), block.begin() + 37 + std::ptrdiff_t{14} * 3);
  ASSERT_EQ(tamrSetParamX(handle_, block.data()), 0);

  EXPECT_EQ(tamrSetTimeM3(handle_, 13, 8, 2013, 9, 59, 57), 0);
  ASSERT_EQ(control("clock speed 60"), "ok\n");
  const auto relays_are = [this](std::uint16_t r) {
    return on_controller([](ControllerState& s) { return s.relays; }) == r;
  };
  EXPECT_TRUE(relays_become(relays_are, 0x0002, 2s));  // 3 s of its time: 50 ms
  EXPECT_TRUE(relays_become(relays_are, 0x0000, 3s));  // 30 s more: half a second
}

}  // namespace
}  // namespace relay_sim_test
