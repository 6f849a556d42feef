// A door opened from MQTT, end to end: the command through the broker to the bridge, the
// running site over emulated devices, the relay switched on in the emulated controller,
// and the door's state and event back on the broker.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "service/api/tokens.h"
#include "service/doors/site.h"
#include "service/mqtt/bridge.h"
#include "service/storage/store.h"
#include "tests/service/mqtt/mqtt_test_client.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/emulated_devices.h"
#include "tests/service/support/eventually.h"
#include "tests/service/support/mosquitto_broker.h"

namespace accessd {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::eventually;
using testing::Message;

// The limit for the emulated devices and the site to settle.
constexpr auto kLimit = 30s;
// A relay's number, counted from 1, so its bit in `relays()` is `1 << (kRelay - 1)`: for relay 3
// that is 4.
constexpr int kRelay = 3;

TEST(MqttOpenDoor, AnUnlockCommandSwitchesTheEmulatedRelay) {
  testing::DataFolder folder;
  auto store = open_sqlite_store(folder.path() / "data");
  site_test::EmulatedDevice terminal = site_test::EmulatedDevice::terminal(321);
  site_test::EmulatedDevice controller = site_test::EmulatedDevice::controller();
  const Device t = store->put_device(terminal.device("hall terminal"));
  const Device c = store->put_device(controller.device("hall relays"));
  // The id passed in is 0; the test uses the id of the door that comes back.
  const Door door = store->put_door({.id = 0,
                                     .name = "hall",
                                     .terminal = t.id,
                                     .controller = c.id,
                                     .relay = kRelay,
                                     .open_ms = 3000});
  EventBus bus;
  Site site(*store, bus, SiteOptions{});
  site.start();
  // The bridge is started only after the site reports both the terminal and the controller online,
  // so the first state it publishes can be `locked`.
  ASSERT_TRUE(eventually(
      [&] {
        const auto states = site.door_states();
        return states.size() == 1 && states[0].terminal_online && states[0].controller_online;
      },
      kLimit));

  testing::MosquittoBroker broker;
  MqttOptions options;
  options.url = broker.url();
  options.user = testing::kBridgeAccount.user;
  options.password = testing::kBridgeAccount.password;
  // The bridge is given a token with the operator role.
  options.token = issue_token(*store, "building automation", Role::kOperator);
  MqttBridge bridge(*store, site, bus, options);
  bridge.start();
  const std::string base = "access/site/door/" + std::to_string(door.id);
  testing::TestClient client(broker.port(), {"access/site/#"});
  // The bridge has published the door's first state, and the relay is still off.
  ASSERT_TRUE(client.wait_for(base + "/state", "locked"));
  EXPECT_EQ(controller.relays() & (1 << (kRelay - 1)), 0);

  client.publish(base + "/set", "UNLOCK");
  // No payload is given, so any result on this topic is accepted; the JSON payload is then checked
  // for `ok`.
  const auto result = client.wait_for(base + "/result");
  ASSERT_TRUE(result);
  EXPECT_EQ(Json::parse(result->payload).at("ok"), true) << result->payload;
  EXPECT_TRUE(eventually([&] { return (controller.relays() & (1 << (kRelay - 1))) != 0; }, kLimit));
  EXPECT_TRUE(client.wait_for(base + "/state", "unlocked"));
  const auto event = client.wait_for("access/site/events");
  ASSERT_TRUE(event);
  const Json json = Json::parse(event->payload);
  EXPECT_EQ(json.at("reason"), "opened_by_operator");
  // The event the bridge tells on the bus carries the same id as the `event` field of the
  // command's result.
  EXPECT_EQ(json.at("id"), Json::parse(result->payload).at("event"));
  // The door locks by itself when its time is up.
  EXPECT_TRUE(client.wait(
      [&](const Message& m) { return m.topic == base + "/state" && m.payload == "locked"; },
      client.count()));

  // The bridge stops before the site it drives.
  bridge.stop();
  site.stop();
}

}  // namespace
}  // namespace accessd
