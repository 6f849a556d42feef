// The parameter, version, reboot, mask and data flash exports against the emulated
// controller: blocks land where they were written, the flash holds what the host put in
// it, and a firmware update takes the image and restarts the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/emulators/relay/controller_fixture.h"

namespace relay_sim_test {
namespace {

using namespace std::chrono_literals;

TEST_F(RelaySim, BlocksAreStoredAndReadBackWhole) {
  std::array<unsigned char, 512> large{};
  // iota on unsigned char wraps after 255, so 512 bytes hold 0..255 twice.
  std::iota(large.begin(), large.end(), 0);
  // The first byte is set to 26 and not left as the 0 that iota wrote.
  large[0] = 26;
  EXPECT_EQ(tamrSetParamX(handle_, large.data()), 0);
  // The controller holds the whole 512 bytes exactly as written.
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.param_x; }), large);

  std::array<unsigned char, 128> small{};
  // The small block runs 100..227, unlike the large one, so a mix-up between the two places shows.
  std::iota(small.begin(), small.end(), 100);
  EXPECT_EQ(tamrSetParam(handle_, small.data()), 0);
  std::array<unsigned char, 128> small_back{};
  EXPECT_EQ(tamrGetParam(handle_, small_back.data()), 0);
  EXPECT_EQ(small_back, small);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.param; }), small);

  std::array<unsigned char, 512> large_back{};
  EXPECT_EQ(tamrGetParamX(handle_, large_back.data()), 0);
  EXPECT_EQ(large_back, large);  // the small block went to its own place
}

TEST_F(RelaySim, VersionAndMasksAreTheControllers) {
  std::array<unsigned char, 8> version{};
  EXPECT_EQ(tamrGetVersion(handle_, version.data()), 0);
  EXPECT_EQ(version, emulator::relay::kVersion);

  // The input mask is checked on the board; the output mask is read back through the client.
  EXPECT_EQ(tamrSetInvertInpMask(handle_, 0x0F, 0x01), 0);
  EXPECT_EQ(tamrSetInvertOutMask(handle_, 0x0F, 0xF0), 0);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.invert_inputs; }),
            (std::array<std::uint8_t, 2>{0x0F, 0x01}));
  unsigned char first = 0, second = 0;
  EXPECT_EQ(tamrGetInvertOutMask(handle_, &first, &second), 0);
  EXPECT_EQ(first, 0x0F);
  EXPECT_EQ(second, 0xF0);
  // The inverted inputs read back inverted; the relays answer their logical state.
  std::array<unsigned char, 8> status{};
  EXPECT_EQ(tamrGetStatusInput(handle_, status.data()), 0);
  // With the first input mask byte 0x0F, the status read is expected to carry those four bits as
  // on.
  EXPECT_EQ(status[0], 0x0F);
  EXPECT_EQ(tamrRelayOn(handle_, 0x01), 0x01);
  // contacts() applies the output masks to the logical relays: 0x0001 XOR 0xF00F (low byte 0x0F,
  // high 0xF0) gives 0xF00E, while the call itself answered 0x01.
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.contacts(); }), 0xF00E);
}

TEST_F(RelaySim, RebootDropsTheConnectionAndRefusesForAWhile) {
  EXPECT_EQ(tamrRelayOn(handle_, 0x03), 0x03);
  Stopwatch clock;
  EXPECT_EQ(tamrReboot(handle_), 0);
  // The reboot is counted once and clears the relays that 0x03 switched on.
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.reboots; }), 1);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.relays; }), 0);
  // The handle stays open; the connection behind it is gone.
  std::array<unsigned char, 8> status{};
  status.fill(0xEE);
  // The 0xEE fill shows the call left status[0] at zero instead of writing a relay state.
  EXPECT_EQ(tamrGetStatusRelay(handle_, status.data()), 0);  // 0 bytes: peer closed
  EXPECT_EQ(status[0], 0);
  // Refusal is checked only while clearly inside the window; the 100 ms margin keeps a slow step
  // from turning a late connect into a false failure.
  if (clock.ms() < emulator::relay::kRebootRefuse.count() - 100) {
    EXPECT_EQ(connect(), TAMR_ERR_CONNECT);
  }
  // 200 ms past the refusal time, so the window has surely ended before reconnecting.
  std::this_thread::sleep_for(emulator::relay::kRebootRefuse + 200ms);
  const int again = connect();
  ASSERT_GE(again, 0);
  // The fresh handle switches relays again.
  EXPECT_EQ(tamrRelayOn(again, 0x04), 0x04);
}

