// What every backend of the store does alike, each case run on each; then what is the
// SQLite file's own (its schema version, its modes, what is no database).
#include "service/storage/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "service/storage/sqlite_schema.h"
#include "service/storage/sqlite_store.h"
#include "tests/service/storage/store_backends.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd {
namespace {

using Kind = StoreError::Kind;
using testing::Backend;
using testing::backend_name;
using testing::DataFolder;
using testing::event_at;
using testing::first_events;
using testing::kBackends;
using testing::right_of;
using testing::StoreHome;
using testing::template_for;
using testing::user_named;

// The whole store as text, a row per line: two stores hold the same when their texts are
// equal, and a difference prints as the rows that differ.
std::string describe(Store& store) {
  std::ostringstream out;
  auto optional = [](const auto& value) {
    return value ? std::to_string(*value) : std::string("-");
  };
  for (const Device& d : store.devices()) {
    out << "device " << d.id << " " << d.name << " kind=" << static_cast<int>(d.kind)
        << " model=" << d.model << " " << d.host << ":" << d.port << "\n";
  }
  for (const Door& d : store.doors()) {
    out << "door " << d.id << " " << d.name << " terminal=" << d.terminal
        << " controller=" << d.controller << " relay=" << d.relay << " open_ms=" << d.open_ms
        << "\n";
  }
  for (const User& u : store.users(0, 1000, "")) {
    out << "user " << u.id << " " << u.name << " enabled=" << u.enabled
        << " from=" << optional(u.valid_from) << " until=" << optional(u.valid_until) << "\n";
    for (const Finger& f : store.fingers(u.id)) {
      out << "  finger " << f.id << " " << f.label << " quality=" << f.quality
          << " at=" << f.enrolled_at << "\n";
    }
  }
  for (const StoredTemplate& t : store.templates()) {
    out << "template finger=" << t.finger << " user=" << t.user << " first=" << int{t.bytes[0]}
        << " last=" << int{t.bytes.back()} << "\n";
  }
  for (const Schedule& s : store.schedules()) {
    out << "schedule " << s.id << " " << s.name;
    for (const WeeklyWindow& w : s.windows) {
      out << " " << w.weekday << ":" << w.start_minute << "-" << w.end_minute;
    }
    for (const std::string& holiday : s.holidays) out << " " << holiday;
    out << "\n";
  }
  for (const AccessRight& r : store.rights(std::nullopt, std::nullopt)) {
    out << "right " << r.id << " user=" << r.user << " door=" << r.door
        << " schedule=" << optional(r.schedule) << "\n";
  }
  for (const Event& e : store.events(first_events(1000))) {
    out << "event " << e.id << " t=" << e.time << " door=" << e.door << " user=" << optional(e.user)
        << " score=" << e.score << " granted=" << e.granted << " " << reason_name(e.reason)
        << " latency=" << optional(e.latency_us) << " " << e.detail << "\n";
  }
  for (const ApiToken& t : store.tokens()) {
    out << "token " << t.id << " " << t.name << " " << role_name(t.role) << " " << t.hash << " "
        << t.created_at << "\n";
  }
  for (const ConsoleAccount& a : store.console_accounts()) {
    out << "console account " << a.id << " " << a.name << " " << a.password_hash << " "
        << a.created_at << "\n";
  }
  for (const AuditEntry& a : store.audit(0, 1000)) {
    out << "audit " << a.id << " " << a.time << " " << a.actor << " " << a.action << " " << a.target
        << " " << a.detail << "\n";
  }
  return out.str();
}

// A small site with one of everything the tests refer to.
struct Site {
  Device terminal, controller;
  Door door;
  User user;
  Finger finger;
  Schedule schedule;
  AccessRight right;
};

Site add_site(Store& store) {
  Site site;
  site.terminal = store.put_device({.name = "hall terminal",
                                    .kind = DeviceKind::kTerminal,
                                    .model = 300,
                                    .host = "127.0.0.1",
                                    .port = 5005});
  site.controller = store.put_device({.name = "hall relays",
                                      .kind = DeviceKind::kRelayController,
                                      .model = 2,
                                      .host = "127.0.0.2",
                                      .port = 5006});
  site.door = store.put_door({.name = "hall",
                              .terminal = site.terminal.id,
                              .controller = site.controller.id,
                              .relay = 3,
                              .open_ms = 2500});
  site.user = store.put_user(
      {.name = "Ada", .enabled = true, .valid_from = 1'700'000'000, .valid_until = std::nullopt});
  site.finger = store.add_finger(site.user.id, "right index", 87, template_for(site.user.id));
  site.schedule =
      store.put_schedule({.name = "office hours",
                          .windows = {{.weekday = 0, .start_minute = 480, .end_minute = 1080},
                                      {.weekday = 4, .start_minute = 480, .end_minute = 720}},
                          .holidays = {"2026-12-25", "2026-12-24"}});
  site.right =
      store.put_right({.user = site.user.id, .door = site.door.id, .schedule = site.schedule.id});
  return site;
}

// Each case runs on every backend (store_fixture.h), on a store of its own.
class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void reopen() {
    store_.reset();
    store_ = home_->open();
  }

  std::unique_ptr<StoreHome> home_ = GetParam().make();
  std::unique_ptr<Store> store_ = home_->open();
};
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(StoreTest, EveryEntityReadsBackAsWritten) {
  const Site site = add_site(*store_);
  EXPECT_EQ(describe(*store_),
            "device 1 hall terminal kind=0 model=300 127.0.0.1:5005\n"
            "device 2 hall relays kind=1 model=2 127.0.0.2:5006\n"
            "door 1 hall terminal=1 controller=2 relay=3 open_ms=2500\n"
            "user 1 Ada enabled=1 from=1700000000 until=-\n"
            "  finger 1 right index quality=87 at=" +
                std::to_string(site.finger.enrolled_at) +
                "\n"
                "template finger=1 user=1 first=31 last=" +
                std::to_string(int{template_for(1).back()}) +
                "\n"
                "schedule 1 office hours 0:480-1080 4:480-720 2026-12-25 2026-12-24\n"
                "right 1 user=1 door=1 schedule=1\n");
  EXPECT_EQ(store_->templates().at(0).bytes, template_for(site.user.id));
  const auto one = store_->stored_template(site.finger.id);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->bytes, template_for(site.user.id));
  EXPECT_EQ(one->user, site.user.id);
  EXPECT_FALSE(store_->stored_template(site.finger.id + 1).has_value());
  EXPECT_EQ(store_->device(site.controller.id)->name, "hall relays");
  EXPECT_EQ(store_->door(site.door.id)->relay, 3);
  EXPECT_EQ(store_->user(site.user.id)->valid_from, 1'700'000'000);
  EXPECT_EQ(store_->finger(site.finger.id)->label, "right index");
  EXPECT_EQ(store_->schedule(site.schedule.id)->windows, site.schedule.windows);
  EXPECT_EQ(store_->user_count(), 1);
  for (const auto missing :
       {store_->device(99).has_value(), store_->door(99).has_value(), store_->user(99).has_value(),
        store_->finger(99).has_value(), store_->schedule(99).has_value()}) {
    EXPECT_FALSE(missing);
  }
}

TEST_P(StoreTest, PutWithAnIdReplacesTheRow) {
  Site site = add_site(*store_);
  site.terminal.host = "127.0.0.9";
  site.door.open_ms = 4000;
  site.user = {.id = site.user.id,
               .name = "Ada L.",
               .enabled = false,
               .valid_from = std::nullopt,
               .valid_until = 1'800'000'000};
  site.schedule.windows = {{.weekday = 6, .start_minute = 0, .end_minute = 1440}};
  site.schedule.holidays = {};
  site.right.schedule = std::nullopt;
  EXPECT_EQ(store_->put_device(site.terminal).id, site.terminal.id);
  store_->put_door(site.door);
  store_->put_user(site.user);
  store_->put_schedule(site.schedule);
  store_->put_right(site.right);

  EXPECT_EQ(store_->device(site.terminal.id)->host, "127.0.0.9");
  EXPECT_EQ(store_->door(site.door.id)->open_ms, 4000);
  const User user = *store_->user(site.user.id);
  EXPECT_EQ(user.name, "Ada L.");
  EXPECT_FALSE(user.enabled);
  EXPECT_EQ(user.valid_from, std::nullopt);
  EXPECT_EQ(user.valid_until, 1'800'000'000);
  const Schedule schedule = *store_->schedule(site.schedule.id);
  EXPECT_EQ(schedule.windows, site.schedule.windows);
  EXPECT_TRUE(schedule.holidays.empty());
  EXPECT_EQ(store_->rights(site.user.id, site.door.id).at(0).schedule, std::nullopt);
  EXPECT_EQ(store_->devices().size(), 2U);
}

TEST_P(StoreTest, TokensAndAuditReadBack) {
  const ApiToken admin = store_->add_token(
      {.name = "first admin", .role = Role::kAdmin, .hash = "ab12", .created_at = 1'700'000'001});
  store_->add_token(
      {.name = "door panel", .role = Role::kOperator, .hash = "cd34", .created_at = 5});
  EXPECT_EQ(store_->token_by_hash("cd34")->name, "door panel");
  EXPECT_EQ(store_->token_by_hash("cd34")->role, Role::kOperator);
  EXPECT_FALSE(store_->token_by_hash("ab1").has_value());
  store_->remove_token(admin.id);
  EXPECT_FALSE(store_->token_by_hash("ab12").has_value());

  for (int i = 1; i <= 5; ++i) {
    store_->append_audit({.time = 1000 + i,
                          .actor = "first admin",
                          .action = "POST /api/v1/users",
                          .target = "user " + std::to_string(i),
                          .detail = ""});
  }
  const auto page = store_->audit(2, 2);
  ASSERT_EQ(page.size(), 2U);
  EXPECT_EQ(page[0].id, 3);
  EXPECT_EQ(page[0].target, "user 3");
  EXPECT_EQ(page[1].time, 1004);
  EXPECT_TRUE(store_->audit(5, 10).empty());
}

TEST_P(StoreTest, ConsoleAccountsAddAndChangeTheirPasswordByName) {
  EXPECT_FALSE(store_->console_account("admin").has_value());
  const ConsoleAccount admin = store_->put_console_account(
      {.name = "admin", .password_hash = "$argon2id$first", .created_at = 1'700'000'000'123});
  store_->put_console_account(
      {.name = "reception", .password_hash = "$argon2id$other", .created_at = 7});
  EXPECT_GT(admin.id, 0);

  // A second put of a name changes its password only: the id and creation time stay.
  const ConsoleAccount changed = store_->put_console_account(
      {.name = "admin", .password_hash = "$argon2id$second", .created_at = 99});
  EXPECT_EQ(changed.id, admin.id);
  EXPECT_EQ(changed.created_at, 1'700'000'000'123);
  EXPECT_EQ(changed.password_hash, "$argon2id$second");

  const auto read = store_->console_account("admin");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->id, admin.id);
  EXPECT_EQ(read->password_hash, "$argon2id$second");
  EXPECT_EQ(read->created_at, 1'700'000'000'123);
  EXPECT_FALSE(store_->console_account("Admin").has_value());

  const auto all = store_->console_accounts();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].name, "admin");
  EXPECT_EQ(all[1].name, "reception");

  const std::string before = describe(*store_);
  try {
    store_->put_console_account({.name = "", .password_hash = "$argon2id$x", .created_at = 1});
    ADD_FAILURE() << "an account without a name was stored";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), Kind::kInvalid) << error.what();
  }
  EXPECT_EQ(describe(*store_), before);
}

TEST_P(StoreTest, CursorsAreKeptByNameAndOutliveTheStore) {
  EXPECT_EQ(store_->cursor("bridge-a"), std::nullopt);
  store_->set_cursor("bridge-a", 41);
  store_->set_cursor("bridge-b", 7);
  store_->set_cursor("bridge-a", 42);  // moving on replaces, never adds a second row
  reopen();
  EXPECT_EQ(store_->cursor("bridge-a"), 42);
  EXPECT_EQ(store_->cursor("bridge-b"), 7);
  EXPECT_EQ(store_->cursor("bridge"), std::nullopt);
}

// Each call fails with its kind and leaves the store as it was.
TEST_P(StoreTest, RefusedWritesSayWhyAndChangeNothing) {
  const Site site = add_site(*store_);
  store_->add_token({.name = "admin", .role = Role::kAdmin, .hash = "ff", .created_at = 1});
  const Id missing = 99;
  struct Case {
    const char* name;
    std::function<void(Store&)> call;
    Kind kind;
  };
  const Case cases[] = {
      {"device name taken",
       [&](Store& s) { s.put_device({.name = "hall relays", .host = "127.0.0.1"}); },
       Kind::kConflict},
      {"device replaced that is not there",
       [&](Store& s) { s.put_device({.id = missing, .name = "x", .host = "127.0.0.1"}); },
       Kind::kNotFound},
      {"device port out of range",
       [&](Store& s) { s.put_device({.name = "x", .host = "127.0.0.1", .port = 70000}); },
       Kind::kInvalid},
      {"door's terminal turned into a controller",
       [&](Store& s) {
         Device changed = site.terminal;
         changed.kind = DeviceKind::kRelayController;
         s.put_device(changed);
       },
       Kind::kConflict},
      {"device removed while a door uses it",
       [&](Store& s) { s.remove_device(site.controller.id); }, Kind::kConflict},
      {"device removed that is not there", [&](Store& s) { s.remove_device(missing); },
       Kind::kNotFound},
      {"door name taken",
       [&](Store& s) {
         s.put_door(
             {.name = "hall", .terminal = site.terminal.id, .controller = site.controller.id});
       },
       Kind::kConflict},
      {"door with an unknown terminal",
       [&](Store& s) {
         s.put_door({.name = "x", .terminal = missing, .controller = site.controller.id});
       },
       Kind::kInvalid},
      {"door whose terminal is a controller",
       [&](Store& s) {
         s.put_door(
             {.name = "x", .terminal = site.controller.id, .controller = site.controller.id});
       },
       Kind::kInvalid},
      {"door relay out of range",
       [&](Store& s) {
         s.put_door({.name = "x",
                     .terminal = site.terminal.id,
                     .controller = site.controller.id,
                     .relay = 9});
       },
       Kind::kInvalid},
      {"door replaced that is not there",
       [&](Store& s) {
         s.put_door({.id = missing,
                     .name = "x",
                     .terminal = site.terminal.id,
                     .controller = site.controller.id});
       },
       Kind::kNotFound},
      {"door removed that is not there", [&](Store& s) { s.remove_door(missing); },
       Kind::kNotFound},
      {"user replaced that is not there",
       [&](Store& s) {
         s.put_user({.id = missing, .name = "x", .valid_from = {}, .valid_until = {}});
       },
       Kind::kNotFound},
      {"user removed that is not there", [&](Store& s) { s.remove_user(missing); },
       Kind::kNotFound},
      {"finger of no user",
       [&](Store& s) { s.add_finger(missing, "left thumb", 50, template_for(1)); },
       Kind::kNotFound},
      {"finger removed that is not there", [&](Store& s) { s.remove_finger(missing); },
       Kind::kNotFound},
      {"schedule name taken",
       [&](Store& s) { s.put_schedule({.name = "office hours", .windows = {}, .holidays = {}}); },
       Kind::kConflict},
      // The second window is wrong: the first must not stay behind.
      {"schedule window ending before it starts",
       [&](Store& s) {
         s.put_schedule({.name = "x",
                         .windows = {{.weekday = 1, .start_minute = 60, .end_minute = 120},
                                     {.weekday = 2, .start_minute = 600, .end_minute = 600}},
                         .holidays = {}});
       },
       Kind::kInvalid},
      {"schedule window on the eighth weekday",
       [&](Store& s) {
         Schedule changed = site.schedule;
         changed.windows.push_back({.weekday = 7, .start_minute = 0, .end_minute = 60});
         s.put_schedule(changed);
       },
       Kind::kInvalid},
      {"holiday that is no date",
       [&](Store& s) { s.put_schedule({.name = "x", .windows = {}, .holidays = {"christmas"}}); },
       Kind::kInvalid},
      {"schedule removed while a right uses it",
       [&](Store& s) { s.remove_schedule(site.schedule.id); }, Kind::kConflict},
      {"schedule replaced that is not there",
       [&](Store& s) {
         s.put_schedule({.id = missing, .name = "x", .windows = {}, .holidays = {}});
       },
       Kind::kNotFound},
      {"right of no user", [&](Store& s) { s.put_right(right_of(missing, site.door.id)); },
       Kind::kInvalid},
      {"right at no door", [&](Store& s) { s.put_right(right_of(site.user.id, missing)); },
       Kind::kInvalid},
      {"right on no schedule",
       [&](Store& s) {
         s.put_right({.user = site.user.id, .door = site.door.id, .schedule = missing});
       },
       Kind::kInvalid},
      {"right replaced that is not there",
       [&](Store& s) {
         AccessRight right = right_of(site.user.id, site.door.id);
         right.id = missing;
         s.put_right(right);
       },
       Kind::kNotFound},
      {"right removed that is not there", [&](Store& s) { s.remove_right(missing); },
       Kind::kNotFound},
      {"token name taken",
       [&](Store& s) { s.add_token({.name = "admin", .role = Role::kViewer, .hash = "ee"}); },
       Kind::kConflict},
      {"token removed that is not there", [&](Store& s) { s.remove_token(missing); },
       Kind::kNotFound},
  };
  const std::string before = describe(*store_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(*store_);
      ADD_FAILURE() << "not refused";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_NE(std::string(error.what()), "");
    }
    EXPECT_EQ(describe(*store_), before);
  }
}

