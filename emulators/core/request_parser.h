// The one parser of the emulated devices' requests. A request on these wires does not say
// how long it is: a device knows its commands by their first bytes (a row's `prefix`) and
// a length rule per command, and a host writes each command with one send. Each device
// gives its rows (any type with a `prefix`) and how to ask a row for its length; the
// parser walks them by the device's rule and says what to do with the waiting bytes.
//
// A length rule answers with the request's length, or with one of these:
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace emulator::request {

// The bytes so far cannot tell the length yet: wait for more.
inline constexpr std::size_t kNeedMore = 0;
// The bytes are not this row's command (a sub-command it does not know, a state it does
// not apply in, a bad checksum): the other rows are tried.
inline constexpr std::size_t kNotThisCommand = std::numeric_limits<std::size_t>::max();
// No device would take these bytes: the walk stops, and they are garbage unless a row
// before this one may still match once more bytes come.
inline constexpr std::size_t kNonsense = kNotThisCommand - 1;

// How a device chooses among the rows whose prefixes agree with the waiting bytes.
enum class Rule {
  // The first row, in table order, that can tell decides: its command is taken once
  // complete, waited for while incomplete, garbage when the line goes quiet before.
  kFirstMatch,
  // One send, one command: a row whose length is exactly what is waiting wins (the first
  // such row walked); while a row still needs more, wait for it; once the line is quiet,
  // the longest complete command is taken, so commands sent back to back go one by one.
  kOneSend,
};

enum class Outcome {
  kWait,     // the request is not complete: wait for more bytes
  kTake,     // `row` is the command, `length` its bytes
  kGarbage,  // no row wants the bytes: all `length` of them are dropped, unanswered
};

template <typename Row>
struct Parsed {
  Outcome outcome = Outcome::kWait;
  const Row* row = nullptr;
  std::size_t length = 0;
};

inline bool prefix_agrees(std::string_view prefix, std::span<const std::uint8_t> pending) {
  const std::size_t n = std::min(prefix.size(), pending.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<std::uint8_t>(prefix[i]) != pending[i]) return false;
  }
  return true;
}

namespace detail {
template <typename Row>
const Row& row_of(const Row& row) {
  return row;
}
template <typename Row>
const Row& row_of(const Row* row) {
  return *row;
}
}  // namespace detail

// Walks `rows` (rows or pointers to rows, in the device's order) over `pending`; `idle`:
// no byte has come for the server's request gap. `length_of(row)` is the row's length
// rule applied to `pending`.
template <typename Row, typename Rows, typename LengthOf>
Parsed<Row> parse(const Rows& rows, std::span<const std::uint8_t> pending, bool idle, Rule rule,
                  LengthOf&& length_of) {
  using Result = Parsed<Row>;
  bool open = false;  // a row may still match once more bytes come
  std::optional<Result> exact;
  std::optional<Result> longest;
  for (const auto& item : rows) {
    const Row& row = detail::row_of<Row>(item);
    if (!prefix_agrees(row.prefix, pending)) continue;
    if (pending.size() < row.prefix.size()) {
      open = true;
      continue;
    }
    const std::size_t length = length_of(row);
    if (length == kNotThisCommand) continue;
    if (length == kNonsense) break;
    if (length == kNeedMore || length > pending.size()) {
      if (rule == Rule::kFirstMatch) {
        if (idle) break;
        return {};
      }
      open = true;
      continue;
    }
    const Result found{.outcome = Outcome::kTake, .row = &row, .length = length};
    if (rule == Rule::kFirstMatch) return found;
    if (length == pending.size()) {
      if (!exact) exact = found;
    } else if (!longest || length > longest->length) {
      longest = found;
    }
  }
  if (exact) return *exact;
  if (open && !idle) return {};
  if (longest) return *longest;
  return {.outcome = Outcome::kGarbage, .row = nullptr, .length = pending.size()};
}

}  // namespace emulator::request
