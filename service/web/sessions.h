// Console sessions: signing in by name and password, a random secret per session that only
// the browser's cookie holds (kept here as its hash), a CSRF token per session, idle and
// absolute lifetimes, and a lock-out after repeated failures, by name and by client address.
// Sessions live in memory: a restart signs everybody out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/storage/store.h"

namespace accessd::web {

using namespace std::chrono_literals;

struct SessionOptions {
  std::chrono::milliseconds idle_life = 30min;       // ends this long after its last use
  std::chrono::milliseconds absolute_life = 12h;     // ends this long after signing in
  int failures_to_lock = 5;                          // failures within the window that lock
  std::chrono::milliseconds failure_window = 15min;  // how long a failure counts
  std::chrono::milliseconds lock_time = 15min;       // how long a lock lasts
  // What time it is; empty: the steady clock. Tests pass their own to skip ahead.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct Session {
  std::string name;  // the console account's
  std::string csrf;  // changes need it in X-CSRF-Token
};

struct SignIn {
  enum class Outcome { kSignedIn, kRefused, kLockedOut };
  Outcome outcome = Outcome::kRefused;
  std::string secret;  // signed in: the cookie's value, which exists nowhere else after
  Session session;     // signed in
  std::chrono::seconds retry_after{0};  // locked out: until the lock ends, rounded up
};

class ConsoleSessions {
 public:
  ConsoleSessions(Store& store, SessionOptions options);

  // A wrong name and a wrong password take the same time and get the same answer. While the
  // name or the client address is locked, the password is not even looked at.
  SignIn sign_in(const std::string& name, std::string_view password, const std::string& client);
  // The live session of a cookie's secret, its idle time started again; nothing when the
  // secret is unknown or its session ended.
  std::optional<Session> find(std::string_view secret);
  void end(std::string_view secret);
  // Whether `token` is the session's CSRF token, compared in constant time.
  static bool csrf_matches(const Session& session, std::string_view token);

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Live {
    Session session;
    Time started;
    Time last_used;
  };
  struct Failures {
    std::vector<Time> times;  // within the window, oldest first
    std::optional<Time> locked_until;
  };

  Time now() const;
  bool expired(const Live& live, Time at) const;
  // Still locked at `at`: how long for.
  std::optional<std::chrono::milliseconds> lock_left(const std::string& key, Time at) const;
  void count_failure(const std::string& key, Time at);
  void forget_stale(Time at);
  const std::string& unknown_account_hash();

  Store& store_;
  SessionOptions options_;
  std::mutex mutex_;
  std::map<std::string, Live> sessions_;      // by the hash of the secret
  std::map<std::string, Failures> failures_;  // by "name " or "address " and the value
  std::once_flag unknown_hash_made_;
  std::string unknown_hash_;
};

}  // namespace accessd::web
