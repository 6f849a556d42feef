// Where the HTTP server hands its accepted connections: a fixed set of serving threads, and
// a cap on connections in flight. A connection beyond the cap is not queued behind the
// others but goes to a refusing thread, whose requests are answered 429 at once; so a crowd
// of clients gets answers or refusals, never a queue that grows while they wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace accessd::api {

class ConnectionQueue {
 public:
  ConnectionQueue(std::size_t serving_threads, std::size_t refusing_threads);
  ~ConnectionQueue();
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  void enqueue(std::function<void()> connection);
  // Runs what is queued, then joins every thread.
  void shutdown();
  // Whether the calling thread is one that refuses.
  bool refusing_here() const;

 private:
  struct Lane {
    std::deque<std::function<void()>> waiting;
    std::condition_variable ready;
  };
  void work(Lane& lane, bool serving);

  const std::size_t capacity_;
  mutable std::mutex lock_;
  Lane serving_;
  Lane refusing_;
  std::size_t busy_ = 0;  // serving threads running a connection
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> refusing_ids_;
};

}  // namespace accessd::api
