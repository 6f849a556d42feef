// The emulator core's readers on memory buffers: what a fault does to a reply, which
// fault a reply gets, how control lines are cut from a stream, and scripts of timed
// events with their errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulators/core/control.h"
#include "emulators/core/faults.h"
#include "emulators/core/request_parser.h"
#include "emulators/core/script.h"
#include "emulators/core/trace.h"

namespace {

using emulator::Bytes;
using emulator::Fault;
using emulator::FaultKind;
using emulator::Milliseconds;
using namespace std::chrono_literals;

// Each byte equals its index, so the bytes expected for any write are just the slice starting at
// that write's offset into the reply.
Bytes ten_bytes() { return Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

// The expected outcome of apply_fault on the ten bytes, with a 20 ms delay passed in.
struct ApplyCase {
  const char* name;
  Fault fault;
  // Writes are checked in order, each taking the next slice of the reply, so together they must
  // form a prefix of it.
  std::vector<std::pair<std::size_t, Milliseconds>> writes;  // sizes and delays
  bool close_after;
  std::optional<Milliseconds> reboot;
};

// As the rows show, a late value adds to the delay passed in (300 + 20 = 320 ms), while the second
// half of a split waits the value alone (250 ms). A cut_short of 0 sends half (5 of 10), and one
// of 50 sends all 10.
TEST(EmulatorFaults, WhatEachKindDoesToAReply) {
  const ApplyCase cases[] = {
      {"late", {FaultKind::late, 300}, {{10, 320ms}}, false, std::nullopt},
      {"split", {FaultKind::split, 250}, {{5, 20ms}, {5, 250ms}}, false, std::nullopt},
      {"short of 3", {FaultKind::cut_short, 3}, {{3, 20ms}}, false, std::nullopt},
      {"short of half", {FaultKind::cut_short, 0}, {{5, 20ms}}, false, std::nullopt},
      {"short of more than all", {FaultKind::cut_short, 50}, {{10, 20ms}}, false, std::nullopt},
      {"missing", {FaultKind::missing, 0}, {}, false, std::nullopt},
      {"close after 4", {FaultKind::close, 4}, {{4, 20ms}}, true, std::nullopt},
      {"reboot", {FaultKind::reboot, 1500}, {}, false, 1500ms},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reply for each case, so no case sees bytes changed by another.
    const emulator::FaultedReply out = emulator::apply_fault(c.fault, ten_bytes(), 20ms);
    // This is an ASSERT so that a wrong count ends the case before out.writes[i] is indexed below.
    ASSERT_EQ(out.writes.size(), c.writes.size());
    const Bytes all = ten_bytes();
    // This is the running offset into the reply where the next expected write begins.
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      // The iterator arithmetic is signed, hence the casts from size_t.
      const Bytes expected(all.begin() + static_cast<std::ptrdiff_t>(at),
                           all.begin() + static_cast<std::ptrdiff_t>(at + c.writes[i].first));
      EXPECT_EQ(out.writes[i].bytes, expected) << "write " << i;
      EXPECT_EQ(out.writes[i].delay, c.writes[i].second) << "write " << i;
      at += c.writes[i].first;
    }
    EXPECT_EQ(out.close_after, c.close_after);
    EXPECT_EQ(out.reboot, c.reboot);
    // Every kind, including ones that send nothing, must carry a description.
    EXPECT_FALSE(out.description.empty());
  }
  // One byte cannot be split: it goes out whole rather than not at all.
  const auto one = emulator::apply_fault({FaultKind::split, 100}, Bytes{7}, 0ms);
  // This is an ASSERT so that writes[0] below is never read from an empty vector.
  ASSERT_EQ(one.writes.size(), 1u);
  EXPECT_EQ(one.writes[0].bytes, Bytes{7});
}

// A fresh FaultSet for each kind keeps one kind's line from affecting the next. Close and reboot
// are accepted here without a value, since they have defaults.
TEST(EmulatorFaults, KindTableHasOneRowPerKindWithItsName) {
  for (const FaultKind kind : {FaultKind::late, FaultKind::split, FaultKind::cut_short,
                               FaultKind::missing, FaultKind::close, FaultKind::reboot}) {
    const emulator::FaultKindRow& row = emulator::fault_row(kind);
    EXPECT_EQ(row.kind, kind);
    // The row's name is put into a control line, so the table's names must be the words the parser
    // accepts.
    EXPECT_EQ(emulator::FaultSet().command("fault " + std::string(row.name) + " V").error, "");
  }
}

// Which faults the next replies of given commands get, after a sequence of lines.
struct NextCase {
  const char* name;
  // These are fed in order to one FaultSet before any reply is asked for.
  std::vector<std::string> lines;
  // Each pair is a command passed to next() and the kind it must get, with nullopt meaning no
  // fault. Order matters, since next() uses up one-shot faults.
  std::vector<std::pair<std::string, std::optional<FaultKind>>> replies;
};

// In "one-shot before lasting", the first V gets the one-shot missing fault and the second the
// lasting late one. A 0 percent random fault never fires, and a one-shot rule is taken before a
// random one at 100 percent.
TEST(EmulatorFaults, WhichReplyGetsWhichFault) {
  const auto late = FaultKind::late;
  const auto missing = FaultKind::missing;
  const NextCase cases[] = {
      {"lasting, for its command only",
       {"fault late V"},
       {{"V", late}, {"P", std::nullopt}, {"V", late}}},
      {"one-shot, used up",
       {"fault once missing V"},
       {{"P", std::nullopt}, {"V", missing}, {"V", std::nullopt}}},
      {"one-shot before lasting",
       {"fault late V", "fault once missing V"},
       {{"V", missing}, {"V", late}}},
      {"any command",
       {"fault once missing *", "fault late *"},
       {{"P", missing}, {"V", late}, {"<", late}}},
      {"cleared for one command",
       {"fault late V", "fault late P", "fault clear V"},
       {{"V", std::nullopt}, {"P", late}}},
      {"cleared entirely",
       {"fault late V", "fault random 1 100", "fault clear"},
       {{"V", std::nullopt}, {"P", std::nullopt}}},
      {"random, every reply, one kind",
       {"fault random 9 100 missing"},
       {{"V", missing}, {"P", missing}}},
      {"random, no reply", {"fault random 9 0"}, {{"V", std::nullopt}, {"P", std::nullopt}}},
      {"a rule before random",
       {"fault random 9 100 missing", "fault once late V"},
       {{"V", late}, {"V", missing}}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::FaultSet faults;
    // A refused line stops the case, since every expectation after it depends on that line's
    // effect.
    for (const std::string& line : c.lines) ASSERT_EQ(faults.command(line).error, "") << line;
    for (const auto& [command, kind] : c.replies) {
      const std::optional<Fault> fault = faults.next(command);
      EXPECT_EQ(fault.has_value(), kind.has_value()) << command;
      // The kind is compared only when both are present; a mismatch in presence was already
      // reported above.
      if (fault && kind) {
        EXPECT_EQ(fault->kind, *kind) << command;
      }
    }
  }
}

// The lasting faults survive the next() calls, as describe() still lists all three afterwards.
// They are described one per line, with no final newline.
TEST(EmulatorFaults, ValuesAndDefaultsComeFromTheLine) {
  emulator::FaultSet faults;
  ASSERT_EQ(faults.command("fault split V 40").error, "");
  ASSERT_EQ(faults.command("fault reboot R").error, "");
  ASSERT_EQ(faults.command("fault close C").error, "");
  EXPECT_EQ(faults.next("V")->value, 40);
  // The value comes from the default when the line gives none; the expected description shows it
  // as 2000 ms.
  EXPECT_EQ(faults.next("R")->value, emulator::reboot_refuse_default.count());
  // A close with no value carries 0, which describe() renders as "half".
  EXPECT_EQ(faults.next("C")->value, 0);  // half the reply
  EXPECT_EQ(faults.describe(),
            "fault split 40 ms on V\nfault reboot 2000 ms on R\nfault close half on C");
}

// The cap counts only one-shot faults waiting; once it is reached, another one-shot line is
// refused with a message naming the limit.
TEST(EmulatorFaults, OneShotFaultsWaitingAreCappedWithAClearAnswer) {
  emulator::FaultSet faults;
  for (std::size_t i = 0; i < emulator::one_shot_limit; ++i) {
    ASSERT_EQ(faults.command("fault once missing V").error, "") << i;
  }
  const auto refused = faults.command("fault once late *");
  EXPECT_NE(refused.error.find("already " + std::to_string(emulator::one_shot_limit) +
                               " one-shot faults waiting"),
            std::string::npos)
      << refused.error;
  // Lasting faults replace each other, so they are not counted; a fault used makes room.
  EXPECT_EQ(faults.command("fault late V 10").error, "");
  // The one-shot fault is taken before the lasting one, which frees exactly one slot: the next
  // line fits, and the one after does not.
  ASSERT_TRUE(faults.next("V"));
  EXPECT_EQ(faults.command("fault once missing V").error, "");
  EXPECT_NE(faults.command("fault once missing V").error, "");
  // Clearing removes the waiting one-shots too, so a new one is accepted again.
  EXPECT_EQ(faults.command("fault clear").error, "");
  EXPECT_EQ(faults.command("fault once missing V").error, "");
}

// The parser both devices use, on a small table of its own: every outcome of a length
// rule, under both ways of choosing.
struct ParserRow {
  std::string_view prefix;
  std::size_t length;  // what the row's length rule says
};

// "A" is a prefix of "AB", so first match and one send can choose differently. The two "C" rows
// let the first step aside and the second take the bytes.
constexpr ParserRow kParserRows[] = {
    {"A", 2},
    {"AB", 3},
    {"B", emulator::request::kNeedMore},
    {"C", emulator::request::kNotThisCommand},
    {"C", 1},
    {"N", emulator::request::kNonsense},
    {"XY", 2},
};

struct ParserCase {
  // These are the bytes received so far but not yet parsed.
  std::string pending;
  // When true, the line has gone quiet, so a wait becomes garbage.
  bool idle;
  emulator::request::Rule rule;
  emulator::request::Outcome outcome;
  int row;  // index in kParserRows, -1: none
  // For kTake, this is the request length; for kGarbage, the number of bytes dropped; for kWait,
  // it is 0.
  std::size_t length;
};

TEST(EmulatorRequestParser, FirstMatchAndOneSendChooseAsTheySay) {
  using emulator::request::Outcome;
  using emulator::request::Rule;
  // "ABx" is exactly "AB"'s length 3, so one send takes row 1, while first match stops at "A" with
  // length 2. In "ABxy", neither 2 nor 3 equals 4, so the longest complete length, 3, wins. "Nab"
  // and "Qab" drop all three bytes.
  const ParserCase cases[] = {
      // The first row that can tell decides; one send prefers the exact length.
      {"AB", false, Rule::kFirstMatch, Outcome::kTake, 0, 2},
      {"AB", false, Rule::kOneSend, Outcome::kTake, 0, 2},
      {"ABx", false, Rule::kFirstMatch, Outcome::kTake, 0, 2},
      {"ABx", false, Rule::kOneSend, Outcome::kTake, 1, 3},
      // Commands back to back: the longest complete one, once nothing is exact.
      {"AAA", false, Rule::kOneSend, Outcome::kTake, 0, 2},
      {"ABxy", false, Rule::kOneSend, Outcome::kTake, 1, 3},
      {"ABxy", true, Rule::kOneSend, Outcome::kTake, 1, 3},
      // A row that needs more bytes is waited for until the line goes quiet.
      {"B", false, Rule::kFirstMatch, Outcome::kWait, -1, 0},
      {"B", true, Rule::kFirstMatch, Outcome::kGarbage, -1, 1},
      {"B", false, Rule::kOneSend, Outcome::kWait, -1, 0},
      {"B", true, Rule::kOneSend, Outcome::kGarbage, -1, 1},
      // So is a prefix not yet complete.
      {"X", false, Rule::kFirstMatch, Outcome::kWait, -1, 0},
      {"X", false, Rule::kOneSend, Outcome::kWait, -1, 0},
      {"X", true, Rule::kOneSend, Outcome::kGarbage, -1, 1},
      // A row that steps aside leaves the bytes to the next.
      {"Cz", false, Rule::kFirstMatch, Outcome::kTake, 4, 1},
      {"Cz", false, Rule::kOneSend, Outcome::kTake, 4, 1},
      // Nonsense ends the walk; bytes no row wants are garbage, all of them.
      {"Nab", false, Rule::kFirstMatch, Outcome::kGarbage, -1, 3},
      {"Qab", false, Rule::kFirstMatch, Outcome::kGarbage, -1, 3},
      {"Qab", false, Rule::kOneSend, Outcome::kGarbage, -1, 3},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.pending + (c.idle ? " idle" : "") +
                 (c.rule == Rule::kOneSend ? " one send" : " first match"));
    // The test strings are viewed as bytes, without copying, for the span parse takes.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(c.pending.data());
    const std::span<const std::uint8_t> pending(begin, c.pending.size());
    const auto parsed = emulator::request::parse<ParserRow>(
        kParserRows, pending, c.idle, c.rule, [](const ParserRow& row) { return row.length; });
    EXPECT_EQ(parsed.outcome, c.outcome);
    // Rows are compared by address, so parse must point into the table it was given.
    EXPECT_EQ(parsed.row, c.row < 0 ? nullptr : &kParserRows[c.row]);
    EXPECT_EQ(parsed.length, c.length);
  }
}

struct LinesCase {
  const char* name;
  std::vector<std::string> chunks;
  // A line with an error carries empty text, as every error row shows.
  std::vector<std::pair<std::string, std::string>> lines;  // text, error
};

TEST(EmulatorControlLines, LinesAreCutFromAnyChunksOfBytes) {
  // The overlong case sends limit+1 bytes with no newline yet, and the whole line up to "yyy\n" is
  // reported as one error. That message names 1024, and a line of exactly the limit passes.
  const LinesCase cases[] = {
      {"one line", {"state\n"}, {{"state", ""}}},
      {"CR LF", {"state\r\n"}, {{"state", ""}}},
      {"two in one chunk", {"a\nb\n"}, {{"a", ""}, {"b", ""}}},
      {"one across chunks", {"fin", "ger place 3", "\n"}, {{"finger place 3", ""}}},
      {"no end yet", {"finger"}, {}},
      {"empty lines", {"\n\r\n"}, {{"", ""}, {"", ""}}},
      {"tab is text", {"a\tb\n"}, {{"a\tb", ""}}},
      {"binary", {std::string("a\x00z\n", 4)}, {{"", "not a line of text"}}},
      {"lone CR inside", {"a\rb\n"}, {{"", "not a line of text"}}},
      {"high bytes", {"caf\xc3\xa9\n"}, {{"", "not a line of text"}}},
      {"overlong, then good",
       {std::string(emulator::control_line_limit + 1, 'x'), "yyy\nok\n"},
       {{"", "line longer than 1024 bytes"}, {"ok", ""}}},
      {"longest allowed",
       {std::string(emulator::control_line_limit, 'x') + "\n"},
       {{std::string(emulator::control_line_limit, 'x'), ""}}},
      {"binary does not leak into the next line",
       {std::string("\x01\n", 2), "state\n"},
       {{"", "not a line of text"}, {"state", ""}}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::ControlLineReader reader;
    std::vector<std::pair<std::string, std::string>> got;
    // Chunks are fed one at a time to one reader, so a line split across chunks must be kept
    // between calls.
    for (const std::string& chunk : c.chunks) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
      // feed returns only the lines completed by this chunk; "no end yet" returns none.
      for (const auto& line : reader.feed({data, chunk.size()}))
        got.emplace_back(line.text, line.error);
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(EmulatorControlLines, AnswersEndWithOkUnlessTheyReportAnError) {
  // An "error:" line counts only when it is last: "error: first\nthen fine" still gets ok.
  // finish_answer also ends an unterminated body with a newline.
  const std::pair<const char*, const char*> cases[] = {
      {"", "ok\n"},
      {"one", "one\nok\n"},
      {"one\ntwo\n", "one\ntwo\nok\n"},
      {"error: no", "error: no\n"},
      {"detail\nerror: no\n", "detail\nerror: no\n"},
      {"error: first\nthen fine", "error: first\nthen fine\nok\n"},
  };
  for (const auto& [body, answer] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(emulator::finish_answer(body), answer);
    // Only the error cases end in "no\n", so this stands for "the answer failed".
    EXPECT_EQ(emulator::answer_failed(answer), std::string_view(answer).ends_with("no\n"));
  }
}

TEST(EmulatorTrace, HexDumpIsBounded) {
  // Bytes are shown as two lowercase hex digits, separated by spaces, with no trailing space.
  EXPECT_EQ(emulator::hex_dump(Bytes{}), "");
  EXPECT_EQ(emulator::hex_dump(Bytes{0x01, 0xab, 0xff}), "01 ab ff");
  // The second argument caps the bytes shown: 5 bytes with a cap of 2 leaves "(3 more)".
  EXPECT_EQ(emulator::hex_dump(Bytes(5, 0x10), 2), "10 10 ... (3 more)");
  EXPECT_EQ(emulator::byte_count(1), "1 byte");
  EXPECT_EQ(emulator::byte_count(0), "0 bytes");
}

struct ScriptCase {
  const char* name;
  std::string text;
  // The device is the index after "@", or nullopt when the line names none.
  std::vector<std::tuple<long, std::optional<int>, std::string>> events;  // ms, device, line
  // The message is checked with starts_with, so only its start is fixed here.
  std::string error;  // non-empty: the message the script fails with
};

// Line numbers count from 1 and include comments and blank lines: in "unit, third line", the blank
// second line still counts. Events tied on time keep file order.
TEST(EmulatorScript, EventsAndErrorsNamingFileAndLine) {
  const ScriptCase cases[] = {
      {"two events",
       "500 finger place 3\n2500 finger lift\n",
       {{500, std::nullopt, "finger place 3"}, {2500, std::nullopt, "finger lift"}},
       ""},
      {"comments, blanks, CR LF, no final newline",
       "# a finger\r\n\r\n   \n  100\t input 3 on  \r\n# end\n200 state",
       {{100, std::nullopt, "input 3 on"}, {200, std::nullopt, "state"}},
       ""},
      {"one device", "0 @1 finger lift\n", {{0, 1, "finger lift"}}, ""},
      {"sorted by time, file order kept on ties",
       "300 c\n100 a\n300 d\n100 b\n",
       {{100, std::nullopt, "a"},
        {100, std::nullopt, "b"},
        {300, std::nullopt, "c"},
        {300, std::nullopt, "d"}},
       ""},
      {"empty", "", {}, ""},
      {"no time", "finger lift\n", {}, "events.txt:1: \"finger\" is not a time in milliseconds"},
      {"negative time", "# ok\n-5 state\n", {}, "events.txt:2: \"-5\" is not a time"},
      {"unit, third line", "1 a\n\n5s state\n", {}, "events.txt:3: \"5s\" is not a time"},
      {"time only", "10 state\n20\n", {}, "events.txt:2: a time without a control line"},
      {"bad device", "10 @x state\n", {}, "events.txt:1: \"@\" is followed by a device index"},
      {"device without line", "10 @2\n", {}, "events.txt:1: a time without a control line"},
      {"binary", std::string("10 st\x01te\n", 9), {}, "events.txt:1: not a line of text"},
      {"absurd time", "999999999999999 state\n", {}, "events.txt:1: \"999999999999999\""},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::vector<emulator::ScriptEvent> events =
          emulator::parse_script(c.text, "events.txt");
      // A case that expected an error fails here if the parse succeeded.
      EXPECT_EQ(c.error, "") << "parsed";
      std::vector<std::tuple<long, std::optional<int>, std::string>> got;
      for (const auto& event : events) {
        // The event time is a duration; its count is compared as a long.
        got.emplace_back(static_cast<long>(event.at.count()), event.device, event.line);
      }
      EXPECT_EQ(got, c.events);
    } catch (const emulator::ScriptError& error) {
      // An error thrown by a case expecting success is reported here, with its message.
      ASSERT_NE(c.error, "") << error.what();
      EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
    }
  }
}

// An unopenable path is reported by load_script with the path prefixed to the message.
TEST(EmulatorScript, UnreadableFileIsNamed) {
  try {
    emulator::load_script("/nonexistent/events.txt");
    FAIL() << "loaded";
  } catch (const emulator::ScriptError& error) {
    EXPECT_EQ(std::string(error.what()), "/nonexistent/events.txt: cannot be read");
  }
}

// Files that are not scripts are refused after a look at what they are, before a byte is
// read: a FIFO without a writer, a device that never ends, a directory, a huge file.
TEST(EmulatorScript, OnlyRegularFilesWithinTheLimitAreRead) {
  // The process id in the folder name keeps concurrent runs of this test from sharing files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("script-files." + std::to_string(::getpid()));
  std::filesystem::create_directory(folder);
  const std::string fifo = (folder / "fifo").string();
  // The FIFO never gets a writer, so only a check made before opening it can refuse it without
  // blocking.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (folder / "huge").string();
  {
    std::ofstream out(huge);
    out << "0 mark a\n";
  }
  // The file is grown to one byte past the limit, so the size check alone must refuse it.
  std::filesystem::resize_file(huge, emulator::script_size_limit + 1);
  const std::string fits = (folder / "fits").string();
  {
    std::ofstream out(fits);
    out << "0 mark a\n";
  }
  // Read, since it is within the limit, and refused by the parser: zeros are not text.
  std::filesystem::resize_file(fits, emulator::script_size_limit);

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {fifo, fifo + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {folder.string(), folder.string() + ": not a regular file"},
      {huge, huge + ": larger than " + std::to_string(emulator::script_size_limit) + " bytes"},
      {fits, fits + ":2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      emulator::load_script(c.path);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases and remove_all still
      // run.
      ADD_FAILURE() << "loaded";
    } catch (const emulator::ScriptError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
    }
  }
  // This removes the FIFO and both files along with the folder.
  std::filesystem::remove_all(folder);
}

}  // namespace
