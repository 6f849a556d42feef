/*
 * Keeps listeners in a map keyed by a rising number, under one mutex. subscribe returns a
 * move-only Subscription that holds the bus and its key. publish calls every listener in key
 * order, and destroying or reassigning a Subscription erases its key. The bus must outlive each
 * Subscription it issued.
 */
#include "service/site/event_bus.h"

#include <utility>

namespace accessd {

EventBus::Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), key_(other.key_) {}

EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    // The exchange leaves the moved-from object with a null bus, so its destructor erases nothing.
    bus_ = std::exchange(other.bus_, nullptr);
    key_ = other.key_;
  }
  return *this;
}

EventBus::Subscription::~Subscription() { release(); }

void EventBus::Subscription::release() {
  if (bus_ != nullptr) std::exchange(bus_, nullptr)->unsubscribe(key_);
}

EventBus::Subscription EventBus::subscribe(Listener listener) {
  std::lock_guard hold(lock_);
  const std::uint64_t key = next_key_++;
  listeners_.emplace(key, std::move(listener));
  return Subscription(this, key);
}

void EventBus::publish(const Event& event) {
  std::lock_guard hold(lock_);
  for (const auto& [key, listener] : listeners_) listener(event);
}

void EventBus::unsubscribe(std::uint64_t key) {
  std::lock_guard hold(lock_);
  listeners_.erase(key);
}

}  // namespace accessd
