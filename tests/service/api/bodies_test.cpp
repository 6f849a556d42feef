// What a request may not do: bad bodies, ids that do not exist, rows taken or in use,
// bodies too large. Each is refused with the status and the member at fault, and leaves the
// site as it was.
#include <regex>
#include <string>

#include "tests/service/api/api_fixture.h"

namespace accessd::testing {
namespace {

class ApiRefusals : public ApiTest {
 protected:
  // The base set-up runs first because small_site writes through the fixture's store; the rows it
  // returns are kept in made so that with_ids and the tests can refer to real ids.
  void SetUp() override {
    ApiTest::SetUp();
    made = small_site();
  }

  // {terminal}, {controller}, {door}, {user} and {schedule} stand for the rows made.
  std::string with_ids(std::string text) const {
    // The braces are escaped because std::regex reads a bare brace as a repetition count, so an
    // unescaped "{door}" would not match the literal placeholder text.
    const std::pair<const char*, Id> ids[] = {{"\\{terminal\\}", made.terminal.id},
                                              {"\\{controller\\}", made.controller.id},
                                              {"\\{door\\}", made.door.id},
                                              {"\\{user\\}", made.user.id}};
    // Every occurrence of each placeholder is replaced, in path and body alike: if the terminal's
    // id were 3, "/api/v1/devices/{terminal}" would become "/api/v1/devices/3", and a text with no
    // placeholders comes back unchanged.
    for (const auto& [name, id] : ids) {
      text = std::regex_replace(text, std::regex(name), std::to_string(id));
    }
    return text;
  }

  // Everything the API can show, and how many writes the audit trail holds.
  Json site_snapshot() const {
    // The snapshot is keyed by path, so comparing two snapshots shows whether any listing changed;
    // the audit listing is included so that a refused request which still wrote an audit entry
    // would also show up as a difference.
    Json snapshot;
    for (const char* path :
         {"/api/v1/devices", "/api/v1/doors", "/api/v1/users", "/api/v1/schedules",
          "/api/v1/rights", "/api/v1/tokens", "/api/v1/audit"}) {
      snapshot[path] = get(path).body;
    }
    return snapshot;
  }

