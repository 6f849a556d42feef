// Rows written through the API come back as written, the site hears of what concerns it,
// and the audit trail says who changed what.
#include <string>

#include "tests/service/api/api_fixture.h"

namespace accessd::testing {
namespace {

using ApiResources = ApiTest;

// Joins a collection path and the row's "id" with a slash. dump() writes the JSON value as text,
// so an id of 7 gives "/api/v1/doors/7". at() throws when the row has no "id", so callers first
// assert that the create call succeeded.
std::string id_path(const char* collection, const Json& row) {
  return std::string(collection) + "/" + row.at("id").dump();
}

// Runs one sequence of six writes (two device posts, a door post, a PUT and two deletes) and then
// checks the reply bodies, the store, the fake site's change count and the audit trail against
// that same sequence.
TEST_F(ApiResources, DevicesDoorsAndTheirHealth) {
  const Answer terminal = post("/api/v1/devices", {{"name", "gate"},
                                                   {"kind", "terminal"},
                                                   {"model", 320},
                                                   {"host", "127.0.0.1"},
                                                   {"port", 5001}});
  // ASSERT rather than EXPECT, because every later step reads the id from this body; the reply
  // text is streamed so that a refusal shows why.
  ASSERT_EQ(terminal.status, 201) << terminal.text;
  const Answer relays = post("/api/v1/devices", {{"name", "gate relays"},
                                                 {"kind", "relay_controller"},
                                                 {"model", 11},
                                                 {"host", "127.0.0.1"},
                                                 {"port", 5002}});
  ASSERT_EQ(relays.status, 201) << relays.text;
  const Id terminal_id = terminal.body["id"].get<Id>();

  // Fields not set here, among them online, keep their defaults; the reply below expects online
  // false next to the error the site reports.
  DeviceHealth health;
  health.device = terminal_id;
  health.offline_since = 1'797'182'415'123;
  health.last_error = -5;
  health.last_error_name = "VORN_REPLY_TIMEOUT";
  // Health comes from the site, not the store, so the device GET has to merge the site's report
  // into the stored row to pass.
  site.set_health({health});
  const Answer shown = get(id_path("/api/v1/devices", terminal.body));
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["kind"], "terminal");
  // offline_since is stored as Unix milliseconds and shown as UTC text with three fraction digits;
  // ApiTimes checks the same pair through parse_time and format_time.
  EXPECT_EQ(shown.body["health"], (Json{{"online", false},
                                        {"offline_since", "2026-12-13T17:20:15.123Z"},
                                        {"last_error", -5},
                                        {"last_error_name", "VORN_REPLY_TIMEOUT"}}));
  EXPECT_EQ(get("/api/v1/devices").body["items"].size(), 2u);

  // No open_ms is sent, so the 3000 checked next is what the service fills in.
  const Answer door = post("/api/v1/doors", {{"name", "gate"},
                                             {"terminal", terminal_id},
                                             {"controller", relays.body["id"]},
                                             {"relay", 2}});
  ASSERT_EQ(door.status, 201) << door.text;
  EXPECT_EQ(door.body["open_ms"], 3000);
  // Sends back the door as it was read, without its id because the path names it, and with one
  // field changed.
  Json changed = door.body;
  changed.erase("id");
  changed["open_ms"] = 5000;
  const Answer replaced = call("PUT", id_path("/api/v1/doors", door.body), admin, changed.dump());
  ASSERT_EQ(replaced.status, 200) << replaced.text;
  // Reads the store directly, so a reply that echoed the body without saving it would fail here.
  EXPECT_EQ(store->door(door.body["id"].get<Id>())->open_ms, 5000);
  EXPECT_EQ(call("DELETE", id_path("/api/v1/doors", door.body), admin).status, 204);
  EXPECT_EQ(call("DELETE", id_path("/api/v1/devices", terminal.body), admin).status, 204);
  // One notice per write: terminal, relays, door, door PUT, door delete and terminal delete make
  // 6. The reads in between add none.
  EXPECT_EQ(site.record().device_changes, 6);

