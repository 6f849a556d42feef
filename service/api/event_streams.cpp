/*
 * Gives each stream client its own bounded queue of bus events. The bus callback pushes under the
 * stream's lock, the reader's take drains everything at once, and over_ ends the stream for both
 * sides. EventStreams keeps weak pointers to the open streams so close_all can reach them.
 */
#include "service/api/event_streams.h"

#include <algorithm>

namespace accessd::api {

std::optional<std::vector<Event>> EventStream::take(std::chrono::milliseconds wait) {
  std::unique_lock hold(lock_);
  arrived_.wait_for(hold, wait, [this] { return over_ || !queued_.empty(); });
  if (over_) return std::nullopt;
  std::vector<Event> events(queued_.begin(), queued_.end());
  queued_.clear();
  return events;
}

void EventStream::push(const Event& event) {
  std::lock_guard hold(lock_);
  if (over_) return;
  // With depth 3, a fourth push before any take ends the stream and drops its queue.
  if (queued_.size() >= depth_) {
    over_ = true;  // fallen behind: dropped
    queued_.clear();
  } else {
    queued_.push_back(event);
  }
  arrived_.notify_one();
}

void EventStream::close() {
  std::lock_guard hold(lock_);
  over_ = true;
  arrived_.notify_one();
}

std::shared_ptr<EventStream> EventStreams::open() {
  std::lock_guard hold(lock_);
  // Streams whose readers have let go are pruned first, so they no longer count against
  // max_streams_.
  std::erase_if(streams_, [](const auto& stream) { return stream.expired(); });
  if (closed_ || streams_.size() >= max_streams_) return nullptr;
  auto stream = std::make_shared<EventStream>(depth_);
  EventStream* raw = stream.get();
  stream->subscription_ = bus_.subscribe([raw](const Event& event) { raw->push(event); });
  streams_.push_back(stream);
  return stream;
}

void EventStreams::close_all() {
  std::lock_guard hold(lock_);
  closed_ = true;
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) stream->close();
  }
}

}  // namespace accessd::api
