/*
 * Names library result codes by expanding each library's result-list macro into a table of code
 * and name rows, searched in order; a code in no row becomes "result " and its number.
 */
#include "service/devices/result_names.h"

#include "tamr11xc.h"
#include "vornc.h"

namespace accessd {
namespace {

struct CodeName {
  int code;
  const char* name;
};

// Each list entry becomes one row, its number and its name as a string.
#define ACCESSD_CODE_NAME(name, number) {(number), #name},
constexpr CodeName kTerminalCodes[] = {VORN_RESULT_CODES(ACCESSD_CODE_NAME)};
constexpr CodeName kControllerCodes[] = {TAMR_RESULT_CODES(ACCESSD_CODE_NAME)};
#undef ACCESSD_CODE_NAME

template <std::size_t N>
std::string name_in(const CodeName (&table)[N], int code) {
  for (const CodeName& row : table) {
    // The first matching row wins, so a number listed twice gets its earlier name.
    if (row.code == code) return row.name;
  }
  return "result " + std::to_string(code);
}

}  // namespace

std::string terminal_result_name(int code) { return name_in(kTerminalCodes, code); }
std::string controller_result_name(int code) { return name_in(kControllerCodes, code); }

}  // namespace accessd
