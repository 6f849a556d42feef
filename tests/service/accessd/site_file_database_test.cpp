// The site file merged into the SQLite store, as accessd does at every start: the rows it
// declares land with their devices resolved, and a second start with the same file
// changes nothing in the database.
#include <gtest/gtest.h>

#include "service/accessd/site_file.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd {
namespace {

constexpr const char* kSite = R"(
[devices.hall-terminal]
kind = "terminal"
model = 321
host = "127.0.0.1"
port = 5001

[devices.hall-relays]
kind = "relay_controller"
model = 1112
host = "127.0.0.1"
port = 5002

[schedules.office-hours]
windows = [ { days = ["mon", "tue"], start = "07:30", end = "18:00" } ]
holidays = ["2026-12-25"]

[doors.hall]
terminal = "hall-terminal"
controller = "hall-relays"
)";

TEST(SiteFileDatabase, EveryStartMergesTheSameFileIntoTheSameRows) {
  testing::DataFolder folder;
  const SiteFile site = parse_site_file(kSite, "site.toml");
  {
    const auto store = open_sqlite_store(folder.path());
    EXPECT_EQ(merge_site_file(*store, site, "site.toml").added, 4);
  }
  const auto store = open_sqlite_store(folder.path());
  const MergeCounts again = merge_site_file(*store, site, "site.toml");
  EXPECT_EQ(again.unchanged, 4);
  EXPECT_EQ(again.added + again.updated, 0);

  const std::vector<Device> devices = store->devices();
  const std::vector<Door> doors = store->doors();
  ASSERT_EQ(devices.size(), 2U);
  ASSERT_EQ(doors.size(), 1U);
  EXPECT_EQ(doors[0].terminal, devices[0].name == "hall-terminal" ? devices[0].id : devices[1].id);
  EXPECT_EQ(doors[0].open_ms, 3000);
  const std::vector<Schedule> schedules = store->schedules();
  ASSERT_EQ(schedules.size(), 1U);
  EXPECT_EQ(schedules[0].windows, (std::vector<WeeklyWindow>{{0, 450, 1080}, {1, 450, 1080}}));
  EXPECT_EQ(schedules[0].holidays, std::vector<std::string>{"2026-12-25"});
}

}  // namespace
}  // namespace accessd
