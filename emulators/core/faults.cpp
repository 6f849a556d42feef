/*
 * Turns fault control lines into a per-device set of rules and applies a chosen fault to one
 * reply. command() splits a line into words, checks kinds and values against the fault_kinds
 * table, and stores a lasting rule, a one-shot rule or a seeded random setting. For each reply the
 * server asks next() for its fault, which uses up one-shot rules first. apply_fault() turns that
 * fault into the writes, close flag and reboot the server then carries out. describe() and help()
 * render the set and the table as text.
 */
#include "emulators/core/faults.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace emulator {
namespace {

// A fault value never asks for more than a day's pause or a gigabyte.
constexpr std::int64_t value_limit = 1'000'000'000;
// The top of the 1..100 roll in next() and the largest percent accepted, so a percent of 100
// faults every reply that no rule catches.
constexpr int percent_limit = 100;

// Linear search of the table by the name typed on a control line; nullptr for an unknown name,
// which each caller turns into an error message.
const FaultKindRow* find_kind(std::string_view name) {
  const auto* row = std::find_if(std::begin(fault_kinds), std::end(fault_kinds),
                                 [&](const FaultKindRow& r) { return r.name == name; });
  return row == std::end(fault_kinds) ? nullptr : row;
}

// How many bytes of `size` a byte-valued fault lets out: its value, or half (at least
// one byte of a reply of two or more, so the client sees that something came).
std::size_t bytes_out(std::int64_t value, std::size_t size) {
  // A value of 0 (the default) means half, rounded down: a 7-byte reply keeps 3 bytes, and a
  // 1-byte reply keeps none.
  if (value <= 0) return size / 2;
  // A value past the reply's size keeps the whole reply: 100 bytes asked of a 40-byte reply keeps
  // 40.
  return std::min(static_cast<std::size_t>(value), size);
}

// Renders a fault as it was set, for describe(): "late 3000 ms", "short 10 bytes", "close half"
// for a byte value of 0, or the bare name for a kind without a value.
std::string fault_text(const Fault& fault) {
  const FaultKindRow& row = fault_row(fault.kind);
  std::string text(row.name);
  if (row.value == FaultValue::milliseconds) {
    text += " " + std::to_string(fault.value) + " ms";
  } else if (row.value == FaultValue::bytes) {
    text += fault.value > 0 ? " " + std::to_string(fault.value) + " bytes" : " half";
  }
  return text;
}

}  // namespace

// A FaultKind without a row in fault_kinds is a programming error, thrown as logic_error because
// next() and fault_text() use the returned row directly.
const FaultKindRow& fault_row(FaultKind kind) {
  const auto* row = std::find_if(std::begin(fault_kinds), std::end(fault_kinds),
                                 [&](const FaultKindRow& r) { return r.kind == kind; });
  if (row == std::end(fault_kinds)) throw std::logic_error("fault kind without a row");
  return *row;
}

