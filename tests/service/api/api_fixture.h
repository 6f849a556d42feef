// An API server on a loopback port of its own, over the real store in a data folder of the
// test's own, with a site that records what it is asked instead of driving devices; a token
// of each role; and a client call that returns the status and the parsed body.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/api/json_model.h"
#include "service/api/server.h"
#include "service/api/tokens.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"
#include "tests/service/storage/store_fixture.h"

namespace accessd::testing {

using api::Json;

// SiteControl as the API sees it: doors opened into the store's event log, enrolments kept
// in memory, and every notification recorded. The server calls it on its own threads, so
// the test reads and sets it through the lock too.
class FakeSite : public SiteControl {
 public:
  // What the fake has been asked so far, in call order. record() hands out a copy taken under the
  // lock.
  struct Record {
    std::vector<Id> opened;
    std::vector<EnrolmentStatus> enrolments;
    std::vector<Id> removed_fingers;
    std::vector<Id> removed_users;
    int device_changes = 0;
  };

  // Copied into every enrolment that is started, as its images_most.
  static constexpr int kFakeImagesMost = 4;

  explicit FakeSite(Store& store) : store_(store) {}

  std::vector<DeviceHealth> health() override {
    std::lock_guard hold(lock_);
    return health_;
  }
  std::vector<DoorState> door_states() override {
    std::lock_guard hold(lock_);
    return door_states_;
  }
  // The door is looked up in the store before the lock is taken, and an unknown door throws
  // not-found. A failing controller throws before the door is recorded, so only opens that succeed
  // appear in opened. The returned event is whatever the store gives back from append_event: a
  // fixed time, granted, opened by operator, with the caller's name in detail.
  Event open_door(Id door, const std::string& who) override {
    if (!store_.door(door)) throw StoreError(StoreError::Kind::kNotFound, "no such door");
    std::lock_guard hold(lock_);
    if (controller_fails_) throw ControlError("the controller does not answer");
    Event event;
    event.time = 1'797'182'415'123;
    event.door = door;
    event.granted = true;
    event.reason = Reason::kOpenedByOperator;
    event.detail = who;
    record_.opened.push_back(door);
    return store_.append_event(event);
  }
  // Ids are the list position plus one, so the first enrolment is 1 and the third is 3. A refused
  // start throws before anything is recorded, so it uses up no id.
  EnrolmentStatus start_enrolment(Id user, Id door, const std::string& label) override {
    std::lock_guard hold(lock_);
    if (enrolment_refused_) throw ControlError("an enrolment runs on this terminal");
    EnrolmentStatus status;
    status.id = static_cast<Id>(record_.enrolments.size()) + 1;
    status.user = user;
    status.door = door;
    status.label = label;
    status.images_most = kFakeImagesMost;
    status.prompt = EnrolmentPrompt::kPlaceFinger;
    record_.enrolments.push_back(status);
    return status;
  }
  std::optional<EnrolmentStatus> enrolment(Id id) override {
    std::lock_guard hold(lock_);
    // Turns the id back into an index, so id 1 reads element 0. An id of 0, a negative id or an id
    // past the end gives nullopt.
    if (id < 1 || id > static_cast<Id>(record_.enrolments.size())) return std::nullopt;
    return record_.enrolments[static_cast<std::size_t>(id - 1)];
  }
  // Only an enrolment still waiting for a finger can be cancelled; it then shows as cancelled with
  // no prompt. Any other state, or an unknown id, returns false and changes nothing.
  bool cancel_enrolment(Id id) override {
    std::lock_guard hold(lock_);
    if (id < 1 || id > static_cast<Id>(record_.enrolments.size())) return false;
    EnrolmentStatus& status = record_.enrolments[static_cast<std::size_t>(id - 1)];
    if (status.state != EnrolmentState::kWaitingForFinger) return false;
    status.state = EnrolmentState::kCancelled;
    status.prompt = EnrolmentPrompt::kNone;
    return true;
  }
  void finger_removed(Id finger) override {
    std::lock_guard hold(lock_);
    record_.removed_fingers.push_back(finger);
  }
  void user_removed(Id user) override {
    std::lock_guard hold(lock_);
    record_.removed_users.push_back(user);
  }
  void devices_changed() override {
    std::lock_guard hold(lock_);
    ++record_.device_changes;
  }

  // Returned by value, so the test can inspect it without holding the lock while server threads
  // keep appending.
  Record record() {
    std::lock_guard hold(lock_);
    return record_;
  }
  void set_health(std::vector<DeviceHealth> health) {
    std::lock_guard hold(lock_);
    health_ = std::move(health);
  }
  void set_door_states(std::vector<DoorState> states) {
    std::lock_guard hold(lock_);
    door_states_ = std::move(states);
  }
  void set_controller_fails(bool fails) {
    std::lock_guard hold(lock_);
    controller_fails_ = fails;
  }
  void set_enrolment_refused(bool refused) {
    std::lock_guard hold(lock_);
    enrolment_refused_ = refused;
  }

