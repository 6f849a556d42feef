// The other side of the bridge, as a building's system sees it: a libmosquitto client on
// its own network thread that records every message it receives, and says things.
// Its session is durable (clean session off, QoS 1), so that what the bridge publishes
// while this client is away from a restarted broker waits for it there.
//
//   TestClient client(broker.port(), "access/#");
//   auto state = client.wait_for("access/site/door/1/state");
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/support/mosquitto_broker.h"

namespace accessd::testing {

// One message as received: the topic, the payload copied byte for byte, and whether the broker
// delivered it as a retained message.
struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class TestClient {
 public:
  // The default wait for subscriptions, acknowledgments and messages.
  static constexpr auto kLimit = std::chrono::seconds(20);

  TestClient(int port, const std::vector<std::string>& filters,
             const BrokerAccount& account = kClientAccount, std::string id = "test-client")
      : filters_(filters) {
    mosquitto_lib_init();
    // Clean session is off and `this` is the user data, so each callback below can turn `self`
    // back into this client.
    client_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_username_pw_set(client_, account.user, account.password);
    // Runs on the network thread after every successful connect, reconnects included, so the
    // client subscribes again to each filter at QoS 1 when a broker comes back.
    mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int result) {
      auto& me = *static_cast<TestClient*>(self);
      // A refused connect subscribes to nothing, so the constructor's wait below runs out and
      // fails.
      if (result != 0) return;
      for (const std::string& filter : me.filters_) {
        int mid = 0;
        mosquitto_subscribe(m, &mid, filter.c_str(), 1);
        std::lock_guard hold(me.lock_);
        me.pending_subscriptions_.push_back(mid);
      }
    });
    // The broker's acknowledgment of a subscription: its id leaves the pending list and the
    // running count rises, which can wake the constructor.
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int mid, int, const int*) {
      auto& me = *static_cast<TestClient*>(self);
      std::lock_guard hold(me.lock_);
      std::erase(me.pending_subscriptions_, mid);
      ++me.subscribed_;
      me.changed_.notify_all();
    });
    // With QoS 1 this fires when the broker acknowledges a publish; the id is kept for good so
    // that `publish` can look for it.
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
      auto& me = *static_cast<TestClient*>(self);
      std::lock_guard hold(me.lock_);
      me.acknowledged_.push_back(mid);
      me.changed_.notify_all();
    });
    mosquitto_message_callback_set(
        client_, [](mosquitto*, void* self, const mosquitto_message* message) {
          auto& me = *static_cast<TestClient*>(self);
          const auto* bytes = static_cast<const char*>(message->payload);
          std::lock_guard hold(me.lock_);
          // The topic and payload are copied here because libmosquitto frees the message once the
          // callback returns; the length is taken from `payloadlen`, so zero bytes in a payload
          // are kept.
          me.messages_.push_back(
              {message->topic, std::string(bytes, bytes + message->payloadlen), message->retain});
          me.changed_.notify_all();
        });
    // The keepalive is 10 seconds. `EXPECT` lets construction go on after a failure, so the wait
    // below reports it as well.
    EXPECT_EQ(mosquitto_connect(client_, "127.0.0.1", port, 10), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_start(client_), MOSQ_ERR_SUCCESS);
    std::unique_lock hold(lock_);
    // The wait ends only once at least one acknowledgment per filter has come in and no
    // subscription is still pending.
    EXPECT_TRUE(changed_.wait_for(hold, kLimit, [&] {
      return subscribed_ >= static_cast<int>(filters_.size()) && pending_subscriptions_.empty();
    })) << "subscribed";
  }
  ~TestClient() {
    mosquitto_disconnect(client_);
    // The network thread is stopped before `mosquitto_destroy`, because the callbacks still use
    // this object and the handle.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Returns once the broker has acknowledged it (so it holds a retained one).
  void publish(const std::string& topic, const std::string& payload, bool retain = false) {
    int mid = 0;
    std::unique_lock hold(lock_);
    EXPECT_EQ(mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain),
              MOSQ_ERR_SUCCESS);
    // The id is looked for among every acknowledgment seen so far, so an acknowledgment that
    // arrived before this wait still counts.
    EXPECT_TRUE(changed_.wait_for(hold, kLimit, [&] {
      return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
    })) << "acknowledged";
  }

  std::vector<Message> messages() {
    std::lock_guard hold(lock_);
    return messages_;
  }
  // A snapshot of what has arrived, matched by exact topic string; filters with wildcards are not
  // understood here.
  std::vector<Message> on(const std::string& topic) {
    std::vector<Message> found;
    for (Message& message : messages()) {
      if (message.topic == topic) found.push_back(std::move(message));
    }
    return found;
  }
  // The first message after the first `after` that `match` takes.
  std::optional<Message> wait(const std::function<bool(const Message&)>& match,
                              std::size_t after = 0, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock hold(lock_);
    std::optional<Message> found;
    // The predicate is checked under the lock each time a message arrives. The result is left
    // empty when `limit` runs out with no match.
    changed_.wait_for(hold, limit, [&] {
      for (std::size_t i = after; i < messages_.size(); ++i) {
        if (match(messages_[i])) {
          found = messages_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Message> wait_for(const std::string& topic, const std::string& payload = {},
                                  std::chrono::milliseconds limit = kLimit) {
    // An empty payload matches any payload. The search always starts at the first message, so a
    // match received earlier returns at once.
    return wait(
        [&](const Message& m) {
          return m.topic == topic && (payload.empty() || m.payload == payload);
        },
        0, limit);
  }
  // Taken before an action and passed as `after` to `wait`, so only what arrives later is looked
  // at.
  std::size_t count() {
    std::lock_guard hold(lock_);
    return messages_.size();
  }

 private:
  std::vector<std::string> filters_;
  mosquitto* client_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  // Ids of subscriptions sent but not yet acknowledged.
  std::vector<int> pending_subscriptions_;
  std::vector<int> acknowledged_;  // published messages' ids
  int subscribed_ = 0;
};

}  // namespace accessd::testing
