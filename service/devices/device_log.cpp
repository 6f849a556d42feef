#include "service/devices/device_log.h"

#include <unistd.h>

#include <string>

namespace accessd {

void log_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // One write of the whole line; a log line that cannot be written is dropped.
  std::size_t written = 0;
  while (written < whole.size()) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace accessd
