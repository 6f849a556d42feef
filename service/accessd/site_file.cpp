/*
 * Turns the TOML text of a site file into a SiteFile and merges it into the store. parse_site_file
 * checks every key through Reader, whose errors are SiteFileErrors of the form "file:line:
 * key.path: what". Devices, schedules and doors are read in the order the file gives them.
 * merge_site_file then compares each declared row by name with the stored one and writes only new
 * or changed rows. Doors come last, because their device names are turned into ids from the store
 * once the devices are merged.
 */
#include "service/accessd/site_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>

#include "service/site/access_rules.h"

namespace accessd {
namespace {

// 1440, the minute "24:00" stands for; the latest a window may end.
constexpr int kMinutesPerDay = 24 * 60;

// The terminal types the terminal library speaks; 1000 is a bare connection with no sensor,
// useless at a door.
constexpr std::array kTerminalModels{120, 121, 122, 130, 131, 220, 320, 321};

constexpr std::array<std::string_view, 7> kDayNames{"mon", "tue", "wed", "thu",
                                                    "fri", "sat", "sun"};  // weekday 0 ... 6

// Puts the text in double quotes for messages: hall becomes "hall".
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads one file's tables, every error naming the file, the line and the key.
class Reader {
 public:
  // file_ refers to the caller's string, so that string must outlive the Reader.
  explicit Reader(const std::string& file) : file_(file) {}

  [[noreturn]] void fail(const toml::node& at, const std::string& key,
                         std::string_view what) const {
    fail_at(at.source().begin.line, key, what);
  }

  [[noreturn]] void fail_at(toml::source_index line, const std::string& key,
                            std::string_view what) const {
    std::string message = file_;
    if (line > 0) message += ":" + std::to_string(line);
    message += ": " + key + ": " + std::string(what);
    throw SiteFileError(message);
  }

  // Returns the table or throws; because fail is [[noreturn]], no return is needed after it.
  const toml::table& table(const toml::node& node, const std::string& key) const {
    if (const toml::table* t = node.as_table()) return *t;
    fail(node, key, "must be a table");
  }

  // Typos fail loudly instead of leaving a setting at its default.
  void only_keys(const toml::table& t, const std::string& path,
                 std::initializer_list<std::string_view> allowed) const {
    for (auto&& [key, node] : t) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
        fail(node, path + "." + std::string(key.str()), "is not a known key");
      }
    }
  }

  const toml::node& required(const toml::table& t, const std::string& path,
                             std::string_view key) const {
    // A missing key has no node of its own, so the message carries the line of the table that
    // lacks it.
    const toml::node* node = t.get(key);
    if (node == nullptr) fail(t, path + "." + std::string(key), "is missing");
    return *node;
  }

  std::string string(const toml::table& t, const std::string& path, std::string_view key) const {
    const toml::node& node = required(t, path, key);
    // The value is accepted only when the node is itself a TOML string and is not empty.
    const auto value = node.value<std::string>();
    if (!value || !node.is_string()) fail(node, path + "." + std::string(key), "must be a string");
    if (value->empty()) fail(node, path + "." + std::string(key), "must not be empty");
    return *value;
  }

  // The bounds are inclusive. The fallback is used only when the key is absent; a key that is
  // present is checked like any other. For example, read_door passes 1 for relay, so a door
  // without relay gets relay 1.
  int integer(const toml::table& t, const std::string& path, std::string_view key, ValueRange range,
              std::optional<int> fallback = std::nullopt) const {
    const toml::node* node = t.get(key);
    if (node == nullptr && fallback) return *fallback;
    // Called only to raise the "is missing" error, since the key is absent and there is no
    // fallback.
    if (node == nullptr) node = &required(t, path, key);
    const std::string where = path + "." + std::string(key);
    if (!node->is_integer()) fail(*node, where, "must be an integer");
    const std::int64_t value = node->as_integer()->get();
    if (value < range.min || value > range.max) {
      fail(*node, where,
           "must be " + std::to_string(range.min) + " to " + std::to_string(range.max));
    }
    return static_cast<int>(value);
  }

  // An absent key gives the caller's empty array, which must outlive the returned reference.
  const toml::array& array(const toml::table& t, const std::string& path, std::string_view key,
                           const toml::array& empty) const {
    const toml::node* node = t.get(key);
    if (node == nullptr) return empty;
    if (const toml::array* a = node->as_array()) return *a;
    fail(*node, path + "." + std::string(key), "must be an array");
  }

 private:
  const std::string& file_;
};

