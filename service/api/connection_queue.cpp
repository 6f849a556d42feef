/*
 * Runs handed-over connections on two pools of threads, each draining its own lane under one
 * shared mutex. enqueue picks the lane by counting serving connections in flight plus those
 * already queued. Each work loop takes from its lane until shutdown finds that lane empty, and
 * refusing_here tells a running connection which pool it is on.
 */
#include "service/api/connection_queue.h"

#include <algorithm>

namespace accessd::api {

ConnectionQueue::ConnectionQueue(std::size_t serving_threads, std::size_t refusing_threads)
    : capacity_(serving_threads) {
  // The lock is held while the threads start, so no worker gets past its first lock before every
  // refusing id is recorded.
  std::lock_guard hold(lock_);
  for (std::size_t i = 0; i < serving_threads; ++i) {
    threads_.emplace_back([this] { work(serving_, true); });
  }
  for (std::size_t i = 0; i < refusing_threads; ++i) {
    threads_.emplace_back([this] { work(refusing_, false); });
    refusing_ids_.push_back(threads_.back().get_id());
  }
}

ConnectionQueue::~ConnectionQueue() { shutdown(); }

void ConnectionQueue::enqueue(std::function<void()> connection) {
  std::lock_guard hold(lock_);
  // For example, with capacity 4, three busy and one waiting, 3 + 1 < 4 fails, so the new
  // connection goes to the refusing lane.
  Lane& lane = busy_ + serving_.waiting.size() < capacity_ ? serving_ : refusing_;
  lane.waiting.push_back(std::move(connection));
  lane.ready.notify_one();
}

void ConnectionQueue::shutdown() {
  {
    std::lock_guard hold(lock_);
    if (stopping_) return;
    stopping_ = true;
    serving_.ready.notify_all();
    refusing_.ready.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

bool ConnectionQueue::refusing_here() const {
  std::lock_guard hold(lock_);
  return std::ranges::find(refusing_ids_, std::this_thread::get_id()) != refusing_ids_.end();
}

void ConnectionQueue::work(Lane& lane, bool serving) {
  std::unique_lock hold(lock_);
  for (;;) {
    lane.ready.wait(hold, [&] { return stopping_ || !lane.waiting.empty(); });
    // Each queued connection owns its socket: it is run, and so closed, even when stopping.
    if (lane.waiting.empty()) return;
    std::function<void()> connection = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    if (serving) ++busy_;
    hold.unlock();
    connection();
    connection = nullptr;
    hold.lock();
    if (serving) --busy_;
  }
}

}  // namespace accessd::api
