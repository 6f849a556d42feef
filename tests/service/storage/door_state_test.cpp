// Door states as the store keeps them for hosts sharing a site: a row a door, written only
// when it changed, refreshed as a whole by its host; on PostgreSQL each write heard by
// every host, a write that changed nothing by none.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/storage/store.h"
#include "tests/service/storage/notices_heard.h"
#include "tests/service/storage/store_backends.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/postgres_server.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;

// Longer than a clock's millisecond step on either database.
constexpr auto kTick = 20ms;

StoredDoorState state_of(Id door, std::optional<UnixMillis> unlocked_until, bool online) {
  return {.door = door,
          .host = {},
          .unlocked_until = unlocked_until,
          .terminal_online = online,
          .controller_online = !online};
}

class DoorStateTest : public ::testing::TestWithParam<Backend> {
 protected:
  StoredDoorState row(Id door) {
    const DoorStateTable table = store_->door_states();
    for (const StoredDoorState& state : table.states) {
      if (state.door == door) return state;
    }
    ADD_FAILURE() << "no row for door " << door;
    return {};
  }

  std::unique_ptr<StoreHome> home_ = GetParam().make();
  std::unique_ptr<Store> store_ = home_->open();
};
INSTANTIATE_TEST_SUITE_P(Backends, DoorStateTest, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(DoorStateTest, ReadBackAsWrittenByTheLastHostToWriteEachDoor) {
  EXPECT_TRUE(store_->door_states().states.empty());
  store_->put_door_states("host-a", {state_of(4, 1'700'000'005'000, true), state_of(2, {}, false)});
  const DoorStateTable table = store_->door_states();
  ASSERT_EQ(table.states.size(), 2U);
  EXPECT_EQ(table.states[0].door, 2) << "in door order";
  for (const StoredDoorState& state : table.states) {
    EXPECT_EQ(state.host, "host-a");
    EXPECT_GT(state.written_at, 0);
    EXPECT_LE(state.written_at, table.now);
  }
  EXPECT_EQ(table.states[1].unlocked_until, std::optional<UnixMillis>(1'700'000'005'000));
  EXPECT_TRUE(table.states[1].terminal_online);
  EXPECT_FALSE(table.states[1].controller_online);
  EXPECT_EQ(table.states[0].unlocked_until, std::nullopt);
  EXPECT_FALSE(table.states[0].terminal_online);
  EXPECT_TRUE(table.states[0].controller_online);

  // The door taken over: the same values, now another host's.
  store_->put_door_states("host-b", {state_of(2, {}, false)});
  EXPECT_EQ(row(2).host, "host-b");
  EXPECT_EQ(row(4).host, "host-a");
}

TEST_P(DoorStateTest, OnlyChangedRowsAreWrittenAndARefreshTouchesItsHostsRows) {
  store_->put_door_states("host-a", {state_of(1, {}, true), state_of(2, {}, true)});
  store_->put_door_states("host-b", {state_of(3, {}, true)});
  const StoredDoorState first_1 = row(1);
  const StoredDoorState first_2 = row(2);
  const StoredDoorState first_3 = row(3);
  std::this_thread::sleep_for(kTick);

  store_->put_door_states("host-a", {state_of(1, {}, true), state_of(2, 1'700'000'000'000, true)});
  EXPECT_EQ(row(1), first_1) << "unchanged, yet written";
  EXPECT_GT(row(2).written_at, first_2.written_at);
  EXPECT_EQ(row(2).unlocked_until, std::optional<UnixMillis>(1'700'000'000'000));
  // Each value counts, back to none too.
  store_->put_door_states("host-a", {state_of(2, {}, true)});
  EXPECT_EQ(row(2).unlocked_until, std::nullopt);
  store_->put_door_states("host-a", {state_of(1, {}, false)});
  EXPECT_FALSE(row(1).terminal_online);
  EXPECT_TRUE(row(1).controller_online);

  const StoredDoorState before_1 = row(1);
  std::this_thread::sleep_for(kTick);
  store_->refresh_door_states("host-a");
  EXPECT_GT(row(1).written_at, before_1.written_at);
  EXPECT_EQ(row(1).terminal_online, before_1.terminal_online);
  EXPECT_EQ(row(3), first_3) << "another host's row refreshed";
}

// The hosts that show the door hear every write that changed a row, and nothing else.
TEST(PostgresDoorStates, AWriteThatChangedARowIsHeardByEveryHost) {
  const PostgresDatabase database;
  auto writer = open_postgres_store(database.url());
  auto reader = open_postgres_store(database.url());
  writer->put_door_states("host-a", {state_of(1, {}, true), state_of(2, {}, true)});
  EXPECT_EQ(hear(*reader, 1, 3s), std::vector<std::string>{"door_state:*"}) << "one a write";
  writer->put_door_states("host-a", {state_of(1, {}, true)});
  writer->refresh_door_states("host-a");
  writer->put_door_states("host-a", {state_of(2, 1'700'000'000'000, true)});
  EXPECT_EQ(hear(*reader, 2, 2s), std::vector<std::string>{"door_state:*"});
}

}  // namespace
}  // namespace accessd::testing
