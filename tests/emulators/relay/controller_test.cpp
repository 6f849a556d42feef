// The controller on its own, fed bytes as a client writes them: every command's answer on
// the wire, the parser on pieces, garbage and the two block sizes, input reports, timers,
// the calendar, restarts and the control lines.
#include "emulators/relay/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "emulators/relay/commands.h"
#include "tests/emulators/relay/fake_host.h"

namespace relay_sim_test {
namespace {

using emulator::Clock;
using emulator::relay::ClockTime;
using emulator::relay::ControllerState;
using namespace std::chrono_literals;

// A controller with something in every corner, so no answer is right by accident.
void furnish(ControllerState& s) {
  // Relays 1, 2 and 16 are on, and inputs 1 and 3 are set. The nonzero high bytes catch an answer
  // that drops them.
  s.relays = 0x8003;
  s.inputs = 0x05;
  s.invert_outputs = {0x0F, 0xF0};
  s.calibration = 7;
  s.flash.counter = 0x01020304;
  s.temperature = 0x0320;
  // Flash bytes 0x1234 to 0x1243 hold 1 to 16, so a 4-byte read at 0x1234 must answer 1, 2, 3, 4.
  std::iota(s.flash.memory.begin() + 0x1234, s.flash.memory.begin() + 0x1234 + 16, 1);
}

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }
// Pads a request or reply with zeros up to a fixed frame length, such as the 16-byte M3 clock
// frames.
Bytes with_zeros(Bytes head, std::size_t total) {
  head.resize(total, 0);
  return head;
}

// Each case runs on a fresh furnished bench. It checks that exactly one request was taken with the
// case's name and full length, that the reply matches or none was sent, and then runs the case's
// check on the state.
TEST(RelaySimAnswers, EveryCommandAnswersAsTheClientReadsIt) {
  struct Case {
    const char* name;
    Bytes request;
    // For example, RelayOn with mask 0x04 on relays 0x8003 answers with the new low byte 0x07. The
    // E16 forms take the mask low byte first, so {0x00, 0x01} switches relay 9 and relays become
    // 0x8103.
    Bytes reply;  // empty: the command is not answered
    void (*check)(const ControllerState&) = nullptr;
  };
  // Eight bytes of header and a name, zero-padded to the 128 bytes the client reads.
  const Bytes version =
      with_zeros(concat({1, 2, 0, 4, 13, 12, 20, 26}, bytes_of("TAMR114 emulator")), 128);
  const Case cases[] = {
      {"RelayOn", {'D', 0x04}, {0x07}, [](auto& s) { EXPECT_EQ(s.relays, 0x8007); }},
      {"RelayOff", {'O', 0x01}, {0x02}, [](auto& s) { EXPECT_EQ(s.relays, 0x8002); }},
      {"RelayOnTimer",
       {'E', 0x10, 30},
       {0x13},
       [](auto& s) { EXPECT_TRUE(s.relay_off_at[4].has_value()); }},
      {"AllRelayOff", {'M'}, {0x00}, [](auto& s) { EXPECT_EQ(s.relays, 0); }},
      {"RelayOnE16", {'L', 'D', 0x00, 0x01}, {0x03, 0x81}},
      {"RelayOffE16",
       {'L', 'O', 0x00, 0x80},
       {0x00, 0x80},
       [](auto& s) { EXPECT_EQ(s.relays, 0x0003); }},
      {"RelayOnTimerE16",
       {'L', 'E', 0x00, 0x02, 5},
       {0x03, 0x82},
       [](auto& s) { EXPECT_TRUE(s.relay_off_at[9].has_value()); }},
      {"StatusRelayE16", {'L', 'R'}, {0x03, 0x80}},
      {"SwitchByte", {'S', 0x01, 0xF0}, {0xF0}, [](auto& s) { EXPECT_EQ(s.relays, 0x80F0); }},
      {"InputReportsOn", {'Y', 0x01}, {}, [](auto& s) { EXPECT_EQ(s.input_reports.count(1), 1u); }},
      {"InputReportsOff", {'Y', 0x00}, {}, [](auto& s) { EXPECT_TRUE(s.input_reports.empty()); }},
      {"StatusRelay", {'R'}, {0x03}},
      {"StatusInput", {'I'}, {0x05}},
      {"WriteI2C", {'W', 0x68, 8, 0x5A}, {}, [](auto& s) { EXPECT_EQ(s.clock_ram[1], 0x5A); }},
      {"ReadI2C", {'Z', 0x68, 0, 1}, {0x07, 0x05}},
      {"ReadI2C", {'Z', 0x68, 4, 2}, {0x13, 0x08}},
      {"ReadI2C", {'Z', 0x68, 2, 1}, {0x09, 3}},
      {"ReadI2C", {'Z', 0x50, 0, 1}, {0xFF, 0xFF}},
      {"SetTimeM3", with_zeros({'K', 'S', 0x0D, 0x14, 12, 24, 18, 30, 0}, 16),
       with_zeros({'K', 'S', 0xDD, 0x07, 12, 24, 18, 30, 0, 3}, 16)},
      {"GetTimeM3", with_zeros({'K', 'G'}, 16),
       with_zeros({'K', 'G', 0xDD, 0x07, 8, 13, 9, 5, 7, 3}, 16)},
      {"GetCalibrationM3", {'K', 'R', 0}, {'K', 'R', 7}},
      {"SetCalibrationM3",
       {'K', 'C', 9},
       {'K', 'C', 9},
       [](auto& s) { EXPECT_EQ(s.calibration, 9); }},
      {"Temperature", {'T'}, {0x03, 0x20}},
      {"AccessToCalendar", {'A', 1}, {}, [](auto& s) { EXPECT_TRUE(s.calendar_held); }},
      {"GetParam", {'<'}, filled(128, 0xFF)},
      {"GetParamX", {'#'}, filled(512, 0xFF)},
      {"SetParam",
       concat({'>'}, filled(512, 0x11)),
       {},
       [](auto& s) { EXPECT_EQ(s.param_x[511], 0x11); }},
      {"Version", {'V'}, version},
      {"SetInvertInpMask",
       {'J', 'W', 1, 2},
       {'J', 'W', 1, 2},
       [](auto& s) { EXPECT_EQ(s.reported_inputs(), 0x04); }},
      {"SetInvertOutMask",
       {'J', 'S', 3, 4},
       {'J', 'S', 3, 4},
       [](auto& s) { EXPECT_EQ(s.contacts(), 0x8003 ^ 0x0403); }},
      {"GetInvertOutMask", {'J', 'G'}, {'J', 'G', 0x0F, 0xF0}},
      {"DF_SetPowerOf2", {'C', 'F', '2'}, {0xA5}},
      {"DF_ReadStatus", {'C', 'F', 'S'}, {0xA4}},
      {"DF_SaveBuftoMain", {'C', 'F', 'K'}, {'C', 'F', 'K', 0xA4}},
      {"DF_ReadCounter", {'C', 'C', 'R'}, {1, 2, 3, 4}},
      {"DF_WriteCounter",
       {'C', 'C', 'W', 0, 0, 1, 0},
       {0, 0, 1, 0},
       [](auto& s) { EXPECT_EQ(s.flash.counter, 256u); }},
      {"DF_Read", {'C', 'F', 'R', 0, 0, 0x12, 0x34, 0, 4}, {1, 2, 3, 4}},
      {"DF_Write",
       {'C', 'F', 'W', 0, 0, 0, 0x10, 0, 3, 7, 8, 9},
       {7, 8, 9},
       [](auto& s) { EXPECT_EQ(s.flash.memory[0x12], 9); }},
      {"DF_ReadStatusReadyM3", {'$', 'S', 0}, {'$', 'S', 0x80}},
      {"DF_ReadStatusM3", {'$', 'C', 0}, {'$', 'C', 0xA4}},
      {"DF_SetPowerOf2M3",
       {'$', '2', 0},
       {'$', '2', 0xA5},
       [](auto& s) { EXPECT_TRUE(s.flash.power_of_two_pages); }},
      {"DF_WriteM3",
       {'$', 'W', 0x10, 0, 0, 0, 2, 0, 5, 6},
       {'$', 'W'},
       [](auto& s) { EXPECT_EQ(s.flash.memory[0x11], 6); }},
      {"DF_ReadM3", {'$', 'R', 0x34, 0x12, 0, 0, 4, 0}, {1, 2, 3, 4}},
      // An empty block is read and written without an answer to wait for.
      {"DF_ReadM3", {'$', 'R', 0x34, 0x12, 0, 0, 0, 0}, {}},
  };
  // The case table also fixes the byte orders the controller decodes. DF_ReadCounter and
  // DF_WriteCounter are big-endian: {0, 0, 1, 0} stores 256. The M3 flash commands take a
  // little-endian address and length, so {0x34, 0x12, 0, 0, 4, 0} reads 4 bytes at 0x1234.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    furnish(bench.state());
    const auto taken = bench.send(c.request);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].name, c.name);
    EXPECT_EQ(taken[0].length, c.request.size());
    if (c.reply.empty()) {
      EXPECT_TRUE(bench.link.replies.empty());
    } else {
      ASSERT_EQ(bench.link.replies.size(), 1u);
      EXPECT_EQ(bench.link.replies[0].first, c.name);  // faults are set by this name
      EXPECT_EQ(bench.link.replies[0].second, c.reply);
    }
    if (c.check) c.check(bench.state());
    // No command in the table may restart the controller.
    EXPECT_FALSE(bench.host.rebooted);
  }
}

