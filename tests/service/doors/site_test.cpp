// The site end to end on emulated devices: users enrolled at the doors' terminals, a known
// user let in (the relay read back from the controller), a stranger and a user outside his
// schedule refused, each attempt one event; devices that go away and come back; enrolment
// cancelled and timed out; a site beyond the libraries' device tables refused.
#include "service/doors/site.h"

#include <gtest/gtest.h>

#include <set>

#include "service/site/access_rules.h"
#include "tests/service/doors/site_fixture.h"

namespace site_test {
namespace {

constexpr int kAliceFinger = 1;
constexpr int kBobFinger = 2;
constexpr int kStrangerFinger = 6;

bool relay_on(EmulatedDevice& controller, int relay) {
  return (controller.relays() & (1 << (relay - 1))) != 0;
}

UnixMillis wall_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DoorState state_of(Site& site, Id door) {
  for (const DoorState& state : site.door_states()) {
    if (state.door == door) return state;
  }
  ADD_FAILURE() << "door " << door << " has no state";
  return {};
}

bool led_on(EmulatedDevice& terminal, const std::string& led) {
  return terminal.control("state").find(led + " on") != std::string::npos;
}

TEST(Site, KnownUserLetInStrangerAndUserOutsideHisScheduleRefusedEachAttemptOneEvent) {
  TwoDoorSite site;
  const Id alice = site.enrol_user("alice", site.door_a, kAliceFinger);
  const Id bob = site.enrol_user("bob", site.door_b, kBobFinger);
  // Bob may pass door-a only on a day three days from today.
  const int other_day = (local_time(std::time(nullptr)).weekday + 3) % 7;
  const Schedule later = site.store.put_schedule(
      {.id = 0, .name = "later", .windows = {{other_day, 0, 1440}}, .holidays = {}});
  for (const AccessRight& right : site.store.rights(bob, site.door_a)) {
    site.store.remove_right(right.id);
  }
  site.store.put_right({.id = 0, .user = bob, .door = site.door_a, .schedule = later.id});
  ASSERT_EQ(site.site->enrolled_fingers(), 2);
  const std::size_t enrolment_events = stored_events(site.store).size();
  EXPECT_EQ(enrolment_events, 0u) << "enrolment images are no attempts";

  const std::optional<Event> welcome = site.present(site.door_a, kAliceFinger);
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->reason, Reason::kAccepted) << welcome->detail << " score " << welcome->score;
  EXPECT_TRUE(welcome->granted);
  EXPECT_EQ(welcome->user, alice);
  EXPECT_GE(welcome->score, kDefaultAcceptScore);
  ASSERT_TRUE(welcome->latency_us.has_value());
  EXPECT_GT(*welcome->latency_us, 0);
  // The door's relay is on its 3 s timer; the other door's stays off.
  EXPECT_TRUE(relay_on(site.a.controller, 1));
  EXPECT_FALSE(relay_on(site.b.controller, 2));

  const std::optional<Event> stranger = site.present(site.door_b, kStrangerFinger);
  ASSERT_TRUE(stranger.has_value());
  EXPECT_EQ(stranger->reason, Reason::kUnknownFinger);
  EXPECT_FALSE(stranger->granted);
  EXPECT_FALSE(stranger->user.has_value());
  EXPECT_FALSE(stranger->latency_us.has_value());
  EXPECT_FALSE(relay_on(site.b.controller, 2));

  const std::optional<Event> not_now = site.present(site.door_a, kBobFinger);
  ASSERT_TRUE(not_now.has_value());
  EXPECT_EQ(not_now->reason, Reason::kOutsideSchedule);
  EXPECT_EQ(not_now->user, bob);
  EXPECT_FALSE(not_now->granted);

  // Alice's finger leaves the recogniser with her record: a stranger now.
  site.store.remove_user(alice);
  site.site->user_removed(alice);
  const std::optional<Event> removed = site.present(site.door_a, kAliceFinger);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->reason, Reason::kUnknownFinger);

