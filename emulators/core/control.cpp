/*
 * Implements the control protocol: ControlLineReader::feed keeps a partial line and two flags
 * between calls, so a line split across reads comes out whole. finish_answer and answer_failed
 * both judge an answer by its last line.
 */
#include "emulators/core/control.h"

namespace emulator {
namespace {

bool is_text(std::uint8_t byte) { return byte == '\t' || (byte >= 0x20 && byte < 0x7f); }

constexpr std::string_view error_prefix = "error:";

// Trailing newlines are dropped first, so "a\nerror: x\n" yields "error: x".
std::string_view last_line(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

}  // namespace

std::vector<ControlLine> ControlLineReader::feed(std::span<const std::uint8_t> bytes) {
  std::vector<ControlLine> lines;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\n') {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      ControlLine line;
      if (overlong_) {
        line.error = "line longer than " + std::to_string(control_line_limit) + " bytes";
      } else if (binary_) {
        line.error = "not a line of text";
      } else {
        line.text = std::move(partial_);
      }
      lines.push_back(std::move(line));
      partial_.clear();
      overlong_ = false;
      binary_ = false;
      continue;
    }
    if (overlong_) continue;
    // A carriage return may end the line (CR LF); anywhere else it is not text.
    if (!partial_.empty() && partial_.back() == '\r') binary_ = true;
    if (!is_text(byte) && byte != '\r') binary_ = true;
    partial_ += static_cast<char>(byte);
    // Past the limit the buffer is emptied and later bytes are skipped until the newline, so it
    // never holds more than limit+1 bytes.
    if (partial_.size() > control_line_limit) {
      overlong_ = true;
      partial_.clear();
    }
  }
  return lines;
}

std::string finish_answer(std::string_view body) {
  std::string answer(body);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  const bool failed = last_line(answer).starts_with(error_prefix);
  // Empty body gives "ok\n"; "x\n\n" gives "x\nok\n"; "error: bad" gives "error: bad\n".
  if (!answer.empty()) answer += '\n';
  if (!failed) answer += "ok\n";
  return answer;
}

bool answer_failed(std::string_view answer) { return last_line(answer).starts_with(error_prefix); }

}  // namespace emulator