  // Rows made by small_site in SetUp; the 409 rows of kBadBodies rely on their names and on the
  // references between them.
  SmallSite made;
};

// One refused request and the answer it must get: the HTTP status, which must also appear as
// error.status in the body, and the member the error must name.
struct BadBody {
  const char* method;
  const char* path;
  const char* body;
  int status;
  // Nested members are named by path, as in "windows[1].end_minute" for the second window's end.
  const char* field;  // null: none named
};

// The rows all run, in order, against the same site, and none is expected to change it, so a row
// that did succeed would alter what later rows see. A null body sends no body at all, while the
// empty string sends an empty one, and both forms are covered.
const BadBody kBadBodies[] = {
    // Any resource: not JSON, not an object.
    {"POST", "/api/v1/users", "{\"name\": ", 400, nullptr},
    {"POST", "/api/v1/users", "[1, 2]", 400, nullptr},
    {"POST", "/api/v1/users", "", 400, nullptr},
    // Devices.
    {"POST", "/api/v1/devices",
     R"({"name":"x","kind":"terminal","model":320,"host":"h","port":1,"colour":1})", 400, "colour"},
    {"POST", "/api/v1/devices", R"({"kind":"terminal","model":320,"host":"h","port":1})", 400,
     "name"},
    {"POST", "/api/v1/devices", R"({"name":"x","kind":"camera","model":1,"host":"h","port":1})",
     400, "kind"},
    {"POST", "/api/v1/devices",
     R"({"name":"x","kind":"terminal","model":320,"host":"h","port":65536})", 400, "port"},
    {"POST", "/api/v1/devices",
     R"({"name":"x","kind":"terminal","model":320,"host":"h","port":"80"})", 400, "port"},
    {"POST", "/api/v1/devices",
     R"({"name":"x","kind":"terminal","model":320.5,"host":"h","port":80})", 400, "model"},
    {"POST", "/api/v1/devices", R"({"name":"x","kind":"terminal","model":320,"host":"","port":80})",
     400, "host"},
    {"POST", "/api/v1/devices",
     R"({"id":9,"name":"x","kind":"terminal","model":320,"host":"h","port":80})", 400, "id"},
    {"PUT", "/api/v1/devices/{terminal}",
     R"({"name":"x","kind":"terminal","model":-1,"host":"h","port":80})", 400, "model"},
    // Doors: ranges, and devices that must exist and be of the right kind.
    {"POST", "/api/v1/doors",
     R"({"name":"d","terminal":{terminal},"controller":{controller},"relay":9})", 400, "relay"},
    {"POST", "/api/v1/doors",
     R"({"name":"d","terminal":{terminal},"controller":{controller},"relay":1,"open_ms":0})", 400,
     "open_ms"},
    {"POST", "/api/v1/doors",
     R"({"name":"d","terminal":{controller},"controller":{controller},"relay":1})", 400,
     "terminal"},
    {"POST", "/api/v1/doors", R"({"name":"d","terminal":{terminal},"controller":999,"relay":1})",
     400, "controller"},
    {"POST", "/api/v1/doors", R"({"name":"d","terminal":true,"controller":1,"relay":1})", 400,
     "terminal"},
    // Users.
    {"POST", "/api/v1/users", R"({"name":"B","enabled":"yes"})", 400, "enabled"},
    {"POST", "/api/v1/users", R"({"name":"B","valid_from":"2026-13-01T00:00:00Z"})", 400,
     "valid_from"},
    {"POST", "/api/v1/users", R"({"name":"B","valid_from":"yesterday"})", 400, "valid_from"},
    {"POST", "/api/v1/users",
     R"({"name":"B","valid_from":"2026-12-13T10:00:00Z","valid_until":"2026-12-13T09:00:00Z"})",
     400, "valid_until"},
    {"PUT", "/api/v1/users/{user}", R"({"name":17})", 400, "name"},
    // Schedules: the members, then whether the schedule can be kept.
    {"POST", "/api/v1/schedules", R"({"name":"s"})", 400, "windows"},
    {"POST", "/api/v1/schedules", R"({"name":"s","windows":{}})", 400, "windows"},
    {"POST", "/api/v1/schedules", R"({"name":"s","windows":[7]})", 400, "windows[0]"},
    {"POST", "/api/v1/schedules",
     R"({"name":"s","windows":[{"weekday":0,"start_minute":0,"end_minute":60,"x":1}]})", 400,
     "windows[0].x"},
    {"POST", "/api/v1/schedules",
     R"({"name":"s","windows":[{"weekday":0,"start_minute":0,"end_minute":60},
        {"weekday":1,"start_minute":600,"end_minute":540}]})",
     400, "windows[1].end_minute"},
    {"POST", "/api/v1/schedules",
     R"({"name":"s","windows":[{"weekday":7,"start_minute":0,"end_minute":60}]})", 400,
     "windows[0].weekday"},
    {"POST", "/api/v1/schedules",
     R"({"name":"s","windows":[{"weekday":0,"start_minute":0,"end_minute":1441}]})", 400,
     "windows[0].end_minute"},
    {"POST", "/api/v1/schedules",
     R"({"name":"s","windows":[{"weekday":0,"start_minute":"8:00","end_minute":60}]})", 400,
     "windows[0].start_minute"},
    {"POST", "/api/v1/schedules", R"({"name":"s","windows":[],"holidays":["2026-02-30"]})", 400,
     "holidays[0]"},
    {"POST", "/api/v1/schedules", R"({"name":"s","windows":[],"holidays":[20260101]})", 400,
     "holidays[0]"},
    // Rights: references named.
    {"POST", "/api/v1/rights", R"({"user":999,"door":{door}})", 400, "user"},
    {"POST", "/api/v1/rights", R"({"user":{user},"door":999})", 400, "door"},
    {"POST", "/api/v1/rights", R"({"user":{user},"door":{door},"schedule":999})", 400, "schedule"},
    {"POST", "/api/v1/rights", R"({"user":{user},"door":0})", 400, "door"},
    // Enrolments and tokens.
    {"POST", "/api/v1/enrolments", R"({"user":999,"door":{door}})", 400, "user"},
    {"POST", "/api/v1/enrolments", R"({"user":{user},"door":{door},"label":5})", 400, "label"},
    {"POST", "/api/v1/tokens", R"({"name":"t","role":"root"})", 400, "role"},
    {"POST", "/api/v1/tokens", R"({"role":"viewer"})", 400, "name"},
    // Query parameters.
    {"GET", "/api/v1/users?limit=0", nullptr, 400, "limit"},
    {"GET", "/api/v1/users?limit=1001", nullptr, 400, "limit"},
    {"GET", "/api/v1/users?after=-1", nullptr, 400, "after"},
    {"GET", "/api/v1/events?from=today", nullptr, 400, "from"},
    {"GET", "/api/v1/events?door=x", nullptr, 400, "door"},
    {"GET", "/api/v1/events.csv?user=1.5", nullptr, 400, "user"},
    {"GET", "/api/v1/rights?user=0", nullptr, 400, "user"},
    // Ids that do not exist.
    {"GET", "/api/v1/devices/999", nullptr, 404, nullptr},
    {"PUT", "/api/v1/devices/999",
     R"({"name":"x","kind":"terminal","model":320,"host":"h","port":80})", 404, nullptr},
    {"DELETE", "/api/v1/doors/999", nullptr, 404, nullptr},
    {"PUT", "/api/v1/doors/999",
     R"({"name":"d","terminal":{terminal},"controller":{controller},"relay":1})", 404, nullptr},
    {"POST", "/api/v1/doors/999/open", nullptr, 404, nullptr},
    {"GET", "/api/v1/users/999", nullptr, 404, nullptr},
    {"PUT", "/api/v1/users/999", R"({"name":"Z"})", 404, nullptr},
    {"GET", "/api/v1/users/999/fingers", nullptr, 404, nullptr},
    {"DELETE", "/api/v1/fingers/999", nullptr, 404, nullptr},
    {"GET", "/api/v1/enrolments/999", nullptr, 404, nullptr},
    {"DELETE", "/api/v1/enrolments/999", nullptr, 404, nullptr},
    {"GET", "/api/v1/schedules/999", nullptr, 404, nullptr},
    {"DELETE", "/api/v1/rights/999", nullptr, 404, nullptr},
    {"DELETE", "/api/v1/tokens/999", nullptr, 404, nullptr},
    {"GET", "/api/v1/nothing", nullptr, 404, nullptr},
    {"GET", "/api/v1/users/abc", nullptr, 404, nullptr},
    // Taken names and rows in use.
    {"POST", "/api/v1/devices",
     R"({"name":"hall terminal","kind":"terminal","model":320,"host":"h","port":80})", 409,
     nullptr},
    {"DELETE", "/api/v1/devices/{terminal}", nullptr, 409, nullptr},
    {"POST", "/api/v1/doors",
     R"({"name":"hall","terminal":{terminal},"controller":{controller},"relay":2})", 409, nullptr},
    {"POST", "/api/v1/tokens", R"({"name":"viewer","role":"viewer"})", 409, nullptr},
};