// Words are maximal runs of characters other than space, tab and carriage return, and the views
// point into `line`'s storage. Leading, trailing and repeated blanks yield no empty words, so "
// fault  late x " gives three words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::optional<std::int64_t> parse_number(std::string_view word, std::int64_t low,
                                         std::int64_t high) {
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  // from_chars accepts a leading minus but no plus or blanks, and it reports overflow as an error
  // rather than clamping.
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  // Requiring `stop == end` rejects trailing characters such as "12ms". The range test then
  // rejects, for example, -5 when low is 0.
  if (word.empty() || error != std::errc{} || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

FaultedReply apply_fault(const Fault& fault, Bytes bytes, Milliseconds delay) {
  FaultedReply out;
  const std::size_t size = bytes.size();
  switch (fault.kind) {
    case FaultKind::late:
      // A late reply keeps its own delay and adds the fault's value: a reply due after 10 ms with
      // late 3000 leaves after 3010 ms.
      out.writes.push_back({std::move(bytes), delay + Milliseconds(fault.value)});
      out.description = "late by " + std::to_string(fault.value) + " ms";
      break;
    case FaultKind::split: {
      // A 9-byte reply splits into 4 + 5 bytes. The second write's delay is the pause after the
      // first, because the server times each write from the moment it reaches the head of the
      // queue.
      const std::size_t first = size / 2;
      if (first == 0) {  // nothing to split: a reply of one byte goes out whole
        out.writes.push_back({std::move(bytes), delay});
        out.description = "split (too short to split)";
        break;
      }
      Bytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
      bytes.resize(first);
      out.writes.push_back({std::move(bytes), delay});
      out.writes.push_back({std::move(rest), Milliseconds(fault.value)});
      out.description = "split after " + std::to_string(first) + " bytes, " +
                        std::to_string(fault.value) + " ms apart";
      break;
    }
    case FaultKind::cut_short:
    case FaultKind::close: {
      const std::size_t kept = bytes_out(fault.value, size);
      bytes.resize(kept);
      // With nothing kept, no write is queued, so "close 0" on a 1-byte reply just ends the
      // connection.
      if (kept > 0) out.writes.push_back({std::move(bytes), delay});
      // The server drops any write queued after a close; cut_short leaves the connection open for
      // later replies.
      out.close_after = fault.kind == FaultKind::close;
      out.description = std::string(fault.kind == FaultKind::close ? "closed" : "short") +
                        " after " + std::to_string(kept) + " of " + std::to_string(size) + " bytes";
      break;
    }
    // No write is queued: the reply never arrives, and the connection stays open.
    case FaultKind::missing:
      out.description = "missing";
      break;
    case FaultKind::reboot:
      // No writes: the reply is replaced by a reboot, which the server carries out by closing
      // every connection and its listener for this many milliseconds.
      out.reboot = Milliseconds(fault.value);
      out.description = "reboot, refusing connections for " + std::to_string(fault.value) + " ms";
      break;
  }
  return out;
}

// Dispatches on the first two words: "faults" lists, "fault clear" and "fault random" are special,
// and anything else is "fault [once] KIND COMMAND [VALUE]". Every error returns before the set is
// changed.
FaultSet::Answer FaultSet::command(std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return {.text = "", .error = "empty line"};
  if (words[0] == "faults") {
    if (words.size() != 1) return {.text = "", .error = "faults takes no arguments"};
    return {.text = describe(), .error = ""};
  }
  if (words[0] != "fault") return {.text = "", .error = "not a fault command"};
  if (words.size() < 2) return {.text = "", .error = "fault: what kind? (see help)"};

  if (words[1] == "clear") {
    if (words.size() > 3) return {.text = "", .error = "fault clear [COMMAND]"};
    if (words.size() == 2) {
      rules_.clear();
      // Clearing everything also turns random faults off. Clearing one command leaves them on and
      // removes both its lasting and its one-shot rules.
      random_.reset();
    } else {
      std::erase_if(rules_, [&](const Rule& r) { return r.command == words[2]; });
    }
    return {.text = "", .error = ""};
  }

  if (words[1] == "random") {
    if (words.size() < 4) return {.text = "", .error = "fault random SEED PERCENT [KIND...]"};
    // The seed is kept so that describe() can show it; the same seed, percent and kinds draw the
    // same faults for the same sequence of replies.
    const auto seed = parse_number(words[2], 0, INT64_MAX);
    const auto percent = parse_number(words[3], 0, percent_limit);
    if (!seed) return {.text = "", .error = "fault random: the seed is a whole number"};
    if (!percent) return {.text = "", .error = "fault random: the percent is 0 to 100"};
    Random random{.seed = static_cast<std::uint64_t>(*seed),
                  .percent = static_cast<int>(*percent),
                  .kinds = {},
                  .generator = std::mt19937_64(static_cast<std::uint64_t>(*seed))};
    for (std::size_t i = 4; i < words.size(); ++i) {
      const FaultKindRow* row = find_kind(words[i]);
      if (row == nullptr) {
        return {.text = "", .error = "fault random: unknown kind " + std::string(words[i])};
      }
      random.kinds.push_back(row->kind);
    }
    // With no kinds named, every kind in the table is eligible, so next() never picks from an
    // empty list.
    if (random.kinds.empty()) {
      for (const FaultKindRow& row : fault_kinds) random.kinds.push_back(row.kind);
    }
    // A new random setting replaces the old one and restarts the generator from its seed.
    random_ = std::move(random);
    return {.text = "", .error = ""};
  }

  std::size_t at = 1;
  // "once" shifts KIND and COMMAND one word right; "fault once late" with no command then fails
  // the size check below.
  const bool once = words[at] == "once";
  if (once) ++at;
  if (words.size() <= at + 1) return {.text = "", .error = "fault [once] KIND COMMAND [VALUE]"};
  const FaultKindRow* row = find_kind(words[at]);
  if (row == nullptr) return {.text = "", .error = "unknown fault kind " + std::string(words[at])};
  const std::string_view command = words[at + 1];
  // A line without a value uses the kind's default, so "fault short X" keeps half of each reply.
  Fault fault{.kind = row->kind, .value = row->default_value};
  if (words.size() > at + 3) return {.text = "", .error = "fault: too many words"};
  if (words.size() == at + 3) {
    if (row->value == FaultValue::none) {
      return {.text = "", .error = "fault " + std::string(row->name) + " takes no value"};
    }
    // Values run from 0 to value_limit for both units; 0 for a byte kind stands for half.
    const auto value = parse_number(words[at + 2], 0, value_limit);
    if (!value) {
      return {.text = "",
              .error = "fault " + std::string(row->name) + ": the value is a whole number of " +
                       (row->value == FaultValue::bytes ? "bytes" : "ms")};
    }
    fault.value = *value;
  }
  // A new lasting fault for a command replaces the old one in its place; one-shot faults
  // queue up.
  if (once && std::ranges::count_if(rules_, [](const Rule& r) { return r.once; }) >=
                  static_cast<std::ptrdiff_t>(one_shot_limit)) {
    return {.text = "",
            .error = "already " + std::to_string(one_shot_limit) +
                     " one-shot faults waiting; fault clear first"};
  }
  Rule rule{.command = std::string(command), .fault = fault, .once = once};
  // "fault late X" followed by "fault split X" leaves a single split rule where the late rule
  // stood.
  const auto old = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) {
    return !once && !r.once && r.command == command;
  });
  if (old != rules_.end()) {
    *old = std::move(rule);
  } else {
    rules_.push_back(std::move(rule));
  }
  return {.text = "", .error = ""};
}

