// The data flash: block writes echoed or acknowledged, the counter, refused sizes, and
// the firmware update's order of writes, size, read-back and start.
#include "tests/relay/relay_fixture.h"

namespace relay_test {
namespace {

using DataFlash = RelayTest;

// Byte i is the low 8 bits of i*13+5, so bytes 0, 1 and 20 are 5, 18 and 9 (265 wraps to 9).
// Neighbouring bytes always differ by 13 mod 256, so a block sent to the wrong offset or cut short
// does not compare equal.
Bytes image(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return out;
}
// Least significant byte first: 600 (0x258) becomes 58 02 00 00, the size bytes checked after an
// update.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
// Takes a 32-bit value but keeps only its low two bytes, so 0x10004 would encode as 04 00; the
// library therefore has to refuse such sizes itself.
Bytes le16(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
// No bounds check: callers keep from + n within b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The M3 write frame is an 8-byte header ('$','W', 4-byte address, 2-byte length, both
// little-endian) followed by the data. That header is the 8 in every byte count below, e.g. 8 +
// 256 for a full image block.
Bytes write_m3(std::uint32_t address, const Bytes& data) {
  return concat({{'$', 'W'}, le32(address), le16(static_cast<std::uint32_t>(data.size())), data});
}
// The same 8-byte header carrying the wanted size, with no data after it.
Bytes read_m3(std::uint32_t address, std::size_t size) {
  return concat({{'$', 'R'}, le32(address), le16(static_cast<std::uint32_t>(size))});
}

// The classic frame is big-endian: address 0x1000 goes out as 00 00 10 00 and length 10 as 00 0A.
// A full 10-byte reply overwrites the caller's buffer and gives 0. A 9-byte reply gives
// TAMR_ERR_REPLY, and the slot's last status keeps the 9 bytes received.
TEST_F(DataFlash, BigEndianWriteSucceedsOnlyOnTheEchoWhichLandsOverTheData) {
  DevicePeer controller;
  const Bytes sent = image(10), echoed(10, 0xE1);
  controller.expect(concat({{'C', 'F', 'W', 0, 0, 0x10, 0}, {0, 10}, sent}))
      .reply(echoed)
      .expect(concat({{'C', 'F', 'W', 0, 0, 0x10, 0}, {0, 10}, sent}))
      .reply(Bytes(9, 0))
      .stay_silent();
  const int handle = open(controller);
  Bytes data = sent;
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0x1000, 10, data.data()), 0);
  EXPECT_EQ(data, echoed);
  data = sent;
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0x1000, 10, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(last_status(handle), 9);
  controller.finish();
}

TEST_F(DataFlash, CounterIsBigEndianBothWays) {
  DevicePeer controller;
  // Replies are read big-endian as a signed 32-bit value: 00 00 01 00 is 256, FF FF FF FE is -2.
  // The write sends 0x12345678 high byte first.
  controller.expect({'C', 'C', 'R'})
      .reply({0x00, 0x00, 0x01, 0x00})
      .expect({'C', 'C', 'R'})
      .reply({0xFF, 0xFF, 0xFF, 0xFE})
      .expect({'C', 'C', 'W', 0x12, 0x34, 0x56, 0x78})
      .reply(Bytes(4, 0))
      .stay_silent();
  const int handle = open(controller);
  int counter = 0;
  EXPECT_EQ(tamr_DF_ReadCounter(handle, &counter), 0);
  EXPECT_EQ(counter, 256);
  EXPECT_EQ(tamr_DF_ReadCounter(handle, &counter), 0);
  EXPECT_EQ(counter, -2);
  EXPECT_EQ(tamr_DF_WriteCounter(handle, 0x12345678), 0);
  controller.finish();
}

// Both largest blocks make a 1024-byte frame: 9 header bytes ('C','F','W', 4 address, 2 length 03
// F7 = 1015) plus 1015, or the 8-byte M3 header plus 1016. One byte more is refused in the next
// test.
TEST_F(DataFlash, FullestBlocksFitTheRequestBuffer) {
  DevicePeer controller;
  const Bytes big = image(1015), m3 = image(1016);
  controller.expect(concat({{'C', 'F', 'W', 0, 0, 0, 0, 0x03, 0xF7}, big}))
      .reply(big)
      .expect(write_m3(0, m3))
      .reply({'$', 'W'})
      .stay_silent();
  const int handle = open(controller);
  Bytes data = big;
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0, 1015, data.data()), 0);
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle, 0, 1016, m3.data()), 0);
  controller.finish();
}

