// The site file: what it declares, how a mistake is reported (file, line, key), and how it
// merges into a store that already holds a site.
#include "service/accessd/site_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/service/accessd/site_store.h"

namespace accessd {
namespace {

constexpr const char* kSite = R"(# two doors on one controller
[devices.hall-terminal]
kind = "terminal"
model = 321
host = "127.0.0.1"
port = 5001

[devices.yard-terminal]
kind = "terminal"
model = 120
host = "127.0.0.1"
port = 5002

[devices.relays]
kind = "relay_controller"
model = 1112
host = "127.0.0.1"
port = 5003

[schedules.office-hours]
windows = [
  { days = ["mon", "fri"], start = "07:30", end = "18:00" },
  { days = ["sun"], start = "00:00", end = "24:00" },
]
holidays = ["2026-12-25", 2027-01-01]

[doors.hall]
terminal = "hall-terminal"
controller = "relays"
relay = 2
open_ms = 5000

[doors.yard]
terminal = "yard-terminal"
controller = "relays"
)";

// Devices come back in file order, so index 0 is hall-terminal and index 2 is relays.
TEST(SiteFile, DeclaresDevicesSchedulesAndDoorsByName) {
  const SiteFile site = parse_site_file(kSite, "site.toml");

  ASSERT_EQ(site.devices.size(), 3U);
  EXPECT_EQ(site.devices[0].name, "hall-terminal");
  EXPECT_EQ(site.devices[0].kind, DeviceKind::kTerminal);
  EXPECT_EQ(site.devices[0].model, 321);
  EXPECT_EQ(site.devices[0].host, "127.0.0.1");
  EXPECT_EQ(site.devices[0].port, 5001);
  EXPECT_EQ(site.devices[2].kind, DeviceKind::kRelayController);
  EXPECT_EQ(site.devices[2].model, 1112);

  // One window per day listed; days count from Monday, as the access rules do.
  ASSERT_EQ(site.schedules.size(), 1U);
  // Days count from Monday as 0, so mon is 0, fri is 4 and sun is 6. Times are minutes past
  // midnight: 07:30 is 450, 18:00 is 1080 and 24:00 is 1440. A days list names single days, not a
  // range, so ["mon", "fri"] gives just two windows.
  const std::vector<WeeklyWindow> windows{{0, 450, 1080}, {4, 450, 1080}, {6, 0, 1440}};
  EXPECT_EQ(site.schedules[0].windows, windows);
  // The quoted date and the bare date literal both come back as the same YYYY-MM-DD text.
  EXPECT_EQ(site.schedules[0].holidays, (std::vector<std::string>{"2026-12-25", "2027-01-01"}));

  ASSERT_EQ(site.doors.size(), 2U);
  EXPECT_EQ(site.doors[0].terminal, "hall-terminal");
  EXPECT_EQ(site.doors[0].controller, "relays");
  // The hall door's own relay and open_ms override the defaults that the yard door falls back to.
  EXPECT_EQ(site.doors[0].relay, 2);
  EXPECT_EQ(site.doors[0].open_ms, 5000);
  // Left out: relay 1, open three seconds.
  EXPECT_EQ(site.doors[1].relay, 1);
  EXPECT_EQ(site.doors[1].open_ms, 3000);
}

// The top-level database key is kept as written, whether it is a URL or "sqlite".
TEST(SiteFile, MayNameTheDatabase) {
  EXPECT_EQ(parse_site_file("database = \"postgresql://db.example/site\"\n", "site.toml").database,
            "postgresql://db.example/site");
  EXPECT_EQ(parse_site_file("database = \"sqlite\"\n", "site.toml").database, "sqlite");
}

// A file with only a comment parses and leaves database empty and every list empty.
TEST(SiteFile, AnEmptyFileDeclaresNothing) {
  const SiteFile site = parse_site_file("# nothing yet\n", "site.toml");
  EXPECT_EQ(site.database, "");
  EXPECT_TRUE(site.devices.empty());
  EXPECT_TRUE(site.schedules.empty());
  EXPECT_TRUE(site.doors.empty());
}

// A test case pairing a site text with the start of the error it must raise.
struct Mistake {
  const char* text;
  const char* message;  // what the error must say, from the file name on
};

const Mistake kMistakes[] = {
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\nhost = \"h\"\nprot = 5000\n",
     "site.toml:5: devices.t.prot: is not a known key"},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\nport = 5000\n",
     "site.toml:1: devices.t.host: is missing"},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\nhost = \"h\"\nport = 70000\n",
     "site.toml:5: devices.t.port: must be 1 to 65535"},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\nhost = \"h\"\nport = \"5000\"\n",
     "site.toml:5: devices.t.port: must be an integer"},
    {"[devices.t]\nkind = \"reader\"\nmodel = 321\nhost = \"h\"\nport = 1\n",
     "site.toml:2: devices.t.kind: must be \"terminal\" or \"relay_controller\""},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 1000\nhost = \"h\"\nport = 1\n",
     "site.toml:3: devices.t.model: a terminal must be of type"},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\nhost = \"\"\nport = 1\n",
     "site.toml:4: devices.t.host: must not be empty"},
    {"[doors.d]\nterminal = \"t\"\ncontroller = \"c\"\nrelay = 9\n",
     "site.toml:4: doors.d.relay: must be 1 to 8"},
    {"[doors.d]\nterminal = \"t\"\ncontroller = \"c\"\nopen_ms = 0\n",
     "site.toml:4: doors.d.open_ms: must be 100 to 60000"},
    {"[doors.d]\nterminal = \"t\"\n", "site.toml:1: doors.d.controller: is missing"},
    {"[schedules.s]\nwindows = [{ days = [\"mon\"], start = \"7:30\", end = \"18:00\" }]\n",
     "site.toml:2: schedules.s.windows[0].start: must be a time as HH:MM"},
    {"[schedules.s]\nwindows = [{ days = [\"mon\"], start = \"24:00\", end = \"24:00\" }]\n",
     "site.toml:2: schedules.s.windows[0].start: must be a time as HH:MM"},
    {"[schedules.s]\nwindows = [{ days = [\"mon\"], start = \"18:00\", end = \"07:30\" }]\n",
     "site.toml:2: schedules.s.windows[0].end: must be later than start"},
    {"[schedules.s]\nwindows = [\n {days = [\"mon\"], start = \"08:00\", end = \"09:00\"},\n"
     " {days = [\"mon\", \"monday\"], start = \"08:00\", end = \"09:00\"},\n]\n",
     "site.toml:4: schedules.s.windows[1].days[1]: must be one of mon, tue"},
    {"[schedules.s]\nwindows = [{ start = \"08:00\", end = \"09:00\" }]\n",
     "site.toml:2: schedules.s.windows[0].days: is missing"},
    {"[schedules.s]\nholidays = [\"2026-02-30\"]\n",
     "site.toml:2: schedules.s.holidays[0]: must be a date as YYYY-MM-DD"},
    {"[schedules.s]\nholidays = [20261225]\n",
     "site.toml:2: schedules.s.holidays[0]: must be a date as YYYY-MM-DD"},
    {"[schedules.s]\nwindows = \"always\"\n", "site.toml:2: schedules.s.windows: must be an array"},
    {"[users.anna]\nenabled = true\n", "site.toml:1: (top level).users: is not a known key"},
    {"devices = 3\n", "site.toml:1: devices: must be a table"},
    {"database = \"mysql://h/site\"\n",
     "site.toml:1: database: must be \"sqlite\" or a postgresql:// URL"},
    {"database = 5432\n", "site.toml:1: database: must be \"sqlite\" or a postgresql:// URL"},
    {"[doors.\"\"]\nterminal = \"t\"\n", "site.toml:1: doors.\"\": a name must not be empty"},
    {"[devices.t]\nkind = \"terminal\"\nmodel = 321\n\nhost = \"h\n", "site.toml:5: "},
    {"[doors.d]\nterminal = \"t\"\n[doors.d]\n", "site.toml:3: "},
    {"[mqtt]\nurl = \"mqtt://b\"\npasword_file = \"p\"\n",
     "site.toml:3: mqtt.pasword_file: is not a known key"},
    {"[mqtt]\nurl = 1883\n", "site.toml:2: mqtt.url: must be a string"},
    {"mqtt = \"mqtt://b\"\n", "site.toml:1: mqtt: must be a table"},
    {"name = \"\"\n", "site.toml:1: (top level).name: must not be empty"},
};

