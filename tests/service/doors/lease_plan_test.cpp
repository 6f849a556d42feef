// How a host divides the site: groups of doors that share a device, claims within its
// room, what it gives up of a group it holds only in part.
#include "service/doors/lease_plan.h"

#include <gtest/gtest.h>

#include <cctype>

namespace accessd {
namespace {

// Only id and kind are set; every other Device field keeps its default, which is all the grouping
// and planning tests need.
Device device(Id id, DeviceKind kind) {
  Device device;
  device.id = id;
  device.kind = kind;
  return device;
}
Device terminal(Id id) { return device(id, DeviceKind::kTerminal); }
Device controller(Id id) { return device(id, DeviceKind::kRelayController); }
// Only the door's own id and its terminal and controller ids are set. Door ids and device ids
// overlap in value (door 1, terminal 1), and the "door:" and "device:" unit prefixes keep them
// apart.
Door door(Id id, Id terminal, Id controller) {
  Door door;
  door.id = id;
  door.terminal = terminal;
  door.controller = controller;
  return door;
}

using Units = std::vector<std::string>;

// Doors 1 and 2 share controller 10; door 3 has devices of its own; device 30 serves none.
const std::vector<Device> kDevices{terminal(1),    terminal(2),    terminal(3),
                                   controller(10), controller(11), terminal(30)};
const std::vector<Door> kDoors{door(1, 1, 10), door(2, 2, 10), door(3, 3, 11)};

TEST(LeaseGroups, DoorsSharingADeviceGoTogetherAndALoneDeviceIsAGroupOfItsOwn) {
  // Expected: door 1 and door 2 both name controller 10, so they form one group with devices {1,
  // 2, 10}, two terminals and one controller. Terminal 30 serves no door, so it becomes the unit
  // "device:30" of its own.
  const std::vector<LeaseGroup> groups = lease_groups(kDevices, kDoors);
  ASSERT_EQ(groups.size(), 3U);
  EXPECT_EQ(groups[0].units, (Units{"door:1", "door:2"}));
  EXPECT_EQ(groups[0].devices, (std::vector<Id>{1, 2, 10}));
  EXPECT_EQ(groups[0].terminals, 2);
  EXPECT_EQ(groups[0].controllers, 1);
  EXPECT_EQ(groups[1].units, (Units{"door:3"}));
  EXPECT_EQ(groups[1].devices, (std::vector<Id>{3, 11}));
  EXPECT_EQ(groups[2].units, (Units{"device:30"}));
  EXPECT_EQ(groups[2].terminals, 1);
  EXPECT_EQ(groups[2].controllers, 0);
  // A terminal named by two doors joins them too.
  const auto joined =
      lease_groups({terminal(1), controller(10), controller(11)}, {door(1, 1, 10), door(2, 1, 11)});
  ASSERT_EQ(joined.size(), 1U);
  EXPECT_EQ(joined[0].units, (Units{"door:1", "door:2"}));
}

// held is what host "a" already holds. Each entry in others is a lease as unit, host and expiry.
// room is counted in the cases below: terminals first, then controllers.
struct PlanCase {
  const char* name;
  std::set<std::string> held;
  std::vector<Lease> others;  // now is 1000 in every case
  LeaseCapacity room;
  std::vector<Units> claims;
  Units releases;
  int unrun_doors;
  int unrun_terminals;
};

// Trace of the second case, room {2, 2}. The door 1 and 2 group takes two terminals and one
// controller. Door 3 would make three terminals, so it is not claimed: one unrun door. Device 30
// would also be a third terminal. That leaves unrun_terminals at 2, for terminals 3 and 30.
const PlanCase kPlans[] = {
    {"a free site is claimed group by group",
     {},
     {},
     {64, 64},
     {{"door:1", "door:2"}, {"door:3"}, {"device:30"}},
     {},
     0,
     0},
    {"what does not fit is counted, later groups still tried",
     {},
     {},
     {2, 2},
     {{"door:1", "door:2"}},
     {},
     1,
     2},
    {"room is what the held groups leave",
     {"door:3"},
     {},
     {3, 64},
     {{"door:1", "door:2"}},
     {},
     0,
     1},
    {"a unit another holds keeps its whole group off, and is not counted",
     {},
     {{"door:2", "b", 5000}},
     {64, 64},
     {{"door:3"}, {"device:30"}},
     {},
     0,
     0},
    {"an expired lease is free",
     {},
     {{"door:2", "b", 1000}},
     {64, 64},
     {{"door:1", "door:2"}, {"door:3"}, {"device:30"}},
     {},
     0,
     0},
    {"held in part with the first unit: the rest is claimed",
     {"door:1", "door:3", "device:30"},
     {{"door:2", "b", 5000}},
     {64, 64},
     {{"door:1", "door:2"}},
     {},
     0,
     0},
    {"held in part without the first unit: given up",
     {"door:2", "door:3", "device:30"},
     {{"door:1", "b", 5000}},
     {64, 64},
     {},
     {"door:2"},
     0,
     0},
    {"everything held: nothing to do",
     {"door:1", "door:2", "door:3", "device:30"},
     {},
     {4, 2},
     {},
     {},
     0,
     0},
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, ClaimsReleasesAndWhatIsLeftUnrun) {
  const PlanCase& c = GetParam();
  // The time is fixed at 1000 so that expiries are compared without a clock. A lease with expiry
  // 1000 already counts as free, as the "expired" case shows.
  const LeaseTable table{.now = 1000, .leases = c.others};
  const LeasePlan plan = plan_leases(lease_groups(kDevices, kDoors), "a", c.held, table, c.room);
  EXPECT_EQ(plan.claims, c.claims);
  EXPECT_EQ(plan.releases, c.releases);
  EXPECT_EQ(plan.unrun_doors, c.unrun_doors);
  EXPECT_EQ(plan.unrun_terminals, c.unrun_terminals);
}

// Parameter names keep only the letters and digits of each case's name. For example, "a free site
// is claimed group by group" becomes "afreesiteisclaimedgroupbygroup". The cast to unsigned char
// keeps isalnum defined for negative char values.
INSTANTIATE_TEST_SUITE_P(LeasePlan, Plan, ::testing::ValuesIn(kPlans), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

TEST(LeasePlan, AHostRunsTheDevicesOfTheGroupsItHoldsWhole) {
  const auto groups = lease_groups(kDevices, kDoors);
  // Holding door:1 without door:2 leaves the first group partly held, so its devices are not run.
  // Only door 3's group runs, giving {3, 11}; device 30 is not held.
  EXPECT_EQ(devices_to_run(groups, {"door:1", "door:3"}), (std::set<Id>{3, 11}));
  EXPECT_EQ(devices_to_run(groups, {"door:1", "door:2", "device:30"}),
            (std::set<Id>{1, 2, 10, 30}));
}

}  // namespace
}  // namespace accessd
