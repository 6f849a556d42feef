// The control port's line protocol, apart from any socket: lines are cut from the bytes
// of a connection, and every answer is its lines followed by a last line "ok" or
// "error: ...", so a script or a person at a terminal knows when an answer is complete.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// No command is longer than this; a longer line is answered with an error and skipped.
inline constexpr std::size_t control_line_limit = 1024;

// One line of control input, or the fact that a line was unreadable.
struct ControlLine {
  std::string text;
  std::string error;  // non-empty: answer "error: " + error instead of running it
};

// Cuts lines out of a byte stream (LF or CR LF), whatever the bytes are: a line with
// bytes other than printable ASCII and tabs, or longer than control_line_limit, comes out
// as an error.
class ControlLineReader {
 public:
  std::vector<ControlLine> feed(std::span<const std::uint8_t> bytes);

 private:
  std::string partial_;
  bool overlong_ = false;  // the line in progress passed the limit: skipped to its end
  bool binary_ = false;    // the line in progress holds a byte that is not text
};

// The answer as it goes out: the body's lines, then "ok", unless the body's last line is
// already an "error: ..." line. Every line ends in a newline.
std::string finish_answer(std::string_view body);

// Whether an answer (from finish_answer) reports a failure.
bool answer_failed(std::string_view answer);

}  // namespace emulator