TEST_P(StoreTest, RemovingAUserTakesHisFingersAndRightsAndKeepsHisEvents) {
  const Site site = add_site(*store_);
  const User other = store_->put_user(user_named("Bob"));
  const Finger kept = store_->add_finger(other.id, "left index", 70, template_for(other.id));
  store_->put_right(right_of(other.id, site.door.id));
  store_->add_finger(site.user.id, "left index", 60, template_for(site.user.id + 100));
  Event event = event_at(1, site.door.id, Reason::kAccepted);
  event.user = site.user.id;
  store_->append_event(event);

  store_->remove_user(site.user.id);

  EXPECT_TRUE(store_->fingers(site.user.id).empty());
  EXPECT_FALSE(store_->finger(site.finger.id).has_value());
  const auto templates = store_->templates();
  ASSERT_EQ(templates.size(), 1U);
  EXPECT_EQ(templates[0].finger, kept.id);
  EXPECT_TRUE(store_->rights(site.user.id, std::nullopt).empty());
  EXPECT_EQ(store_->rights(other.id, std::nullopt).size(), 1U);
  EXPECT_EQ(store_->events({}).at(0).user, site.user.id);
  // The schedule is no longer used, and a new user never takes the removed one's id.
  store_->remove_schedule(site.schedule.id);
  EXPECT_GT(store_->put_user(user_named("Cy")).id, other.id);
}

