// The site file: devices, schedules and doors declared in TOML, kept beside the rest of a
// site's configuration and merged into the store each time accessd starts.
//
//   database = "postgresql://accessd@db.example/site"   # optional; "sqlite" by default
//
//   [devices.hall-terminal]
//   kind = "terminal"              # or "relay_controller"
//   model = 321                    # terminal type, or the controller's type
//   host = "192.168.100.2"
//   port = 5000
//
//   [schedules.office-hours]
//   windows = [ { days = ["mon", "tue", "wed", "thu", "fri"], start = "07:30", end = "18:00" } ]
//   holidays = ["2026-12-25"]
//
//   [doors.hall]
//   terminal = "hall-terminal"     # devices by name: of this file or already in the store
//   controller = "hall-relays"
//   relay = 1
//   open_ms = 3000
//
//   name = "head-office"           # the site's name, e.g. in MQTT topics (top level)
//   [mqtt]                         # as accessd's --mqtt options; see mqtt_settings.h
//   url = "mqtt://127.0.0.1:1883"
//
// Everything is keyed by name. Merging adds what the store lacks and updates what differs;
// it removes nothing, since users' rights and the event log refer to doors and schedules
// that an administrator may have made through the API and left out of the file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/accessd/mqtt_settings.h"
#include "service/site/model.h"
#include "service/storage/store.h"

namespace accessd {

// "site.toml:12: doors.hall.relay: must be 1 to 8": where and what, for the administrator.
class SiteFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A door as the file declares it: its devices by name, resolved when merged.
struct DeclaredDoor {
  std::string name;
  std::string terminal;
  std::string controller;
  int relay = 1;
  int open_ms = 3000;
  int line = 0;  // where the file declares it, for messages
};

// What a site file declares, in file order; ids are 0.
struct SiteFile {
  std::string database;  // empty when the file does not say
  std::string name;      // empty when the file names none
  MqttSettings mqtt;
  std::vector<Device> devices;
  std::vector<Schedule> schedules;
  std::vector<DeclaredDoor> doors;
};

// `file_name` only names the source in messages. Throws SiteFileError.
SiteFile parse_site_file(std::string_view text, const std::string& file_name);
SiteFile read_site_file(const std::filesystem::path& path);

struct MergeCounts {
  int added = 0;
  int updated = 0;
  int unchanged = 0;
};

// Devices first, then schedules, then doors, each row in its own store call. Throws
// SiteFileError naming the entry when the store refuses one (a door naming a device that
// exists nowhere, a device kind a door cannot use); rows merged before it stay merged,
// and the next start merges the rest once the file is mended.
MergeCounts merge_site_file(Store& store, const SiteFile& site, const std::string& file_name);

}  // namespace accessd