TEST_F(RelaySim, TheBigEndianFlashCommandsWorkTheFlash) {
  EXPECT_EQ(tamr_DF_ReadStatus(handle_), 0xA4);
  // SetPowerOf2 answers the changed status byte, and the next read returns that same 0xA5.
  EXPECT_EQ(tamr_DF_SetPowerOf2(handle_), 0xA5);
  EXPECT_EQ(tamr_DF_ReadStatus(handle_), 0xA5);
  EXPECT_EQ(tamr_DF_SaveBuftoMain(handle_), 0);

  // Four distinct bytes, so any byte-order slip between write, board and read shows.
  EXPECT_EQ(tamr_DF_WriteCounter(handle_, 0x01020304), 0);
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.flash.counter; }), 0x01020304u);
  int counter = 0;
  EXPECT_EQ(tamr_DF_ReadCounter(handle_, &counter), 0);
  EXPECT_EQ(counter, 0x01020304);

  std::vector<unsigned char> data(1015);
  std::iota(data.begin(), data.end(), 3);
  // Copied before the call, because the write puts the controller's echo into `data`.
  const std::vector<unsigned char> sent = data;
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle_, 0x1234, 1015, data.data()), 0);
  EXPECT_EQ(data, sent);  // the controller's echo, over the caller's data
  EXPECT_TRUE(on_controller([&](ControllerState& s) {
    // The flash memory itself holds the bytes at offset 0x1234.
    return std::equal(sent.begin(), sent.end(), s.flash.memory.begin() + 0x1234);
  }));
  std::vector<unsigned char> back(1015);
  EXPECT_EQ(tamr_DF_ReadDataFlash(handle_, 0x1234, 1015, back.data()), 0);
  EXPECT_EQ(back, sent);
}

TEST_F(RelaySim, TheM3FlashCommandsWorkTheSameFlash) {
  unsigned char value = 0;
  EXPECT_EQ(tamr_DF_ReadStatusReadyM3(handle_, &value), 0);
  EXPECT_EQ(value, 0x80);
  EXPECT_EQ(tamr_DF_ReadStatusM3(handle_, &value), 0);
  EXPECT_EQ(value, 0xA4);
  EXPECT_EQ(tamr_DF_SetPowerOf2M3(handle_, &value), 0);
  EXPECT_EQ(value, 0xA5);

  std::vector<unsigned char> data(1016);
  std::iota(data.begin(), data.end(), 9);
  // 1016 bytes from 9, at 0x2000, through the M3 family.
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle_, 0x2000, 1016, data.data()), 0);
  std::vector<unsigned char> back(1016);
  EXPECT_EQ(tamr_DF_ReadDataFlashM3(handle_, 0x2000, 1016, back.data()), 0);
  EXPECT_EQ(back, data);
  // One flash behind both families.
  EXPECT_EQ(tamr_DF_ReadDataFlash(handle_, 0x2000, 16, back.data()), 0);
  // Only the first 16 bytes are compared; the rest of `back` still holds the earlier M3 read.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 16, data.begin()));
}

TEST_F(RelaySim, AFirmwareUpdateTakesTheVerifiedImageAndRestarts) {
  // Without an image the start command changes nothing.
  EXPECT_EQ(tamrUpdateStartM3(handle_), 0);
  std::array<unsigned char, 8> status{};
  EXPECT_EQ(tamrGetStatusRelay(handle_, status.data()), 0);  // still connected, still answering
  // No reboot, proving the start command did nothing without an image.
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.reboots; }), 0);

  std::vector<unsigned char> image(600);
  // i * 13 cut to 8 bits varies the bytes, so a wrong sum or a dropped piece shows.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 13);
  // A verified image answers 1, where the spoiled read-back case answered 0.
  EXPECT_EQ(tamrUpdateFirmwareM3(handle_, image.data(), 600), 1);
  const auto firmware = on_controller([](ControllerState& s) { return s.firmware; });
  EXPECT_EQ(firmware.count, 1);
  EXPECT_EQ(firmware.size, 600u);
  // accumulate from 0u sums the bytes as unsigned int, not wrapping at 8 bits: the plain byte sum
  // the board records.
  EXPECT_EQ(firmware.checksum, std::accumulate(image.begin(), image.end(), 0u));
  // Taking the image restarted the board once.
  EXPECT_EQ(on_controller([](ControllerState& s) { return s.reboots; }), 1);
}

}  // namespace
}  // namespace relay_sim_test