  // Every attempt once in the store, as published.
  const std::vector<Event> stored = stored_events(site.store);
  const std::vector<Event> published = site.events.all();
  ASSERT_EQ(stored.size(), 4u);
  ASSERT_EQ(published.size(), stored.size());
  std::set<Id> ids;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(published[i].id, stored[i].id);
    EXPECT_TRUE(ids.insert(stored[i].id).second);
  }
}

TEST(RelayTimer, OpenTimeRoundsUpToTheControllersSecondsWithinOneByte) {
  struct Case {
    int open_ms;
    int seconds;
  };
  const Case cases[] = {{0, 1},    {1, 1},        {1000, 1},    {1001, 2},
                        {3000, 3}, {255000, 255}, {600000, 255}};
  for (const Case& c : cases) EXPECT_EQ(relay_seconds(c.open_ms), c.seconds) << c.open_ms;
}

TEST(Site, OperatorOpensADoorOnItsTimerAndAnUnknownDoorIsNotFound) {
  TwoDoorSite site;
  const Event opened = site.site->open_door(site.door_b, "operator ann");
  EXPECT_EQ(opened.reason, Reason::kOpenedByOperator);
  EXPECT_TRUE(opened.granted);
  EXPECT_EQ(opened.detail, "operator ann");
  EXPECT_EQ(stored_events(site.store).size(), 1u);
  EXPECT_TRUE(relay_on(site.b.controller, 2));
  EXPECT_FALSE(relay_on(site.a.controller, 1));
  try {
    site.site->open_door(9999, "ann");
    ADD_FAILURE() << "an unknown door opened";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::kNotFound);
  }
}

// The relay counts as on from the moment the site switched it (a finger let in, or an
// operator) until the controller's timer ends it; each door tells its own devices' health.
TEST(Site, DoorStatesShowTheRelayOnUntilItsTimerEndsAndEachDoorsDevicesOnline) {
  TwoDoorSite site;
  for (const Id door : {site.door_a, site.door_b}) {
    const DoorState idle = state_of(*site.site, door);
    EXPECT_FALSE(idle.unlocked);
    EXPECT_FALSE(idle.unlocked_until.has_value());
    EXPECT_TRUE(idle.terminal_online);
    EXPECT_TRUE(idle.controller_online);
  }
  // Door-a stays open a minute: long enough to be seen open after the finger is lifted.
  constexpr int kLongOpenMs = 60000;
  Door long_open = *site.store.door(site.door_a);
  long_open.open_ms = kLongOpenMs;
  site.store.put_door(long_open);
  site.site->devices_changed();
  site.enrol_user("alice", site.door_a, kAliceFinger);
  const std::optional<Event> welcome = site.present(site.door_a, kAliceFinger);
  ASSERT_TRUE(welcome.has_value());
  ASSERT_EQ(welcome->reason, Reason::kAccepted);
  const DoorState open = state_of(*site.site, site.door_a);
  EXPECT_TRUE(open.unlocked);
  ASSERT_TRUE(open.unlocked_until.has_value());
  // Switched on before the event was recorded, and not long before on any machine.
  EXPECT_LE(*open.unlocked_until, welcome->time + kLongOpenMs);
  EXPECT_GE(*open.unlocked_until, welcome->time + kLongOpenMs - 20000);
  EXPECT_FALSE(state_of(*site.site, site.door_b).unlocked);

  // Door-b's 3 s: open at once, closed again once they have passed and not before.
  const UnixMillis before = wall_millis();
  site.site->open_door(site.door_b, "operator ann");
  const UnixMillis after = wall_millis();
  const DoorState opened = state_of(*site.site, site.door_b);
  EXPECT_TRUE(opened.unlocked);
  ASSERT_TRUE(opened.unlocked_until.has_value());
  EXPECT_GE(*opened.unlocked_until, before + 3000);
  EXPECT_LE(*opened.unlocked_until, after + 3000);
  ASSERT_TRUE(eventually([&] { return !state_of(*site.site, site.door_b).unlocked; }, kEventLimit));
  EXPECT_GE(wall_millis(), *opened.unlocked_until);
  EXPECT_FALSE(state_of(*site.site, site.door_b).unlocked_until.has_value());

  // Door-b's controller goes: its door says so, its terminal and the other door do not.
  site.b.controller.disappear();
  ASSERT_TRUE(eventually([&] { return !state_of(*site.site, site.door_b).controller_online; },
                         kDeviceLimit));
  EXPECT_TRUE(state_of(*site.site, site.door_b).terminal_online);
  EXPECT_TRUE(state_of(*site.site, site.door_a).controller_online);
  site.b.controller.come_back();
  EXPECT_TRUE(eventually([&] { return state_of(*site.site, site.door_b).controller_online; },
                         kDeviceLimit));
}