TEST_P(StoreTest, RemovingADoorTakesItsRightsAndFreesItsDevices) {
  const Site site = add_site(*store_);
  store_->remove_door(site.door.id);
  EXPECT_TRUE(store_->rights(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(store_->fingers(site.user.id).size(), 1U);
  store_->remove_device(site.terminal.id);
  store_->remove_device(site.controller.id);
  EXPECT_TRUE(store_->devices().empty());
}

TEST_P(StoreTest, RightsFilterByUserAndDoor) {
  const Site site = add_site(*store_);
  const Door back = store_->put_door(
      {.name = "back", .terminal = site.terminal.id, .controller = site.controller.id, .relay = 4});
  const User other = store_->put_user(user_named("Bob"));
  store_->put_right(right_of(site.user.id, back.id));
  store_->put_right(right_of(other.id, back.id));
  auto ids = [](const std::vector<AccessRight>& rights) {
    std::vector<Id> result;
    for (const auto& right : rights) result.push_back(right.id);
    return result;
  };
  EXPECT_EQ(ids(store_->rights(std::nullopt, std::nullopt)), (std::vector<Id>{1, 2, 3}));
  EXPECT_EQ(ids(store_->rights(site.user.id, std::nullopt)), (std::vector<Id>{1, 2}));
  EXPECT_EQ(ids(store_->rights(site.user.id, back.id)), (std::vector<Id>{2}));
  EXPECT_EQ(ids(store_->rights(std::nullopt, back.id)), (std::vector<Id>{2, 3}));
}

TEST_P(StoreTest, UsersPageInIdOrder) {
  for (int i = 0; i < 7; ++i) store_->put_user(user_named("user " + std::to_string(i)));
  store_->remove_user(3);
  std::vector<Id> seen;
  for (Id after = 0;;) {
    const auto page = store_->users(after, 2, "");
    if (page.empty()) break;
    EXPECT_LE(page.size(), 2U);
    for (const User& user : page) seen.push_back(user.id);
    after = page.back().id;
  }
  EXPECT_EQ(seen, (std::vector<Id>{1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(store_->user_count(), 6);
  EXPECT_TRUE(store_->users(0, 0, "").empty());
}

// The name filter finds text, not patterns: '%' and '_' are characters like any other, and
// only ASCII letters fold their case.
TEST_P(StoreTest, UsersFilteredByNameIgnoringAsciiCase) {
  for (const char* name : {"Ada Lovelace", "ADAM", "Grace 50% off", "under_score", "Émile"}) {
    store_->put_user(user_named(name));
  }
  struct Case {
    const char* text;
    std::vector<Id> ids;
  };
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5}},
      {"ada", {1, 2}},
      {"LOVE", {1}},
      {"%", {3}},
      {"_", {4}},
      {"50% o", {3}},
      {"a_s", {}},
      {"Émile", {5}},
      {"émile", {}},
      {"mile", {5}},
      {"zz", {}},
  };
  for (const Case& c : cases) {
    std::vector<Id> ids;
    for (const User& user : store_->users(0, 100, c.text)) ids.push_back(user.id);
    EXPECT_EQ(ids, c.ids) << "text \"" << c.text << "\"";
  }
  // Pages of a filtered list go on after the last id shown.
  const auto page = store_->users(0, 1, "a");
  ASSERT_EQ(page.size(), 1u);
  std::vector<Id> rest;
  for (const User& user : store_->users(page.back().id, 100, "a")) rest.push_back(user.id);
  EXPECT_EQ(rest, (std::vector<Id>{2, 3}));
}

// Ten events, 1 s apart from t = 10 s: odd ids at door 1, even at door 2; user 7 on ids
// 1, 4, 7, 10, none on the others.
class EventFilterTest : public StoreTest {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 10; ++i) {
      const bool known = i % 3 == 1;
      Event event = event_at(10'000 + (i - 1) * 1000, i % 2 == 1 ? 1 : 2,
                             known ? Reason::kAccepted : Reason::kUnknownFinger);
      event.user = known ? std::optional<Id>(7) : std::nullopt;
      event.score = i * 10;
      event.granted = known;
      store_->append_event(event);
    }
  }
  std::vector<Id> ids(const EventFilter& filter) {
    std::vector<Id> result;
    for (const Event& event : store_->events(filter)) result.push_back(event.id);
    return result;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, EventFilterTest, ::testing::ValuesIn(kBackends), backend_name);

TEST_P(EventFilterTest, FiltersAndBoundaries) {
  constexpr auto any = std::nullopt;
  struct Case {
    const char* name;
    EventFilter filter;  // from, to, door, user, after_id, limit, granted
    std::vector<Id> expected;
  };
  const Case cases[] = {
      {"everything", {any, any, any, any, 0, 100, any}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"from is inclusive", {13'000, any, any, any, 0, 100, any}, {4, 5, 6, 7, 8, 9, 10}},
      {"to is exclusive", {any, 13'000, any, any, 0, 100, any}, {1, 2, 3}},
      {"from and to", {12'999, 15'001, any, any, 0, 100, any}, {4, 5, 6}},
      {"empty interval", {13'000, 13'000, any, any, 0, 100, any}, {}},
      {"door", {any, any, 2, any, 0, 100, any}, {2, 4, 6, 8, 10}},
      {"user", {any, any, any, 7, 0, 100, any}, {1, 4, 7, 10}},
      {"door and user", {any, any, 2, 7, 0, 100, any}, {4, 10}},
      {"after an id", {any, any, any, any, 8, 100, any}, {9, 10}},
      {"after the last", {any, any, any, any, 10, 100, any}, {}},
      {"limit", {any, any, any, any, 0, 3, any}, {1, 2, 3}},
      {"limit zero", {any, any, any, any, 0, 0, any}, {}},
      {"everything at once", {11'000, 19'000, 1, any, 3, 2, any}, {5, 7}},
      {"accepted", {any, any, any, any, 0, 100, true}, {1, 4, 7, 10}},
      {"refused", {any, any, any, any, 0, 100, false}, {2, 3, 5, 6, 8, 9}},
      {"refused at a door", {any, any, 2, any, 0, 100, false}, {2, 6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.filter), c.expected);
  }
}

TEST_P(EventFilterTest, PagingVisitsEveryMatchOnce) {
  std::vector<Id> seen;
  EventFilter filter = first_events(2);
  filter.door = 1;
  for (auto page = ids(filter); !page.empty(); page = ids(filter)) {
    seen.insert(seen.end(), page.begin(), page.end());
    filter.after_id = page.back();
  }
  EXPECT_EQ(seen, (std::vector<Id>{1, 3, 5, 7, 9}));
}

TEST_P(StoreTest, EveryReasonAndOptionalFieldOfAnEventReadsBack) {
  std::vector<Event> appended;
  for (const Reason reason :
       {Reason::kAccepted, Reason::kUnknownFinger, Reason::kNoRight, Reason::kOutsideSchedule,
        Reason::kUserDisabled, Reason::kDeviceFailure, Reason::kOpenedByOperator}) {
    const bool granted = reason == Reason::kAccepted || reason == Reason::kOpenedByOperator;
    appended.push_back(store_->append_event(
        {.time = 1'765'646'415'123,
         .door = 3,
         .user = granted ? std::optional<Id>(12) : std::nullopt,
         .score = granted ? 88 : 0,
         .granted = granted,
         .reason = reason,
         .latency_us = granted ? std::optional<int>(41'234) : std::nullopt,
         .detail = reason == Reason::kDeviceFailure ? "VORN_ERR_TIMEOUT" : ""}));
  }
  const auto read = store_->events({});
  ASSERT_EQ(read.size(), appended.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(reason_name(appended[i].reason));
    EXPECT_EQ(read[i].id, appended[i].id);
    EXPECT_EQ(read[i].time, appended[i].time);
    EXPECT_EQ(read[i].user, appended[i].user);
    EXPECT_EQ(read[i].score, appended[i].score);
    EXPECT_EQ(read[i].granted, appended[i].granted);
    EXPECT_EQ(read[i].reason, appended[i].reason);
    EXPECT_EQ(read[i].latency_us, appended[i].latency_us);
    EXPECT_EQ(read[i].detail, appended[i].detail);
  }
}

TEST_P(StoreTest, ReopeningKeepsEverything) {
  add_site(*store_);
  Event event = event_at(5, 1, Reason::kNoRight);
  event.detail = "x";
  store_->append_event(event);
  store_->add_token({.name = "admin", .role = Role::kAdmin, .hash = "aa", .created_at = 9});
  store_->put_console_account({.name = "admin", .password_hash = "$h", .created_at = 10});
  store_->append_audit(
      {.time = 6, .actor = "admin", .action = "DELETE", .target = "door 4", .detail = ""});
  const std::string before = describe(*store_);
  reopen();
  EXPECT_EQ(describe(*store_), before);
  // Numbering goes on where it stopped.
  EXPECT_EQ(store_->append_event(event_at(7, 1)).id, 2);
}

// Reads the file beside the store, as an administrator's sqlite3 would.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  std::string value(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string result;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SqliteStoreOpening, FileIsAtTheLatestSchemaInWriteAheadLogMode) {
  DataFolder folder;
  open_sqlite_store(folder.path());
  RawDatabase raw(folder.path() / kSqliteFileName);
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(sqlite::latest_schema_version()));
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
}

TEST(SqliteStoreOpening, DatabaseOfANewerProgramIsRefusedAndLeftAlone) {
  DataFolder folder;
  open_sqlite_store(folder.path());
  const auto newer = std::to_string(sqlite::latest_schema_version() + 1);
  RawDatabase(folder.path() / kSqliteFileName).value("PRAGMA user_version = " + newer);
  try {
    open_sqlite_store(folder.path());
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), Kind::kFailed);
    EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
  }
  EXPECT_EQ(RawDatabase(folder.path() / kSqliteFileName).value("PRAGMA user_version"), newer);
}

TEST(SqliteStoreOpening, WhatIsNoStoreIsRefused) {
  struct Case {
    const char* name;
    std::filesystem::path written;  // relative to the test's folder, holding some text
    std::filesystem::path data_dir;
  };
  const Case cases[] = {
      {"the data folder is a file", "data", "data"},
      {"site.db is no database", std::filesystem::path("data") / kSqliteFileName, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder;
    std::filesystem::create_directories((folder.path() / c.written).parent_path());
    std::ofstream(folder.path() / c.written) << std::string(4096, 'x');
    try {
      open_sqlite_store(folder.path() / c.data_dir);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), Kind::kFailed);
      EXPECT_NE(std::string(error.what()).find("data"), std::string::npos) << error.what();
    }
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The umask is the process's: set wide open while the store creates its files, restored.
class OpenUmask {
 public:
  OpenUmask() : saved_(::umask(0)) {}
  ~OpenUmask() { ::umask(saved_); }
  OpenUmask(const OpenUmask&) = delete;
  OpenUmask& operator=(const OpenUmask&) = delete;

 private:
  mode_t saved_;
};

TEST(SqliteStoreOpening, FolderAndFilesAreTheOwnersAloneWhateverTheUmask) {
  DataFolder folder;
  const auto data = folder.path() / "var" / "accessd";
  OpenUmask open_umask;
  auto store = open_sqlite_store(data);
  store->put_user(user_named("Ada"));  // the write-ahead log exists from the first write
  EXPECT_EQ(mode_of(data), 0700U);
  EXPECT_EQ(mode_of(data / kSqliteFileName), 0600U);
  EXPECT_EQ(mode_of(data.string() + "/" + kSqliteFileName + "-wal"), 0600U);
  EXPECT_EQ(mode_of(data.string() + "/" + kSqliteFileName + "-shm"), 0600U);
}

TEST(SqliteStoreOpening, WiderFileModesAreNarrowed) {
  DataFolder folder;
  open_sqlite_store(folder.path())->put_user(user_named("Ada"));
  const auto file = folder.path() / kSqliteFileName;
  std::filesystem::permissions(file, std::filesystem::perms(0664));
  auto store = open_sqlite_store(folder.path());
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(store->user_count(), 1);
}

}  // namespace
}  // namespace accessd
