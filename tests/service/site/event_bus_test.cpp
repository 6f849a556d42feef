/*
 * Checks that an EventBus delivers each published event to a listener only while that listener's
 * Subscription lives. A moved Subscription keeps listening. Subscriptions ending on one thread
 * while another thread publishes leave no listener behind.
 */
#include "service/site/event_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace accessd {
namespace {

// Sets only the id, so each listener's record shows which publish it heard.
Event numbered(Id id) {
  Event event;
  event.id = id;
  return event;
}

TEST(EventBus, EveryListenerHearsUntilItsSubscriptionEnds) {
  EventBus bus;
  std::vector<Id> first;
  std::vector<Id> second;
  auto keep = bus.subscribe([&](const Event& event) { first.push_back(event.id); });
  {
    // brief ends at the closing brace, so second hears event 1 and not event 2, while keep hears
    // both.
    auto brief = bus.subscribe([&](const Event& event) { second.push_back(event.id); });
    bus.publish(numbered(1));
  }
  bus.publish(numbered(2));
  EXPECT_EQ(first, (std::vector<Id>{1, 2}));
  EXPECT_EQ(second, (std::vector<Id>{1}));
}

TEST(EventBus, MovedSubscriptionKeepsListening) {
  EventBus bus;
  int heard = 0;
  EventBus::Subscription outer;
  {
    auto inner = bus.subscribe([&](const Event&) { ++heard; });
    // The test expects that inner, now moved from, can go out of scope without ending the
    // listening that outer now holds.
    outer = std::move(inner);
  }
  bus.publish(Event{});
  EXPECT_EQ(heard, 1);
}

TEST(EventBus, UnsubscribingWhilePublishingOnAnotherThread) {
  EventBus bus;
  std::atomic<bool> stop{false};
  std::atomic<int> heard{0};
  std::thread publisher([&] {
    while (!stop) bus.publish(Event{});
  });
  // Each pass subscribes and drops the subscription while the publisher runs; once the loop ends
  // none remain.
  for (int i = 0; i < 200; ++i) {
    auto subscription = bus.subscribe([&](const Event&) { heard.fetch_add(1); });
  }
  stop = true;
  publisher.join();
  const int after = heard.load();
  bus.publish(Event{});
  EXPECT_EQ(heard.load(), after);  // nobody left to hear it
}

}  // namespace
}  // namespace accessd
