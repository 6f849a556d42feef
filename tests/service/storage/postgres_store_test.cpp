// What is PostgreSQL's own in the store: a database several programs open at once, a
// server that goes away, and event ids that readers page through while hosts append.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/storage/postgres_schema.h"
#include "service/storage/store.h"
#include "tests/service/storage/notices_heard.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/postgres_server.h"

namespace accessd {
namespace {

using namespace std::chrono_literals;
using Kind = StoreError::Kind;
using testing::DataFolder;
using testing::event_at;
using testing::first_events;
using testing::hear;
using testing::PostgresCluster;
using testing::PostgresDatabase;
using testing::user_named;

// The message of the StoreError `call` throws; fails the test when it throws none or
// another kind.
template <typename Call>
std::string failure_of(Call call, Kind kind) {
  try {
    call();
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    return error.what();
  }
  ADD_FAILURE() << "no StoreError";
  return {};
}

TEST(PostgresStoreOpening, DatabaseOfANewerProgramIsRefusedAndLeftAlone) {
  const PostgresDatabase database;
  open_postgres_store(database.url())->put_user(user_named("Ada"));
  const int newer = postgres::latest_schema_version() + 1;
  database.cluster().execute(database.name(), "INSERT INTO schema_migrations (version) VALUES (" +
                                                  std::to_string(newer) + ")");
  const std::string message =
      failure_of([&] { open_postgres_store(database.url()); }, Kind::kFailed);
  EXPECT_NE(message.find("newer"), std::string::npos) << message;
  // Left alone: still there, still readable by the newer program's rows.
  database.cluster().execute(database.name(), "SELECT 1 FROM users WHERE name = 'Ada'");
}

// Hosts of one site started together all find the database new: each migration runs once
// (a second CREATE TABLE would fail), and every host opens.
TEST(PostgresStoreOpening, HostsOpeningANewDatabaseAtOnceMigrateItOnce) {
  constexpr int kHosts = 6;
  const PostgresDatabase database;
  std::atomic<int> ready{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> hosts;
  for (int host = 0; host < kHosts; ++host) {
    hosts.emplace_back([&] {
      ++ready;
      while (ready < kHosts) std::this_thread::yield();
      try {
        open_postgres_store(database.url());
        ++opened;
      } catch (const StoreError& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(opened.load(), kHosts);
  database.cluster().execute(database.name(),
                             "DO $$ BEGIN IF (SELECT count(*) FROM schema_migrations) <> " +
                                 std::to_string(postgres::latest_schema_version()) +
                                 " THEN RAISE 'migrations applied more than once'; END IF; END $$");
}

TEST(PostgresStoreOpening, WhatCannotBeOpenedIsAFailureNamingTheDatabaseNeverThePassword) {
  const PostgresCluster& cluster = PostgresCluster::shared();
  struct Case {
    const char* name;
    std::string url;
    const char* named;  // in the message
  };
  const Case cases[] = {
      {"no server on the port", "postgresql://postgres:s3cret@127.0.0.1:1/site", "127.0.0.1:1"},
      {"no such database",
       "postgresql://postgres:s3cret@127.0.0.1:" + std::to_string(cluster.port()) + "/missing",
       "\"missing\""},
      {"no URL", "postgresql://postgres:s3cret@[::1/site", "URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = failure_of([&] { open_postgres_store(c.url); }, Kind::kFailed);
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST(PostgresStore, SessionsEndedByTheServerAreReplacedOnTheNextCall) {
  const PostgresDatabase database;
  auto store = open_postgres_store(database.url());
  store->put_user(user_named("Ada"));
  store->events(first_events(1));  // a second connection, if the pool opens one
  database.cluster().end_connections(database.name());
  EXPECT_EQ(store->user_count(), 1);
  EXPECT_EQ(store->put_user(user_named("Bob")).id, 2);
  EXPECT_EQ(store->append_event(event_at(1, 1)).id, 1);
}

TEST(PostgresStore, ACallWithTheServerGoneFailsAndSaysSo) {
  auto cluster = std::make_unique<PostgresCluster>();
  const std::string url = cluster->url("postgres");
  auto store = open_postgres_store(url);
  store->put_user(user_named("Ada"));
  cluster.reset();
  const std::string message = failure_of([&] { store->user_count(); }, Kind::kFailed);
  EXPECT_NE(message.find("connect"), std::string::npos) << message;
  failure_of([&] { store->put_user(user_named("Bob")); }, Kind::kFailed);
}

// A reader that pages after the last event id it saw (a bridge's cursor, a host catching
// up) while several writers append: it must see every event, none skipped because a
// lower id committed after a higher one.
TEST(PostgresStore, ReadersPagingAfterTheLastIdMissNoEventAppendedMeanwhile) {
  constexpr int kWriters = 4;
  constexpr int kEventsPerWriter = 150;
  const PostgresDatabase database;
  auto store = open_postgres_store(database.url());
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int i = 0; i < kEventsPerWriter; ++i) store->append_event(event_at(i, writer));
      --writers_left;
    });
  }
  std::set<Id> seen;
  Id after = 0;
  auto page_through = [&] {
    EventFilter filter = first_events(1000);
    filter.after_id = after;
    for (const Event& event : store->events(filter)) {
      EXPECT_TRUE(seen.insert(event.id).second) << "event " << event.id << " seen twice";
      after = event.id;
    }
  };
  while (writers_left > 0) page_through();
  for (auto& writer : writers) writer.join();
  page_through();
  std::set<Id> all;
  for (const Event& event : store->events(first_events(10'000))) all.insert(event.id);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEventsPerWriter));
  EXPECT_EQ(seen, all);
}

// Each write of what a door's decision depends on is heard by every host, the writer's
// included, in the order committed; events, tokens and the rest are not.
TEST(PostgresNotices, EveryHostHearsEachWriteOfTheSiteInOrder) {
  const PostgresDatabase database;
  auto writer = open_postgres_store(database.url());
  auto other = open_postgres_store(database.url());
  const Device terminal = writer->put_device(
      {.name = "t", .kind = DeviceKind::kTerminal, .model = 321, .host = "127.0.0.1", .port = 1});
  const Device controller = writer->put_device({.name = "c",
                                                .kind = DeviceKind::kRelayController,
                                                .model = 1112,
                                                .host = "127.0.0.1",
                                                .port = 2});
  const Door door =
      writer->put_door({.name = "hall", .terminal = terminal.id, .controller = controller.id});
  const User user = writer->put_user(user_named("Ada"));
  const Finger finger = writer->add_finger(user.id, "index", 60, testing::template_for(1));
  const Schedule schedule = writer->put_schedule({.name = "s", .windows = {}, .holidays = {}});
  const AccessRight right = writer->put_right(testing::right_of(user.id, door.id, schedule.id));
  writer->append_event(event_at(1, door.id));
  writer->add_token({.name = "admin", .role = Role::kAdmin, .hash = "h", .created_at = 1});
  writer->set_cursor("bridge", 1);
  writer->remove_right(right.id);
  writer->remove_schedule(schedule.id);
  writer->remove_finger(finger.id);
  writer->remove_user(user.id);
  writer->remove_door(door.id);
  writer->remove_device(terminal.id);
  // A refused write sends nothing.
  EXPECT_THROW(writer->remove_user(user.id), StoreError);

  const std::vector<std::string> expected = {
      "device:*", "device:*",   "door:*",    "user:+1", "finger:+1", "schedule:*", "right:*",
      "right:*",  "schedule:*", "finger:-1", "user:-1", "door:*",    "device:*"};
  EXPECT_EQ(hear(*other, expected.size() + 1, 3s), expected);
  EXPECT_EQ(hear(*writer, expected.size(), 3s), expected);
}

// A host whose listening connection the server ended may have missed notices: it hears
// "*" (read everything again), then the notices that follow.
TEST(PostgresNotices, AListenerCutOffHearsEverythingAgainThenGoesOn) {
  const PostgresDatabase database;
  auto writer = open_postgres_store(database.url());
  auto other = open_postgres_store(database.url());
  database.cluster().end_connections(database.name());
  EXPECT_EQ(hear(*other, 1, 3s), std::vector<std::string>{"*"});
  writer->put_user(user_named("Ada"));
  EXPECT_EQ(hear(*other, 1, 3s), std::vector<std::string>{"user:+1"});
}

TEST(OpenStore, TheSettingChoosesTheBackend) {
  const PostgresDatabase database;
  for (const std::string setting : {"", "sqlite"}) {
    SCOPED_TRACE(setting);
    const DataFolder folder;
    open_store(setting, folder.path())->put_user(user_named("Ada"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "site.db"));
  }
  for (const std::string& url :
       {database.url(), "postgres" + database.url().substr(std::string("postgresql").size())}) {
    SCOPED_TRACE(url);
    const DataFolder folder;
    open_store(url, folder.path())->put_user(user_named("Ada"));
    EXPECT_FALSE(std::filesystem::exists(folder.path()));
  }
  EXPECT_EQ(open_postgres_store(database.url())->user_count(), 2);
  for (const std::string setting : {"SQLite", "mysql://u:s3cret@127.0.0.1/site", "/var/lib/site"}) {
    SCOPED_TRACE(setting);
    EXPECT_FALSE(is_database_setting(setting));
    const DataFolder folder;
    const std::string message =
        failure_of([&] { open_store(setting, folder.path()); }, Kind::kInvalid);
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
  EXPECT_TRUE(is_database_setting(database.url()));
}

}  // namespace
}  // namespace accessd