// Each step delivers some bytes and then, if idle is set, a gap in the input. A request is taken
// only once it is whole; a partial one is dropped when the gap comes. An unknown byte discards the
// rest of its write, so the 'R' after 0x00 is not answered.
TEST(RelaySimParser, FindsRequestsInPiecesAndDropsWhatIsNone) {
  struct Step {
    Bytes bytes;
    // True means silence follows the bytes, which closes any request still in progress.
    bool idle;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // "" stands for bytes dropped as garbage.
    std::vector<std::string> taken;  // "" for bytes dropped as garbage
    std::size_t replies;
  };
  // A '>' with 128 bytes may be the start of a 512-byte block, so the parser waits for the gap
  // before taking it as the short block.
  const Bytes block128 = concat({'>'}, filled(128, 0x22));
  // The oversized sizes are 0x03F8 = 1016 for the big-endian write and 0x03F9 = 1017 for the M3
  // write. A length with bit 15 set, 0x8000, is refused as negative. An M3 write that is only
  // short of its data waits instead of dropping.
  const Case cases[] = {
      {"a request in two pieces", {{{'L'}, false}, {{'D', 1, 0}, false}}, {"RelayOnE16"}, 1},
      {"a request cut short", {{{'L', 'D', 1}, false}, {{}, true}}, {""}, 0},
      {"two requests in one write", {{{'R', 'I'}, false}}, {"StatusRelay", "StatusInput"}, 2},
      {"an unknown byte takes what came with it", {{{0x00, 'R'}, false}}, {""}, 0},
      {"a switch byte without its 0x01", {{{'S', 0x02, 0}, false}}, {""}, 0},
      {"a lone prefix byte, then silence", {{{'K'}, false}, {{}, true}}, {""}, 0},
      {"a 128-byte block waits for the gap", {{block128, false}}, {}, 0},
      {"a 128-byte block after the gap", {{block128, false}, {{}, true}}, {"SetParam"}, 0},
      {"a 512-byte block in pieces",
       {{block128, false}, {filled(384, 0x22), false}},
       {"SetParam"},
       0},
      {"a block write beyond the buffer",
       {{{'C', 'F', 'W', 0, 0, 0, 0, 0x03, 0xF8}, false}},
       {""},
       0},
      {"an M3 block write beyond the buffer",
       {{{'$', 'W', 0, 0, 0, 0, 0xF9, 0x03}, false}},
       {""},
       0},
      {"a negative read size", {{{'$', 'R', 0, 0, 0, 0, 0x00, 0x80}, false}}, {""}, 0},
      {"a block write waits for its data", {{{'$', 'W', 0, 0, 0, 0, 4, 0, 1, 2}, false}}, {}, 0},
      {"a clock request cut short", {{with_zeros({'K', 'G'}, 9), true}}, {""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    std::vector<std::string> names;
    for (const Step& step : c.steps) {
      for (const auto& t : bench.send(step.bytes, step.idle)) names.push_back(t.name);
    }
    EXPECT_EQ(names, c.taken);
    EXPECT_EQ(bench.link.replies.size(), c.replies);
    EXPECT_FALSE(bench.host.rebooted);
  }
}

// A gap ends the 128-byte form and fills only param. The 512-byte form needs no gap and fills only
// param_x, so neither block overwrites the other.
TEST(RelaySimParser, TellsTheTwoBlockSizesApartByLength) {
  Bench bench;
  bench.send(concat({'>'}, filled(128, 0x33)), true);
  EXPECT_EQ(bench.state().param[127], 0x33);
  EXPECT_EQ(bench.state().param_x[0], 0xFF);  // the large block untouched
  bench.send(concat({'>'}, filled(512, 0x44)));
  EXPECT_EQ(bench.state().param_x[511], 0x44);
  EXPECT_EQ(bench.state().param[0], 0x33);
}

// "Y 1" subscribes only the link that sent it. The bench's second link never receives a push.
// Setting input 3 gives inputs 0x04, which is pushed once.
TEST(RelaySimInputReports, GoOnlyToConnectionsThatAskedUntilTheyStop) {
  Bench bench;
  FakeLink other(2);
  bench.host.links.push_back(&other);
  bench.send({'Y', 0x01});
  ASSERT_EQ(bench.controller.control("input 3 on", bench.host), "");
  ASSERT_EQ(bench.link.pushes.size(), 1u);
  EXPECT_EQ(bench.link.pushes[0].second, Bytes{0x04});
  EXPECT_TRUE(other.pushes.empty());

  // A setting that does not change the inputs reports nothing.
  bench.controller.control("input 3 on", bench.host);
  EXPECT_EQ(bench.link.pushes.size(), 1u);
  // Inverting the inputs changes what is reported.
  bench.ask({'J', 'W', 0x01, 0x00});
  ASSERT_EQ(bench.link.pushes.size(), 2u);
  EXPECT_EQ(bench.link.pushes[1].second, Bytes{0x05});

  bench.send({'Y', 0x00});
  bench.controller.control("input 3 off", bench.host);
  EXPECT_EQ(bench.link.pushes.size(), 2u);

  bench.send({'Y', 0x01});
  // Disconnecting a link also removes its subscription.
  bench.controller.disconnected(bench.link);
  EXPECT_TRUE(bench.state().input_reports.empty());
}

// At speed 10, one real second is ten seconds of controller time. Relay 1's 20 s timer is still
// running at 1.5 s (15 s) and has ended by 2.5 s (25 s). Relay 9, switched by the E16 form with 0
// seconds, stays on.
TEST(RelaySimTimers, DropTheirRelayAfterTheirSecondsOfControllerTime) {
  Bench bench({.clock_start = kStart, .clock_speed = 10});
  bench.ask({'E', 0x01, 20});            // 20 s: 2 s of real time at ten times the speed
  bench.ask({'L', 'E', 0x00, 0x01, 0});  // 0: on for good
  const auto now = Clock::now();
  bench.controller.tick(now + 1500ms, bench.host);
  EXPECT_EQ(bench.state().relays, 0x0101);
  bench.controller.tick(now + 2500ms, bench.host);
  EXPECT_EQ(bench.state().relays, 0x0100);
  // A relay switched by hand forgets its timer.
  bench.ask({'E', 0x02, 1});
  bench.ask({'D', 0x02});
  bench.controller.tick(now + 10s, bench.host);
  EXPECT_EQ(bench.state().relays, 0x0102);
}

// A block with the calendar on and record 1 switching relay 4 every day 09:00-09:30.
std::array<std::uint8_t, 512> calendar_block() {
  // The single record at byte 37 switches relay 4, which is bit 0x0008, every day from 09:00:00 to
  // 09:30:00.
  auto block = emulator::relay::default_block(0);
  block[36] = 1;
  const std::array<std::uint8_t, 14> record = {8, 4, 9, 0, 0, 9, 30, 0};
  std::copy(record.begin(), record.end(), block.begin() + 37);
  return block;
}

TEST(RelaySimCalendar, SwitchesOnTheControllersClockWhileEnabledAndNotHeld) {
  // The clock starts at 08:59:00 and runs at speed 60, so each real second is one minute and now +
  // 2 s is 09:01.
  Bench bench({.clock_start = ClockTime{2013, 8, 13, 8, 59, 0}, .clock_speed = 60});
  const auto block = calendar_block();
  bench.send(concat({'>'}, Bytes(block.begin(), block.end())));
  const auto now = Clock::now();
  bench.controller.tick(now, bench.host);
  EXPECT_EQ(bench.state().relays, 0);
  bench.controller.tick(now + 2s, bench.host);  // 09:01
  EXPECT_EQ(bench.state().relays, 0x0008);
  // The relay the host turned off is not turned back on at 09:02, although the record is still
  // active. At 09:30 the calendar turns off even the relay the host switched on.
  bench.ask({'O', 0x08});  // the host may switch it off in between
  bench.controller.tick(now + 3s, bench.host);
  EXPECT_EQ(bench.state().relays, 0);
  bench.ask({'D', 0x08});
  bench.controller.tick(now + 31s, bench.host);  // 09:30
  EXPECT_EQ(bench.state().relays, 0);

  // Held by the host, it does not switch.
  bench.controller.control("clock set 2013-08-14 09:10:00", bench.host);
  bench.send({'A', 1});
  bench.controller.tick(Clock::now(), bench.host);
  EXPECT_EQ(bench.state().relays, 0);
  bench.send({'A', 0});
  bench.controller.tick(Clock::now(), bench.host);
  EXPECT_EQ(bench.state().relays, 0x0008);

  // Switched off in the block, it leaves the relays as they are.
  auto off = calendar_block();
  off[36] = 0;
  bench.send(concat({'>'}, Bytes(off.begin(), off.end())));
  bench.controller.control("clock set 2013-08-14 10:00:00", bench.host);
  bench.controller.tick(Clock::now(), bench.host);
  EXPECT_EQ(bench.state().relays, 0x0008);
}

TEST(RelaySimClockChip, TakesItsRegistersOneAtATimeAsTheHostWritesThem) {
  // The clock starts on 10 February and stands still, so each read below sees exactly what the
  // writes left.
  Bench bench({.clock_start = ClockTime{2013, 2, 10, 12, 0, 0}, .clock_speed = kStandingStill});
  // 31 August 2013 23:59:58 in the order the library writes it; day 31 lands while the
  // month is still February.
  const std::vector<std::pair<int, int>> writes = {{4, 0x31}, {5, 0x08}, {6, 0x13}, {0, 0x58},
                                                   {1, 0x59}, {2, 0x23}, {3, 7}};
  // Register 4 (day) takes 31 while the month is still February. As with an impossible day in the
  // clock's own tests, the value is kept and not corrected, so the final time is 31 August.
  for (auto [reg, value] : writes) {
    bench.send({'W', 0x68, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)});
  }
  EXPECT_EQ(bench.state().clock.now(Clock::now()), (ClockTime{2013, 8, 31, 23, 59, 58}));
  EXPECT_EQ(bench.ask({'Z', 0x68, 3, 1})[0], 7);

  // Values a register cannot hold are not taken.
  for (auto [reg, value] : std::vector<std::pair<int, int>>{
           {0, 0x60}, {1, 0x5A}, {2, 0x24}, {3, 0}, {3, 8}, {4, 0x00}, {4, 0x32}, {5, 0x13}}) {
    bench.send({'W', 0x68, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)});
  }
  EXPECT_EQ(bench.state().clock.now(Clock::now()), (ClockTime{2013, 8, 31, 23, 59, 58}));
  EXPECT_EQ(bench.ask({'Z', 0x68, 3, 1})[0], 7);
  // Other devices on the bus take nothing.
  bench.send({'W', 0x50, 8, 0x12});
  EXPECT_EQ(bench.ask({'Z', 0x50, 8, 1}), (Bytes{0xFF, 0xFF}));
}

