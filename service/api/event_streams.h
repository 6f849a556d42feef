// The live event stream's clients: each has a bounded queue the event bus fills without
// waiting. A client that falls so far behind that its queue is full is dropped (its stream
// ends), so a slow reader never holds up the bus or the doors that publish on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "service/site/event_bus.h"

namespace accessd::api {

class EventStream {
 public:
  explicit EventStream(std::size_t depth) : depth_(depth) {}

  // The events queued so far, waiting up to `wait` for one; empty when none came. Nothing
  // when the stream is over (dropped or closed): the caller ends the response.
  std::optional<std::vector<Event>> take(std::chrono::milliseconds wait);
  void push(const Event& event);  // never blocks
  void close();

 private:
  friend class EventStreams;
  const std::size_t depth_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Event> queued_;
  bool over_ = false;
  EventBus::Subscription subscription_;  // last: released first, before the queue goes
};

class EventStreams {
 public:
  EventStreams(EventBus& bus, std::size_t max_streams, std::size_t depth)
      : bus_(bus), max_streams_(max_streams), depth_(depth) {}

  // A new client's stream, subscribed to the bus; null when `max_streams` are open already
  // or the streams are closed.
  std::shared_ptr<EventStream> open();
  // Ends every stream, and refuses new ones: the server is stopping.
  void close_all();

 private:
  EventBus& bus_;
  const std::size_t max_streams_;
  const std::size_t depth_;
  std::mutex lock_;
  std::vector<std::weak_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace accessd::api