// Each call must fail without sending anything. The cases are a frame one byte too big, a negative
// size, an M3 size that would wrap in the 16-bit length (0x10004 to 4), a 32768-byte read, null
// buffers, and firmware sizes of 128001, -1 or 0.
TEST_F(DataFlash, SizesBeyondTheRequestOrNegativeAreRefusedBeforeSending) {
  DevicePeer controller;
  controller.stay_silent();
  const int handle = open(controller);
  Bytes data = image(2000);
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0, 1016, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0, -1, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle, 0, 1017, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle, 0, -1, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle, 0, 0x10000 + 4, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_ReadDataFlash(handle, 0, -1, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_ReadDataFlashM3(handle, 0, 32768, data.data()), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_ReadDataFlashM3(handle, 0, 16, nullptr), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_WriteDataFlash(handle, 0, 4, nullptr), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_ReadCounter(handle, nullptr), TAMR_ERR_REPLY);
  EXPECT_EQ(tamr_DF_ReadStatusM3(handle, nullptr), TAMR_ERR_REPLY);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, data.data(), 128001), TAMR_ERR_REPLY);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, data.data(), -1), TAMR_ERR_REPLY);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, data.data(), 0), TAMR_ERR_REPLY);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, nullptr, 600), TAMR_ERR_REPLY);
  controller.finish();
  // An empty capture proves that every refusal happened before the socket was touched.
  EXPECT_EQ(controller.received(), Bytes{});
}

// A zero-length classic read is sent (address 8 as 00 00 00 08, length 00 00) and returns 0 with
// no reply and a null buffer. The empty M3 write still waits for its '$','W'.
TEST_F(DataFlash, EmptyBlocksAreSentAndNeedNoAnswerBytes) {
  DevicePeer controller;
  controller.expect({'C', 'F', 'R', 0, 0, 0, 8, 0, 0})
      .expect(write_m3(8, {}))
      .reply({'$', 'W'})
      .stay_silent();
  const int handle = open(controller);
  EXPECT_EQ(tamr_DF_ReadDataFlash(handle, 8, 0, nullptr), 0);
  EXPECT_EQ(tamr_DF_WriteDataFlashM3(handle, 8, 0, nullptr), 0);
  controller.finish();
}

// The controller's side of an update: every write acknowledged, the blocks read back as
// `stored` holds them, then perhaps the start command.
void play_update(DevicePeer& controller, const Bytes& written, const Bytes& stored, bool started,
                 std::size_t first_write = 0) {
  // For 600 bytes the script expects writes of 256, 256 and 88 bytes at 256, 512 and 768, then the
  // size at address 0, then reads at the same three addresses. Each read is answered from stored,
  // so a changed stored makes verification fail.
  const std::size_t size = written.size();
  // first_write lets a caller script the earlier blocks itself, for example one left unanswered.
  for (std::size_t at = first_write; at < size; at += 256) {
    controller
        .expect(write_m3(static_cast<std::uint32_t>(256 + at),
                         slice(written, at, std::min<std::size_t>(256, size - at))))
        .reply({'$', 'W'});
  }
  controller.expect(write_m3(0, le32(static_cast<std::uint32_t>(size)))).reply({'$', 'W'});
  for (std::size_t at = 0; at < size; at += 256) {
    const std::size_t n = std::min<std::size_t>(256, size - at);
    controller.expect(read_m3(static_cast<std::uint32_t>(256 + at), n)).reply(slice(stored, at, n));
  }
  // The start command gets no reply.
  if (started) controller.expect({'*', 'U'});
  controller.stay_silent();
}

// 512 is an exact multiple of 256, so it covers an update with no short last block. Success gives
// 1, not 0.
TEST_F(DataFlash, UpdateWritesTheImageThenItsSizeReadsItBackAndStarts) {
  for (std::size_t size : {600u, 512u}) {
    DevicePeer controller;
    const Bytes firmware = image(size);
    play_update(controller, firmware, firmware, true);
    const int handle = open(controller);
    const Stopwatch watch;
    EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), static_cast<int>(size)), 1);
    EXPECT_GE(watch.ms(), 95) << "the pause after the start command";
    controller.finish();
    if (size == 600) {
      // After the blocks of 256, 256 and 88 bytes: the size, at address 0.
      EXPECT_EQ(hex(slice(controller.received(), 2 * (8 + 256) + 8 + 88, 12)),
                "24 57 00 00 00 00 04 00 58 02 00 00");
    }
    // The fixture closes the handle again at teardown, and a second close changes nothing.
    tamrCloseDevice(handle);
  }
}

TEST_F(DataFlash, UpdateWithALastByteReadBackWrongIsNotStarted) {
  DevicePeer controller;
  const Bytes firmware = image(600);
  Bytes stored = firmware;
  // Only the lowest bit of the last image byte differs, so only the read-back of the final 88-byte
  // block mismatches.
  stored.back() ^= 0x01;
  play_update(controller, firmware, stored, false);
  const int handle = open(controller);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), 600), 0);
  // Gives a late start command time to arrive before the capture ends.
  platform::sleep_ms(150);
  controller.finish();
  const Bytes received = controller.received();
  // The last frame must be the 88-byte read request, whose second-to-last byte is 0x58 from its
  // length. A trailing '*','U' would sit there instead.
  EXPECT_NE(received[received.size() - 2], '*') << "no start command after a mismatch";
}

