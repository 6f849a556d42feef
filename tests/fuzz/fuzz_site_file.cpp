// accessd's site file: any bytes are either a site whose every value is one the store can
// take, or refused with a SiteFileError that names the file. Anything else escapes and
// fails the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/accessd/site_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  accessd::SiteFile site;
  try {
    site = accessd::parse_site_file(text, "site.toml");
  } catch (const accessd::SiteFileError& error) {
    if (std::string_view(error.what()).substr(0, 10) != "site.toml:") __builtin_trap();
    return 0;
  }
  for (const accessd::Device& device : site.devices) {
    if (device.name.empty() || device.host.empty() || device.port < 1 || device.port > 65535) {
      __builtin_trap();
    }
  }
  for (const accessd::Schedule& schedule : site.schedules) {
    for (const accessd::WeeklyWindow& window : schedule.windows) {
      if (window.weekday < 0 || window.weekday > 6 || window.start_minute < 0 ||
          window.end_minute <= window.start_minute || window.end_minute > 24 * 60) {
        __builtin_trap();
      }
    }
  }
  if (!site.database.empty() && !accessd::is_database_setting(site.database)) __builtin_trap();
  for (const accessd::DeclaredDoor& door : site.doors) {
    if (door.relay < 1 || door.relay > 8 || door.open_ms <= 0 || door.terminal.empty() ||
        door.controller.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
