// A door opened through a host that does not run it: two Sites on one PostgreSQL database,
// each with a store of its own as two processes have; the door's terminal and controller
// are emulated in-process on loopback. The host running the door opens it and records the
// one event; a request nobody takes is given up, so that it never opens the door later, and
// the answer names the host that should have taken it. Every host shows the door's state as
// the host running it wrote it, and none once that host is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "service/doors/site.h"
#include "tests/service/doors/cut_store.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/emulated_devices.h"
#include "tests/service/support/eventually.h"
#include "tests/service/support/postgres_server.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using site_test::EmulatedDevice;

// Generous: a loaded machine, sanitizers. A device's supervisor connects within seconds.
constexpr auto kSlack = 10s;
constexpr int kRelay = 2;

SiteOptions host(const std::string& id, int most_devices = kMostTerminals) {
  SiteOptions options;
  options.identify_threads = 1;
  options.leases = {.host_id = id,
                    .shared = true,
                    .most_terminals = most_devices,
                    .most_controllers = most_devices};
  return options;
}

// One door, "hall", its terminal and controller emulated; the hosts' stores on one database.
class OneDoorSite {
 public:
  OneDoorSite() {
    const Device t = store_a->put_device(terminal.device("t"));
    controller_id = store_a->put_device(controller.device("c")).id;
    door = store_a
               ->put_door({.name = "hall",
                           .terminal = t.id,
                           .controller = controller_id,
                           .relay = kRelay,
                           .open_ms = 5000})
               .id;
  }

  bool relay_on() { return (controller.relays() & (1 << (kRelay - 1))) != 0; }
  bool controller_online(Site& site) {
    const auto health = site.health();
    return std::any_of(health.begin(), health.end(), [&](const DeviceHealth& h) {
      return h.device == controller_id && h.online;
    });
  }
  std::vector<Event> opened_by_operator() {
    EventFilter all;
    all.limit = 1000;
    std::vector<Event> opened;
    for (const Event& event : store_a->events(all)) {
      if (event.reason == Reason::kOpenedByOperator) opened.push_back(event);
    }
    return opened;
  }

  EmulatedDevice terminal = EmulatedDevice::terminal(321);
  EmulatedDevice controller = EmulatedDevice::controller();
  PostgresDatabase database;
  std::unique_ptr<Store> store_a = open_postgres_store(database.url());
  std::unique_ptr<Store> store_b = open_postgres_store(database.url());
  EventBus bus_a;
  EventBus bus_b;
  Id controller_id = 0;
  Id door = 0;
};

TEST(DoorRequests, AHostOpensADoorRunByAnotherWhichRecordsTheOneEvent) {
  OneDoorSite site;
  Site b(*site.store_b, site.bus_b, host("b"));
  b.start();
  ASSERT_TRUE(eventually([&] { return site.controller_online(b); }, kSlack));
  Site a(*site.store_a, site.bus_a, host("a"));
  a.start();
  ASSERT_TRUE(a.health().empty()) << "b holds the door";

  const Event opened = a.open_door(site.door, "operator ann");
  EXPECT_TRUE(site.relay_on());
  EXPECT_EQ(opened.reason, Reason::kOpenedByOperator);
  EXPECT_TRUE(opened.granted);
  EXPECT_EQ(opened.door, site.door);
  EXPECT_EQ(opened.detail, "operator ann");
  const std::vector<Event> stored = site.opened_by_operator();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored.front().id, opened.id);
  EXPECT_EQ(stored.front().detail, "operator ann");
  const std::optional<DoorRequest> request = site.store_a->door_request(1);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->state, DoorRequestState::kDone);
  EXPECT_EQ(request->asked_by, "a");
  EXPECT_EQ(request->run_by, "b");

  // The controller gone, the running host's failure is the asker's, as a local one is.
  site.controller.disappear();
  ASSERT_TRUE(eventually([&] { return !site.controller_online(b); }, kSlack));
  try {
    a.open_door(site.door, "operator ann");
    ADD_FAILURE() << "opened with its controller gone";
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("door hall was not opened: controller offline"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(site.opened_by_operator().size(), 1U);
  a.stop();
  b.stop();
}

std::optional<DoorState> state_at(Site& site, Id door) {
  for (const DoorState& state : site.door_states()) {
    if (state.door == door) return state;
  }
  return std::nullopt;
}

UnixMillis wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(DoorRequests, EveryHostShowsTheStateOfADoorAnotherRuns) {
  OneDoorSite site;
  Site a(*site.store_a, site.bus_a, host("a", 0));  // room for nothing: the door stays b's
  a.start();
  // A row of a host that holds no lease on the door (one that died long ago) shows nothing.
  site.store_a->put_door_states("ghost", {{.door = site.door,
                                           .host = {},
                                           .unlocked_until = wall_clock_now() + 60'000,
                                           .terminal_online = true,
                                           .controller_online = true}});
  std::this_thread::sleep_for(4 * kNoticeWait);  // the notice heard: the table read again
  EXPECT_FALSE(state_at(a, site.door).has_value()) << "a ghost's state shown";

  Site b(*site.store_b, site.bus_b, host("b"));
  b.start();
  ASSERT_TRUE(eventually(
      [&] {
        const std::optional<DoorState> state = state_at(a, site.door);
        return state && state->terminal_online && state->controller_online;
      },
      kSlack));
  EXPECT_FALSE(state_at(a, site.door)->unlocked);

  a.open_door(site.door, "operator ann");
  const auto opened = Clock::now();
  ASSERT_TRUE(eventually([&] { return state_at(a, site.door)->unlocked; }, kSlack));
  const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened);
  const std::optional<DoorState> shown = state_at(a, site.door);
  const std::optional<DoorState> at_b = state_at(b, site.door);
  ASSERT_TRUE(shown && shown->unlocked_until && at_b);
  EXPECT_GT(*shown->unlocked_until, wall_clock_now());
  EXPECT_EQ(shown->unlocked_until, at_b->unlocked_until) << "as the running host has it";
  std::cout << "door state seen by the other host " << seen.count() << " ms after the open\n";

  b.stop();  // its leases given up
  EXPECT_TRUE(eventually([&] { return !state_at(a, site.door).has_value(); }, kSlack))
      << "the state of a door no host runs shown";
  a.stop();
}

