// accessd as a program, on emulated devices: the first start issues the admin token and
// says where, the site file lands in the database, the devices come online, the API
// answers on the port it was given, a door opened through it is logged, SIGTERM stops it
// with exit code 0; and a second start finds it all again without a second token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/service/support/control_line.h"
#include "tests/service/support/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fingerprint_images.h"

namespace {

using namespace std::chrono_literals;
using site_test::ControlLine;
using test_support::ChildProcess;

// Whether the program said `text`, then or within `limit`: a device may come online before
// a line that a wait has already passed (the API's), and such waits skip what lies before.
bool said(ChildProcess& program, std::string_view text, std::chrono::milliseconds limit) {
  const auto lines = program.lines();
  return std::ranges::any_of(
             lines,
             [text](const std::string& line) { return line.find(text) != std::string::npos; }) ||
         program.wait_for_line(text, limit).has_value();
}

// Generous: the machine running the tests is loaded.
constexpr auto kStartLimit = 20s;
constexpr auto kOnlineLimit = 30s;
constexpr auto kStopLimit = 30s;

// "... listening on 127.0.0.1:40123, control on ..." / "... on http://127.0.0.1:40123/..."
int port_after(const std::string& line, const std::string& marker) {
  const auto at = line.find(marker);
  const auto colon = line.find(':', at + marker.size());
  return std::stoi(line.substr(colon + 1));
}

class AccessdRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(::testing::TempDir()) /
          ("accessd-run-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto terminal_ready = terminal.wait_for_line("listening on", kStartLimit);
    const auto controller_ready = controller.wait_for_line("listening on", kStartLimit);
    ASSERT_TRUE(terminal_ready && controller_ready);
    controller_port = port_after(*controller_ready, "listening on");
    write_site(port_after(*terminal_ready, "listening on"));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One door, "hall": the terminal on `terminal_port`, the controller's relay 2.
  void write_site(int terminal_port) const {
    std::ofstream(dir / "site.toml")
        << "[devices.hall-terminal]\nkind = \"terminal\"\nmodel = 321\nhost = \"127.0.0.1\"\n"
        << "port = " << terminal_port << "\n"
        << "[devices.hall-relays]\nkind = \"relay_controller\"\nmodel = 1112\n"
        << "host = \"127.0.0.1\"\nport = " << controller_port
        << "\n[doors.hall]\nterminal = \"hall-terminal\"\ncontroller = \"hall-relays\"\n"
        << "relay = 2\nopen_ms = 500\n";
  }

  std::vector<std::string> arguments() const {
    return {"--data",   (dir / "data").string(),
            "--site",   (dir / "site.toml").string(),
            "--listen", "127.0.0.1:0"};
  }

  std::string token() const {
    std::ifstream file(dir / "data" / "admin-token");
    std::string secret;
    std::getline(file, secret);
    return secret;
  }

  std::filesystem::path dir;
  int controller_port = 0;
  ChildProcess terminal{VORN_SIM, {"--model", "321", "--listen", "127.0.0.1:0"}};
  ChildProcess controller{TAMR_SIM, {"--configured", "--listen", "127.0.0.1:0"}};
};

TEST_F(AccessdRun, FirstStartIssuesTheTokenServesTheSiteAndStopsOnSigterm) {
  ChildProcess accessd(ACCESSD, arguments());
  const auto token_line = accessd.wait_for_line("first start", kStartLimit);
  ASSERT_TRUE(token_line) << accessd.output();
  EXPECT_NE(token_line->find((dir / "data" / "admin-token").string()), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "data" / "admin-token").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat((dir / "data").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  EXPECT_FALSE(token().empty());

  const auto api_line = accessd.wait_for_line("API on http://127.0.0.1:", kStartLimit);
  ASSERT_TRUE(api_line) << accessd.output();
  EXPECT_TRUE(said(accessd, "(hall-terminal) online", kOnlineLimit)) << accessd.output();

  httplib::Client api("127.0.0.1", port_after(*api_line, "http://127.0.0.1"));
  api.set_read_timeout(10s);
  const auto refused = api.Get("/api/v1/doors");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const httplib::Headers bearer{{"Authorization", "Bearer " + token()}};
  const auto doors = api.Get("/api/v1/doors", bearer);
  ASSERT_TRUE(doors);
  EXPECT_EQ(doors->status, 200);
  EXPECT_NE(doors->body.find("\"name\":\"hall\""), std::string::npos) << doors->body;

  const auto opened = api.Post("/api/v1/doors/1/open", bearer, "{}", "application/json");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200) << opened->body;
  EXPECT_TRUE(accessd.wait_for_line("door 1 granted (opened_by_operator)", kStartLimit))
      << accessd.output();

  accessd.signal(SIGTERM);
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 0) << accessd.output();
  EXPECT_TRUE(accessd.wait_for_line("stopping on SIGTERM", 1s));
}