std::optional<Fault> FaultSet::next(std::string_view name) {
  // One-shot faults first, in the order they were set, then lasting ones.
  for (int pass = 0; pass < 2; ++pass) {
    const bool once = pass == 0;
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      // '*' matches any name, while a named rule matches only that exact name. Among lasting rules
      // the first in rules_ wins, so a '*' rule set earlier shadows a named one.
      if (it->once != once || (it->command != "*" && it->command != name)) continue;
      const Fault fault = it->fault;
      // Erasing invalidates `it`, which is why the fault is copied first and the function returns
      // at once.
      if (once) rules_.erase(it);
      return fault;
    }
  }
  // Random faults are drawn only when no rule matched. Each such call rolls 1..100 on the shared
  // generator; with percent 30, rolls 1 to 30 fault the reply, and a hit also draws a kind.
  if (random_ && random_->percent > 0) {
    std::uniform_int_distribution<int> roll(1, percent_limit);
    if (roll(random_->generator) <= random_->percent) {
      std::uniform_int_distribution<std::size_t> pick(0, random_->kinds.size() - 1);
      const FaultKind kind = random_->kinds[pick(random_->generator)];
      // A random fault always uses its kind's default value.
      return Fault{.kind = kind, .value = fault_row(kind).default_value};
    }
  }
  return std::nullopt;
}

std::string FaultSet::describe() const {
  std::ostringstream out;
  for (const Rule& rule : rules_) {
    out << "fault " << (rule.once ? "once " : "") << fault_text(rule.fault) << " on "
        << rule.command << "\n";
  }
  if (random_) {
    out << "fault random seed " << random_->seed << ", " << random_->percent
        << " percent of replies:";
    for (FaultKind kind : random_->kinds) out << " " << fault_row(kind).name;
    out << "\n";
  }
  std::string text = out.str();
  // With no rules and no random setting the answer is "none"; otherwise the newline after the last
  // line is dropped.
  if (text.empty()) return "none";
  text.pop_back();
  return text;
}

std::string FaultSet::help() {
  std::ostringstream out;
  out << "fault KIND COMMAND [VALUE]      every reply of COMMAND ('*': any) gets the fault\n"
         "fault once KIND COMMAND [VALUE] the next reply of COMMAND only\n"
         "fault random SEED PERCENT [KIND...]  that share of all replies, kinds at random\n"
         "fault clear [COMMAND]           remove the faults (of COMMAND only)\n"
         "faults                          list the faults set\n"
         "fault kinds:\n";
  for (const FaultKindRow& row : fault_kinds) {
    std::string usage(row.name);
    if (row.value == FaultValue::milliseconds) usage += " [MS]";
    if (row.value == FaultValue::bytes) usage += " [BYTES]";
    // Pads each usage to a 16-character column, with at least one space: "reboot [MS]" is 11
    // characters and gets 5.
    out << "  " << usage << std::string(usage.size() < 16 ? 16 - usage.size() : 1, ' ') << row.help;
    // Only millisecond kinds print a default; the byte kinds' help text already says "default:
    // half".
    if (row.value == FaultValue::milliseconds) {
      out << " (default " << row.default_value << ")";
    }
    out << "\n";
  }
  std::string text = out.str();
  // Drops the final newline; the text is never empty, because the preamble is always written.
  text.pop_back();
  return text;
}

}  // namespace emulator
