// The MQTT bridge against a real broker (mosquitto, started per test on a loopback port)
// and a real client: what it publishes, what commands it carries out or refuses, what it
// tells Home Assistant, and that no event is lost while the broker is away.
#include "service/mqtt/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/api/tokens.h"
#include "service/storage/store.h"
#include "tests/service/mqtt/fake_site.h"
#include "tests/service/mqtt/mqtt_test_client.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/eventually.h"
#include "tests/service/support/mosquitto_broker.h"

namespace accessd {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::eventually;
using testing::Message;
using testing::TestClient;

// The time every wait in this file allows: for the bridge to connect, for a message to arrive, for
// a log line to appear, and for the cursor to catch up.
constexpr auto kLimit = 20s;
// The topic root the tests expect the bridge to use, given options that never set one. door_topic,
// event_ids and the per-test subscriptions all build on it.
const std::string kBase = "access/site";

// A site of two doors, each with its terminal and controller, a broker, and the bridge's
// options with an operator's token; the bridge is made by the test.
class BridgeTest : public ::testing::Test {
 protected:
  // Stores two doors, hall and yard, each with a terminal and a controller. It then tells the fake
  // site what to report for them: the yard terminal is offline and has an error. The bridge itself
  // is left for each test to start.
  BridgeTest() {
    for (const char* name : {"hall", "yard"}) {
      // These devices stand only for store rows here. Their state comes from site_.set below, not
      // from anything listening on these ports.
      const Device terminal = store_.put_device({.id = 0,
                                                 .name = std::string(name) + " terminal",
                                                 .kind = DeviceKind::kTerminal,
                                                 .model = 321,
                                                 .host = "127.0.0.1",
                                                 .port = 5000});
      const Device controller = store_.put_device({.id = 0,
                                                   .name = std::string(name) + " relays",
                                                   .kind = DeviceKind::kRelayController,
                                                   .model = 1112,
                                                   .host = "127.0.0.1",
                                                   .port = 5001});
      doors_.push_back(store_.put_door({.id = 0,
                                        .name = name,
                                        .terminal = terminal.id,
                                        .controller = controller.id,
                                        .relay = 1,
                                        .open_ms = 3000}));
      // The order of these two pushes fixes the indices of devices_: 0 is the hall terminal, 1 the
      // hall relays, 2 the yard terminal and 3 the yard relays.
      devices_.push_back(terminal);
      devices_.push_back(controller);
    }
    // The states and health the fake site returns until a test sets new ones. Door 1's terminal is
    // reported offline, and devices_[2] reports error -3 by name. The first test expects exactly
    // these values to be published.
    site_.set({{.door = doors_[0].id,
                .unlocked = false,
                .unlocked_until = std::nullopt,
                .terminal_online = true,
                .controller_online = true},
               {.door = doors_[1].id,
                .unlocked = false,
                .unlocked_until = std::nullopt,
                .terminal_online = false,
                .controller_online = true}},
              {{.device = devices_[0].id,
                .online = true,
                .offline_since = std::nullopt,
                .last_error = 0,
                .last_error_name = ""},
               {.device = devices_[2].id,
                .online = false,
                .offline_since = 1'765'000'000'000,
                .last_error = -3,
                .last_error_name = "VORN_NO_REPLY"}});
    options_.url = broker_.url();
    options_.user = testing::kBridgeAccount.user;
    options_.password = testing::kBridgeAccount.password;
    // An operator token, so commands are allowed unless a test issues another. The command test
    // replaces it for each row before it starts that row's bridge.
    options_.token = issue_token(store_, "building automation", Role::kOperator);
    // The tests also find this id as the name of the store's event cursor and as the node in the
    // discovery topics.
    options_.client_id = "accessd-test";
    // The tests read log_ through logged() and log_text() while a bridge may be writing to it, so
    // every access takes log_lock_.
    options_.log = [this](const std::string& line) {
      std::lock_guard hold(log_lock_);
      log_.push_back(line);
    };
  }

  // Makes, starts and waits for the bridge to connect. If it never connects, the failure is
  // recorded with the log, but the bridge is still returned so the test can go on and report more.
  std::unique_ptr<MqttBridge> start_bridge() {
    auto bridge = std::make_unique<MqttBridge>(store_, site_, bus_, options_);
    bridge->start();
    EXPECT_TRUE(eventually([&] { return bridge->connected(); }, kLimit)) << log_text();
    return bridge;
  }