TEST_F(AccessdRun, ASecondStartKeepsTheTokenAndFindsTheSiteUnchanged) {
  {
    ChildProcess first(ACCESSD, arguments());
    ASSERT_TRUE(first.wait_for_line("API on", kStartLimit)) << first.output();
    first.signal(SIGINT);
    ASSERT_EQ(first.wait_exit(kStopLimit), 0) << first.output();
  }
  const std::string secret = token();
  ChildProcess second(ACCESSD, arguments());
  EXPECT_TRUE(second.wait_for_line("0 added, 0 updated, 3 unchanged", kStartLimit))
      << second.output();
  ASSERT_TRUE(second.wait_for_line("API on", kStartLimit)) << second.output();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(kStopLimit), 0);
  EXPECT_EQ(second.output().find("first start"), std::string::npos) << second.output();
  EXPECT_EQ(token(), secret);
}

// The console's sign-in answer for a name and password: its status.
int sign_in_status(httplib::Client& api, const std::string& name, const std::string& password) {
  const auto answer =
      api.Post("/api/v1/session", nlohmann::json{{"name", name}, {"password", password}}.dump(),
               "application/json");
  return answer ? answer->status : 0;
}

TEST_F(AccessdRun, FirstStartWritesTheConsolePasswordAndServesTheConsole) {
  ChildProcess accessd(ACCESSD, arguments());
  const auto password_line = accessd.wait_for_line("the console's admin password", kStartLimit);
  ASSERT_TRUE(password_line) << accessd.output();
  const auto file = dir / "data" / "admin-password";
  EXPECT_NE(password_line->find(file.string()), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  std::string password;
  std::getline(std::ifstream(file), password);
  EXPECT_EQ(password.size(), 22U);

  const auto api_line = accessd.wait_for_line("API on http://127.0.0.1:", kStartLimit);
  ASSERT_TRUE(api_line) << accessd.output();
  httplib::Client api("127.0.0.1", port_after(*api_line, "http://127.0.0.1"));
  api.set_read_timeout(10s);
  const auto root = api.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 302);
  const auto index = api.Get("/console/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(sign_in_status(api, "admin", password + "x"), 401);
  EXPECT_EQ(sign_in_status(api, "admin", password), 200);

  accessd.signal(SIGTERM);
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 0) << accessd.output();
}

TEST_F(AccessdRun, SetPasswordReadsAPipeMakesOrChangesTheAccountAndExits) {
  const auto set = [&](const std::string& name, const std::string& input) {
    // The password comes through a pipe, as from a script.
    ChildProcess command("/bin/sh",
                         {"-c", "printf '" + input + "' | '" + std::string(ACCESSD) + "' --data '" +
                                    (dir / "data").string() + "' --set-password " + name});
    const auto code = command.wait_exit(kStopLimit);
    return std::pair(code.value_or(-1), command.output());
  };
  const auto [made, made_output] = set("reception", "first password\\n");
  EXPECT_EQ(made, 0) << made_output;
  EXPECT_NE(made_output.find("console account reception: made"), std::string::npos) << made_output;
  const auto [changed, changed_output] = set("reception", "second password\\r\\n");
  EXPECT_EQ(changed, 0) << changed_output;
  EXPECT_NE(changed_output.find("password changed"), std::string::npos) << changed_output;
  const auto [short_code, short_output] = set("reception", "too short\\n");
  EXPECT_EQ(short_code, 1);
  EXPECT_NE(short_output.find("at least 10 characters"), std::string::npos) << short_output;
  const auto [empty_code, empty_output] = set("reception", "");
  EXPECT_EQ(empty_code, 1) << empty_output;

  ChildProcess accessd(ACCESSD, arguments());
  const auto api_line = accessd.wait_for_line("API on http://127.0.0.1:", kStartLimit);
  ASSERT_TRUE(api_line) << accessd.output();
  // An account exists: no admin is made up.
  EXPECT_EQ(accessd.output().find("admin password"), std::string::npos) << accessd.output();
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "admin-password"));
  httplib::Client api("127.0.0.1", port_after(*api_line, "http://127.0.0.1"));
  api.set_read_timeout(10s);
  EXPECT_EQ(sign_in_status(api, "reception", "first password"), 401);
  EXPECT_EQ(sign_in_status(api, "reception", "second password"), 200);
  accessd.signal(SIGTERM);
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 0) << accessd.output();
}