 private:
  // Must outlive the fake; ApiTest declares the store before the site so that this holds.
  Store& store_;
  std::mutex lock_;
  std::vector<DeviceHealth> health_;
  std::vector<DoorState> door_states_;
  bool controller_fails_ = false;
  bool enrolment_refused_ = false;
  Record record_;
};

// NOLINTNEXTLINE(bugprone-exception-escape): json moves without throwing; its check asserts
struct Answer {
  int status = 0;  // 0: no answer at all
  Json body;       // null when the body is not JSON
  std::string text;
  std::string content_type;

  // Reads body.error.field, so the body must carry an error object with a field member. A null
  // field gives nullopt; otherwise the field is read as a string.
  std::optional<std::string> error_field() const {
    const Json& field = body.at("error").at("field");
    return field.is_null() ? std::nullopt : std::optional(field.get<std::string>());
  }
};

// A failed request (no result) leaves status 0 and an empty body. Parsing runs without exceptions,
// and a body that is not JSON comes out discarded and is then set to null, which tests can check
// for.
inline Answer answer_of(const httplib::Result& result) {
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.text = result->body;
  answer.content_type = result->get_header_value("Content-Type");
  answer.body = Json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

// What a test sets up: a terminal, a controller and a door between them, a user.
struct SmallSite {
  Device terminal;
  Device controller;
  Door door;
  User user;
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { start_with(ApiOptions{}); }
  void TearDown() override {
    if (server) server->stop();
  }

  // Any previous server is stopped before it is destroyed and replaced. Port 0 overrides whatever
  // the options said and lets the system pick a free loopback port, which client() reads back
  // through port().
  void start_with(ApiOptions options) {
    if (server) server->stop();
    server.reset();
    options.port = 0;
    server = std::make_unique<ApiServer>(*store, site, bus, std::move(options));
    server->start();
  }

  // A fresh client is made for each call. The ten-second read timeout keeps a stuck request from
  // hanging the test.
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(10, 0);
    return client;
  }

  // An empty token sends no Authorization header at all. An unknown method records a failure and
  // returns an Answer with status 0.
  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const std::optional<std::string>& body = std::nullopt) const {
    httplib::Client http = client();
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string content = body.value_or("");
    if (method == "GET") return answer_of(http.Get(path, headers));
    if (method == "POST") return answer_of(http.Post(path, headers, content, "application/json"));
    if (method == "PUT") return answer_of(http.Put(path, headers, content, "application/json"));
    if (method == "DELETE") return answer_of(http.Delete(path, headers));
    ADD_FAILURE() << "no such method " << method;
    return {};
  }
  Answer get(const std::string& path) const { return call("GET", path, admin); }
  Answer post(const std::string& path, const Json& body) const {
    return call("POST", path, admin, body.dump());
  }

  // Every row is put with id 0 so the store assigns its id. The door is put after both devices
  // because it names their ids, which the store checks.
  SmallSite small_site() {
    SmallSite made;
    made.terminal = store->put_device({.id = 0,
                                       .name = "hall terminal",
                                       .kind = DeviceKind::kTerminal,
                                       .model = 320,
                                       .host = "127.0.0.1",
                                       .port = 5001});
    made.controller = store->put_device({.id = 0,
                                         .name = "hall relays",
                                         .kind = DeviceKind::kRelayController,
                                         .model = 11,
                                         .host = "127.0.0.1",
                                         .port = 5002});
    made.door = store->put_door({.id = 0,
                                 .name = "hall",
                                 .terminal = made.terminal.id,
                                 .controller = made.controller.id,
                                 .relay = 1,
                                 .open_ms = 3000});
    made.user = store->put_user(user_named("Ada"));
    return made;
  }

  // Members start in this order: the folder exists before the store opens in it, and the store
  // exists before the site and the token issues that use it. The server is declared last, so it is
  // destroyed first.
  DataFolder folder;
  std::unique_ptr<Store> store = open_sqlite_store(folder.path());
  FakeSite site{*store};
  EventBus bus;
  std::string admin = issue_token(*store, "admin", Role::kAdmin);
  std::string operator_ = issue_token(*store, "operator", Role::kOperator);
  std::string viewer = issue_token(*store, "viewer", Role::kViewer);
  std::unique_ptr<ApiServer> server;
};

}  // namespace accessd::testing