// "07:30" -> 450; "24:00" only where a window may end at midnight.
std::optional<int> minute_of_day(std::string_view text, bool end_of_day_allowed) {
  // Needs exactly HH:MM. "07:30" gives 7*60+30 = 450. "23:60" fails the minutes test, and "25:00"
  // gives 1500, which is more than 1440 and fails. "24:00" gives exactly 1440 and passes only when
  // end_of_day_allowed is true.
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (std::size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (minutes >= 60) return std::nullopt;
  const int minute = hours * 60 + minutes;
  if (minute > kMinutesPerDay || (minute == kMinutesPerDay && !end_of_day_allowed)) {
    return std::nullopt;
  }
  return minute;
}

Device read_device(const Reader& reader, const std::string& name, const toml::node& node) {
  const std::string path = "devices." + name;
  const toml::table& t = reader.table(node, path);
  reader.only_keys(t, path, {"kind", "model", "host", "port"});
  Device device;
  device.name = name;
  const auto kind = device_kind_from_name(reader.string(t, path, "kind"));
  if (!kind) {
    // device_kind_from_name gives nullopt for any other name. t.get("kind") is not null here,
    // because string() has already found the key.
    reader.fail(*t.get("kind"), path + ".kind", "must be \"terminal\" or \"relay_controller\"");
  }
  device.kind = *kind;
  device.model = reader.integer(t, path, "model", kDeviceModelRange);
  // Only terminals are held to kTerminalModels; a relay controller's model gets only the range
  // check.
  if (device.kind == DeviceKind::kTerminal &&
      std::find(kTerminalModels.begin(), kTerminalModels.end(), device.model) ==
          kTerminalModels.end()) {
    reader.fail(*t.get("model"), path + ".model",
                "a terminal must be of type 120, 121, 122, 130, 131, 220, 320 or 321");
  }
  device.host = reader.string(t, path, "host");
  device.port = reader.integer(t, path, "port", kPortRange);
  return device;
}

void read_window(const Reader& reader, const std::string& path, const toml::node& node,
                 Schedule& schedule) {
  const toml::table& t = reader.table(node, path);
  reader.only_keys(t, path, {"days", "start", "end"});
  const std::string start_text = reader.string(t, path, "start");
  const std::string end_text = reader.string(t, path, "end");
  // Start runs from 00:00 to 23:59 and end from 00:01 to 24:00, and end must be later than start.
  // So a window never crosses midnight: "22:00" to "02:00" is refused.
  const auto start = minute_of_day(start_text, false);
  if (!start)
    reader.fail(*t.get("start"), path + ".start", "must be a time as HH:MM, 00:00 to 23:59");
  const auto end = minute_of_day(end_text, true);
  if (!end) reader.fail(*t.get("end"), path + ".end", "must be a time as HH:MM, 00:01 to 24:00");
  if (*end <= *start) reader.fail(*t.get("end"), path + ".end", "must be later than start");

  const toml::node& days_node = reader.required(t, path, "days");
  const toml::array* days = days_node.as_array();
  if (days == nullptr || days->empty()) {
    reader.fail(days_node, path + ".days", "must be a list of days such as [\"mon\", \"tue\"]");
  }
  for (std::size_t i = 0; i < days->size(); ++i) {
    const toml::node& day = *days->get(i);
    const std::string where = path + ".days[" + std::to_string(i) + "]";
    const auto text = day.value<std::string>();
    const auto found =
        text ? std::find(kDayNames.begin(), kDayNames.end(), *text) : kDayNames.end();
    if (!day.is_string() || found == kDayNames.end()) {
      reader.fail(day, where, "must be one of mon, tue, wed, thu, fri, sat, sun");
    }
    // One WeeklyWindow is made per listed day, with the weekday taken from the day's position in
    // kDayNames: "wed" is 2. A day listed twice gives two equal windows.
    schedule.windows.push_back(WeeklyWindow{.weekday = static_cast<int>(found - kDayNames.begin()),
                                            .start_minute = *start,
                                            .end_minute = *end});
  }
}

Schedule read_schedule(const Reader& reader, const std::string& name, const toml::node& node) {
  const std::string path = "schedules." + name;
  const toml::table& t = reader.table(node, path);
  reader.only_keys(t, path, {"windows", "holidays"});
  Schedule schedule;
  schedule.name = name;
  // none lives in this function's scope, so the references array() returns for missing keys stay
  // valid through both loops.
  const toml::array none;
  const toml::array& windows = reader.array(t, path, "windows", none);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    read_window(reader, path + ".windows[" + std::to_string(i) + "]", *windows.get(i), schedule);
  }
  const toml::array& holidays = reader.array(t, path, "holidays", none);
  for (std::size_t i = 0; i < holidays.size(); ++i) {
    const toml::node& holiday = *holidays.get(i);
    // A bare TOML date (2026-12-25) or a string ("2026-12-25").
    std::string text;
    // A TOML date is written out through toml++'s stream output as YYYY-MM-DD. A node that is
    // neither a date nor a string leaves text empty, and the check below refuses it.
    if (const auto date = holiday.value<toml::date>(); date && holiday.is_date()) {
      std::ostringstream out;
      out << *date;
      text = out.str();
    } else if (const auto string = holiday.value<std::string>(); string && holiday.is_string()) {
      text = *string;
    }
    // The holiday is checked by schedule_fault on a schedule that holds only this date, so a bad
    // date is reported at its own array index.
    Schedule one_day;
    one_day.holidays.push_back(text);
    if (text.empty() || schedule_fault(one_day)) {
      reader.fail(holiday, path + ".holidays[" + std::to_string(i) + "]",
                  "must be a date as YYYY-MM-DD");
    }
    schedule.holidays.push_back(text);
  }
  return schedule;
}