TEST(RelaySimRestart, DropsRelaysAndReportsAndKeepsWhatIsStored) {
  Bench bench;
  // Mask 0xFFFF with 30 s puts all 16 relays on timers, so the restart must clear every timer.
  bench.ask({'L', 'E', 0xFF, 0xFF, 30});
  bench.send({'Y', 0x01});
  bench.ask({'C', 'C', 'W', 0, 0, 0, 9});
  bench.send(concat({'>'}, filled(512, 0x55)));
  // After "**" the host is asked to restart with kRebootRefuse. Relays, timers and input
  // subscriptions are cleared, while the flash counter and the stored block survive. reboots
  // counts the restart.
  bench.send({'*', '*'});
  ASSERT_TRUE(bench.host.rebooted);
  EXPECT_EQ(*bench.host.rebooted, emulator::relay::kRebootRefuse);
  const ControllerState& s = bench.state();
  EXPECT_EQ(s.relays, 0);
  EXPECT_TRUE(std::none_of(s.relay_off_at.begin(), s.relay_off_at.end(),
                           [](const auto& t) { return t.has_value(); }));
  EXPECT_TRUE(s.input_reports.empty());
  EXPECT_EQ(s.flash.counter, 9u);
  EXPECT_EQ(s.param_x[100], 0x55);
  EXPECT_EQ(s.reboots, 1);
}

