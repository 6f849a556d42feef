// Door requests as the store keeps them for hosts sharing a site: one taker at most, never
// after the asker gave up nor once too old; on PostgreSQL each change heard by every host.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "service/storage/store.h"
#include "tests/service/storage/notices_heard.h"
#include "tests/service/storage/store_backends.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/postgres_server.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;
using State = DoorRequestState;

// Far longer than any test takes: the age limit never decides by accident.
constexpr auto kYoung = 60s;

// Adds a terminal, a relay controller and a door joining them, and returns the door's id, since a
// request must name an existing door.
Id add_door(Store& store) {
  const Device terminal = store.put_device(
      {.name = "t", .kind = DeviceKind::kTerminal, .model = 321, .host = "127.0.0.1", .port = 1});
  const Device controller = store.put_device({.name = "c",
                                              .kind = DeviceKind::kRelayController,
                                              .model = 1112,
                                              .host = "127.0.0.1",
                                              .port = 2});
  return store.put_door({.name = "hall", .terminal = terminal.id, .controller = controller.id}).id;
}

class DoorRequestTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A missing request is recorded as a failure and then reads as kPending, so the calling test can
  // go on.
  State state_of(Id id) {
    const std::optional<DoorRequest> request = store_->door_request(id);
    EXPECT_TRUE(request.has_value()) << "request " << id;
    return request ? request->state : State::kPending;
  }

  // Members start in declaration order: home_ from the test's backend, store_ opened on it, then
  // door_ added through store_. Reordering them would use a store before it exists.
  std::unique_ptr<StoreHome> home_ = GetParam().make();
  std::unique_ptr<Store> store_ = home_->open();
  Id door_ = add_door(*store_);
};
INSTANTIATE_TEST_SUITE_P(Backends, DoorRequestTest, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(DoorRequestTest, AskedTakenOnceAndFinishedAsReadBack) {
  const DoorRequest asked = store_->ask_door_request(door_, "operator ann", "host-a");
  EXPECT_GT(asked.id, 0);
  EXPECT_EQ(asked.state, State::kPending);
  const std::optional<DoorRequest> pending = store_->door_request(asked.id);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->door, door_);
  EXPECT_EQ(pending->who, "operator ann");
  EXPECT_EQ(pending->asked_by, "host-a");
  EXPECT_EQ(pending->asked_at, asked.asked_at);
  EXPECT_EQ(pending->run_by, "");

  // Taking moves the request from pending to running. A second taker and a late abandon then both
  // get false, and the state stays kRunning.
  EXPECT_TRUE(store_->take_door_request(asked.id, "host-b", kYoung));
  EXPECT_FALSE(store_->take_door_request(asked.id, "host-c", kYoung)) << "taken twice";
  EXPECT_FALSE(store_->abandon_door_request(asked.id)) << "abandoned once taken";
  EXPECT_EQ(state_of(asked.id), State::kRunning);
  // Only its taker finishes it.
  EXPECT_THROW(store_->finish_door_request(asked.id, "host-c", 7, ""), StoreError);
  store_->finish_door_request(asked.id, "host-b", 7, "");
  const std::optional<DoorRequest> done = store_->door_request(asked.id);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->state, State::kDone);
  EXPECT_EQ(done->run_by, "host-b");
  EXPECT_EQ(done->event, std::optional<Id>(7));
  // Finished once.
  EXPECT_THROW(store_->finish_door_request(asked.id, "host-b", 8, ""), StoreError);

  const DoorRequest refused = store_->ask_door_request(door_, "ann", "host-a");
  ASSERT_TRUE(store_->take_door_request(refused.id, "host-b", kYoung));
  // Finishing with no event and a message records kFailed, keeps the message and leaves event
  // empty.
  store_->finish_door_request(refused.id, "host-b", std::nullopt, "controller offline");
  const std::optional<DoorRequest> failed = store_->door_request(refused.id);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->state, State::kFailed);
  EXPECT_EQ(failed->message, "controller offline");
  EXPECT_FALSE(failed->event.has_value());
}

// The store here is new and holds one door, so door_ + 100 and request 42 name nothing. Asking
// throws kNotFound, while the lookup, take and abandon report absence without throwing.
TEST_P(DoorRequestTest, AnUnknownDoorOrRequestIsNotFound) {
  try {
    store_->ask_door_request(door_ + 100, "ann", "host-a");
    ADD_FAILURE() << "asked for a door that does not exist";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::kNotFound);
  }
  EXPECT_FALSE(store_->door_request(42).has_value());
  EXPECT_FALSE(store_->take_door_request(42, "host-b", kYoung));
  EXPECT_FALSE(store_->abandon_door_request(42));
}