TEST_F(AccessdRun, AMistakeInTheSiteFileStopsTheStartNamingIt) {
  std::ofstream(dir / "site.toml", std::ios::app) << "[doors.yard]\nterminal = \"gate\"\n"
                                                     "controller = \"hall-relays\"\n";
  ChildProcess accessd(ACCESSD, arguments());
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 1);
  EXPECT_NE(accessd.output().find("site.toml:16: doors.yard.terminal: no device is named "
                                  "\"gate\""),
            std::string::npos)
      << accessd.output();
}

// On PostgreSQL the site is the database's: the data folder keeps the token alone, the
// log names the database but never the URL's password, and a second start told by its
// site file alone finds the same site.
TEST_F(AccessdRun, OnPostgresTheSiteIsKeptInTheDatabaseNamedByOptionOrSiteFile) {
  const accessd::testing::PostgresDatabase database;
  const std::string url =
      "postgresql://postgres:s3cret@127.0.0.1:" + std::to_string(database.cluster().port()) + "/" +
      database.name();
  std::vector<std::string> with_option = arguments();
  with_option.insert(with_option.end(), {"--database", url});
  {
    ChildProcess first(ACCESSD, with_option);
    const auto named = first.wait_for_line("site database: PostgreSQL", kStartLimit);
    ASSERT_TRUE(named) << first.output();
    EXPECT_NE(named->find("\"" + database.name() + "\""), std::string::npos) << *named;
    const auto api_line = first.wait_for_line("API on http://127.0.0.1:", kStartLimit);
    ASSERT_TRUE(api_line) << first.output();
    // Before or after the API's line: the site starts first.
    const auto online_by = std::chrono::steady_clock::now() + kOnlineLimit;
    while (first.output().find("(hall-relays) online") == std::string::npos &&
           std::chrono::steady_clock::now() < online_by) {
      std::this_thread::sleep_for(20ms);
    }
    httplib::Client api("127.0.0.1", port_after(*api_line, "http://127.0.0.1"));
    api.set_read_timeout(10s);
    const auto opened = api.Post("/api/v1/doors/1/open", {{"Authorization", "Bearer " + token()}},
                                 "{}", "application/json");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    EXPECT_TRUE(first.wait_for_line("door 1 granted", kStartLimit)) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait_exit(kStopLimit), 0) << first.output();
    EXPECT_EQ(first.output().find("s3cret"), std::string::npos) << first.output();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "site.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "admin-token"));
  EXPECT_EQ(database.cluster().value(database.name(),
                                     "SELECT count(*) FROM events WHERE reason = "
                                     "'opened_by_operator' AND granted"),
            "1");

  std::string site;
  {
    std::ifstream in(dir / "site.toml");
    site.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(dir / "site.toml") << "database = \"" << url << "\"\n" << site;
  ChildProcess second(ACCESSD, arguments());
  EXPECT_TRUE(second.wait_for_line("0 added, 0 updated, 3 unchanged", kStartLimit))
      << second.output();
  ASSERT_TRUE(second.wait_for_line("API on", kStartLimit)) << second.output();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(kStopLimit), 0) << second.output();
  EXPECT_EQ(second.output().find("first start"), std::string::npos) << second.output();
}

// --- SIGKILL in the middle of enrolments and door events -----------------------------------

using Json = nlohmann::json;
using Id = long long;

