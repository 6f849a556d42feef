// Faults on demand: what a flaky device, a lossy network or a power cut does to a reply.
//
// A fault is set per command name (the name a device gives its reply), for every reply of
// that command or for the next one only, or at random with a seed so that a run can be
// replayed. The control lines:
//
//   fault KIND COMMAND [VALUE]        every reply of COMMAND ('*': any command)
//   fault once KIND COMMAND [VALUE]   the next reply of COMMAND only
//   fault random SEED PERCENT [KIND...]  PERCENT of all replies, a kind drawn at random
//   fault clear [COMMAND]             remove the faults (of COMMAND only)
//   faults                            list what is set
//
// The kinds, their value and its default are the rows of `fault_kinds` below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/core/device.h"

namespace emulator {

enum class FaultKind { late, split, cut_short, missing, close, reboot };

// How a kind's value is read.
enum class FaultValue {
  none,          // the kind takes no value
  milliseconds,  // a pause
  bytes,         // how many bytes of the reply go out; absent: the first half
};

struct FaultKindRow {
  FaultKind kind;
  std::string_view name;
  FaultValue value;
  // The value when the line gives none (and for random faults); for bytes, 0 stands for
  // half the reply.
  std::int64_t default_value;
  std::string_view help;
};

// The pause between the two writes of a split reply: long enough that a client's single
// receive, which polls from the moment its command left, has long since taken the first
// part and judged it alone.
inline constexpr Milliseconds split_pause_default{300};
// Later than the 2000 ms most commands wait for, within the 4000 ms of the slowest: by
// default a late reply times out most commands and is read by the next one.
inline constexpr Milliseconds late_default{3000};
// About as long as a device takes to start again after a power cut.
inline constexpr Milliseconds reboot_refuse_default{2000};

inline constexpr FaultKindRow fault_kinds[] = {
    {.kind = FaultKind::late,
     .name = "late",
     .value = FaultValue::milliseconds,
     .default_value = late_default.count(),
     .help = "the reply leaves MS later"},
    {.kind = FaultKind::split,
     .name = "split",
     .value = FaultValue::milliseconds,
     .default_value = split_pause_default.count(),
     .help = "the reply goes out in two writes, MS apart"},
    {.kind = FaultKind::cut_short,
     .name = "short",
     .value = FaultValue::bytes,
     .default_value = 0,
     .help = "only the first BYTES of the reply (default: half)"},
    {.kind = FaultKind::missing,
     .name = "missing",
     .value = FaultValue::none,
     .default_value = 0,
     .help = "no reply at all"},
    {.kind = FaultKind::close,
     .name = "close",
     .value = FaultValue::bytes,
     .default_value = 0,
     .help = "the first BYTES of the reply (default: half), then the connection closes"},
    {.kind = FaultKind::reboot,
     .name = "reboot",
     .value = FaultValue::milliseconds,
     .default_value = reboot_refuse_default.count(),
     .help = "the device reboots instead of replying, refusing connections for MS"},
};

const FaultKindRow& fault_row(FaultKind kind);

// One fault as it applies to one reply.
struct Fault {
  FaultKind kind = FaultKind::missing;
  std::int64_t value = 0;
};

// A reply after its fault: the writes to queue (each with the pause before it), whether
// the connection closes after them, and whether the device reboots instead.
struct FaultedReply {
  struct Write {
    Bytes bytes;
    Milliseconds delay{};
  };
  std::vector<Write> writes;
  bool close_after = false;
  std::optional<Milliseconds> reboot;
  std::string description;  // "split after 64 bytes, 300 ms", for the trace
};

// What `fault` does to a reply of `bytes` queued with `delay`.
FaultedReply apply_fault(const Fault& fault, Bytes bytes, Milliseconds delay);

// One-shot faults wait until their command is replied to; more than this waiting is a
// script gone wrong, and each would cost memory until the emulator stops.
inline constexpr std::size_t one_shot_limit = 1000;

// The faults set on one device. Not thread-safe: the server holds its lock around it.
class FaultSet {
 public:
  // Carries out a "fault ..." or "faults" line. Returns the answer's lines (without the
  // final "ok"), or an error message (without "error: ") in `error`.
  struct Answer {
    std::string text;
    std::string error;
  };
  Answer command(std::string_view line);

  // The fault for the next reply of `name`, if any (a one-shot fault is used up).
  std::optional<Fault> next(std::string_view name);

  std::string describe() const;  // one line per fault set, "none" when there is none

  static std::string help();  // the fault lines and kinds, for "help" and --help

 private:
  struct Rule {
    std::string command;  // "*": any
    Fault fault;
    bool once = false;
  };
  struct Random {
    std::uint64_t seed = 0;
    int percent = 0;
    std::vector<FaultKind> kinds;
    std::mt19937_64 generator;
  };
  std::vector<Rule> rules_;
  std::optional<Random> random_;
};

// The words of a line, split at blanks.
std::vector<std::string_view> split_words(std::string_view line);

// A whole decimal number in [low, high], or nullopt.
std::optional<std::int64_t> parse_number(std::string_view word, std::int64_t low,
                                         std::int64_t high);

}  // namespace emulator
