// The change notices of every host on one PostgreSQL database: a connection of its own,
// LISTENing on the channel from the moment it opens. Lost (server restarted, network gone),
// it connects again on the next wait and answers "*" once: what was sent meanwhile is lost,
// so the caller reads everything again.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/store.h"

namespace accessd::postgres {

class Listener {
 public:
  // Connects and listens; throws Failure when it cannot.
  explicit Listener(std::string url);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // See Store::wait_for_changes. Throws Failure when it cannot connect again.
  std::vector<ChangeNotice> wait(std::chrono::milliseconds timeout);

 private:
  void connect();
  void close();
  // Takes what the connection has received; false when the connection is lost.
  bool take(std::vector<ChangeNotice>& notices);

  const std::string url_;
  std::mutex lock_;  // one waiter at a time
  PGconn* connection_ = nullptr;
};

}  // namespace accessd::postgres
