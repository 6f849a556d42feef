// Leases as the store keeps them (on SQLite: in memory, same rules), and the change
// notices' text both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "service/storage/store.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> units_of(const std::vector<Lease>& leases) {
  std::vector<std::string> units;
  for (const Lease& lease : leases) units.push_back(lease.unit);
  std::sort(units.begin(), units.end());
  return units;
}

class LeaseTest : public ::testing::Test {
 protected:
  DataFolder folder_;
  std::unique_ptr<Store> store_ = open_sqlite_store(folder_.path());
};

TEST_F(LeaseTest, AGroupIsGrantedWholeOrNotAtAll) {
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

TEST_F(LeaseTest, AnExpiredLeaseIsTakenAndItsFormerHolderNoLongerRenewsIt) {
  ASSERT_EQ(store_->claim_leases("a", {{"door:1"}, {"door:2"}}, 50ms).size(), 2U);
  EXPECT_TRUE(store_->claim_leases("b", {{"door:1"}}, 10s).empty());  // still a's
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(units_of(store_->claim_leases("b", {{"door:1"}}, 10s)),
            std::vector<std::string>{"door:1"});
  // a renews what nobody took, expired or not, and learns door:1 is gone.
  EXPECT_EQ(units_of(store_->renew_leases("a", 10s)), std::vector<std::string>{"door:2"});
  EXPECT_EQ(units_of(store_->renew_leases("b", 10s)), std::vector<std::string>{"door:1"});
}

TEST_F(LeaseTest, ReleasedUnitsAreFreeAtOnceAndOnlyTheHoldersAreReleased) {
  ASSERT_EQ(store_->claim_leases("a", {{"door:1"}, {"device:4"}}, 10s).size(), 2U);
  store_->release_leases("b", {"door:1"});  // not b's: left alone
  EXPECT_TRUE(store_->claim_leases("b", {{"door:1"}}, 10s).empty());
  store_->release_leases("a", {"door:1"});
  EXPECT_EQ(units_of(store_->claim_leases("b", {{"door:1"}}, 10s)),
            std::vector<std::string>{"door:1"});
  EXPECT_EQ(units_of(store_->renew_leases("a", 10s)), std::vector<std::string>{"device:4"});
}

TEST_F(LeaseTest, OneHostStoreHearsNoNoticesAndWaitsTheTimeoutOut) {
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(store_->wait_for_changes(50ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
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