// Each row is sent as admin, so every refusal comes from the request itself and not from a missing
// right, and placeholders are filled in the path and, when present, in the body.
TEST_F(ApiRefusals, BadRequestsNameTheFieldAndChangeNothing) {
  const Json before = site_snapshot();
  for (const BadBody& row : kBadBodies) {
    const std::string path = with_ids(row.path);
    // Labels any failure inside this iteration with the request that caused it.
    SCOPED_TRACE(std::string(row.method) + " " + path + " " + (row.body ? row.body : ""));
    const Answer answer =
        call(row.method, path, admin, row.body ? std::optional(with_ids(row.body)) : std::nullopt);
    // ASSERT rather than EXPECT: a wrong status ends the whole test, since the checks on the error
    // body below assume the refusal took place.
    ASSERT_EQ(answer.status, row.status) << answer.text;
    // Even the routes that do not exist, such as "/api/v1/nothing", must answer with a JSON error
    // object.
    ASSERT_TRUE(answer.body.is_object()) << answer.text;
    EXPECT_EQ(answer.body["error"]["status"], row.status);
    EXPECT_FALSE(answer.body["error"]["message"].get<std::string>().empty());
    // When the row names a member, the error must name exactly that one; when it names none, the
    // error must name nothing.
    if (row.field) {
      EXPECT_EQ(answer.error_field(), std::optional<std::string>(row.field)) << answer.text;
    } else {
      EXPECT_EQ(answer.error_field(), std::nullopt);
    }
  }
  // After every row has run, the listings and the audit trail must equal the first snapshot, and
  // the fake site must have had no device changes, door openings or enrolments, so the refused
  // open and enrolment never reached the hardware.
  EXPECT_EQ(site_snapshot(), before);
  EXPECT_EQ(site.record().device_changes, 0);
  EXPECT_TRUE(site.record().opened.empty());
  EXPECT_TRUE(site.record().enrolments.empty());
}