  // Entries come back in write order, so index 3 is the door PUT and 5 is the terminal delete.
  const auto audit = store->audit(0, 100);
  ASSERT_EQ(audit.size(), 6u);
  EXPECT_EQ(audit[0].actor, "admin");
  EXPECT_EQ(audit[0].action, "POST /api/v1/devices");
  EXPECT_EQ(audit[0].target, "device " + std::to_string(terminal_id));
  // The action records the route pattern with {id} rather than the concrete id; the target carries
  // the kind and the id.
  EXPECT_EQ(audit[3].action, "PUT /api/v1/doors/{id}");
  EXPECT_EQ(audit[5].action, "DELETE /api/v1/devices/{id}");
}

TEST_F(ApiResources, UsersWithTimesAndFingersGoneWithThem) {
  // valid_from has no fraction and valid_until has one; both are accepted, and the reply writes
  // both with .000.
  const Answer user = post("/api/v1/users", {{"name", "Grace"},
                                             {"valid_from", "2026-01-01T08:00:00Z"},
                                             {"valid_until", "2026-12-31T18:00:00.000Z"}});
  ASSERT_EQ(user.status, 201) << user.text;
  EXPECT_EQ(user.body["enabled"], true);
  EXPECT_EQ(user.body["valid_from"], "2026-01-01T08:00:00.000Z");
  EXPECT_EQ(user.body["valid_until"], "2026-12-31T18:00:00.000Z");
  const Id id = user.body["id"].get<Id>();

  // The finger goes straight into the store, since the API in this test only lists and deletes
  // fingers.
  const Finger finger = store->add_finger(id, "right index", 87, template_for(1));
  const Answer fingers = get("/api/v1/users/" + std::to_string(id) + "/fingers");
  ASSERT_EQ(fingers.status, 200);
  ASSERT_EQ(fingers.body["items"].size(), 1u);
  EXPECT_EQ(fingers.body["items"][0]["label"], "right index");
  EXPECT_EQ(fingers.body["items"][0]["quality"], 87);
  // Templates never leave the service.
  EXPECT_EQ(fingers.body["items"][0].size(), 5u);

  // An operator token is enough to delete a finger; the user delete below uses the admin token.
  EXPECT_EQ(call("DELETE", "/api/v1/fingers/" + std::to_string(finger.id), operator_).status, 204);
  // The site is told the exact ids removed, one finger and then one user, each in its own list.
  EXPECT_EQ(site.record().removed_fingers, std::vector<Id>{finger.id});
  EXPECT_EQ(call("DELETE", "/api/v1/users/" + std::to_string(id), admin).status, 204);
  EXPECT_EQ(site.record().removed_users, std::vector<Id>{id});
  EXPECT_EQ(get("/api/v1/users/" + std::to_string(id)).status, 404);
}

// Schedule round trip, then two rights for the same user and door, told apart only by their
// schedule.
TEST_F(ApiResources, SchedulesAndRights) {
  const SmallSite made = small_site();
  // Minutes count from midnight, so 480 to 1080 is 08:00 to 18:00 on weekday 0.
  const Json office = {{"name", "office hours"},
                       {"windows", {{{"weekday", 0}, {"start_minute", 480}, {"end_minute", 1080}}}},
                       {"holidays", {"2026-12-25"}}};
  const Answer schedule = post("/api/v1/schedules", office);
  ASSERT_EQ(schedule.status, 201) << schedule.text;
  // The GET must equal the posted body plus the id, so the reply may carry no added or reformatted
  // fields.
  Json expected = office;
  expected["id"] = schedule.body["id"];
  EXPECT_EQ(get(id_path("/api/v1/schedules", schedule.body)).body, expected);

  const Answer right =
      post("/api/v1/rights",
           {{"user", made.user.id}, {"door", made.door.id}, {"schedule", schedule.body["id"]}});
  ASSERT_EQ(right.status, 201) << right.text;
  // A right posted without a schedule is stored with a null schedule rather than refused.
  const Answer always = post("/api/v1/rights", {{"user", made.user.id}, {"door", made.door.id}});
  ASSERT_EQ(always.status, 201) << always.text;
  EXPECT_TRUE(always.body["schedule"].is_null());
  const std::string query = "/api/v1/rights?user=" + std::to_string(made.user.id) +
                            "&door=" + std::to_string(made.door.id);
  EXPECT_EQ(get(query).body["items"].size(), 2u);
  // The user id one past the small site's user has no rights here, so the filter has to give an
  // empty list rather than ignore the parameter.
  EXPECT_EQ(get("/api/v1/rights?user=" + std::to_string(made.user.id + 1)).body["items"].size(),
            0u);
  // Deleting one right leaves the other one that matches the same user and door.
  EXPECT_EQ(call("DELETE", id_path("/api/v1/rights", right.body), admin).status, 204);
  EXPECT_EQ(get(query).body["items"].size(), 1u);
}

// Each door with its state as the site tells it; a door the site does not run (another
// host's) has a null state, and a door read back can be written again as it came.
TEST_F(ApiResources, DoorsCarryTheirStateNullWhereTheSiteDoesNotRunThem) {
  const SmallSite made = small_site();
  // id 0 lets the store assign one. This door shares the small site's terminal and controller on
  // relay 2, and the site reports no state for it.
  const Door other = store->put_door({.id = 0,
                                      .name = "yard",
                                      .terminal = made.terminal.id,
                                      .controller = made.controller.id,
                                      .relay = 2,
                                      .open_ms = 3000});
  // Only the small site's door is in the site's report, which is what makes the second door's
  // state null.
  site.set_door_states({{.door = made.door.id,
                         .unlocked = true,
                         .unlocked_until = 1'797'182'415'123,
                         .terminal_online = true,
                         .controller_online = false}});
  const Json running = {{"unlocked", true},
                        {"unlocked_until", "2026-12-13T17:20:15.123Z"},
                        {"terminal_online", true},
                        {"controller_online", false}};
  const Answer listed = get("/api/v1/doors");
  ASSERT_EQ(listed.status, 200);
  // Item 0 is the small site's door, which was stored before "yard".
  ASSERT_EQ(listed.body["items"].size(), 2u);
  EXPECT_EQ(listed.body["items"][0]["state"], running);
  EXPECT_TRUE(listed.body["items"][1]["state"].is_null());
  // The viewer role is enough to read a single door.
  const Answer one = call("GET", "/api/v1/doors/" + std::to_string(made.door.id), viewer);
  EXPECT_EQ(one.body["state"], running);
  EXPECT_TRUE(get("/api/v1/doors/" + std::to_string(other.id)).body["state"].is_null());

  // A new report replaces the old one. An absent unlocked_until becomes JSON null, not a missing
  // key.
  site.set_door_states({{.door = made.door.id,
                         .unlocked = false,
                         .unlocked_until = std::nullopt,
                         .terminal_online = false,
                         .controller_online = true}});
  EXPECT_EQ(get("/api/v1/doors").body["items"][0]["state"], (Json{{"unlocked", false},
                                                                  {"unlocked_until", nullptr},
                                                                  {"terminal_online", false},
                                                                  {"controller_online", true}}));

  // The body read back still holds "state", and the PUT accepts it; the reply's state is filled
  // from the site again, not from the body.
  Json read_back = one.body;
  read_back.erase("id");
  read_back["name"] = "front hall";
  const Answer written =
      call("PUT", "/api/v1/doors/" + std::to_string(made.door.id), admin, read_back.dump());
  ASSERT_EQ(written.status, 200) << written.text;
  EXPECT_EQ(store->door(made.door.id)->name, "front hall");
  EXPECT_FALSE(written.body["state"].is_null());
}

// Each door names the host holding its lease, null when nobody's lease is in force.
TEST_F(ApiResources, DoorsNameTheHostThatRunsThemNullWhenNone) {
  using namespace std::chrono_literals;
  const SmallSite made = small_site();
  const Door other = store->put_door({.id = 0,
                                      .name = "side",
                                      .terminal = made.terminal.id,
                                      .controller = made.controller.id,
                                      .relay = 2,
                                      .open_ms = 3000});
  // Before any claim, no door has a host.
  EXPECT_TRUE(get("/api/v1/doors").body["items"][0]["host"].is_null());
  // The claim for door-b runs 60 s, well past the end of the test, so its lease is in force for
  // every read below.
  ASSERT_EQ(store->claim_leases("door-b", {{door_unit(made.door.id)}}, 60s).size(), 1U);
  // Run out already: nobody runs the door it was for.
  ASSERT_EQ(store->claim_leases("door-c", {{door_unit(other.id)}}, 0ms).size(), 1U);
  const Answer listed = get("/api/v1/doors");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["items"][0]["host"], "door-b");
  EXPECT_TRUE(listed.body["items"][1]["host"].is_null());
  EXPECT_EQ(get("/api/v1/doors/" + std::to_string(made.door.id)).body["host"], "door-b");
  // Read back and written again, the host is the site's to tell and left alone.
  Json read_back = listed.body["items"][0];
  read_back.erase("id");
  // A host written by a client is ignored; the reply shows the lease holder.
  read_back["host"] = "elsewhere";
  const Answer written =
      call("PUT", "/api/v1/doors/" + std::to_string(made.door.id), admin, read_back.dump());
  ASSERT_EQ(written.status, 200) << written.text;
  EXPECT_EQ(written.body["host"], "door-b");
}