// The scans the terminal shows as fingers 1, 2, ... (the same image at every placing): the
// first ones enrolled, the last one nobody's.
struct ScanRow {
  const char* set;
  int finger;
};
constexpr ScanRow kScans[] = {{"fvc2002-db3b", 101},
                              {"fvc2002-db3b", 102},
                              {"fvc2002-db3b", 103},
                              {"fvc2002-db2b", 101},
                              {"fvc2002-db2b", 103}};
constexpr int kEnrolledScans = 4;
constexpr int kStrangerFinger = 5;

constexpr int kRounds = 4;
// accessd is killed this long (drawn evenly) after its terminal comes online.
constexpr int kShortestLifeMs = 1000;
constexpr int kLongestLifeMs = 4000;
// The hand lifts a finger no event came for after this, and leaves the sensor bare at least
// this long before the next one, so that the door sees it lifted.
constexpr auto kStrangerDwell = 3s;
constexpr auto kBareSensor = 400ms;
constexpr auto kHandStep = 25ms;
constexpr auto kRequestLimit = 10s;
constexpr int kPageSize = 1000;

// What the API confirmed before a kill: none of it may be missing after the restart.
struct Confirmed {
  std::map<Id, std::string> users;  // answered 201, with the name given
  std::map<Id, Id> fingers;         // of enrolments seen completed: finger, its user
  std::set<Id> events;              // listed by GET /api/v1/events
};

class Api {
 public:
  Api(int port, const std::string& token)
      : client_("127.0.0.1", port), bearer_{{"Authorization", "Bearer " + token}} {
    client_.set_connection_timeout(kRequestLimit);
    client_.set_read_timeout(kRequestLimit);
  }
  httplib::Result get(const std::string& path) { return client_.Get(path, bearer_); }
  httplib::Result post(const std::string& path, const Json& body) {
    return client_.Post(path, bearer_, body.dump(), "application/json");
  }
  // Every item of a paged list.
  std::vector<Json> all(const std::string& path) {
    std::vector<Json> items;
    Json after = 0;
    while (!after.is_null()) {
      const auto page = get(path + "?limit=" + std::to_string(kPageSize) +
                            "&after=" + std::to_string(after.get<Id>()));
      if (!page || page->status != 200) {
        ADD_FAILURE() << path << " did not answer 200";
        break;
      }
      const Json body = Json::parse(page->body);
      for (const Json& item : body["items"]) items.push_back(item);
      after = body["next_after"];
    }
    return items;
  }

 private:
  httplib::Client client_;
  httplib::Headers bearer_;
};

// The operator at the API and the hand at the terminal, busy until the deadline: a user
// added at every step; a stranger's finger (an unknown_finger event) in turn with enrolments
// of those users (the hand places an enrolled scan when the enrolment asks, lifts it when
// told); the event log read as it grows.
class Traffic {
 public:
  Traffic(Api& api, ControlLine& hand, Confirmed& confirmed, int round)
      : api_(api), hand_(hand), confirmed_(confirmed), round_(round) {}

