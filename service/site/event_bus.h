// Events as they happen, to whoever listens (the API's live stream, the MQTT bridge).
// A listener is called on the publishing thread and must not block; one that needs time
// queues the event and returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "service/site/model.h"

namespace accessd {

class EventBus {
 public:
  using Listener = std::function<void(const Event&)>;

  // Removes its listener when destroyed; a listener is never called after that returns.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class EventBus;
    Subscription(EventBus* bus, std::uint64_t key) : bus_(bus), key_(key) {}
    void release();
    EventBus* bus_ = nullptr;
    std::uint64_t key_ = 0;
  };

  [[nodiscard]] Subscription subscribe(Listener listener);
  void publish(const Event& event);

 private:
  void unsubscribe(std::uint64_t key);
  std::mutex lock_;  // held while listeners run, so unsubscribing waits for them
  std::uint64_t next_key_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace accessd
