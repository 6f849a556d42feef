/*
 * Formats bytes for trace output and writes trace lines. Trace drops every line while off;
 * otherwise it hands each line to the sink if one is set, or else writes it to the stream, holding
 * its mutex either way so lines never interleave.
 */
#include "emulators/core/trace.h"

#include <cstdint>
#include <cstdio>

namespace emulator {

std::string hex_dump(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::string out;
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    if (i > 0) out += ' ';
    out += digits;
  }
  // For 5 bytes with limit 3 this appends " ... (2 more)" after "aa bb cc".
  if (shown < bytes.size()) out += " ... (" + std::to_string(bytes.size() - shown) + " more)";
  return out;
}

std::string byte_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

Trace::Trace(bool on, std::ostream& stream, Sink sink)
    : on_(on), stream_(stream), sink_(std::move(sink)) {}

void Trace::line(std::string_view text) {
  if (!on()) return;
  std::lock_guard lock(mutex_);
  // A set sink takes precedence over the stream and gets the text without a newline.
  if (sink_) {
    sink_(text);
    return;
  }
  // One write per line, flushed: the trace of several servers shares standard error.
  std::string whole(text);
  whole += '\n';
  stream_ << whole << std::flush;
}

}  // namespace emulator