  void run_until(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      add_user();
      read_events();
      move_hand();
      std::this_thread::sleep_for(kHandStep);
    }
  }

 private:
  enum class Hand { bare, enrolling, stranger };

  void add_user() {
    const std::string name = "round" + std::to_string(round_) + "-user" + std::to_string(++added_);
    const auto answer = api_.post("/api/v1/users", {{"name", name}});
    if (!answer || answer->status != 201) return;  // the kill may fall on any request
    const Id id = Json::parse(answer->body)["id"].get<Id>();
    confirmed_.users[id] = name;
    not_enrolled_.push_back(id);
  }

  void read_events() {
    const auto page = api_.get("/api/v1/events?limit=" + std::to_string(kPageSize) +
                               "&after=" + std::to_string(last_event_));
    if (!page || page->status != 200) return;
    const Json listed = Json::parse(page->body);
    for (const Json& event : listed["items"]) {
      last_event_ = std::max(last_event_, event["id"].get<Id>());
      confirmed_.events.insert(event["id"].get<Id>());
    }
  }

  void place(int finger) {
    const std::string answer = hand_.say("finger place " + std::to_string(finger));
    EXPECT_NE(answer.find("placed"), std::string::npos) << answer;
    placed_ = true;
    placed_at_ = std::chrono::steady_clock::now();
  }
  void lift() {
    hand_.say("finger lift");
    placed_ = false;
    lifted_at_ = std::chrono::steady_clock::now();
  }

  void move_hand() {
    const auto now = std::chrono::steady_clock::now();
    switch (hand_state_) {
      case Hand::bare:
        if (now - lifted_at_ < kBareSensor) return;
        if (enrol_next_ && !not_enrolled_.empty()) {
          start_enrolment();
        } else {
          events_before_ = confirmed_.events.size();
          place(kStrangerFinger);
          hand_state_ = Hand::stranger;
        }
        enrol_next_ = !enrol_next_;
        return;
      case Hand::stranger:
        if (confirmed_.events.size() > events_before_ || now - placed_at_ > kStrangerDwell) {
          lift();
          hand_state_ = Hand::bare;
        }
        return;
      case Hand::enrolling:
        follow_enrolment();
        return;
    }
  }

  void start_enrolment() {
    const Id user = not_enrolled_.back();
    not_enrolled_.pop_back();
    const auto answer =
        api_.post("/api/v1/enrolments", {{"user", user}, {"door", 1}, {"label", "index"}});
    if (!answer || answer->status != 202) return;
    enrolment_ = Json::parse(answer->body)["id"].get<Id>();
    enrolled_scan_ = 1 + static_cast<int>(user % kEnrolledScans);
    hand_state_ = Hand::enrolling;
  }

  void follow_enrolment() {
    const auto answer = api_.get("/api/v1/enrolments/" + std::to_string(enrolment_));
    if (!answer || answer->status != 200) return;
    const Json status = Json::parse(answer->body);
    const std::string state = status["state"];
    const std::string message = status["message"];
    if (state == "waiting_for_finger") {
      if (!placed_ && message == "place the finger on the sensor") place(enrolled_scan_);
      if (placed_ && message == "lift the finger") lift();
      return;
    }
    if (state == "completed") {
      confirmed_.fingers[status["finger"].get<Id>()] = status["user"].get<Id>();
    }
    if (placed_) lift();
    hand_state_ = Hand::bare;
  }

  Api& api_;
  ControlLine& hand_;
  Confirmed& confirmed_;
  int round_;
  int added_ = 0;
  std::vector<Id> not_enrolled_;
  Id last_event_ = 0;
  Hand hand_state_ = Hand::bare;
  bool enrol_next_ = false;  // a stranger first: an event in every run
  bool placed_ = false;
  std::chrono::steady_clock::time_point placed_at_{};
  std::chrono::steady_clock::time_point lifted_at_{};
  std::size_t events_before_ = 0;
  Id enrolment_ = 0;
  int enrolled_scan_ = 1;
};

// Everything confirmed is there; every user's fingers answer, and no finger is anyone else's.
void expect_all_confirmed_present(Api& api, const Confirmed& confirmed) {
  std::map<Id, std::string> users;
  for (const Json& user : api.all("/api/v1/users")) {
    users[user["id"].get<Id>()] = user["name"].get<std::string>();
  }
  for (const auto& [id, name] : confirmed.users) {
    const auto found = users.find(id);
    ASSERT_NE(found, users.end()) << "user " << id << " (" << name << ") lost";
    EXPECT_EQ(found->second, name);
  }
  std::map<Id, Id> fingers;
  for (const auto& [user, name] : users) {
    const auto answer = api.get("/api/v1/users/" + std::to_string(user) + "/fingers");
    ASSERT_TRUE(answer) << "the fingers of user " << user;
    ASSERT_EQ(answer->status, 200) << answer->body;
    const Json listed = Json::parse(answer->body);
    for (const Json& finger : listed["items"]) {
      EXPECT_EQ(finger["user"].get<Id>(), user);
      EXPECT_GT(finger["quality"].get<int>(), 0);
      fingers[finger["id"].get<Id>()] = user;
    }
  }
  for (const auto& [finger, user] : confirmed.fingers) {
    const auto found = fingers.find(finger);
    ASSERT_NE(found, fingers.end()) << "finger " << finger << " of user " << user << " lost";
    EXPECT_EQ(found->second, user);
  }
  std::set<Id> events;
  for (const Json& event : api.all("/api/v1/events")) events.insert(event["id"].get<Id>());
  for (const Id event : confirmed.events) EXPECT_TRUE(events.contains(event)) << "event " << event;
}