  // The time is a base plus the count of events already stored, so each event's time is distinct
  // and rising. The first event gets the base itself, which the first test expects to see
  // formatted. The event is stored before it is published so that the bus carries the id the store
  // assigned. Only kAccepted counts as granted.
  Event append_event(Id door, Reason reason) {
    Event event;
    event.time = 1'765'000'000'000 + static_cast<UnixMillis>(store_.events({}).size());
    event.door = door;
    event.reason = reason;
    event.granted = reason == Reason::kAccepted;
    const Event stored = store_.append_event(event);
    bus_.publish(stored);
    return stored;
  }

  // Joins every log line, one per line, for use in failure messages.
  std::string log_text() {
    std::lock_guard hold(log_lock_);
    std::string text;
    for (const std::string& line : log_) text += line + "\n";
    return text;
  }
  // True once any logged line contains the given text, anywhere in the line.
  bool logged(const std::string& part) {
    std::lock_guard hold(log_lock_);
    for (const std::string& line : log_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The index selects from doors_ and is not an id: door 0 with id 7 and leaf "state" gives
  // "access/site/door/7/state".
  std::string door_topic(std::size_t index, const std::string& leaf) const {
    return kBase + "/door/" + std::to_string(doors_[index].id) + "/" + leaf;
  }

  // Members are built in declaration order. The data folder must exist before the store opens
  // inside it, and the store must exist before the reference, the fake site and the options token
  // use it.
  testing::DataFolder folder_;
  std::unique_ptr<Store> owned_store_ = open_sqlite_store(folder_.path() / "data");
  Store& store_ = *owned_store_;
  EventBus bus_;
  testing::FakeSite site_{store_, bus_};
  testing::MosquittoBroker broker_;
  MqttOptions options_;
  std::vector<Door> doors_;
  std::vector<Device> devices_;
  // Guards log_ alone.
  std::mutex log_lock_;
  std::vector<std::string> log_;
};

// The ids of the events on <base>/events, in the order they came.
std::vector<Id> event_ids(TestClient& client) {
  // Every message on the events topic must be JSON with an id. nlohmann's at() throws on a payload
  // without one, which fails the test.
  std::vector<Id> ids;
  for (const Message& message : client.on(kBase + "/events")) {
    ids.push_back(Json::parse(message.payload).at("id").get<Id>());
  }
  return ids;
}

TEST_F(BridgeTest, EventsStatesAndHealthArriveAsDocumented) {
  // The client subscribes before the bridge starts, so it sees the first publications as well as
  // the retained ones.
  TestClient client(broker_.port(), {kBase + "/#"});
  auto bridge = start_bridge();

  const auto status = client.wait_for(kBase + "/status", "online");
  ASSERT_TRUE(status);
  EXPECT_TRUE(client.wait_for(door_topic(0, "state"), "locked"));
  // The yard door's attributes mirror the fake site's states, including the terminal being
  // offline.
  const auto attributes = client.wait_for(door_topic(1, "attributes"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(
      Json::parse(attributes->payload),
      Json::parse(R"({"unlocked_until":null,"terminal_online":false,"controller_online":true})"));
  // devices_[2] is the yard terminal, the only device the fake site reports as offline.
  const std::string device = kBase + "/device/" + std::to_string(devices_[2].id);
  EXPECT_TRUE(client.wait_for(device + "/health", "offline"));
  const auto health = client.wait_for(device + "/attributes");
  ASSERT_TRUE(health);
  // offline_since is sent as an ISO-8601 UTC time with milliseconds, and the error code and name
  // are carried as given.
  EXPECT_EQ(Json::parse(health->payload),
            Json::parse(R"({"offline_since":"2025-12-06T05:46:40.000Z","last_error":-3,)"
                        R"("last_error_name":"VORN_NO_REPLY"})"));

  const Event granted = append_event(doors_[1].id, Reason::kAccepted);
  const auto published = client.wait_for(kBase + "/events");
  ASSERT_TRUE(published);
  // Events are a stream and are never retained. Only the per-door last event and the states stay
  // on the broker.
  EXPECT_FALSE(published->retained);
  const Json event = Json::parse(published->payload);
  EXPECT_EQ(event.at("id"), granted.id);
  EXPECT_EQ(event.at("door"), doors_[1].id);
  EXPECT_EQ(event.at("reason"), "accepted");
  EXPECT_EQ(event.at("granted"), true);
  EXPECT_EQ(event.at("time"), "2025-12-06T05:46:40.000Z");
  // The per-door event topic repeats the same payload as the shared events topic.
  const auto last = client.wait_for(door_topic(1, "event"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, published->payload);

  // A change is published when it happens; nothing is published again unchanged.
  const std::size_t states_before = client.on(door_topic(0, "state")).size();
  // Only door 0 changes, to unlocked. The empty health list leaves nothing else changed for the
  // bridge to publish.
  site_.set({{.door = doors_[0].id,
              .unlocked = true,
              .unlocked_until = 1'765'000'003'000,
              .terminal_online = true,
              .controller_online = true}},
            {});
  EXPECT_TRUE(client.wait_for(door_topic(0, "state"), "unlocked"));
  std::this_thread::sleep_for(1s);  // four polls
  // Exactly one more state message for door 0 after the wait means the unchanged state was not
  // sent again.
  EXPECT_EQ(client.on(door_topic(0, "state")).size(), states_before + 1);

  // Retained, as a newcomer needs them.
  TestClient newcomer(broker_.port(), {kBase + "/door/+/state", kBase + "/status"},
                      testing::kClientAccount, "newcomer");
  // This client subscribed only after the change, so it can only receive the state as a retained
  // message.
  const auto kept = newcomer.wait_for(door_topic(0, "state"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->retained);
  EXPECT_EQ(kept->payload, "unlocked");

  // Once stopped, the status topic reads offline. Because that topic is retained, clients that
  // join later see the bridge is gone.
  bridge->stop();
  EXPECT_TRUE(client.wait_for(kBase + "/status", "offline"));
}

// Each command goes to a bridge of its own, with the token of the row.
struct CommandCase {
  const char* name;
  std::optional<Role> role;  // nullopt: the token was revoked
  const char* door;          // "0": the first door's id, "1": the second's; else as given
  const char* payload;
  // When true, the command is published retained before the bridge starts, so the bridge meets it
  // on subscribing.
  bool retained;
  // Whether the fake site must record exactly one door opened for this row.
  bool opens;
  const char* answer;  // part of the result's error, "" when ok; nullptr: no result at all
};

// Each row runs with a fresh bridge and token. The nullptr rows name door ids the bridge cannot
// take from the topic, so no result topic is answered for them.
const CommandCase kCommands[] = {
    {"unlock by an operator", Role::kOperator, "0", "UNLOCK", false, true, ""},
    {"open by an admin", Role::kAdmin, "1", "OPEN", false, true, ""},
    {"lock is taken and changes nothing", Role::kOperator, "0", "LOCK", false, false, ""},
    {"a viewer may not open", Role::kViewer, "0", "UNLOCK", false, false, "role viewer"},
    {"a revoked token opens nothing", std::nullopt, "0", "UNLOCK", false, false,
     "unknown or revoked"},
    {"an unknown door", Role::kOperator, "99", "UNLOCK", false, false, "no door 99"},
    {"lower case is not a command", Role::kOperator, "0", "unlock", false, false,
     "unknown command"},
    {"JSON is not a command", Role::kOperator, "0", R"({"state":"UNLOCK"})", false, false,
     "unknown command"},
    {"an empty payload", Role::kOperator, "0", "", false, false, "unknown command"},
    {"a door id with a leading zero", Role::kOperator, "01", "UNLOCK", false, false, nullptr},
    {"a door id that is no number", Role::kOperator, "hall", "UNLOCK", false, false, nullptr},
    // Last: the retained message it leaves is taken away only after its bridge stopped.
    {"a retained command is stale", Role::kOperator, "0", "UNLOCK", true, false, "stale"},
};

TEST_F(BridgeTest, CommandsAreCarriedOutOnlyWhenWellFormedAndAllowed) {
  TestClient client(broker_.port(), {kBase + "/door/+/result", kBase + "/events"});
  // Numbers the rows so each token has its own name. That name is what site_.opened() records as
  // the opener.
  int number = 0;
  for (const CommandCase& row : kCommands) {
    SCOPED_TRACE(row.name);
    const std::string name = "bridge " + std::to_string(++number);
    // A revoked row is issued as admin and then removed by name. The bridge therefore holds a
    // token the store no longer knows.
    options_.token = issue_token(store_, name, row.role.value_or(Role::kAdmin));
    if (!row.role) {
      for (const ApiToken& token : store_.tokens()) {
        if (token.name == name) store_.remove_token(token.id);
      }
    }
    const std::string door = std::string(row.door) == "0"   ? std::to_string(doors_[0].id)
                             : std::string(row.door) == "1" ? std::to_string(doors_[1].id)
                                                            : row.door;
    const std::string topic = kBase + "/door/" + door + "/set";
    // Both counts are taken before anything is published, so the waits below look only at this
    // row's messages.
    const std::size_t opened_before = site_.opened().size();
    const std::size_t before = client.count();
    // Published before the bridge is up, so it reaches the bridge as a broker-retained message and
    // is refused as stale.
    if (row.retained) client.publish(topic, row.payload, true);
    auto bridge = start_bridge();
    // Published only once the bridge is connected, so it is not lost before the bridge subscribes.
    if (!row.retained) client.publish(topic, row.payload);
    const std::string result_topic = kBase + "/door/" + door + "/result";

    if (row.answer == nullptr) {
      EXPECT_TRUE(eventually([&] { return logged("refused the command on " + topic); }, kLimit))
          << log_text();
    } else {
      const auto result =
          client.wait([&](const Message& m) { return m.topic == result_topic; }, before);
      ASSERT_TRUE(result) << log_text();
      const Json answer = Json::parse(result->payload);
      // ok is true exactly when the row expects no error text.
      EXPECT_EQ(answer.at("ok"), std::string(row.answer).empty()) << result->payload;
      if (!std::string(row.answer).empty()) {
        EXPECT_NE(answer.at("error").get<std::string>().find(row.answer), std::string::npos)
            << result->payload;
        EXPECT_TRUE(logged(row.answer)) << log_text();
      }
      // The result carries the id of the event the opening made. That id must match an event seen
      // on the events topic.
      if (row.opens) {
        // The event the result names is the one published.
        const auto event = client.wait(
            [&](const Message& m) {
              return m.topic == kBase + "/events" &&
                     Json::parse(m.payload).at("id") == answer.at("event");
            },
            before);
        ASSERT_TRUE(event);
        EXPECT_EQ(Json::parse(event->payload).at("reason"), "opened_by_operator");
      }
    }
    // Each bridge is stopped before the next row starts, so only one bridge and one token answer
    // at a time.
    bridge->stop();
    // An empty retained payload clears the broker's retained message. It is sent after the stop so
    // that this bridge never receives the clearing as a command.
    if (row.retained) client.publish(topic, "", true);  // takes the retained one away
    const auto opened = site_.opened();
    // A LOCK is answered ok but opens nothing, so only rows with opens add one entry.
    ASSERT_EQ(opened.size(), opened_before + (row.opens ? 1 : 0));
    if (row.opens) {
      // Each entry pairs the door id with the name of the token that opened it.
      EXPECT_EQ(opened.back().first, std::stoll(door));
      EXPECT_EQ(opened.back().second, name);
    }
  }
}

TEST_F(BridgeTest, EventsMadeWhileTheBrokerIsAwayArriveAfterOnceEachInOrder) {
  auto client = std::make_unique<TestClient>(broker_.port(), std::vector{kBase + "/events"});
  auto bridge = start_bridge();
  std::vector<Id> made;
  // Three events, alternating between the two doors.
  for (int i = 0; i < 3; ++i) made.push_back(append_event(doors_[i % 2].id, Reason::kNoRight).id);
  ASSERT_TRUE(eventually([&] { return event_ids(*client).size() == 3; }, kLimit));
  // Acknowledged, so kept as handed on.
  ASSERT_TRUE(eventually([&] { return store_.cursor("accessd-test") == made.back(); }, kLimit));
  const Id before_stop = made.back();
  // What came after the first three. The broker may hand this durable subscriber one of
  // those again, if it stopped before taking the subscriber's acknowledgement (QoS 1
  // between broker and subscriber); the bridge had them acknowledged (the cursor above),
  // and what it publishes is the rest.
  const auto after_stop = [&] {
    // Drops the first three received, then any redelivered id up to before_stop. The ids left are
    // only those the bridge published after the broker went down.
    std::vector<Id> ids = event_ids(*client);
    ids.erase(ids.begin(), ids.begin() + 3);
    std::erase_if(ids, [&](Id id) { return id <= before_stop; });
    return ids;
  };

  broker_.stop();
  for (int i = 0; i < 5; ++i) made.push_back(append_event(doors_[i % 2].id, Reason::kAccepted).id);
  // With no broker nothing is acknowledged, so the cursor stays at the last event handed on.
  EXPECT_EQ(store_.cursor("accessd-test"), before_stop);
  broker_.start();
  // At least five, because the exact check at the end tests for duplicates and order.
  EXPECT_TRUE(eventually([&] { return after_stop().size() >= 5; }, kLimit)) << log_text();
  EXPECT_TRUE(logged("lost the broker")) << log_text();

  // A bridge stopped and started again goes on after the last one acknowledged.
  ASSERT_TRUE(eventually([&] { return store_.cursor("accessd-test") == made.back(); }, kLimit));
  // Destroying the bridge stops it. The next two events are made while no bridge runs, and the
  // restarted bridge must pick them up from its cursor.
  bridge.reset();
  for (int i = 0; i < 2; ++i) made.push_back(append_event(doors_[0].id, Reason::kUnknownFinger).id);
  bridge = start_bridge();
  EXPECT_TRUE(eventually([&] { return after_stop().size() >= 7; }, kLimit));
  std::this_thread::sleep_for(1500ms);  // a catch-up's second: nothing more comes
  // Every event after the first three arrives exactly once and in the order it was made.
  EXPECT_EQ(after_stop(), std::vector<Id>(made.begin() + 3, made.end()));
}

TEST_F(BridgeTest, ANewBridgeStartsAfterTheNewestEventAndCatchesUpInBatches) {
  // This event exists before any bridge runs. A bridge with no cursor must take it as already
  // handed on and must not publish it.
  const Id old = append_event(doors_[0].id, Reason::kAccepted).id;
  {
    auto bridge = start_bridge();
    EXPECT_EQ(store_.cursor("accessd-test"), old);
  }
  // More events than a batch, made while no bridge runs.
  std::vector<Id> made;
  for (int i = 0; i < 250; ++i) made.push_back(append_event(doors_[i % 2].id, Reason::kNoRight).id);
  TestClient client(broker_.port(), {kBase + "/events"});
  auto bridge = start_bridge();
  EXPECT_TRUE(eventually([&] { return event_ids(client).size() >= made.size(); }, kLimit));
  // The exact equality shows the old event is absent and all 250 arrive in order, across however
  // many batches it takes.
  EXPECT_EQ(event_ids(client), made);
}

TEST_F(BridgeTest, AWrongPasswordIsToldAndNeverConnects) {
  options_.password = "not the password";
  MqttBridge bridge(store_, site_, bus_, options_);
  bridge.start();
  // Refused credentials are logged within a few seconds, and the bridge never reports a
  // connection.
  EXPECT_TRUE(eventually([&] { return logged("refused the bridge"); }, 3s)) << log_text();
  EXPECT_FALSE(bridge.connected());
}

TEST_F(BridgeTest, OverTlsTheBrokerIsTrustedOnlyThroughItsCaFile) {
  // The bridge connects over TLS while the test client stays on the plain port of the same broker.
  options_.url = broker_.tls_url();
  options_.ca_file = broker_.ca_file().string();
  TestClient client(broker_.port(), {kBase + "/events"});
  {
    auto bridge = start_bridge();
    const Event event = append_event(doors_[0].id, Reason::kAccepted);
    EXPECT_TRUE(eventually([&] { return event_ids(client) == std::vector<Id>{event.id}; }, kLimit))
        << log_text();
  }
  // The system's CAs never signed the broker's certificate: no connection, and it is said.
  options_.ca_file.clear();
  MqttBridge untrusting(store_, site_, bus_, options_);
  untrusting.start();
  EXPECT_TRUE(eventually([&] { return logged("A TLS error occurred"); }, kLimit)) << log_text();
  EXPECT_FALSE(untrusting.connected());
}

TEST_F(BridgeTest, DiscoveryTellsHomeAssistantOfEachDoorAndDevice) {
  options_.discovery_prefix = "homeassistant";
  TestClient client(broker_.port(), {"homeassistant/#"});
  auto bridge = start_bridge();
  // The node in every discovery topic is the bridge's client id.
  const std::string node = "accessd-test";
  const std::string door = "door_" + std::to_string(doors_[0].id);
  // devices_[1] is the hall relays device.
  const std::string device = "device_" + std::to_string(devices_[1].id);

  // Discovery topics take the form <prefix>/<component>/<node>/<object>/config.
  const auto lock = client.wait_for("homeassistant/lock/" + node + "/" + door + "/config");
  ASSERT_TRUE(lock);
  const Json config = Json::parse(lock->payload);
  EXPECT_EQ(config.at("unique_id"), node + "_" + door);
  EXPECT_EQ(config.at("command_topic"), door_topic(0, "set"));
  EXPECT_EQ(config.at("state_topic"), door_topic(0, "state"));
  EXPECT_EQ(config.at("payload_unlock"), "UNLOCK");
  EXPECT_EQ(config.at("payload_open"), "OPEN");
  EXPECT_EQ(config.at("state_locked"), "locked");
  EXPECT_EQ(config.at("state_unlocked"), "unlocked");
  EXPECT_EQ(config.at("availability_topic"), kBase + "/status");
  EXPECT_EQ(config.at("payload_available"), "online");
  EXPECT_EQ(config.at("payload_not_available"), "offline");
  // The door's lock is grouped under a device named after the door.
  EXPECT_EQ(config.at("device").at("name"), "hall");

  const auto sensor =
      client.wait_for("homeassistant/sensor/" + node + "/" + door + "_event/config");
  ASSERT_TRUE(sensor);
  const Json sensor_config = Json::parse(sensor->payload);
  EXPECT_EQ(sensor_config.at("state_topic"), door_topic(0, "event"));
  EXPECT_EQ(sensor_config.at("device"), config.at("device"));  // one device in HA: the door

  const auto connectivity =
      client.wait_for("homeassistant/binary_sensor/" + node + "/" + device + "/config");
  ASSERT_TRUE(connectivity);
  const Json device_config = Json::parse(connectivity->payload);
  EXPECT_EQ(device_config.at("device_class"), "connectivity");
  EXPECT_EQ(device_config.at("state_topic"),
            kBase + "/device/" + std::to_string(devices_[1].id) + "/health");
  EXPECT_EQ(device_config.at("payload_on"), "online");
  EXPECT_EQ(device_config.at("payload_off"), "offline");
  EXPECT_EQ(device_config.at("device").at("name"), "hall relays");

  // Two doors (a lock and a sensor each) and four devices, each entity unique.
  ASSERT_TRUE(eventually([&] { return client.count() >= 8; }, kLimit));
  std::set<std::string> unique_ids;
  // Every discovery message so far must parse as JSON with a unique_id. An empty payload would
  // throw here.
  for (const Message& message : client.messages()) {
    unique_ids.insert(Json::parse(message.payload).at("unique_id").get<std::string>());
  }
  EXPECT_EQ(unique_ids.size(), 8U);
  // Retained, for a Home Assistant that starts later.
  TestClient later(broker_.port(), {"homeassistant/#"}, testing::kClientAccount, "later");
  // Retained configs reach a client that subscribes only now.
  EXPECT_TRUE(later.wait([](const Message& m) { return m.retained; }));

  // A door taken out of the site takes its entities out of Home Assistant.
  store_.remove_door(doors_[1].id);
  // The removed door's lock config topic, which an empty payload clears.
  const std::string gone =
      "homeassistant/lock/" + node + "/door_" + std::to_string(doors_[1].id) + "/config";
  // An empty payload on a config topic removes the entity from Home Assistant and clears the
  // retained config on the broker.
  EXPECT_TRUE(client.wait([&](const Message& m) { return m.topic == gone && m.payload.empty(); }));
}

}  // namespace
}  // namespace accessd
