/*
 * Tests a terminal's identity and configuration exchanges, family by family: version,
 * parameter-block read and write, the configuration copy, reboot, and refusals of null buffers.
 * Each case scripts the exact request bytes a family must send and the reply it gets, then checks
 * the result, the caller's buffer and how long the call waited. The Identity fixture turns the
 * yellow LED off in SetUp, so opens send no LED commands, and it owns one peer, terminal_.
 * script(type) queues the open's block read, and open(type) starts the peer and opens on a socket,
 * so any expectations must be added before open. Table-driven tests use their own peer per row
 * through open_scripted.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/terminal/link/terminal_script.h"
#include "vornc.h"

namespace {

using namespace terminal_script;
using test_support::concat;
using test_support::elapsed_ms;
using test_support::hex;
using test_support::peer_clock_ms;

// A terminal of `type` opened on a socket, its open conversation already scripted.
class Identity : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    vornDisableYellowLED();
  }
  // The peer is started here, so its whole script must already be queued.
  int open(int type) {
    terminal_.stay_silent();
    terminal_.start();
    return open_on_socket(terminal_, type);
  }
  DevicePeer& script(int type) {
    expect_open_block_read(terminal_, type, parameter_block());
    return terminal_;
  }
  DevicePeer terminal_;
};

// Eight bytes: a version is copied to the caller at exactly this size.
const Bytes kVersion = {'3', '.', '1', '2', 'a', 'b', 'c', 'd'};

TEST_F(Identity, VersionOfEachFamily) {
  // 120 and 220 ask with 'V','V',0 and 122 with a CRC frame; 321 sends a bare 'V' and gets 128
  // bytes back, of which only the first eight are the version.
  const struct {
    int type;
    Bytes request;
    Bytes reply;
  } table[] = {
      {120, {'V', 'V', 0}, kVersion},
      {220, {'V', 'V', 0}, kVersion},
      {122, crc_frame('V'), reply_frame('V', kVersion)},
      {321, {'V'}, concat({kVersion, Bytes(120, 0x44)})},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    DevicePeer terminal;
    const int handle = open_scripted(
        terminal, row.type, [&](DevicePeer& t) { t.expect(row.request).reply(row.reply); });
    std::array<unsigned char, 8> version{};
    EXPECT_EQ(vornGetVersion(handle, version.data()), 0);
    EXPECT_EQ(Bytes(version.begin(), version.end()), kVersion);
    terminal.finish();
  }
}

TEST_F(Identity, Series120VersionFromASilentTerminalIsZerosAfterTheWait) {
  script(120);
  const int handle = open(120);
  std::array<unsigned char, 8> version;
  version.fill(0xEE);
  // A silent 120 still returns 0, but fills the buffer with zeros after its 200 + 3000 ms wait.
  const double waited = elapsed_ms([&] { EXPECT_EQ(vornGetVersion(handle, version.data()), 0); });
  EXPECT_EQ(hex(Bytes(version.begin(), version.end())), "00 00 00 00 00 00 00 00");
  EXPECT_GE(waited, 200 + 3000);
  EXPECT_LT(waited, 200 + 3000 + 400);
}

TEST_F(Identity, ParameterBlockReadOfEachFamily) {
  const Bytes block = parameter_block(0x11);
  const struct {
    int type;
    Bytes request;
    Bytes reply;
  } table[] = {
      {121, {'P', 'P', 0}, block},
      {320, {'P', 'P', 0}, block},
      {122, crc_frame('P'), reply_frame('P', block)},
      {321, {'<'}, block},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    DevicePeer terminal;
    const int handle = open_scripted(
        terminal, row.type, [&](DevicePeer& t) { t.expect(row.request).reply(row.reply); });
    // The caller's buffer is sized to one parameter block.
    Bytes params(128, 0);
    EXPECT_EQ(vornGetParam(handle, params.data()), 0);
    EXPECT_EQ(params, block);
    terminal.finish();
  }
}

TEST_F(Identity, Type321BlockCutShortFailsAndTheRestWaitsForTheNextExchange) {
  // The reply comes as 100 bytes, then 28 more 150 ms later: the read takes only the first part
  // and fails with -1.
  terminal_.expect({'<'}).reply_split({Bytes(100, 0x21), Bytes(28, 0x22)}, 150).expect({'<'});
  const int handle = open(321);
  Bytes params(128, 0);
  EXPECT_EQ(vornGetParam(handle, params.data()), -1);
  // This waits for the 28 stragglers to arrive before the next read.
  usleep(300000);
  // The next read takes the 28 stragglers as its reply: still the wrong length.
  EXPECT_EQ(vornGetParam(handle, params.data()), -1);
  // The stragglers were written into the buffer even though the read failed.
  EXPECT_EQ(params[0], 0x22);
  terminal_.finish();
}

// A silent 122 gives -20 after about 2000 ms and leaves the buffer as it was.
TEST_F(Identity, Type122SilentTerminalTimesOutWithMinus20) {
  script(122);
  const int handle = open(122);
  Bytes params(128, 0x5C);
  const double waited = elapsed_ms([&] { EXPECT_EQ(vornGetParam(handle, params.data()), -20); });
  EXPECT_EQ(params, Bytes(128, 0x5C)) << "untouched";
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 2400);
}

TEST_F(Identity, ParameterBlockWriteOfEachFamily) {
  const Bytes block = parameter_block(0x33);
  const struct {
    int type;
    Bytes request;
    Bytes reply;
    // The 131 gets no reply and takes about a second; the 122's framed write is acknowledged; the
    // 321's '>' write needs no reply.
    double min_ms, max_ms;
  } table[] = {
      {131, concat({{'C'}, block, {0}}), {}, 900, 1200},
      {122, crc_frame('C', block), reply_frame('C'), 0, 300},
      {321, concat({{'>'}, block}), {}, 50, 300},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      t.expect(row.request);
      if (!row.reply.empty()) t.reply(row.reply);
    });
    // This is the index of the write's first byte at the peer.
    const std::size_t at_open_end = terminal.received().size();
    const double start = peer_clock_ms();
    EXPECT_EQ(vornSetParam(handle, block.data()), 0);
    const double waited = peer_clock_ms() - start;
    EXPECT_GE(waited, row.min_ms);
    EXPECT_LT(waited, row.max_ms);
    terminal.finish();
    if (row.type == 131) {
      // Sent after the 200 ms the terminal needs between commands.
      EXPECT_TRUE(test_support::shows_pause(terminal.arrival_ms(at_open_end) - start, 200));
    }
  }
}

TEST_F(Identity, ConfigurationCopyIsReadOnceAndWrittenOnce) {
  const Bytes block = parameter_block(0x44);
  // After the open's CRC-framed read, the copy is read with plain 'P','P',0 and written back with
  // plain 'C', the block and 0.
  script(122).expect({'P', 'P', 0}).reply(block).expect(concat({{'C'}, block, {0}}));
  const int handle = open(122);
  // -30 means no copy is held; each successful write uses up the copy.
  EXPECT_EQ(vornWriteConfiguration(handle), -30) << "nothing read yet";
  EXPECT_EQ(vornReadConfiguration(handle), 0);
  EXPECT_EQ(vornWriteConfiguration(handle), 0);
  EXPECT_EQ(vornWriteConfiguration(handle), -30) << "a second write needs a new read";
  terminal_.finish();
  // The only frame sent during the open is the CRC block read.
  const Bytes at_open = concat({crc_frame('P')});
  EXPECT_EQ(terminal_.received(), concat({at_open, {'P', 'P', 0}, {'C'}, block, {0}}));
}

TEST_F(Identity, Type220KeepsNoConfigurationCopy) {
  script(220);
  const int handle = open(220);
  // The 220 accepts both calls and returns 0 without a single exchange.
  EXPECT_EQ(vornReadConfiguration(handle), 0);
  EXPECT_EQ(vornWriteConfiguration(handle), 0);
  terminal_.finish();
  EXPECT_EQ(terminal_.received(), (Bytes{'P', 'P', 0})) << "only the read at open";
}

// Each family's reboot waits its own pause after the request; the upper bounds only catch a
// wait far beyond it, with room for a loaded machine.
TEST_F(Identity, RebootOfEachFamily) {
  const struct {
    int type;
    Bytes request;
    double min_ms, max_ms;
  } table[] = {
      {120, {'R', '*'}, 600, 1300},
      {122, crc_frame('R', {'*'}), 400, 1100},
      {321, {'*', '*'}, 100, 800},
      {130, {}, 0, 500},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      if (!row.request.empty()) t.expect(row.request);
    });
    const std::size_t said = terminal.received().size();
    const double waited = elapsed_ms([&] { EXPECT_EQ(vornReboot(handle), 0); });
    EXPECT_GE(waited, row.min_ms);
    EXPECT_LT(waited, row.max_ms);
    terminal.finish();
    // The reboot sent exactly its request bytes and nothing more.
    EXPECT_EQ(terminal.received().size(), said + row.request.size());
  }
}

TEST_F(Identity, NullBuffersAreRefusedBeforeSending) {
  script(321);
  const int handle = open(321);
  // A null buffer gives -1 before anything is sent, so the peer receives no byte at all.
  EXPECT_EQ(vornGetVersion(handle, nullptr), -1);
  EXPECT_EQ(vornGetParam(handle, nullptr), -1);
  EXPECT_EQ(vornSetParam(handle, nullptr), -1);
  terminal_.finish();
  EXPECT_TRUE(terminal_.received().empty());
}

}  // namespace