// The site name and the [mqtt] table are read, and a key left out, such as password_file, stays
// nullopt.
TEST(SiteFile, NamesTheSiteAndItsBrokerSettings) {
  const SiteFile site = parse_site_file(
      "name = \"head-office\"\n[mqtt]\nurl = \"mqtts://broker.lan\"\nuser = \"accessd\"\n"
      "token_file = \"/etc/accessd/mqtt-token\"\ndiscovery_prefix = \"homeassistant\"\n",
      "site.toml");
  EXPECT_EQ(site.name, "head-office");
  EXPECT_EQ(site.mqtt.url, "mqtts://broker.lan");
  EXPECT_EQ(site.mqtt.user, "accessd");
  EXPECT_EQ(site.mqtt.token_file, "/etc/accessd/mqtt-token");
  EXPECT_EQ(site.mqtt.discovery_prefix, "homeassistant");
  EXPECT_EQ(site.mqtt.password_file, std::nullopt);
  // The command line over the file, setting by setting.
  MqttSettings command_line;
  command_line.user = "other";
  command_line.client_id = "accessd-2";
  // The command line wins only where it set a value. Here user and client_id come from it, while
  // url and token_file fall through from the file.
  const MqttSettings merged = overlay(command_line, site.mqtt);
  EXPECT_EQ(merged.url, "mqtts://broker.lan");
  EXPECT_EQ(merged.user, "other");
  EXPECT_EQ(merged.client_id, "accessd-2");
  EXPECT_EQ(merged.token_file, "/etc/accessd/mqtt-token");
}

