// The store's writer killed with SIGKILL at random moments, again and again on one file:
// after each kill the file opens, SQLite finds it sound, everything the writer saw
// committed is there, and nothing is there half written.
//
// A user and his fingers are separate calls (the API adds a user, enrolment adds his
// fingers later), so a user without fingers is legitimate; what must never be is a finger
// without its user or with a template other than the one written. The user the writer was
// busy with when killed (the newest) may lack fingers: no earlier user may.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "service/storage/sqlite_store.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/support/child_process.h"

namespace accessd {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using testing::DataFolder;
using testing::template_for;

constexpr int kKills = 6;
constexpr auto kPatience = 20s;  // for the writer to start or commit; the machine is loaded

struct Reported {
  std::set<Id> users;
  std::map<Id, Id> seed_of_finger;
  std::set<Id> events;
};

void read_reports(const std::vector<std::string>& lines, Reported& reported) {
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string what;
    Id id = 0;
    in >> what >> id;
    if (what == "user") {
      reported.users.insert(id);
    } else if (what == "finger") {
      Id user = 0;
      Id seed = 0;
      in >> user >> seed;
      reported.seed_of_finger[id] = seed;
    } else if (what == "event") {
      reported.events.insert(id);
    }
  }
}

std::string integrity_of(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
    result.clear();
    while (sqlite3_step(statement) == SQLITE_ROW) {
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

TEST(SqliteStoreCrash, KilledWriterLosesNoCommitAndLeavesNothingHalfWritten) {
  DataFolder folder;
  const auto seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> users_before_kill(1, 40);
  std::uniform_int_distribution<int> pause_before_kill_us(0, 3000);

  Reported reported;
  std::set<Id> users_of_the_moment;  // the newest user at each kill: may lack fingers
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    {
      ChildProcess writer(STORE_CRASH_WRITER, {folder.path().string()});
      ASSERT_TRUE(writer.wait_for_line("open", kPatience)) << writer.output();
      for (int users = users_before_kill(random); users > 0; --users) {
        ASSERT_TRUE(writer.wait_for_line("user ", kPatience)) << writer.output();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause_before_kill_us(random)));
      writer.signal(SIGKILL);
      ASSERT_EQ(writer.wait_exit(kPatience), 128 + SIGKILL) << writer.output();
      read_reports(writer.lines(ChildProcess::Stream::out), reported);
    }

    ASSERT_EQ(integrity_of(folder.path() / kSqliteFileName), "ok");
    auto store = open_sqlite_store(folder.path());
    std::set<Id> users;
    for (const User& user : store->users(0, 1'000'000, "")) users.insert(user.id);
    for (const Id user : reported.users) EXPECT_TRUE(users.count(user)) << "user " << user;
    if (!users.empty()) users_of_the_moment.insert(*users.rbegin());

    std::map<Id, int> fingers_of_user;
    std::set<Id> fingers;
    for (const StoredTemplate& stored : store->templates()) {
      fingers.insert(stored.finger);
      ++fingers_of_user[stored.user];
      EXPECT_TRUE(users.count(stored.user)) << "finger " << stored.finger << " without user";
      const bool right = stored.bytes == template_for(2 * stored.user);
      const bool left = stored.bytes == template_for(2 * stored.user + 1);
      EXPECT_TRUE(right || left) << "finger " << stored.finger << " has a torn template";
    }
    for (const auto& [finger, finger_seed] : reported.seed_of_finger) {
      EXPECT_TRUE(fingers.count(finger)) << "finger " << finger;
    }
    for (const Id user : users) {
      if (fingers_of_user[user] != 2) {
        EXPECT_TRUE(users_of_the_moment.count(user))
            << "user " << user << " has " << fingers_of_user[user] << " fingers";
      }
    }
    std::set<Id> events;
    for (const Event& event : store->events(testing::first_events(1'000'000))) {
      events.insert(event.id);
    }
    for (const Id event : reported.events) EXPECT_TRUE(events.count(event)) << "event " << event;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace accessd
