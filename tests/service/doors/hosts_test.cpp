// Several hosts on one store: each runs the doors it leases and no door is run by two. The
// hosts here are Sites in one process sharing one store; their devices are on a closed
// loopback port (a supervisor runs, retrying, and shows in the host's health), and the
// leases are short so that running out takes a second or two.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "pendra.h"
#include "service/doors/site.h"
#include "tests/service/doors/cut_store.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/eventually.h"
#include "tests/service/support/postgres_server.h"
#include "tests/support/fingerprint_images.h"
#include "tests/support/loopback.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLength = 2000ms;
constexpr auto kRenewal = 400ms;
constexpr auto kMargin = 800ms;
// Generous: a loaded machine, sanitizers.
constexpr auto kSlack = 8s;

SiteOptions host(const std::string& id, int most_terminals = kMostTerminals) {
  SiteOptions options;
  options.identify_threads = 1;
  options.leases = {.host_id = id,
                    .shared = true,
                    .length = kLength,
                    .renewal = kRenewal,
                    .margin = kMargin,
                    .most_terminals = most_terminals};
  return options;
}

std::set<Id> running(Site& site) {
  std::set<Id> devices;
  for (const DeviceHealth& health : site.health()) devices.insert(health.device);
  return devices;
}

bool overlap(const std::set<Id>& a, const std::set<Id>& b) {
  return std::any_of(a.begin(), a.end(), [&](Id id) { return b.count(id) != 0; });
}

// Doors with a terminal and a controller each, all on a port where nothing listens.
class SharedStore {
 public:
  explicit SharedStore(int doors) {
    const int port = test_support::closed_port();
    for (int i = 0; i < doors; ++i) {
      const std::string n = std::to_string(i);
      const Device terminal = store->put_device({.name = "t" + n,
                                                 .kind = DeviceKind::kTerminal,
                                                 .model = 321,
                                                 .host = "127.0.0.1",
                                                 .port = port});
      const Device controller = store->put_device({.name = "c" + n,
                                                   .kind = DeviceKind::kRelayController,
                                                   .model = 1112,
                                                   .host = "127.0.0.1",
                                                   .port = port});
      store->put_door({.name = "d" + n, .terminal = terminal.id, .controller = controller.id});
      devices.insert(terminal.id);
      devices.insert(controller.id);
    }
  }

  DataFolder folder;
  std::unique_ptr<Store> store = open_sqlite_store(folder.path());
  EventBus bus;
  std::set<Id> devices;
};

// Both hosts' devices asked every few milliseconds until `done`; true when they never
// had one in common.
template <typename Done>
bool never_both(Site& a, Site& b, Done done, std::chrono::milliseconds limit) {
  bool apart = true;
  eventually(
      [&] {
        apart = apart && !overlap(running(a), running(b));
        return done();
      },
      limit);
  return apart;
}

TEST(Hosts, DivideTheDoorsWithinTheirRoomAndNoDeviceRunsOnTwo) {
  SharedStore site(5);
  Site a(*site.store, site.bus, host("a", 3));
  a.start();
  Site b(*site.store, site.bus, host("b"));
  b.start();
  ASSERT_TRUE(never_both(
      a, b, [&] { return running(a).size() == 6 && running(b).size() == 4; }, kSlack))
      << "a runs " << running(a).size() << ", b " << running(b).size();
  // Several renewals later, nothing moved.
  EXPECT_TRUE(never_both(
      a, b, [] { return false; }, 3 * kRenewal));
  std::set<Id> both = running(a);
  const std::set<Id> of_b = running(b);
  both.insert(of_b.begin(), of_b.end());
  EXPECT_EQ(both, site.devices);
}

TEST(Hosts, AHostThatStopsGivesItsDoorsUpAtOnce) {
  SharedStore site(2);
  auto a = std::make_unique<Site>(*site.store, site.bus, host("a"));
  a->start();
  ASSERT_EQ(running(*a), site.devices);
  Site b(*site.store, site.bus, host("b"));
  b.start();
  EXPECT_TRUE(running(b).empty());
  const auto stopped = Clock::now();
  a->stop();
  ASSERT_TRUE(eventually([&] { return running(b) == site.devices; }, kSlack));
  // Released, not run out: within a renewal or two, well before a lease's length.
  EXPECT_LT(Clock::now() - stopped, kLength);
}

class CutOff : public ::testing::TestWithParam<CutStore::Mode> {};