// How a device is taken away and given back: its emulator stopped and started again on
// the same port, or told through its control port to stop answering and to start again.
struct Outage {
  const char* name;
  void (*begin)(EmulatedDevice&);
  void (*end)(EmulatedDevice&);
};

const Outage kOutages[] = {
    {"stopped", [](EmulatedDevice& d) { d.disappear(); }, [](EmulatedDevice& d) { d.come_back(); }},
    {"silent", [](EmulatedDevice& d) { d.control("fault missing *"); },
     [](EmulatedDevice& d) { d.control("fault clear"); }},
};

class DeviceOutage : public ::testing::TestWithParam<Outage> {};

TEST_P(DeviceOutage, DoorOfALostDeviceSaysSoTheOtherDoorGoesOnAndTheDeviceReturnsByItself) {
  TwoDoorSite site;
  site.enrol_user("alice", site.door_b, kAliceFinger);
  const Id terminal_a = site.store.door(site.door_a)->terminal;
  const Id controller_a = site.store.door(site.door_a)->controller;

  // The terminal of door-a goes.
  std::size_t before = site.events.size();
  GetParam().begin(site.a.terminal);
  ASSERT_TRUE(eventually([&] { return !site.online(terminal_a); }, kDeviceLimit));
  const DeviceHealth lost = *site.health_of(terminal_a);
  EXPECT_TRUE(lost.offline_since.has_value());
  EXPECT_EQ(lost.last_error_name.rfind("VORN_", 0), 0u) << lost.last_error_name;
  const std::optional<Event> failure = site.events.wait(before, [&](const Event& e) {
    return e.door == site.door_a && e.reason == Reason::kDeviceFailure;
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->detail.find("VORN_"), std::string::npos) << failure->detail;
  // Door-b goes on.
  const std::optional<Event> meanwhile = site.present(site.door_b, kAliceFinger);
  ASSERT_TRUE(meanwhile.has_value());
  EXPECT_EQ(meanwhile->reason, Reason::kAccepted);
  GetParam().end(site.a.terminal);
  ASSERT_TRUE(eventually([&] { return site.online(terminal_a); }, kDeviceLimit));

  // The controller of door-a goes: a person let in there is told of the failure.
  GetParam().begin(site.a.controller);
  ASSERT_TRUE(eventually([&] { return !site.online(controller_a); }, kDeviceLimit));
  EXPECT_EQ(site.health_of(controller_a)->last_error_name.rfind("TAMR_", 0), 0u);
  before = site.events.size();
  const std::optional<Event> refused = site.present(site.door_a, kAliceFinger);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->reason, Reason::kDeviceFailure);
  EXPECT_FALSE(refused->granted);
  EXPECT_NE(refused->detail.find("controller"), std::string::npos) << refused->detail;
  EXPECT_NE(refused->detail.find("TAMR_"), std::string::npos) << refused->detail;
  GetParam().end(site.a.controller);
  ASSERT_TRUE(eventually([&] { return site.online(controller_a); }, kDeviceLimit));
  const std::optional<Event> back = site.present(site.door_a, kAliceFinger);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->reason, Reason::kAccepted);
  EXPECT_TRUE(relay_on(site.a.controller, 1));
}