// The M3 writes an update makes: the image from 256 on in 256-byte blocks, then the size.
Bytes m3_write(std::uint32_t address, const Bytes& data) {
  // Lays out an M3 flash write as '$', 'W', a 32-bit little-endian address and a 16-bit
  // little-endian length, followed by the data.
  Bytes r = {'$',
             'W',
             static_cast<std::uint8_t>(address),
             static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(address >> 16),
             static_cast<std::uint8_t>(address >> 24),
             static_cast<std::uint8_t>(data.size()),
             static_cast<std::uint8_t>(data.size() >> 8)};
  return concat(r, data);
}

// The image is written from address 256 and its 4-byte little-endian size at address 0. "*U" then
// accepts it only when that size is sensible. Only 600 is accepted here; 0, 128001 and an absent
// header are refused.
TEST(RelaySimFirmwareUpdate, TakesTheImageItsHeaderAnnouncesAndRestarts) {
  struct Case {
    const char* what;
    std::uint32_t header;
    bool taken;
  };
  const Case cases[] = {
      {"600 bytes", 600, true},
      {"no header (erased flash)", 0xFFFFFFFF, false},
      {"size 0", 0, false},
      {"more than the controller holds", 128001, false},
  };
  Bytes image(600);
  // Each byte is i * 7 truncated to 8 bits, so the bytes vary and a wrong offset would change the
  // checksum.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  // Each byte is added as an unsigned 32-bit value, and firmware.checksum must equal the sum.
  const std::uint32_t sum = std::accumulate(image.begin(), image.end(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    // 600 bytes go out as three writes: 256 bytes at 256, 256 bytes at 512 and 88 bytes at 768.
    for (std::size_t at = 0; at < image.size(); at += 256) {
      const auto end =
          image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, image.size()));
      bench.ask(m3_write(256 + static_cast<std::uint32_t>(at),
                         Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), end)));
    }
    // For the "no header" case nothing is written at address 0, so the size field stays at the
    // 0xFFFFFFFF the case describes.
    if (c.header != 0xFFFFFFFF) {
      bench.ask(m3_write(
          0,
          {static_cast<std::uint8_t>(c.header), static_cast<std::uint8_t>(c.header >> 8),
           static_cast<std::uint8_t>(c.header >> 16), static_cast<std::uint8_t>(c.header >> 24)}));
    }
    bench.send({'*', 'U'});
    EXPECT_EQ(bench.host.rebooted.has_value(), c.taken);
    EXPECT_EQ(bench.state().firmware.count, c.taken ? 1 : 0);
    if (c.taken) {
      EXPECT_EQ(bench.state().firmware.size, 600u);
      EXPECT_EQ(bench.state().firmware.checksum, sum);
    }
  }
}

