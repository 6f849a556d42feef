// A script of timed events (--script FILE): each line is a time in milliseconds from the
// start of the run and a control line, run through the control path at that time:
//
//   # a finger rests on the sensor for two seconds
//   500  finger place 3
//   2500 finger lift
//   3000 @1 input 3 on      (to the second device of a --count run only)
//
// Without "@N" a line goes to every device. Blank lines and lines starting with '#' are
// skipped. Events run in time order; lines with the same time in file order.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/core/device.h"

namespace emulator {

struct ScriptEvent {
  Milliseconds at{};
  std::optional<int> device;    // the device index after '@'; none: every device
  std::string line;             // the control line
  std::size_t source_line = 0;  // its line in the file, for messages
};

// Thrown for a line that is not an event; the message names the file and the line.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a script's text; `file` names it in error messages ("events.txt:3: ...").
std::vector<ScriptEvent> parse_script(std::string_view text, std::string_view file);

// A script is a page of timed lines; a file larger than this is not one.
inline constexpr std::size_t script_size_limit = std::size_t{1024} * 1024;

// Reads and parses a script file: a regular file of at most script_size_limit bytes,
// opened without waiting (a FIFO or a device is refused, never read). ScriptError names
// the file and what is wrong with it.
std::vector<ScriptEvent> load_script(const std::string& path);

}  // namespace emulator
