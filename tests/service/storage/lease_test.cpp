// Leases as the store keeps them (on SQLite: in memory, same rules), on each backend; the
// change notices as PostgreSQL sends them, and their text both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "service/storage/store.h"
#include "tests/service/storage/store_backends.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;

bool eventually_heard(Store& store, ChangeNotice::Subject subject) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    for (const ChangeNotice& notice : store.wait_for_changes(200ms)) {
      if (notice.subject == subject) return true;
    }
  }
  return false;
}

std::vector<std::string> units_of(const std::vector<Lease>& leases) {
  std::vector<std::string> units;
  for (const Lease& lease : leases) units.push_back(lease.unit);
  std::sort(units.begin(), units.end());
  return units;
}

class LeaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  std::unique_ptr<StoreHome> home_ = GetParam().make();
  std::unique_ptr<Store> store_ = home_->open();
};

TEST_P(LeaseTest, AGroupIsGrantedWholeOrNotAtAll) {
  EXPECT_EQ(units_of(store_->claim_leases("a", {{"door:1"}}, 10s)),
            std::vector<std::string>{"door:1"});
  // door:1 is a's: b's group with it is refused whole, b's other group granted.
  const auto granted = store_->claim_leases("b", {{"door:1", "door:2"}, {"door:3"}}, 10s);
  EXPECT_EQ(units_of(granted), std::vector<std::string>{"door:3"});
  const LeaseTable table = store_->leases();
  ASSERT_EQ(table.leases.size(), 2U);
  for (const Lease& lease : table.leases) {
    EXPECT_EQ(lease.host, lease.unit == "door:1" ? "a" : "b");
    EXPECT_GT(lease.expires_at, table.now);
    EXPECT_LE(lease.expires_at, table.now + 10'000);
  }
  // A host's own units count as free for it.
  EXPECT_EQ(units_of(store_->claim_leases("a", {{"door:1", "door:2"}}, 10s)),
            (std::vector<std::string>{"door:1", "door:2"}));
}

TEST_P(LeaseTest, AnExpiredLeaseIsTakenAndItsFormerHolderNoLongerRenewsIt) {
  ASSERT_EQ(store_->claim_leases("a", {{"door:1"}, {"door:2"}}, 50ms).size(), 2U);
  EXPECT_TRUE(store_->claim_leases("b", {{"door:1"}}, 10s).empty());  // still a's
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(units_of(store_->claim_leases("b", {{"door:1"}}, 10s)),
            std::vector<std::string>{"door:1"});
  // a renews what nobody took, expired or not, and learns door:1 is gone.
  EXPECT_EQ(units_of(store_->renew_leases("a", 10s)), std::vector<std::string>{"door:2"});
  EXPECT_EQ(units_of(store_->renew_leases("b", 10s)), std::vector<std::string>{"door:1"});
}

TEST_P(LeaseTest, ReleasedUnitsAreFreeAtOnceAndOnlyTheHoldersAreReleased) {
  ASSERT_EQ(store_->claim_leases("a", {{"door:1"}, {"device:4"}}, 10s).size(), 2U);
  store_->release_leases("b", {"door:1"});  // not b's: left alone
  EXPECT_TRUE(store_->claim_leases("b", {{"door:1"}}, 10s).empty());
  store_->release_leases("a", {"door:1"});
  EXPECT_EQ(units_of(store_->claim_leases("b", {{"door:1"}}, 10s)),
            std::vector<std::string>{"door:1"});
  EXPECT_EQ(units_of(store_->renew_leases("a", 10s)), std::vector<std::string>{"device:4"});
}

// Hosts claiming the same doors at once, each on a store of its own: every door goes to
// one of them, and a group goes whole. (A SQLite file has one host: its store keeps the
// leases.)
TEST(Leases, HostsRacingForTheSameDoorsNeverShareOne) {
  PostgresDatabase database;
  constexpr int kHosts = 4;
  constexpr int kGroups = 30;
  std::vector<std::vector<std::string>> groups;
  for (int i = 0; i < kGroups; ++i) {
    groups.push_back({door_unit(2 * i + 1), door_unit(2 * i + 2)});
  }
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < kHosts; ++i) stores.push_back(open_postgres_store(database.url()));
  std::vector<std::vector<Lease>> granted(kHosts);
  {
    std::vector<std::thread> hosts;
    for (int i = 0; i < kHosts; ++i) {
      hosts.emplace_back([&, i] {
        // Each in another order, so that they meet in the middle.
        auto mine = groups;
        std::rotate(mine.begin(), mine.begin() + i * kGroups / kHosts, mine.end());
        granted[i] = stores[i]->claim_leases("host" + std::to_string(i), mine, 10s);
      });
    }
    for (std::thread& host : hosts) host.join();
  }
  std::map<std::string, int> holders;
  for (int i = 0; i < kHosts; ++i) {
    for (const Lease& lease : granted[i]) ++holders[lease.unit];
  }
  EXPECT_EQ(holders.size(), 2U * kGroups);
  for (const auto& [unit, count] : holders) EXPECT_EQ(count, 1) << unit;
  // The table agrees with what was granted, pair by pair.
  std::map<std::string, std::string> table;
  for (const Lease& lease : stores[0]->leases().leases) table[lease.unit] = lease.host;
  for (int i = 0; i < kGroups; ++i) {
    EXPECT_EQ(table[door_unit(2 * i + 1)], table[door_unit(2 * i + 2)]) << "group " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LeaseTest, ::testing::ValuesIn(kBackends), backend_name);

TEST(Notices, OneHostStoreHearsNoneAndWaitsTheTimeoutOut) {
  DataFolder folder;
  const std::unique_ptr<Store> store = open_sqlite_store(folder.path());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->wait_for_changes(50ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

// Every notice the writes through one host send, as another host hears them.
TEST(Notices, EveryHostHearsWhatChangedThroughAnother) {
  using Subject = ChangeNotice::Subject;
  using Change = ChangeNotice::Change;
  PostgresDatabase database;
  const std::unique_ptr<Store> writer = open_postgres_store(database.url());
  const std::unique_ptr<Store> other = open_postgres_store(database.url());
  const auto heard = [&](std::size_t count) {
    std::vector<ChangeNotice> notices;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (notices.size() < count && std::chrono::steady_clock::now() < limit) {
      for (const ChangeNotice& n : other->wait_for_changes(200ms)) notices.push_back(n);
    }
    return notices;
  };
  const User user = writer->put_user(user_named("ann"));
  EXPECT_EQ(heard(1),
            (std::vector<ChangeNotice>{{Subject::kUser, Change::kAddedOrChanged, user.id}}));
  const Finger finger = writer->add_finger(user.id, "index", 50, template_for(1));
  EXPECT_EQ(heard(1),
            (std::vector<ChangeNotice>{{Subject::kFinger, Change::kAddedOrChanged, finger.id}}));
  const Device terminal = writer->put_device(
      {.name = "t", .kind = DeviceKind::kTerminal, .model = 321, .host = "127.0.0.1", .port = 1});
  EXPECT_EQ(heard(1), (std::vector<ChangeNotice>{{Subject::kDevice, Change::kSome, 0}}));
  const Device controller = writer->put_device({.name = "c",
                                                .kind = DeviceKind::kRelayController,
                                                .model = 1112,
                                                .host = "127.0.0.1",
                                                .port = 1});
  heard(1);
  const Door door =
      writer->put_door({.name = "d", .terminal = terminal.id, .controller = controller.id});
  EXPECT_EQ(heard(1), (std::vector<ChangeNotice>{{Subject::kDoor, Change::kSome, 0}}));
  writer->put_right(right_of(user.id, door.id));
  EXPECT_EQ(heard(1), (std::vector<ChangeNotice>{{Subject::kRight, Change::kSome, 0}}));
  // The user goes with the finger and the right: each says so.
  writer->remove_user(user.id);
  const std::vector<ChangeNotice> removed = heard(3);
  EXPECT_NE(std::find(removed.begin(), removed.end(),
                      ChangeNotice{Subject::kUser, Change::kRemoved, user.id}),
            removed.end());
  EXPECT_NE(std::find(removed.begin(), removed.end(),
                      ChangeNotice{Subject::kFinger, Change::kRemoved, finger.id}),
            removed.end());
  // Reads send nothing.
  writer->users(0, 10, "");
  writer->templates();
  EXPECT_TRUE(other->wait_for_changes(300ms).empty());
}

// A lost connection may have let notices go by: the store says "everything" once.
TEST(Notices, AfterTheConnectionWasLostEverythingIsToBeReadAgain) {
  PostgresDatabase database;
  const std::unique_ptr<Store> store = open_postgres_store(database.url());
  database.cluster().end_connections(database.name());
  std::vector<ChangeNotice> notices;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (notices.empty() && std::chrono::steady_clock::now() < limit) {
    notices = store->wait_for_changes(200ms);
  }
  EXPECT_EQ(notices, std::vector<ChangeNotice>{ChangeNotice{}});
  // ... and hears again afterwards.
  store->put_user(user_named("bo"));
  EXPECT_TRUE(eventually_heard(*store, ChangeNotice::Subject::kUser));
}

TEST(ChangeNoticeText, ReadsBackAsWritten) {
  using Subject = ChangeNotice::Subject;
  using Change = ChangeNotice::Change;
  const struct {
    ChangeNotice notice;
    const char* text;
  } cases[] = {
      {{Subject::kFinger, Change::kAddedOrChanged, 17}, "finger:+17"},
      {{Subject::kFinger, Change::kRemoved, 17}, "finger:-17"},
      {{Subject::kUser, Change::kRemoved, 5}, "user:-5"},
      {{Subject::kUser, Change::kAddedOrChanged, 5}, "user:+5"},
      {{Subject::kDoor, Change::kSome, 0}, "door:*"},
      {{Subject::kDevice, Change::kSome, 0}, "device:*"},
      {{Subject::kRight, Change::kSome, 0}, "right:*"},
      {{Subject::kSchedule, Change::kSome, 0}, "schedule:*"},
      {{Subject::kAll, Change::kSome, 0}, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(change_notice_text(c.notice), c.text);
    EXPECT_EQ(parse_change_notice(c.text), c.notice);
  }
}

TEST(ChangeNoticeText, RefusesWhatNoStoreSends) {
  for (const char* text :
       {"", ":", "finger", "finger:", "finger:17", "finger:+", "finger:+x", "finger:+17x",
        "finger:+-1", "finger:+0", "gate:*", "door:**", "finger:+99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_change_notice(text).has_value());
  }
}

}  // namespace
}  // namespace accessd::testing
