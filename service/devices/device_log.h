// The service's log on standard error, one line per state change or event, as journald
// takes it: no time stamp (the journal adds one), the whole line in one write so that lines
// of several threads never interleave.
#pragma once

#include <string_view>

namespace accessd {

void log_line(std::string_view line);

}  // namespace accessd