// One answer of a query on the database file, or "" when it has no row.
std::string first_answer(sqlite3* database, const char* query) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, query, -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(database);
    return "error";
  }
  std::string answer;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    answer = text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return answer;
}

unsigned kill_seed() {
  if (const char* chosen = std::getenv("ACCESSD_KILL_SEED")) {
    return static_cast<unsigned>(std::stoul(chosen));
  }
  return std::random_device{}();
}

TEST_F(AccessdRun, KilledMidEnrolmentsAndEventsRestartsWithEverythingConfirmed) {
  const std::filesystem::path scans = dir / "scans";
  std::filesystem::create_directories(scans);
  int number = 0;
  for (const ScanRow& row : kScans) {
    std::filesystem::copy_file(std::filesystem::path(test_images::data_directory()) / row.set /
                                   (std::to_string(row.finger) + "_1.pgm"),
                               scans / ("f" + std::to_string(++number) + ".pgm"));
  }
  // A terminal showing real scans: a synthetic finger costs the emulator seconds under the
  // sanitizers, and the door would take the terminal for gone.
  ChildProcess scanner(VORN_SIM,
                       {"--model", "321", "--images", scans.string(), "--listen", "127.0.0.1:0"});
  const auto scanner_ready = scanner.wait_for_line("listening on", kStartLimit);
  ASSERT_TRUE(scanner_ready) << scanner.output();
  write_site(port_after(*scanner_ready, "listening on"));
  ControlLine hand(port_after(*scanner_ready, "control on"));

  const unsigned seed = kill_seed();
  std::cout << "SIGKILL moments from seed " << seed << " (ACCESSD_KILL_SEED=" << seed
            << " repeats them)" << std::endl;
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> life_ms(kShortestLifeMs, kLongestLifeMs);

  Confirmed confirmed;
  for (int round = 1; round <= kRounds + 1; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    hand.say("finger lift");  // the finger the last run was killed on
    ChildProcess accessd(ACCESSD, arguments());
    const auto api_line = accessd.wait_for_line("API on http://127.0.0.1:", kStartLimit);
    ASSERT_TRUE(api_line) << accessd.output();
    Api api(port_after(*api_line, "http://127.0.0.1"), token());
    expect_all_confirmed_present(api, confirmed);
    if (round > kRounds) {
      accessd.signal(SIGTERM);
      ASSERT_EQ(accessd.wait_exit(kStopLimit), 0) << accessd.output();
      break;
    }
    ASSERT_TRUE(said(accessd, "(hall-terminal) online", kOnlineLimit)) << accessd.output();
    Traffic traffic(api, hand, confirmed, round);
    traffic.run_until(std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(life_ms(random)));
    accessd.signal(SIGKILL);
    ASSERT_EQ(accessd.wait_exit(kStopLimit), 128 + SIGKILL);
  }
  std::cout << confirmed.users.size() << " users, " << confirmed.fingers.size() << " fingers, "
            << confirmed.events.size() << " events confirmed before the kills" << std::endl;
  EXPECT_FALSE(confirmed.users.empty());
  EXPECT_FALSE(confirmed.events.empty()) << "no door event came before any kill";

  sqlite3* database = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((dir / "data" / "site.db").c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  EXPECT_EQ(first_answer(database, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(first_answer(database, "PRAGMA foreign_key_check"), "");
  EXPECT_EQ(
      first_answer(database,
                   "SELECT count(*) FROM fingers WHERE user_id NOT IN (SELECT id FROM users)"),
      "0");
  sqlite3_close(database);
}

TEST(AccessdCommandLine, AWrongCommandLineExitsWithTwoAndHelpWithZero) {
  ChildProcess wrong(ACCESSD, {"--listen", "8080"});
  EXPECT_EQ(wrong.wait_exit(kStopLimit), 2);
  EXPECT_NE(wrong.output().find("must be ADDR:PORT"), std::string::npos) << wrong.output();
  ChildProcess help(ACCESSD, {"--help"});
  EXPECT_EQ(help.wait_exit(kStopLimit), 0);
  EXPECT_NE(help.output().find("--site FILE"), std::string::npos);
}

}  // namespace