TEST_F(DataFlash, UpdateWithAFailedReadBackIsNotStartedEvenOverEqualBytes) {
  DevicePeer controller;
  // An image of zeros: a read-back block that never arrives must not pass as equal.
  const Bytes firmware(300, 0);
  // 300 bytes become blocks of 256 and 44. The second read gets only 10 bytes, so a buffer left at
  // zero must not count as a match.
  controller.expect(write_m3(256, slice(firmware, 0, 256)))
      .reply({'$', 'W'})
      .expect(write_m3(512, slice(firmware, 256, 44)))
      .reply({'$', 'W'})
      .expect(write_m3(0, le32(300)))
      .reply({'$', 'W'})
      .expect(read_m3(256, 256))
      .reply(slice(firmware, 0, 256))
      .expect(read_m3(512, 44))
      .reply(Bytes(10, 0))
      .stay_silent();
  const int handle = open(controller);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), 300), 0);
  platform::sleep_ms(150);
  controller.finish();
  // Two writes (264 + 52), the size frame (12) and two read requests (8 each) add up to 344 bytes,
  // with no start command after them.
  EXPECT_EQ(controller.received().size(), 8u + 256 + 8 + 44 + 8 + 4 + 8 + 8);
}

TEST_F(DataFlash, UpdateWhoseSizeHeaderIsNotAcknowledgedIsNotStarted) {
  DevicePeer controller;
  const Bytes firmware = image(100);
  // The size frame's acknowledgement is cut to one byte, yet the read-back still follows. Because
  // the header was not acknowledged, the update ends with 0.
  controller.expect(write_m3(256, firmware))
      .reply({'$', 'W'})
      .expect(write_m3(0, le32(100)))
      .reply({'$'})  // cut short
      .expect(read_m3(256, 100))
      .reply(firmware)
      .stay_silent();
  const int handle = open(controller);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), 100), 0);
  platform::sleep_ms(150);
  controller.finish();
  // 108 + 12 + 8 bytes, with nothing after the read request.
  EXPECT_EQ(controller.received().size(), 8u + 100 + 8 + 4 + 8);
}

// A controller that stays connected but answers nothing cannot have its image verified:
// two exchanges in a row without a byte end the update with 0, where each further block
// written and read would wait its 2 s in vain. One unanswered write among answered ones
// leaves the update as it was.
TEST_F(DataFlash, UpdateEndsOnceTheControllerHasGoneSilent) {
  struct Row {
    std::string name;
    std::size_t size;
    int answered_writes;  // blocks acknowledged before the controller falls silent
    std::size_t sent;     // bytes the controller receives
  };
  // Row one: no block is answered, so after two write frames of 264 bytes the update ends. Row
  // two: three image writes are acknowledged, then the size frame (12) and the first read (8) go
  // unanswered, giving 24 + 600 + 20 bytes.
  const std::vector<Row> rows = {
      {"silent from the first block", std::size_t{16} * 256, 0, std::size_t{2} * (8 + 256)},
      {"gone after the image blocks", 600, 3, 3 * 8 + 600 + (8 + 4) + 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes firmware = image(row.size);
    DevicePeer controller;
    for (int b = 0; b < row.answered_writes; ++b) {
      const std::size_t at = static_cast<std::size_t>(b) * 256;
      controller
          .expect(write_m3(static_cast<std::uint32_t>(256 + at),
                           slice(firmware, at, std::min<std::size_t>(256, row.size - at))))
          .reply({'$', 'W'});
    }
    controller.stay_silent();
    const int handle = open(controller);
    const Stopwatch watch;
    EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), static_cast<int>(row.size)), 0);
    const double took = watch.ms();
    controller.finish();
    platform::sleep_ms(50);  // anything sent after the end would show
    EXPECT_EQ(controller.received().size(), row.sent);
    // 50 ms of slack under the two 2 s waits. The upper bound allows 5 s beyond them, far less
    // than one wait per block.
    EXPECT_GE(took, 2 * 2000 - 50) << "two unanswered waits";
    EXPECT_LT(took, 2 * 2000 + 5000) << "not one wait per block";
  }
}

TEST_F(DataFlash, UpdateGoesOnPastOneUnansweredWrite) {
  DevicePeer controller;
  const Bytes firmware = image(600);
  // The first block is sent but never acknowledged. play_update scripts everything from the second
  // block on, and the update still succeeds.
  controller.expect(write_m3(256, slice(firmware, 0, 256)));  // no acknowledgement
  play_update(controller, firmware, firmware, true, 256);
  const int handle = open(controller);
  EXPECT_EQ(tamrUpdateFirmwareM3(handle, firmware.data(), 600), 1);
  controller.finish();
}

}  // namespace
}  // namespace relay_test
