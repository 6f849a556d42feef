// The store called from many threads at once, as the API's threads and the door loops do.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/storage/store.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd {
namespace {

using testing::DataFolder;
using testing::event_at;
using testing::first_events;
using testing::template_for;
using testing::user_named;

TEST(SqliteStoreConcurrency, WritersAndReadersAtOnceLoseAndTearNothing) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 6;  // more than the store's pool of reading connections
  constexpr int kUsersPerWriter = 25;
  constexpr int kEventsPerUser = 4;
  DataFolder folder;
  auto store = open_sqlite_store(folder.path());

  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kUsersPerWriter; ++i) {
        const User user = store->put_user(user_named("w" + std::to_string(writer)));
        store->add_finger(user.id, "index", 60, template_for(user.id));
        for (int e = 0; e < kEventsPerUser; ++e) {
          // The door is the writer: its events must come back in the order it wrote them.
          Event event = event_at(i * kEventsPerUser + e, writer, Reason::kAccepted);
          event.user = user.id;
          event.granted = true;
          store->append_event(event);
        }
      }
      --writers_left;
    });
  }
  std::atomic<int> reads{0};
  for (int reader = 0; reader < kReaders; ++reader) {
    threads.emplace_back([&] {
      while (writers_left > 0) {
        for (const StoredTemplate& stored : store->templates()) {
          ASSERT_EQ(stored.bytes, template_for(stored.user)) << "finger " << stored.finger;
        }
        Id last = 0;
        for (const Event& event : store->events(first_events(10'000))) {
          ASSERT_GT(event.id, last);
          last = event.id;
        }
        store->users(0, 50, "");
        ++reads;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(store->user_count(), kWriters * kUsersPerWriter);
  EXPECT_EQ(store->templates().size(), static_cast<std::size_t>(kWriters * kUsersPerWriter));
  const auto events = store->events(first_events(10'000));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kWriters * kUsersPerWriter * kEventsPerUser));
  std::map<Id, UnixMillis> last_time_of_door;
  for (const Event& event : events) {
    auto [entry, first] = last_time_of_door.try_emplace(event.door, event.time);
    if (!first) {
      EXPECT_EQ(event.time, entry->second + 1) << "door " << event.door;
      entry->second = event.time;
    }
  }
}

// Two stores on one file, as two programs would have it (a second service started by
// mistake, a tool beside the service): each waits for the other's write lock instead of
// failing.
TEST(SqliteStoreConcurrency, TwoStoresOnOneFileTakeTurnsToWrite) {
  constexpr int kEventsPerStore = 150;
  DataFolder folder;
  auto first = open_sqlite_store(folder.path());
  auto second = open_sqlite_store(folder.path());
  std::vector<std::thread> threads;
  for (Store* store : {first.get(), second.get()}) {
    threads.emplace_back([store] {
      for (int i = 0; i < kEventsPerStore; ++i) store->append_event(event_at(i, 1));
      store->put_user(user_named("one of each"));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(first->events(first_events(1000)).size(), 2U * kEventsPerStore);
  EXPECT_EQ(second->user_count(), 2);
}

}  // namespace
}  // namespace accessd