DeclaredDoor read_door(const Reader& reader, const std::string& name, const toml::node& node) {
  const std::string path = "doors." + name;
  const toml::table& t = reader.table(node, path);
  reader.only_keys(t, path, {"terminal", "controller", "relay", "open_ms"});
  DeclaredDoor door;
  door.name = name;
  // The line is kept because doors are resolved to devices only when merged, after parsing, and
  // messages then still need to point into the file.
  door.line = static_cast<int>(t.source().begin.line);
  door.terminal = reader.string(t, path, "terminal");
  door.controller = reader.string(t, path, "controller");
  // The fallbacks are DeclaredDoor's member defaults, relay 1 and open_ms 3000.
  door.relay = reader.integer(t, path, "relay", kRelayRange, door.relay);
  door.open_ms = reader.integer(t, path, "open_ms", kOpenMsRange, door.open_ms);
  return door;
}

template <typename Row>
std::optional<Row> by_name(const std::vector<Row>& rows, const std::string& name) {
  const auto found =
      std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; });
  if (found == rows.end()) return std::nullopt;
  return *found;
}

// Ids and names are left out of these comparisons; rows are paired by name before being compared.
bool same(const Device& a, const Device& b) {
  return a.kind == b.kind && a.model == b.model && a.host == b.host && a.port == b.port;
}
bool same(const Schedule& a, const Schedule& b) {
  return a.windows == b.windows && a.holidays == b.holidays;
}
bool same(const Door& a, const Door& b) {
  return a.terminal == b.terminal && a.controller == b.controller && a.relay == b.relay &&
         a.open_ms == b.open_ms;
}

// Adds `row` when the store has none of its name, replaces the stored one when it differs.
template <typename Row, typename Put>
void merge_row(Row row, const std::optional<Row>& stored, Put put, MergeCounts& counts) {
  // For a stored row with equal fields, only unchanged is counted. For a stored row that differs,
  // its id is kept so the put replaces it, and updated is counted. With no stored row, id 0 is put
  // and added is counted.
  if (stored && same(*stored, row)) {
    ++counts.unchanged;
    return;
  }
  row.id = stored ? stored->id : 0;
  put(row);
  ++(stored ? counts.updated : counts.added);
}

}  // namespace

SiteFile parse_site_file(std::string_view text, const std::string& file_name) {
  toml::table root;
  try {
    // toml++ parse errors are rewritten into the same "file:line: what" form as every other error.
    root = toml::parse(text, file_name);
  } catch (const toml::parse_error& error) {
    std::ostringstream message;
    message << file_name << ":" << error.source().begin.line << ": " << error.description();
    throw SiteFileError(message.str());
  }
  const Reader reader(file_name);
  // "(top level)" is the path prefix, so an unknown key reads as "(top level).foo: is not a known
  // key".
  reader.only_keys(root, "(top level)",
                   {"name", "database", "mqtt", "devices", "schedules", "doors"});

  SiteFile site;
  // name is optional, but when present it must be a non-empty string.
  if (root.contains("name")) site.name = reader.string(root, "(top level)", "name");
  if (const toml::node* database = root.get("database")) {
    site.database = database->value<std::string>().value_or("");
    // The value must be a non-empty string that is_database_setting accepts; anything else is
    // refused at its own line.
    if (!database->is_string() || site.database.empty() || !is_database_setting(site.database)) {
      reader.fail(*database, "database", "must be \"sqlite\" or a postgresql:// URL");
    }
  }
  if (const toml::node* node = root.get("mqtt")) {
    const toml::table& mqtt = reader.table(*node, "mqtt");
    // Keys are looked up in kMqttSettingRows, so [mqtt] accepts exactly the settings the --mqtt-*
    // options have, and each must be a non-empty string.
    for (auto&& [key, value] : mqtt) {
      const std::string_view name = key.str();
      const auto row = std::find_if(kMqttSettingRows.begin(), kMqttSettingRows.end(),
                                    [name](const MqttSettingRow& r) { return r.key == name; });
      if (row == kMqttSettingRows.end()) {
        reader.fail(value, "mqtt." + std::string(name), "is not a known key");
      }
      site.mqtt.*row->field = reader.string(mqtt, "mqtt", name);
    }
  }
  // Each section is a table of named entries; a section left out declares nothing.
  const auto each_entry = [&](std::string_view section, const auto& read_entry) {
    const toml::node* node = root.get(section);
    if (node == nullptr) return;
    // toml++ keeps a table's keys sorted; the administrator's order is the file's.
    std::vector<std::pair<std::string, const toml::node*>> entries;
    for (auto&& [key, entry] : reader.table(*node, std::string(section))) {
      entries.emplace_back(std::string(key.str()), &entry);
    }
    // Sorting by source position puts the entries back in file order: with [devices.b] above
    // [devices.a], b is read first. stable_sort keeps ties in key order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second->source().begin < b.second->source().begin;
    });
    for (const auto& [name, entry] : entries) {
      // A quoted empty key such as [devices.""] is refused, because every merge pairs rows by
      // name.
      if (name.empty())
        reader.fail(*entry, std::string(section) + ".\"\"", "a name must not be empty");
      read_entry(name, *entry);
    }
  };
  // Devices are read before schedules, and schedules before doors.
  each_entry("devices", [&](const std::string& name, const toml::node& entry) {
    site.devices.push_back(read_device(reader, name, entry));
  });
  each_entry("schedules", [&](const std::string& name, const toml::node& entry) {
    site.schedules.push_back(read_schedule(reader, name, entry));
  });
  each_entry("doors", [&](const std::string& name, const toml::node& entry) {
    site.doors.push_back(read_door(reader, name, entry));
  });
  return site;
}