// ?q= finds users by a part of their name, any case of ASCII letters, as plain text, and
// pages like the whole list.
TEST_F(ApiResources, UsersFoundByAPartOfTheirName) {
  // Created in this order, which is the order every expected list below keeps.
  for (const char* name : {"Ada Lovelace", "ADAM", "Grace 100%", "Linus"}) {
    ASSERT_EQ(post("/api/v1/users", {{"name", name}}).status, 201);
  }
  const auto names = [](const Answer& answer) {
    std::vector<std::string> out;
    for (const Json& user : answer.body["items"]) out.push_back(user["name"]);
    return out;
  };
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // The empty q matches everything. %20 decodes to a space, so "a l" finds only "Ada Lovelace".
  // %25 decodes to a literal percent sign rather than a wildcard. "NUS" matches regardless of
  // case.
  const Case cases[] = {
      {"", {"Ada Lovelace", "ADAM", "Grace 100%", "Linus"}},
      {"?q=", {"Ada Lovelace", "ADAM", "Grace 100%", "Linus"}},
      {"?q=ad", {"Ada Lovelace", "ADAM"}},
      {"?q=a%20l", {"Ada Lovelace"}},
      {"?q=%25", {"Grace 100%"}},
      {"?q=NUS", {"Linus"}},
      {"?q=zed", {}},
  };
  for (const Case& c : cases) {
    const Answer answer = call("GET", std::string("/api/v1/users") + c.query, viewer);
    ASSERT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(names(answer), c.names) << c.query;
  }
  // "A" matches Ada Lovelace, ADAM and Grace, but not Linus. A limit of 2 returns the first two
  // and a cursor; the page after it holds Grace and a null cursor, which shows that the last page
  // was reached.
  const Answer first = get("/api/v1/users?q=A&limit=2");
  EXPECT_EQ(names(first), (std::vector<std::string>{"Ada Lovelace", "ADAM"}));
  ASSERT_FALSE(first.body["next_after"].is_null());
  const Answer second = get("/api/v1/users?q=A&limit=2&after=" + first.body["next_after"].dump());
  EXPECT_EQ(names(second), (std::vector<std::string>{"Grace 100%"}));
  EXPECT_TRUE(second.body["next_after"].is_null());

  // One character over the name limit is refused with 400, and the error names the field q.
  const Answer too_long = get("/api/v1/users?q=" + std::string(kMaxNameLength + 1, 'a'));
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.error_field(), "q");
}