INSTANTIATE_TEST_SUITE_P(Site, DeviceOutage, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Enrolment, CancelledEndsWithRedAndFreesTheTerminalOneAtATime) {
  TwoDoorSite site;
  const User carol = site.store.put_user(user_named("carol"));
  const EnrolmentStatus first = site.site->start_enrolment(carol.id, site.door_a, "thumb");
  EXPECT_EQ(first.state, EnrolmentState::kWaitingForFinger);
  EXPECT_THROW(site.site->start_enrolment(carol.id, site.door_a, "index"), ControlError);
  // The other door's terminal is free.
  const EnrolmentStatus other = site.site->start_enrolment(carol.id, site.door_b, "index");
  EXPECT_TRUE(site.site->cancel_enrolment(other.id));

  EXPECT_TRUE(site.site->cancel_enrolment(first.id));
  EXPECT_FALSE(site.site->cancel_enrolment(first.id)) << "over already";
  EXPECT_EQ(site.site->enrolment(first.id)->state, EnrolmentState::kCancelled);
  EXPECT_TRUE(eventually(
      [&] { return site.a.terminal.control("state").find("LED 16 on") != std::string::npos; },
      kEventLimit));
  const EnrolmentStatus again = site.site->start_enrolment(carol.id, site.door_a, "index");
  EXPECT_EQ(again.state, EnrolmentState::kWaitingForFinger);
  EXPECT_NE(again.id, first.id);
  EXPECT_TRUE(site.store.fingers(carol.id).empty());
  EXPECT_FALSE(site.site->enrolment(12345).has_value());
  EXPECT_THROW(site.site->start_enrolment(777, site.door_a, "index"), StoreError);
}

// The status and the terminal's green LED ask for the finger together: green while a
// finger is wanted, dark from the image taken until the finger is lifted; red at the end
// of an enrolment that did not complete.
TEST(Enrolment, PromptsAndTheGreenLedGuideTheFingerPlacedAndLifted) {
  TwoDoorSite site;
  EmulatedDevice& terminal = site.a.terminal;
  const User erin = site.store.put_user(user_named("erin"));
  const EnrolmentStatus started = site.site->start_enrolment(erin.id, site.door_a, "index");
  EXPECT_EQ(started.prompt, EnrolmentPrompt::kPlaceFinger);
  EXPECT_EQ(started.images_most, kMostEnrolmentImages);
  const auto status = [&] { return *site.site->enrolment(started.id); };
  ASSERT_TRUE(eventually([&] { return led_on(terminal, "LED 32"); }, kEventLimit))
      << "green asks for the finger";

  terminal.control("finger place " + std::to_string(kAliceFinger));
  ASSERT_TRUE(eventually([&] { return status().images == 1; }, kEventLimit));
  EXPECT_EQ(status().state, EnrolmentState::kWaitingForFinger);
  EXPECT_EQ(status().prompt, EnrolmentPrompt::kLiftFinger);
  EXPECT_EQ(status().message, kLiftFinger);
  EXPECT_TRUE(eventually([&] { return !led_on(terminal, "LED 32"); }, kEventLimit))
      << "dark while the finger lies there";

  terminal.control("finger lift");
  ASSERT_TRUE(
      eventually([&] { return status().prompt == EnrolmentPrompt::kPlaceFinger; }, kEventLimit));
  EXPECT_EQ(status().message, kPlaceFinger);
  EXPECT_TRUE(eventually([&] { return led_on(terminal, "LED 32"); }, kEventLimit))
      << "green again for the next image";
  EXPECT_FALSE(led_on(terminal, "LED 16"));

  ASSERT_TRUE(site.site->cancel_enrolment(started.id));
  EXPECT_EQ(status().prompt, EnrolmentPrompt::kNone);
  EXPECT_TRUE(eventually([&] { return led_on(terminal, "LED 16") && !led_on(terminal, "LED 32"); },
                         kEventLimit));
}