// A line the controller handles always returns some text, and a refusal is text beginning with
// "error: ". An unknown line returns nullopt.
TEST(RelaySimControl, LinesChangeTheControllerOrSayWhatIsWrong) {
  struct Case {
    const char* line;
    bool ok;
    void (*check)(const ControllerState&) = nullptr;
  };
  // Inputs are numbered 1 to 8, so input 8 is bit 0x80. Dates are checked against the real
  // calendar: 29 February is accepted in 2000 and 2020 but refused in 2026 and 2100. A speed of 0,
  // a negative speed, 100001 or text is refused.
  const Case cases[] = {
      {"input 8 on", true, [](auto& s) { EXPECT_EQ(s.inputs, 0x80); }},
      {"input 0 on", false},
      {"input 9 on", false},
      {"input 1 maybe", false},
      {"clock set 2020-02-29 12:00:00", true,
       [](auto& s) {
         EXPECT_EQ(s.clock.now(Clock::now()), (ClockTime{2020, 2, 29, 12, 0, 0}));
       }},
      {"clock set 2020-02-29", false},
      // Dates the calendar does not have: a person's typing error, not a time to run from.
      {"clock set 2026-02-29 12:00:00", false},
      {"clock set 2026-02-30 12:00:00", false},
      {"clock set 2100-02-29 12:00:00", false},
      {"clock set 2026-04-31 12:00:00", false},
      {"clock set 2000-02-29 12:00:00", true},
      {"clock set 2026-12-31 23:59:59", true},
      {"clock speed 60", true, [](auto& s) { EXPECT_EQ(s.clock.speed(), 60); }},
      {"clock speed 0", false},
      {"clock speed -1", false},
      {"clock speed 100001", false},
      {"clock speed fast", false},
      {"temperature 24.993", true, [](auto& s) { EXPECT_EQ(s.temperature, 100 << 3); }},
      {"temperature none", true, [](auto& s) { EXPECT_NE(s.temperature & 0x04, 0); }},
      {"temperature -3", false},
      {"temperature hot", false},
      {"block default", true,
       [](auto& s) {
         EXPECT_EQ(s.param_x[0], 26);
         EXPECT_EQ(s.param_x[4], 0xDC);
         EXPECT_EQ(s.param_x[24], 0x88);
       }},
      {"block unconfigured", true, [](auto& s) { EXPECT_EQ(s.param_x[1], 0xFF); }},
      {"block other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Bench bench;
    const auto answer = bench.controller.control(c.line, bench.host);
    ASSERT_TRUE(answer.has_value());
    // rfind at position 0 returns 0 only when the answer begins with "error: ".
    EXPECT_EQ(answer->rfind("error: ", 0) != 0, c.ok) << *answer;
    if (c.check) c.check(bench.state());
  }
  Bench bench;
  EXPECT_EQ(bench.controller.control("finger place 3", bench.host), std::nullopt);
  // A fresh bench reports its starting clock, and a MAC of all ff bytes from its unconfigured
  // block.
  const auto state = bench.controller.control("state", bench.host);
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("clock 2013-08-13 09:05:07"), std::string::npos) << *state;
  EXPECT_NE(state->find("mac ff:ff:ff:ff:ff:ff"), std::string::npos) << *state;
}

}  // namespace
}  // namespace relay_sim_test