TEST_F(ApiResources, EnrolmentStartedFollowedAndCancelled) {
  const SmallSite made = small_site();
  const Answer started =
      call("POST", "/api/v1/enrolments", operator_,
           Json{{"user", made.user.id}, {"door", made.door.id}, {"label", "left thumb"}}.dump());
  // 202 because enrolment goes on after the reply; its state and prompt come from the fake site.
  ASSERT_EQ(started.status, 202) << started.text;
  EXPECT_EQ(started.body["state"], "waiting_for_finger");
  EXPECT_EQ(started.body["prompt"], "place_finger");
  EXPECT_EQ(started.body["images_most"], FakeSite::kFakeImagesMost);
  const std::string path = id_path("/api/v1/enrolments", started.body);
  EXPECT_EQ(call("GET", path, viewer).body["label"], "left thumb");
  // The first cancel succeeds. After it, state is cancelled and prompt is null, and a second
  // cancel gets 409 because the enrolment is already over.
  EXPECT_EQ(call("DELETE", path, operator_).status, 204);
  const Answer cancelled = call("GET", path, viewer);
  EXPECT_EQ(cancelled.body["state"], "cancelled");
  EXPECT_TRUE(cancelled.body["prompt"].is_null()) << "nothing more to ask once over";
  EXPECT_EQ(call("DELETE", path, operator_).status, 409);
}