// A schedule referenced by a right is refused on delete with 409 and can still be read afterwards.
TEST_F(ApiRefusals, ScheduleInUseCannotBeRemoved) {
  const Answer schedule =
      post("/api/v1/schedules", {{"name", "office"}, {"windows", Json::array()}});
  ASSERT_EQ(schedule.status, 201) << schedule.text;
  const Answer right =
      post("/api/v1/rights",
           {{"user", made.user.id}, {"door", made.door.id}, {"schedule", schedule.body["id"]}});
  ASSERT_EQ(right.status, 201) << right.text;
  // dump() of the numeric id gives its plain digits, so the path is "/api/v1/schedules/<id>".
  const std::string path = "/api/v1/schedules/" + schedule.body["id"].dump();
  EXPECT_EQ(call("DELETE", path, admin).status, 409);
  EXPECT_EQ(get(path).status, 200);
}

TEST_F(ApiRefusals, BodyBeyondTheCapIs413) {
  // start_with restarts the server with these options, and the 1024-byte cap applies to the
  // request body.
  ApiOptions options;
  options.max_body_bytes = 1024;
  start_with(options);
  // The body built from this name is {"name":"nnn..."}, 2000 characters plus the JSON around it,
  // which is well over 1024 bytes.
  const std::string name(2000, 'n');
  const Answer answer = call("POST", "/api/v1/users", admin, Json{{"name", name}}.dump());
  EXPECT_EQ(answer.status, 413);
  ASSERT_TRUE(answer.body.is_object()) << answer.text;
  EXPECT_EQ(answer.body["error"]["status"], 413);
  // Still only the one user small_site made, so the oversized body stored nothing; a name of 100
  // characters, about 111 bytes of body, passes below.
  EXPECT_EQ(store->user_count(), 1);
  // Just inside the cap is served.
  EXPECT_EQ(
      call("POST", "/api/v1/users", admin, Json{{"name", std::string(100, 'n')}}.dump()).status,
      201);
}

// Runs as operator_, so these refusals come from the site's state and not from the role.
TEST_F(ApiRefusals, SiteThatCannotActAnswers409Or503) {
  const std::string open = "/api/v1/doors/" + std::to_string(made.door.id) + "/open";
  // With the controller failing, opening a door is answered 503 and carries the message shown.
  site.set_controller_fails(true);
  const Answer failed = call("POST", open, operator_);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body["error"]["message"], "the controller does not answer");

  // A refused enrolment: busy while the terminal is online, unavailable while it is not.
  site.set_enrolment_refused(true);
  const std::string enrol =
      Json{{"user", made.user.id}, {"door", made.door.id}, {"label", "left thumb"}}.dump();
  // set_health replaces the health the site reports; only the door's terminal is listed, first
  // online and then offline.
  DeviceHealth terminal;
  terminal.device = made.terminal.id;
  terminal.online = true;
  site.set_health({terminal});
  // The same refused enrolment is 409 while the terminal is online and 503 once it is offline
  // since a set time.
  EXPECT_EQ(call("POST", "/api/v1/enrolments", operator_, enrol).status, 409);
  terminal.online = false;
  terminal.offline_since = 1000;
  site.set_health({terminal});
  EXPECT_EQ(call("POST", "/api/v1/enrolments", operator_, enrol).status, 503);
  // None of these failed actions wrote an audit entry.
  EXPECT_TRUE(store->audit(0, 100).empty());
}

}  // namespace
}  // namespace accessd::testing
