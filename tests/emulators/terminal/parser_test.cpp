// The emulated terminal's parser on memory buffers: which command one arrival of bytes is
// on which model, how commands that share their first bytes are told apart, and that
// whatever no row wants is dropped unanswered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/state.h"
#include "emulators/terminal/terminal.h"
#include "tests/emulators/terminal/fake_link.h"
#include "wire/frame.h"

namespace {

using emulator::Bytes;
using terminal_test::FakeConnection;
using terminal_test::FakeHost;

// Copies the characters with no terminating zero, so text("VV") is two bytes; cases whose command
// ends in a zero append Bytes{0} themselves.
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// Takes the left side by value and appends the right, so pieces chain without named temporaries,
// as in text("SS") + Bytes{0} + text("SS") + Bytes{0}.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a checksummed frame through the emulator's own crc_frame; the drop cases expect
// frame('Q', {1, 2, 3}) to be nine bytes and frame('V') six.
Bytes frame(std::uint8_t letter, const Bytes& payload = {}) {
  return emulator::terminal::crc_frame(letter, payload);
}

// Zero-fills the head up to the length; a head longer than the length would be cut short by
// resize.
Bytes padded(Bytes head, std::size_t length) {
  head.resize(length, 0);
  return head;
}

// 'R', the count, the text, zeros to 258 bytes.
Bytes serial_packet(std::uint8_t count) {
  // The count byte is also the number of letters, cycling 'a' to 'z'. serial_packet('*') gives 42
  // letters after "R*", the same first two bytes as the "R*" reboot case, padded to 258.
  Bytes packet = {'R', count};
  for (int i = 0; i < count; ++i) packet.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return padded(packet, 258);
}

// One arrival fed whole to a new terminal. The defaults expect nothing dropped and no reply
// written, so a case that leaves replies out asserts silence.
struct Case {
  std::string what;
  int model;
  Bytes bytes;                         // one arrival
  std::vector<std::string> names;      // the commands taken, in order
  std::size_t garbage = 0;             // bytes dropped unanswered
  std::vector<std::size_t> replies{};  // the length of each reply
};

class Parser : public ::testing::Test {
 protected:
  // Each case gets its own terminal, seeded with 1 and given no image directory, so no state from
  // one case reaches the next. The bytes go through feed on a fake connection and host. Reply
  // lengths are read from link.written in the order they were written.
  void run(const Case& c) {
    SCOPED_TRACE(c.what + " on " + std::to_string(c.model));
    auto device =
        emulator::terminal::make_terminal({.device_type = c.model, .images_dir = {}, .seed = 1});
    FakeConnection link;
    FakeHost host(link);
    const auto parsed = terminal_test::feed(*device, c.bytes, link, host);
    EXPECT_EQ(parsed.names, c.names);
    EXPECT_EQ(parsed.garbage, c.garbage);
    // Nothing may be left over: every byte of the arrival must be either taken by a command or
    // counted as garbage.
    EXPECT_EQ(parsed.left, 0u);
    std::vector<std::size_t> replies;
    for (const auto& w : link.written) replies.push_back(w.bytes.size());
    // Only reply lengths are compared, not their bytes; an empty list means the command must not
    // answer.
    EXPECT_EQ(replies, c.replies);
  }
};

// Same first bytes, told apart by the model and by what arrived together.
TEST_F(Parser, TellsCommandsApartByModelAndArrival) {
  // After the 'C' of a block write this gives "CC\0", the same three bytes as green flash off on
  // 220. Only the full length of the arrival separates the two.
  const Bytes block = padded({0x43, 0x00}, 128);  // a block that starts like "CC"
  const Case cases[] = {
      {"plain version", 120, text("VV") + Bytes{0}, {"Version"}, 0, {8}},
      {"321 version", 321, text("V"), {"Version"}, 0, {128}},
      {"122 version frame", 122, frame('V'), {"Version"}, 0, {14}},
      {"122 block frame", 122, frame('P'), {"GetParam"}, 0, {134}},
      {"122 plain block read", 122, text("PP") + Bytes{0}, {"GetParam"}, 0, {128}},
      {"321 block read", 321, text("<"), {"GetParam"}, 0, {128}},
      {"plain block write", 220, Bytes{'C'} + block + Bytes{0}, {"SetParam"}},
      {"green flash off, not a block", 220, text("CC") + Bytes{0}, {"GreenFlashOff"}},
      {"321 block write", 321, Bytes{'>'} + block, {"SetParam"}},
      {"close by device", 321, text("*"), {"Close"}},
      {"321 reboot", 321, text("**"), {"Reboot"}, 0, {1}},
      {"close with acknowledgement", 131, text("**"), {"CloseAck"}, 0, {1}},
      {"series 120 reboot", 121, text("R*"), {"Reboot"}},
      {"122 reboot frame", 122, frame('R', {'*'}), {"Reboot"}},
      {"serial text starting with '*'", 121, serial_packet('*'), {"Serial"}},
      {"relay board status", 121, text("R") + Bytes{0}, {"BoardRelayStatus"}, 0, {1}},
      {"empty serial text", 121, serial_packet(0), {"Serial"}},
      {"321 LED", 321, Bytes{'X', 5}, {"Led"}, 0, {1}},
      {"321 LED timer", 321, Bytes{'X', 14, 3}, {"LedTimer"}, 0, {1}},
      {"321 LED timer, other code", 321, Bytes{'X', 0, 7}, {"LedTimer"}, 0, {1}},
      {"timed output", 321, Bytes{'X', 5, 1, 1, 5, 0, 0}, {"FlashOn"}},
      {"timed output off", 321, Bytes{'X', 0, 0, 0, 0, 0, 0}, {"FlashOff"}},
      {"120 relay timer", 120, Bytes{'X', 5}, {"RelayTimer"}},
      {"120 LED 'P'", 130, Bytes{'X', 3}, {"LedPQ"}},
      {"120 LED timer", 131, Bytes{'X', 1, 9}, {"LedTimer"}},
      {"relay on", 321, Bytes{'D', 3}, {"RelayOn"}},
      {"relay board on", 321, Bytes{'D', 3, 0}, {"BoardRelayOn"}, 0, {1}},
      {"type byte", 220, text("?"), {"TypeDevice"}, 0, {1}},
      {"device type", 220, Bytes{'?', 0}, {"DeviceType"}, 0, {1}},
      {"temperature", 320, Bytes{'N', 0}, {"Temp"}, 0, {3}},
      {"registers", 321, Bytes{'N', 0, 2, 1, 3}, {"Registers"}, 0, {1}},
      {"registers to flash", 321, Bytes{'N', 'W', 2, 1, 3}, {"RegistersToFlash"}, 0, {1}},
      {"flash status", 321, text("$C") + Bytes{0}, {"DFStatus"}, 0, {3}},
      {"store load", 321, Bytes{'$', 0}, {"StoreLoad"}, 0, {4}},
      {"store packet", 321, padded({'#', 2}, 64), {"StoreCommand"}},
      {"store packet 1 is not a block", 321, padded({'#', 1, 9}, 64), {"StoreCommand"}},
      {"template block", 321, padded({'#', 1}, 1027), {"TemplateBlock"}, 0, {1024}},
      {"recognition result", 321, text("H"), {"RecognitionID"}, 0, {128}},
      {"fingerprint code", 321, text("H2"), {"FPCode"}, 0, {1026}},
      {"watchdog status", 121, text("Y?") + Bytes{0}, {"WatchdogStatus"}, 0, {2}},
      {"watchdog set", 121, Bytes{'Y', 1, 5}, {"Watchdog"}},
      {"input reports", 120, Bytes{'Y', 1, 0}, {"BoardInputReport"}},
  };
  // Failures name the case and model through run's trace.
  for (const Case& c : cases) run(c);
}

// Commands written back to back arrive together; each is taken in turn.
TEST_F(Parser, TakesBackToBackCommandsInTurn) {
  // Each arrival carries several commands; names must come out in the order they were written, and
  // replies in that order too.
  const Case cases[] = {
      {"relay on then off", 321, Bytes{'D', 3, 'D', 0}, {"RelayOn", "RelayOff"}},
      {"220 yellow LED: three LED commands",
       220,
       Bytes{'A', 1, 2, 'A', 2, 223, 'A', 2, 239},
       {"Led", "Led", "Led"}},
      {"close connection twice",
       120,
       text("SS") + Bytes{0} + text("SS") + Bytes{0},
       {"CloseConnection", "CloseConnection"}},
      {"two frames", 122, frame('A', {1, 2}) + frame('V'), {"Led", "Version"}, 0, {6, 14}},
      {"output then LED", 321, Bytes{'X', 1, 0, 0, 0, 0, 0, 'X', 6}, {"FlashOff", "Led"}, 0, {1}},
  };
  for (const Case& c : cases) run(c);
}

// What no row of the model wants is dropped, unanswered, and the next command starts clean.
TEST_F(Parser, DropsWhatNoRowWants) {
  // XOR with 0xFF changes the byte whatever its value, so the frame always fails its check and all
  // its bytes are dropped.
  Bytes bad_frame = frame('V');
  bad_frame[2] ^= 0xFF;  // checksum
  // Here names is always empty except where a stray '*' is a command of its own; garbage counts
  // every dropped byte. The empty arrival drops nothing.
  const Case cases[] = {
      {"unknown letter", 321, text("q"), {}, 1},
      {"a reboot the model does not know", 130, text("R*"), {}, 2},
      {"a 321 command on a 120", 120, text("<"), {}, 1},
      {"store on a model without one", 220, Bytes{'$', 0}, {}, 2},
      {"frame with a bad checksum", 122, bad_frame, {}, bad_frame.size()},
      {"frame with an unknown letter", 122, frame('Q', {1, 2, 3}), {}, 9},
      // Its '*' still closes the connection there; the rest is noise.
      {"frame on a model without frames", 121, frame('V'), {"Close"}, 5},
      {"incomplete block write", 321, padded({'>'}, 40), {}, 40},
      {"unknown LED sub-code", 321, Bytes{'X', 99}, {}, 2},
      {"template chunk without a read selected", 321, text("TT") + Bytes{0}, {}, 3},
      {"noise", 131, Bytes{0xFF, 0x00, 0x13, 0x37}, {}, 4},
      {"empty", 321, Bytes{}, {}, 0},
  };
  for (const Case& c : cases) run(c);
}

// A request that is still arriving is waited for: nothing is taken from its first part,
// and the whole of it is one command.
TEST_F(Parser, WaitsForTheRestOfARequest) {
  // A request cut into a first arrival of the given length and then the whole.
  struct Split {
    std::string what;
    int model;
    Bytes whole;
    std::size_t first;  // bytes of the first arrival
    std::string name;
  };
  // Each cut falls inside the request: 3 of the block write's 129 bytes, and 2 or 6 bytes into the
  // frame, before or past its header.
  const Split cases[] = {
      {"block write", 321, Bytes{'>'} + Bytes(128, 7), 3, "SetParam"},
      {"frame", 122, frame('C', Bytes(128, 5)), 2, "SetParam"},
      {"frame header", 122, frame('C', Bytes(128, 5)), 6, "SetParam"},
      {"user record", 321, padded({'$', 5, 7}, 33), 3, "UserCreate"},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.what);
    auto device =
        emulator::terminal::make_terminal({.device_type = c.model, .images_dir = {}, .seed = 1});
    FakeConnection link;
    FakeHost host(link);
    // A zero length means the partial request was left unconsumed. That is why the whole request
    // is fed again from its start below.
    const auto taken = device->take(std::span(c.whole).first(c.first), false, link, host);
    EXPECT_EQ(taken.length, 0u);
    const auto parsed = terminal_test::feed(*device, c.whole, link, host);
    EXPECT_EQ(parsed.names, std::vector<std::string>{c.name});
  }
}

