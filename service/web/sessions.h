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

struct SessionOptions {
  std::chrono::milliseconds idle_life = std::chrono::minutes(30);    // ends this long unused
  std::chrono::milliseconds absolute_life = std::chrono::hours(12);  // after signing in
  int failures_to_lock = 5;  // failures for one name within the window that lock it
  // Failures from one client address, whatever the names, that lock the address: more than
  // a name's, since an office behind one address must not be locked out by one person.
  int address_failures_to_lock = 20;
  std::chrono::milliseconds failure_window = std::chrono::minutes(15);  // a failure counts
  std::chrono::milliseconds lock_time = std::chrono::minutes(15);       // a lock lasts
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
  // name or the client address is locked, or as many attempts as would lock it are being
  // checked, the password is not even looked at.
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
    // Attempts whose password is being checked: they count as failures until known, so
    // that many at once cannot get past the lock before it closes.
    int checking = 0;
  };

  Time now() const;
  bool expired(const Live& live, Time at) const;
  // Why an attempt under `key` is refused at `at`: how long until it may be tried again.
  std::optional<std::chrono::milliseconds> refusal(const std::string& key, Time at);
  void count_failure(const std::string& key, Time at);
  int failures_to_lock(const std::string& key) const;
  void checked(const std::string& key);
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
