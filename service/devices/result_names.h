// The libraries' result codes by name, for health reports, logs and event details: the
// names come from the result lists in the libraries' public headers.
#pragma once

#include <string>

namespace accessd {

// "VORN_TIMEOUT"; "result 12345" for a number the terminal library does not name.
std::string terminal_result_name(int code);
// "TAMR_ERR_SEND"; where two names share a number, the first in the header's list.
std::string controller_result_name(int code);

}  // namespace accessd