// A host cut off from the database stops its doors and writes no more: the state it last
// wrote (all online) must not outlive its lease on the other hosts.
TEST(DoorRequests, TheLastStateOfAHostCutOffGoesWithItsLease) {
  OneDoorSite site;
  CutStore cut_b(*site.store_b);
  Site b(cut_b, site.bus_b, host("b"));
  b.start();
  Site a(*site.store_a, site.bus_a, host("a", 0));
  a.start();
  ASSERT_TRUE(eventually(
      [&] {
        const std::optional<DoorState> state = state_at(a, site.door);
        return state && state->controller_online;
      },
      kSlack));
  const auto cut = Clock::now();
  cut_b.cut(CutStore::Mode::kHanging);
  ASSERT_TRUE(eventually([&] { return !site.controller_online(b); }, kLeaseLength + kSlack));
  EXPECT_TRUE(eventually([&] { return !state_at(a, site.door).has_value(); }, kSlack));
  // The last renewal was at most a period before the cut; a second for the reads' time.
  EXPECT_GE(Clock::now() - cut, kLeaseLength - kLeaseRenewal - 1s) << "gone before its lease";
  a.stop();
  cut_b.cut(CutStore::Mode::kNormal);
  b.stop();
}

TEST(DoorRequests, ADoorNoHostRunsIsRefusedInTimeAndNeverOpensLater) {
  OneDoorSite site;
  Site a(*site.store_a, site.bus_a, host("a", 0));  // room for nothing
  a.start();
  const auto asked = Clock::now();
  try {
    a.open_door(site.door, "operator ann");
    ADD_FAILURE() << "opened by nobody";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()), "door hall is run by no host now");
  }
  const auto waited = Clock::now() - asked;
  EXPECT_GE(waited, kDoorRequestWait);
  EXPECT_LT(waited, kDoorRequestWait + kSlack);
  const std::optional<DoorRequest> request = site.store_a->door_request(1);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->state, DoorRequestState::kAbandoned);

  // A host that comes afterwards runs the door and leaves it shut.
  Site b(*site.store_b, site.bus_b, host("b"));
  b.start();
  ASSERT_TRUE(eventually([&] { return site.controller_online(b); }, kSlack));
  EXPECT_FALSE(site.store_b->take_door_request(1, "b", 1h));
  std::this_thread::sleep_for(4 * kNoticeWait);
  EXPECT_FALSE(site.relay_on());
  EXPECT_TRUE(site.opened_by_operator().empty());
  b.stop();
  a.stop();
}

// A host that holds its leases but hears no notices (its listener stuck).
class DeafStore : public CutStore {
 public:
  using CutStore::CutStore;
  std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return {};
  }
};

TEST(DoorRequests, AHostThatDoesNotAnswerIsNamedAndTheRequestGivenUp) {
  OneDoorSite site;
  DeafStore deaf(*site.store_b);
  Site b(deaf, site.bus_b, host("b"));
  b.start();
  ASSERT_TRUE(eventually([&] { return site.controller_online(b); }, kSlack));
  Site a(*site.store_a, site.bus_a, host("a"));
  a.start();
  try {
    a.open_door(site.door, "operator ann");
    ADD_FAILURE() << "opened by a host that hears nothing";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()), "door hall was not opened: host b did not answer");
  }
  const std::optional<DoorRequest> request = site.store_a->door_request(1);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->state, DoorRequestState::kAbandoned);
  EXPECT_FALSE(site.relay_on());
  a.stop();
  b.stop();
}

TEST(DoorRequests, AnEnrolmentAtAnotherHostsDoorNamesThatHost) {
  OneDoorSite site;
  Site b(*site.store_b, site.bus_b, host("b"));
  b.start();
  Site a(*site.store_a, site.bus_a, host("a"));
  a.start();
  const User ann = site.store_a->put_user(user_named("ann"));
  try {
    a.start_enrolment(ann.id, site.door, "index");
    ADD_FAILURE() << "enrolment started at another host's door";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()),
              "door hall is run by host b: start the enrolment through that host");
  }
  a.stop();
  b.stop();
}

}  // namespace
}  // namespace accessd::testing
