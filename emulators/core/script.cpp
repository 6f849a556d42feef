/*
 * Turns script text into timed events for the control path. parse_script runs the whole text
 * through the control line reader, so each line gets the same checks as on a control connection.
 * It then splits off a millisecond time and an optional "@N" device index and keeps the rest as
 * the control line. load_script opens the file, reads it within the size limit and hands its text
 * to parse_script. Events are returned stable-sorted by time.
 */
#include "emulators/core/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulators/core/control.h"
#include "emulators/core/faults.h"

namespace emulator {
namespace {

// A script runs for a day at most: a longer time is a typing error.
constexpr std::int64_t longest_script_ms = 24LL * 60 * 60 * 1000;
// parse_script checks only that the index falls in this range, not whether a device has that
// index.
constexpr int device_index_limit = 65535;

// Every message takes the form "file:line: what", so a caller can print it as it stands.
[[noreturn]] void fail(std::string_view file, std::size_t line, const std::string& what) {
  throw ScriptError(std::string(file) + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

std::vector<ScriptEvent> parse_script(std::string_view text, std::string_view file) {
  std::vector<ScriptEvent> events;
  ControlLineReader reader;
  std::string whole(text);
  // A newline is appended when the text lacks one, so the last line is terminated like the others
  // before it reaches the reader.
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  const auto* begin = reinterpret_cast<const std::uint8_t*>(whole.data());
  std::size_t number = 0;
  for (const ControlLine& line : reader.feed({begin, whole.size()})) {
    // Counted before any line is skipped, so blank and comment lines advance it as well.
    ++number;
    if (!line.error.empty()) fail(file, number, line.error);
    const std::string_view body = line.text;
    const std::size_t first = body.find_first_not_of(" \t");
    // A line is skipped only when it is blank or its first non-blank is '#'; a '#' after the time
    // stays in the control line.
    if (first == std::string_view::npos || body[first] == '#') continue;
    // The time is the first word, ending at a space, a tab or the end of the line: "2500 finger
    // lift" gives "2500".
    const std::size_t time_end = std::min(body.find_first_of(" \t", first), body.size());
    const std::string_view time = body.substr(first, time_end - first);
    const auto at = parse_number(time, 0, longest_script_ms);
    if (!at) {
      fail(file, number,
           "\"" + std::string(time) + "\" is not a time in milliseconds from the start");
    }
    std::string_view rest = body.substr(time_end);
    // For an all-blank rest, find_first_not_of returns npos, and the min with size() turns that
    // into removing everything.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    ScriptEvent event{
        .at = Milliseconds(*at), .device = std::nullopt, .line = "", .source_line = number};
    if (rest.starts_with('@')) {
      const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      // The index is the text right after '@' up to the next blank: "@1 input" gives 1, while "@"
      // alone or "@ 1" gives an empty word and fails.
      const auto device = parse_number(rest.substr(1, end - 1), 0, device_index_limit);
      if (!device) fail(file, number, "\"@\" is followed by a device index (0 for the first)");
      event.device = static_cast<int>(*device);
      rest.remove_prefix(end);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    // Trailing blanks are stripped first, so a line holding only a time, or a time and an index,
    // is an error.
    if (rest.empty()) fail(file, number, "a time without a control line");
    event.line = std::string(rest);
    events.push_back(std::move(event));
  }
  // stable_sort keeps file order among equal times: "500 a" followed by "500 b" runs a before b.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
  return events;
}

std::vector<ScriptEvent> load_script(const std::string& path) {
  // Non-blocking: opening a FIFO must not wait for a writer before the checks below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw ScriptError(path + ": cannot be read");
  // Closes the descriptor on every exit from here on, each throw below included.
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ScriptError(path + ": cannot be read");
  // A FIFO or device opened without waiting is refused here, before any read.
  if (!S_ISREG(info.st_mode)) throw ScriptError(path + ": not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > script_size_limit) {
    throw ScriptError(path + ": larger than " + std::to_string(script_size_limit) +
                      " bytes, not a script");
  }
  // The file may grow while it is read: no more than the limit is read all the same.
  std::string text(script_size_limit + 1, '\0');
  std::size_t size = 0;
  // The buffer holds one byte more than the limit: a file that grew past the limit after fstat
  // fills it and fails the size check below, and the rest is never read.
  while (size < text.size()) {
    const ssize_t count = ::read(fd, text.data() + size, text.size() - size);
    // A read interrupted by a signal is retried, and a count of zero means the end of the file.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ScriptError(path + ": cannot be read: " + std::strerror(errno));
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  if (size > script_size_limit) {
    throw ScriptError(path + ": larger than " + std::to_string(script_size_limit) +
                      " bytes, not a script");
  }
  text.resize(size);
  return parse_script(text, path);
}

}  // namespace emulator