// The secret appears only in the create reply; later listings and the audit trail are searched for
// it and must not contain it.
TEST_F(ApiResources, TokensIssuedShownOnceAndRevoked) {
  const Answer issued = post("/api/v1/tokens", {{"name", "door panel"}, {"role", "operator"}});
  ASSERT_EQ(issued.status, 201) << issued.text;
  const std::string secret = issued.body["token"].get<std::string>();
  EXPECT_EQ(call("GET", "/api/v1/doors", secret).status, 200);
  // An operator token may read doors but not create users.
  EXPECT_EQ(call("POST", "/api/v1/users", secret, R"({"name":"x"})").status, 403);

  const Answer listed = get("/api/v1/tokens");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.text.find(secret), std::string::npos);
  EXPECT_EQ(listed.text.find("hash"), std::string::npos);
  // The audit trail names the token, never its secret.
  for (const AuditEntry& entry : store->audit(0, 100)) {
    EXPECT_EQ(entry.detail.find(secret), std::string::npos);
  }

  EXPECT_EQ(call("DELETE", id_path("/api/v1/tokens", issued.body), admin).status, 204);
  // Once revoked, the same secret gets 401 rather than 403.
  EXPECT_EQ(call("GET", "/api/v1/doors", secret).status, 401);
}

// Uses its own folder and SQLite store, without the API fixture.
TEST(ApiTokens, SecretsAreRandomAndKeptOnlyAsHashes) {
  DataFolder folder;
  auto store = open_sqlite_store(folder.path());
  const std::string first = issue_token(*store, "a", Role::kViewer);
  const std::string second = issue_token(*store, "b", Role::kAdmin);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("acd_"));
  // The "acd_" prefix is 4 characters, followed by 43 more.
  EXPECT_EQ(first.size(), 4u + 43u);
  for (const ApiToken& token : store->tokens()) {
    // Neither secret's body, the part after the prefix, appears in any stored hash.
    EXPECT_EQ(token.hash.find(first.substr(4)), std::string::npos);
    EXPECT_EQ(token.hash.find(second.substr(4)), std::string::npos);
  }
  EXPECT_EQ(authenticate(*store, first)->name, "a");
  EXPECT_EQ(authenticate(*store, second)->role, Role::kAdmin);
  std::string altered = first;
  // Sets the last character to 'B' if it was 'A' and to 'A' otherwise, so the altered token always
  // differs by exactly one character.
  altered.back() = altered.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(authenticate(*store, altered).has_value());
  EXPECT_FALSE(authenticate(*store, "").has_value());
  // A stored hash presented as a token is refused, so a copy of the store does not give API
  // access.
  EXPECT_FALSE(authenticate(*store, store->tokens().front().hash).has_value());
}

TEST(ApiTimes, WrittenWithMillisecondsReadWithOrWithout) {
  struct Case {
    const char* text;
    std::optional<UnixMillis> time;
  };
  // The accepted texts include a leap day in a leap year; the same day in a year that is not a
  // leap year is refused. Hour 24, minute 60, a space separator, two fraction digits, an offset, a
  // missing Z, a signed year and the empty text are all refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-13T17:20:15.123Z", 1'797'182'415'123},
      {"2026-12-13T17:20:15Z", 1'797'182'415'000},
      {"2024-02-29T23:59:59.999Z", 1'709'251'199'999},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T17:60:00Z", std::nullopt},
      {"2026-12-13 17:20:15Z", std::nullopt},
      {"2026-12-13T17:20:15.12Z", std::nullopt},
      {"2026-12-13T17:20:15+01:00", std::nullopt},
      {"2026-12-13T17:20:15", std::nullopt},
      {"+026-12-13T17:20:15Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::parse_time(c.text), c.time) << c.text;
    // Only texts of 24 characters, those with a three-digit fraction, are expected to format back
    // unchanged; texts without a fraction come back with .000, as the last check shows.
    if (c.time && std::string_view(c.text).size() == 24) {
      EXPECT_EQ(api::format_time(*c.time), c.text);
    }
  }
  EXPECT_EQ(api::format_time(1'797'182'415'000), "2026-12-13T17:20:15.000Z");
}

}  // namespace
}  // namespace accessd::testing