TEST(Enrolment, TimesOutAfterTheSitesEnrolmentTime) {
  SiteOptions options;
  options.enrolment_timeout = 1500ms;
  TwoDoorSite site(options);
  const User dave = site.store.put_user(user_named("dave"));
  const auto started = Clock::now();
  const EnrolmentStatus status = site.site->start_enrolment(dave.id, site.door_a, "thumb");
  // A finger once, then nobody: the time counts from the start, not from the last image.
  site.a.terminal.control("finger place 3");
  ASSERT_TRUE(eventually(
      [&] { return site.site->enrolment(status.id)->state == EnrolmentState::kTimedOut; },
      kEventLimit));
  site.a.terminal.control("finger lift");
  EXPECT_LE(site.site->enrolment(status.id)->images, 1);
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_TRUE(site.store.fingers(dave.id).empty());
  EXPECT_FALSE(site.site->cancel_enrolment(status.id));
}

struct TableLimitCase {
  const char* name;
  DeviceKind kind;
  const char* library;
};

const TableLimitCase kTableLimits[] = {
    {"terminals", DeviceKind::kTerminal, "vornc"},
    {"controllers", DeviceKind::kRelayController, "tamr11xc"},
};

class TableLimit : public ::testing::TestWithParam<TableLimitCase> {};

TEST_P(TableLimit, ASiteBeyondSixtyFourDevicesOfALibraryIsRefusedAndNothingStarts) {
  DataFolder folder;
  std::unique_ptr<Store> store = open_sqlite_store(folder.path());
  EventBus bus;
  const int closed = test_support::closed_port();
  for (int i = 0; i < kMostTerminals + 1; ++i) {
    store->put_device({.id = 0,
                       .name = "device " + std::to_string(i),
                       .kind = GetParam().kind,
                       .model = GetParam().kind == DeviceKind::kTerminal ? 321 : 1112,
                       .host = "127.0.0.1",
                       .port = closed});
  }
  Site site(*store, bus, {});
  try {
    site.start();
    ADD_FAILURE() << "a site of 65 " << GetParam().name << " started";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("65 " + std::string(GetParam().name == std::string("terminals")
                                                   ? "terminals"
                                                   : "relay controllers")),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(GetParam().library), std::string::npos) << message;
    EXPECT_NE(message.find("64"), std::string::npos) << message;
  }
  EXPECT_TRUE(site.health().empty());
}

INSTANTIATE_TEST_SUITE_P(Site, TableLimit, ::testing::ValuesIn(kTableLimits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace site_test

namespace site_test {
namespace {

TEST(Site, FollowsTheStoreWhenDoorsAndDevicesChange) {
  TwoDoorSite site;
  // Door-b's strike moves to relay 3 of a controller of its own.
  EmulatedDevice added = EmulatedDevice::controller();
  const Device controller = site.store.put_device(added.device("door-b new controller"));
  Door door_b = *site.store.door(site.door_b);
  const Id old_controller = door_b.controller;
  door_b.controller = controller.id;
  door_b.relay = 3;
  site.store.put_door(door_b);
  site.site->devices_changed();
  ASSERT_TRUE(eventually([&] { return site.online(controller.id); }, kDeviceLimit));
  site.site->open_door(site.door_b, "ann");
  EXPECT_TRUE(relay_on(added, 3));
  EXPECT_EQ(site.b.controller.relays(), 0);

  // The controller no door uses any more is taken off the site.
  site.store.remove_device(old_controller);
  site.site->devices_changed();
  const std::vector<DeviceHealth> health = site.site->health();
  EXPECT_EQ(health.size(), 4u);
  for (const DeviceHealth& h : health) EXPECT_NE(h.device, old_controller);
}

}  // namespace
}  // namespace site_test