TEST_P(CutOff, AHostCutOffStopsBeforeItsLeasesRunOutAndAnotherTakesItsDoors) {
  SharedStore site(3);
  CutStore store_a(*site.store);
  Site a(store_a, site.bus, host("a"));
  a.start();
  ASSERT_EQ(running(a), site.devices);
  Site b(*site.store, site.bus, host("b"));
  b.start();

  const auto cut = Clock::now();
  store_a.cut(GetParam());
  // a's last renewal began before the cut: it stops by then + length - margin.
  ASSERT_TRUE(eventually([&] { return running(a).empty(); }, kSlack));
  const auto a_stopped = Clock::now();
  EXPECT_LT(a_stopped - cut, kLength - kMargin + kRenewal)
      << "a may still have run when its leases ran out";
  EXPECT_TRUE(running(b).empty()) << "b took doors a still ran";
  // The leases run out by cut + length; b's next round takes them.
  ASSERT_TRUE(never_both(
      a, b, [&] { return running(b) == site.devices; }, kSlack));
  EXPECT_LT(Clock::now() - cut, kLength + kRenewal + kSlack);

  // Back in touch, a learns it holds nothing now and runs nothing.
  store_a.cut(CutStore::Mode::kNormal);
  EXPECT_TRUE(never_both(
      a, b, [] { return false; }, 4 * kRenewal));
  EXPECT_TRUE(running(a).empty());
  EXPECT_EQ(running(b), site.devices);
  b.stop();
  // ... and takes the doors again once b gave them up.
  EXPECT_TRUE(eventually([&] { return running(a) == site.devices; }, kSlack));
}

INSTANTIATE_TEST_SUITE_P(Hosts, CutOff,
                         ::testing::Values(CutStore::Mode::kFailing, CutStore::Mode::kHanging),
                         [](const auto& info) {
                           return info.param == CutStore::Mode::kFailing ? "Failing" : "Hanging";
                         });

// The recogniser's template of a finger's scans, images fed as an enrolment feeds them
// until the recogniser says the template is made.
Template template_of_scan(const char* set, int finger) {
  pendra_recogniser* recogniser = pendra_recogniser_create(0, 40);
  Template bytes{};
  std::int16_t counter = 0;
  std::int16_t made = 0;
  for (int impression = 1; made == 0 && impression <= test_images::kImpressions; ++impression) {
    test_images::GreyImage image = test_images::scan(set, finger, impression);
    made = pendra_create_template(recogniser, image.pixels.data(), image.width, image.height,
                                  bytes.data(), &counter);
  }
  pendra_recogniser_destroy(recogniser);
  EXPECT_GT(made, 0) << "no template of " << set << " " << finger;
  return bytes;
}

// Two hosts on PostgreSQL: what one enrols, the other's gallery holds a moment later, one
// finger loaded, not the whole gallery; removals follow the same way.
TEST(Hosts, AFingerEnrolledThroughOneHostIsInTheOthersGalleryWithinSeconds) {
  PostgresDatabase database;
  const std::unique_ptr<Store> store_a = open_postgres_store(database.url());
  const std::unique_ptr<Store> store_b = open_postgres_store(database.url());
  EventBus bus;
  Site a(*store_a, bus, host("a"));
  a.start();
  Site b(*store_b, bus, host("b"));
  b.start();
  const User ann = store_a->put_user(user_named("ann"));
  const User bo = store_a->put_user(user_named("bo"));
  // Made first: processing the scan (slow under the sanitizers) is not the notice's time.
  const auto ann_template = template_of_scan("fvc2002-db3b", 101);
  const auto before = Clock::now();
  const Finger first = store_a->add_finger(ann.id, "index", 60, ann_template);
  ASSERT_TRUE(eventually([&] { return b.enrolled_fingers() == 1; }, 10s));
  EXPECT_LT(Clock::now() - before, 5s) << "a few seconds at most";
  store_a->add_finger(bo.id, "index", 60, template_of_scan("fvc2002-db3b", 102));
  store_a->add_finger(bo.id, "thumb", 60, template_of_scan("fvc2002-db2b", 101));
  ASSERT_TRUE(eventually([&] { return b.enrolled_fingers() == 3; }, 10s));
  store_a->remove_finger(first.id);
  EXPECT_TRUE(eventually([&] { return b.enrolled_fingers() == 2; }, 10s));
  store_a->remove_user(bo.id);
  EXPECT_TRUE(eventually([&] { return b.enrolled_fingers() == 0; }, 10s));
  // The host that wrote hears its own notices, on its own listener's time, and holds the same.
  EXPECT_TRUE(eventually([&] { return a.enrolled_fingers() == 0; }, 10s));
}

}  // namespace
}  // namespace accessd::testing
