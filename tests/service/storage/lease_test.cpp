// Leases as the store keeps them (on SQLite: in memory, same rules; on PostgreSQL: in the
// database, for every host), change notices as hosts hear them, and the notices' text
// both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "service/storage/store.h"
#include "tests/service/storage/store_backends.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;
using Subject = ChangeNotice::Subject;
using Change = ChangeNotice::Change;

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
INSTANTIATE_TEST_SUITE_P(Backends, LeaseTest, ::testing::ValuesIn(kBackends), backend_name);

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
  constexpr auto kShort = 300ms;
  const auto claimed = std::chrono::steady_clock::now();
  ASSERT_EQ(store_->claim_leases("a", {{"door:1"}, {"door:2"}}, kShort).size(), 2U);
  const auto early = store_->claim_leases("b", {{"door:1"}}, 10s);
  // Still a's, when b's claim surely came before the lease ended (the machine is loaded).
  if (std::chrono::steady_clock::now() - claimed < kShort) {
    EXPECT_TRUE(early.empty());
  }
  std::this_thread::sleep_for(kShort + 100ms);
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

// A claim's units travel together as one value: a name with the characters that value
// quotes by is still one unit, granted, renewed and released as itself.
TEST_P(LeaseTest, UnitNamesAreTakenLiterally) {
  const std::vector<std::string> odd = {"door:\"1\"", "door:\\2", "door:{3,4}", "door: 5",
                                        "door:NULL"};
  std::vector<std::vector<std::string>> groups;
  for (const std::string& unit : odd) groups.push_back({unit});
  std::vector<std::string> sorted = odd;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(units_of(store_->claim_leases("a", groups, 10s)), sorted);
  EXPECT_TRUE(store_->claim_leases("b", {{"door:{3,4}"}, {"door:3"}}, 10s).size() == 1U)
      << "door:3 is free, door:{3,4} is a's";
  store_->release_leases("a", {"door:\"1\"", "door:{3,4}"});
  sorted.erase(std::remove(sorted.begin(), sorted.end(), "door:\"1\""), sorted.end());
  sorted.erase(std::remove(sorted.begin(), sorted.end(), "door:{3,4}"), sorted.end());
  EXPECT_EQ(units_of(store_->renew_leases("a", 10s)), sorted);
}

TEST(SqliteNotices, OneHostStoreHearsNoNoticesAndWaitsTheTimeoutOut) {
  const DataFolder folder;
  auto store_ = open_sqlite_store(folder.path());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(store_->wait_for_changes(50ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

// Hosts on one PostgreSQL database claiming at once, each the whole site in overlapping
// groups, as hosts starting together do: no unit is ever granted to two of them.
TEST(PostgresLeases, HostsClaimingAtOnceNeverShareAUnit) {
  PostgresHome home;
  constexpr int kHosts = 4;
  constexpr int kRounds = 20;
  constexpr int kDoors = 12;
  std::vector<std::unique_ptr<Store>> stores;
  for (int host = 0; host < kHosts; ++host) stores.push_back(home.open());
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> holders;  // unit -> hosts granted it
  std::vector<std::thread> hosts;
  for (int host = 0; host < kHosts; ++host) {
    hosts.emplace_back([&, host] {
      const std::string name = "host" + std::to_string(host);
      for (int round = 0; round < kRounds; ++round) {
        // Doors 2k and 2k+1 share a device; every host groups them from its own end.
        std::vector<std::vector<std::string>> groups;
        for (int pair = 0; pair < kDoors / 2; ++pair) {
          const int k = host % 2 == 0 ? pair : kDoors / 2 - 1 - pair;
          groups.push_back({door_unit(2 * k + 1), door_unit(2 * k + 2)});
        }
        for (const Lease& lease : stores[host]->claim_leases(name, groups, 60s)) {
          std::lock_guard hold(mutex);
          holders[lease.unit].insert(name);
        }
      }
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(holders.size(), static_cast<std::size_t>(kDoors));
  for (const auto& [unit, granted] : holders) EXPECT_EQ(granted.size(), 1U) << unit;
  // A group's units go together.
  for (int k = 0; k < kDoors / 2; ++k) {
    EXPECT_EQ(holders[door_unit(2 * k + 1)], holders[door_unit(2 * k + 2)]) << k;
  }
}

TEST(ChangeNoticeText, ReadsBackAsWritten) {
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
      {{Subject::kDoorRequest, Change::kAddedOrChanged, 9}, "door_request:+9"},
      {{Subject::kDoorState, Change::kSome, 0}, "door_state:*"},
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
        "finger:+-1", "finger:+0", "gate:*", "door_request", "door-request:+1", "door:**",
        "door_state", "finger:+99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_change_notice(text).has_value());
  }
}

}  // namespace
}  // namespace accessd::testing