// Each text must be refused with a SiteFileError whose message starts with the expected text.
TEST(SiteFile, AMistakeIsNamedByFileLineAndKey) {
  for (const Mistake& mistake : kMistakes) {
    SCOPED_TRACE(mistake.text);
    try {
      parse_site_file(mistake.text, "site.toml");
      ADD_FAILURE() << "accepted";
    } catch (const SiteFileError& error) {
      // rfind at position 0 equals 0 only when the message begins with the expected text, so this
      // is a prefix test.
      EXPECT_EQ(std::string(error.what()).rfind(mistake.message, 0), 0U) << error.what();
    }
  }
}

// The unreadable path is named in full, followed by ": cannot be read".
TEST(SiteFile, AFileThatCannotBeReadIsNamed) {
  const std::filesystem::path missing =
      std::filesystem::path(::testing::TempDir()) / "no-such-site.toml";
  EXPECT_THROW(
      {
        try {
          read_site_file(missing);
        } catch (const SiteFileError& error) {
          // The rethrow lets EXPECT_THROW check the exception type too, after the message has been
          // checked here.
          EXPECT_EQ(std::string(error.what()), missing.string() + ": cannot be read");
          throw;
        }
      },
      SiteFileError);
}

// Merges site texts into a store fixture, whose writes counter shows whether a merge touched it.
class SiteFileMerge : public ::testing::Test {
 protected:
  MergeCounts merge(const std::string& text) {
    return merge_site_file(store, parse_site_file(text, "site.toml"), "site.toml");
  }
  testing::SiteStore store;
};

TEST_F(SiteFileMerge, AddsEverythingToAnEmptyStoreWithDoorsOnTheirDevices) {
  const MergeCounts counts = merge(kSite);
  // Six rows are added: three devices, one schedule and two doors.
  EXPECT_EQ(counts.added, 6);
  EXPECT_EQ(counts.updated + counts.unchanged, 0);

  const std::vector<Device> devices = store.devices();
  const std::vector<Door> doors = store.doors();
  ASSERT_EQ(devices.size(), 3U);
  ASSERT_EQ(doors.size(), 2U);
  // Looks up a device id by name, giving Id{0} for a name it does not find.
  const auto id_of = [&](const std::string& name) {
    for (const Device& d : devices) {
      if (d.name == name) return d.id;
    }
    return Id{0};
  };
  EXPECT_EQ(doors[0].name, "hall");
  EXPECT_EQ(doors[0].terminal, id_of("hall-terminal"));
  EXPECT_EQ(doors[0].controller, id_of("relays"));
  EXPECT_EQ(doors[1].terminal, id_of("yard-terminal"));
  EXPECT_EQ(store.schedules().at(0).windows.size(), 3U);
}