// A template read makes "GG" and "TT" the store's until another command comes.
TEST_F(Parser, TemplateReadHoldsOnlyWhileItLasts) {
  // One terminal is kept for every feed, since the template read it starts must carry over between
  // arrivals.
  auto device =
      emulator::terminal::make_terminal({.device_type = 321, .images_dir = {}, .seed = 1});
  FakeConnection link;
  FakeHost host(link);
  // Two 64-byte store packets, sub-codes 0 and 4; the test relies on this pair selecting a
  // template read.
  const Bytes sequence = padded({'#', 0}, 64) + padded({'#', 4}, 64);
  terminal_test::feed(*device, sequence, link, host);
  const Bytes gg = text("GG") + Bytes{0};
  const Bytes tt = text("TT") + Bytes{0};
  // While the read lasts, "GG" and "TT" belong to the store, and "TT" stays a template chunk on
  // repeat.
  EXPECT_EQ(terminal_test::feed(*device, gg, link, host).names,
            std::vector<std::string>{"TemplateGet"});
  EXPECT_EQ(terminal_test::feed(*device, tt, link, host).names,
            std::vector<std::string>{"TemplateChunk"});
  EXPECT_EQ(terminal_test::feed(*device, tt, link, host).names,
            std::vector<std::string>{"TemplateChunk"});
  // Any other command, here the 'N', 0 temperature query, ends the read. The "TT" after it no
  // longer parses as a chunk, as the drop case for it on a fresh 321 also expects.
  terminal_test::feed(*device, Bytes{'N', 0}, link, host);
  EXPECT_NE(terminal_test::feed(*device, tt, link, host).names,
            std::vector<std::string>{"TemplateChunk"});
}

// Each type must throw invalid_argument: 100 and 322 sit next to real models, 0, -1 and 1000 lie
// outside the range.
TEST(TerminalModels, RefusesDeviceTypesThatAreNotTerminals) {
  for (int type : {0, 1000, 100, 322, -1}) {
    EXPECT_THROW(
        emulator::terminal::make_terminal({.device_type = type, .images_dir = {}, .seed = 1}),
        std::invalid_argument)
        << type;
  }
}

}  // namespace