SiteFile read_site_file(const std::filesystem::path& path) {
  // The whole file is read into a string in binary mode; bad() after the read catches an I/O
  // failure that the open did not.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw SiteFileError(path.string() + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw SiteFileError(path.string() + ": cannot be read");
  return parse_site_file(text.str(), path.string());
}

MergeCounts merge_site_file(Store& store, const SiteFile& site, const std::string& file_name) {
  MergeCounts counts;
  const auto refused = [&](int line, const std::string& key, const StoreError& error) {
    std::string message = file_name;
    if (line > 0) message += ":" + std::to_string(line);
    throw SiteFileError(message + ": " + key + ": " + error.what());
  };

  // A snapshot taken once, before any put, so every device is compared with what was stored before
  // this merge.
  const std::vector<Device> stored_devices = store.devices();
  for (const Device& device : site.devices) {
    try {
      merge_row(
          device, by_name(stored_devices, device.name),
          [&](const Device& row) { store.put_device(row); }, counts);
    } catch (const StoreError& error) {
      refused(0, "devices." + device.name, error);
    }
  }

  const std::vector<Schedule> stored_schedules = store.schedules();
  for (const Schedule& schedule : site.schedules) {
    try {
      merge_row(
          schedule, by_name(stored_schedules, schedule.name),
          [&](const Schedule& row) { store.put_schedule(row); }, counts);
    } catch (const StoreError& error) {
      refused(0, "schedules." + schedule.name, error);
    }
  }

  // A door's devices may come from the file or from the store (added through the API).
  const std::vector<Device> devices = store.devices();
  const std::vector<Door> stored_doors = store.doors();
  const Reader reader(file_name);
  for (const DeclaredDoor& declared : site.doors) {
    const std::string path = "doors." + declared.name;
    const auto device_of_kind = [&](const std::string& key, const std::string& name,
                                    DeviceKind kind) {
      const std::optional<Device> device = by_name(devices, name);
      // An unknown name or a wrong kind throws straight from here at the door's line. Doors merged
      // before this one stay in the store.
      if (!device)
        reader.fail_at(declared.line, path + "." + key, "no device is named " + in_quotes(name));
      if (device->kind != kind) {
        reader.fail_at(declared.line, path + "." + key,
                       in_quotes(name) + " is a " + std::string(device_kind_name(device->kind)) +
                           ", not a " + std::string(device_kind_name(kind)));
      }
      // The Door row stores the device's id, not its name.
      return device->id;
    };
    Door door;
    door.name = declared.name;
    door.terminal = device_of_kind("terminal", declared.terminal, DeviceKind::kTerminal);
    door.controller =
        device_of_kind("controller", declared.controller, DeviceKind::kRelayController);
    door.relay = declared.relay;
    door.open_ms = declared.open_ms;
    try {
      merge_row(
          door, by_name(stored_doors, door.name), [&](const Door& row) { store.put_door(row); },
          counts);
    } catch (const StoreError& error) {
      // Store refusals for doors carry the door's recorded line.
      refused(declared.line, path, error);
    }
  }
  return counts;
}

}  // namespace accessd