TEST_F(SiteFileMerge, TheSameFileAgainWritesNothing) {
  merge(kSite);
  // Taken after the first merge, so the second merge must add to it no writes at all, not just
  // report 6 unchanged.
  const int writes = store.writes;
  const MergeCounts counts = merge(kSite);
  EXPECT_EQ(counts.unchanged, 6);
  EXPECT_EQ(counts.added + counts.updated, 0);
  EXPECT_EQ(store.writes, writes);
}

// Rows are matched by name and changed in place under their existing ids, and rows the file does
// not mention are left alone.
TEST_F(SiteFileMerge, UpdatesByNameKeepingIdsAndRemovesNothing) {
  merge(kSite);
  const std::vector<Device> before = store.devices();
  // Made through the API, not in the file: it stays.
  const Door api_door =
      store.put_door(Door{.name = "cellar", .terminal = before[0].id, .controller = before[2].id});

  std::string moved = kSite;
  // The lengths 11 and 9 are those of "port = 5001" and "relay = 2", which are replaced in place.
  moved.replace(moved.find("port = 5001"), 11, "port = 6001");
  moved.replace(moved.find("relay = 2"), 9, "relay = 3");
  const MergeCounts counts = merge(moved);
  // Two updates: the hall-terminal device, whose port changed, and the hall door, whose relay
  // changed. The other four file rows are unchanged.
  EXPECT_EQ(counts.updated, 2);
  EXPECT_EQ(counts.unchanged, 4);  // the cellar door is not the file's to count

  const std::vector<Device> after = store.devices();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].port, 6001);
  EXPECT_EQ(store.doors().at(0).relay, 3);
  // Three doors: the two from the file and the API's cellar door, which the merge did not remove.
  EXPECT_EQ(store.doors().size(), 3U);
  EXPECT_EQ(store.door(api_door.id)->name, "cellar");
}

// A door in the file may name a device that is in the store but not in the file.
TEST_F(SiteFileMerge, ADoorMayUseADeviceTheStoreAlreadyHas) {
  store.put_device(Device{.name = "old-terminal",
                          .kind = DeviceKind::kTerminal,
                          .model = 220,
                          .host = "127.0.0.1",
                          .port = 5000});
  merge(std::string(kSite) +
        "\n[doors.side]\nterminal = \"old-terminal\"\ncontroller = \"relays\"\n");
  // old-terminal was put in first, so it is device 0, and side is the third door after hall and
  // yard.
  EXPECT_EQ(store.doors().at(2).terminal, store.devices().at(0).id);
}

TEST_F(SiteFileMerge, ADoorOnAMissingOrWrongDeviceIsRefusedByName) {
  const struct {
    const char* door;
    const char* message;
  } cases[] = {
      {"\n[doors.side]\nterminal = \"attic-terminal\"\ncontroller = \"relays\"\n",
       "site.toml:37: doors.side.terminal: no device is named \"attic-terminal\""},
      {"\n[doors.side]\nterminal = \"relays\"\ncontroller = \"relays\"\n",
       "site.toml:37: doors.side.terminal: \"relays\" is a relay_controller, not a terminal"},
      {"\n[doors.side]\nterminal = \"hall-terminal\"\ncontroller = \"yard-terminal\"\n",
       "site.toml:37: doors.side.controller: \"yard-terminal\" is a terminal, not a "
       "relay_controller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.door);
    // A fresh store for each case keeps the rows added by one attempt from affecting the next
    // case.
    testing::SiteStore fresh;
    try {
      merge_site_file(fresh, parse_site_file(std::string(kSite) + c.door, "site.toml"),
                      "site.toml");
      ADD_FAILURE() << "accepted";
    } catch (const SiteFileError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace accessd