TEST_P(DoorRequestTest, AnAbandonedRequestIsNeverTaken) {
  const DoorRequest asked = store_->ask_door_request(door_, "ann", "host-a");
  // Only the first abandon succeeds. Afterwards nobody can take the request.
  EXPECT_TRUE(store_->abandon_door_request(asked.id));
  EXPECT_FALSE(store_->abandon_door_request(asked.id));
  EXPECT_FALSE(store_->take_door_request(asked.id, "host-b", kYoung));
  EXPECT_EQ(state_of(asked.id), State::kAbandoned);
}

TEST_P(DoorRequestTest, ARequestOlderThanTheTakerAllowsIsNotTaken) {
  constexpr auto kAge = 100ms;
  const DoorRequest asked = store_->ask_door_request(door_, "ann", "host-a");
  // Sleeping three times kAge makes the request about 300 ms old, so a taker allowing 100 ms
  // refuses it.
  std::this_thread::sleep_for(3 * kAge);
  EXPECT_FALSE(store_->take_door_request(asked.id, "host-b", kAge));
  EXPECT_EQ(state_of(asked.id), State::kPending);
  // Still pending: a taker allowing more takes it.
  EXPECT_TRUE(store_->take_door_request(asked.id, "host-b", kYoung));
}

// Two hosts, each with a store of its own, taking every request at once: each request is
// taken by exactly one of them.
TEST_P(DoorRequestTest, OfTwoHostsTakingAtOnceExactlyOneWins) {
  constexpr int kRequests = 40;
  std::vector<Id> ids;
  for (int i = 0; i < kRequests; ++i) {
    ids.push_back(store_->ask_door_request(door_, "ann", "host-a").id);
  }
  // A second store opened on the same home acts as the second host, with a connection of its own.
  std::unique_ptr<Store> other = home_->open();
  std::map<Id, int> wins;
  std::mutex mutex;
  // Each thread bumps ready and spins until both have arrived, so the two take the same ids at
  // about the same time rather than one finishing first.
  std::atomic<int> ready{0};
  const auto take_all = [&](Store& store, const std::string& host) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (const Id id : ids) {
      if (store.take_door_request(id, host, kYoung)) {
        // Wins are counted under a lock because both threads write to the same map.
        std::lock_guard hold(mutex);
        ++wins[id];
      }
    }
  };
  std::thread b([&] { take_all(*store_, "host-b"); });
  std::thread c([&] { take_all(*other, "host-c"); });
  b.join();
  c.join();
  for (const Id id : ids) EXPECT_EQ(wins[id], 1) << "request " << id;
}

// The host running the door hears the request, and the asker its outcome; taking and
// abandoning concern nobody else.
TEST(PostgresDoorRequests, AskingAndFinishingAreHeardByEveryHost) {
  const PostgresDatabase database;
  auto asker = open_postgres_store(database.url());
  auto runner = open_postgres_store(database.url());
  const Id door = add_door(*asker);
  // These calls clear the notices from add_door's two devices and door, so later hears see only
  // request notices.
  hear(*runner, 3, 3s);  // the door's own notices
  hear(*asker, 3, 3s);
  const DoorRequest first = asker->ask_door_request(door, "ann", "host-a");
  // The runner hears the request's id when it is asked.
  EXPECT_EQ(hear(*runner, 1, 3s), std::vector<std::string>{"door_request:+1"});
  ASSERT_TRUE(runner->take_door_request(first.id, "host-b", kYoung));
  runner->finish_door_request(first.id, "host-b", 3, "");
  const DoorRequest second = asker->ask_door_request(door, "ann", "host-a");
  ASSERT_TRUE(asker->abandon_door_request(second.id));
  // The asker waits for four notices but gets three: the first ask, its finish, and the second
  // ask. The take and the abandon send none.
  EXPECT_EQ(hear(*asker, 4, 3s),
            (std::vector<std::string>{"door_request:+1", "door_request:+1", "door_request:+2"}));
}

// Requests are kept a day: the next request asked takes older ones away.
TEST(PostgresDoorRequests, RequestsOverADayOldGoWhenTheNextIsAsked) {
  const PostgresDatabase database;
  auto store = open_postgres_store(database.url());
  const Id door = add_door(*store);
  const Id old = store->ask_door_request(door, "ann", "host-a").id;
  const Id recent = store->ask_door_request(door, "ann", "host-a").id;
  // kDoorRequestKept is turned into milliseconds, the unit asked_at is stored in. Pushing asked_at
  // back one day plus 1000 ms makes old just past the limit.
  const auto day = std::chrono::duration_cast<std::chrono::milliseconds>(kDoorRequestKept);
  database.cluster().execute(database.name(), "UPDATE door_requests SET asked_at = asked_at - " +
                                                  std::to_string(day.count() + 1000) +
                                                  " WHERE id = " + std::to_string(old));
  // Asking a new request is what removes the old one. recent, still under a day old, stays.
  store->ask_door_request(door, "bo", "host-a");
  EXPECT_FALSE(store->door_request(old).has_value());
  EXPECT_TRUE(store->door_request(recent).has_value());
}

}  // namespace
}  // namespace accessd::testing
