/*
 * Keeps console sessions in memory and limits guessing, with all shared maps guarded by one mutex.
 * sign_in checks both the name key and the client's address key for a refusal, then marks both as
 * being checked. It verifies the password outside the lock, using a fixed hash of a random secret
 * when the account is unknown, so both cases cost the same. It then retakes the lock to either
 * count a failure or create the session. Sessions are keyed by a generic hash of the cookie
 * secret, which find and end compute the same way.
 */
#include "service/web/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "service/web/passwords.h"

namespace accessd::web {

using namespace std::chrono_literals;

namespace {

// What is kept of a secret: a hash, so that memory read by an attacker holds no cookie.
std::string secret_key(std::string_view secret) {
  // An unkeyed 32-byte generic hash, kept as raw bytes in a string that serves as the map key.
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash(hash.data(), hash.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr,
                     0);
  return {hash.begin(), hash.end()};
}

// The answer to an attempt while as many as would lock are being checked: soon again.
constexpr std::chrono::milliseconds kBusyRetry = 1s;

constexpr std::string_view kAddressKey = "address ";
// The prefixes keep a name and an address with the same text apart, and failures_to_lock chooses
// the limit by the address prefix.
std::string name_key(const std::string& name) { return "name " + name; }
std::string address_key(const std::string& client) { return std::string(kAddressKey) + client; }

}  // namespace

ConsoleSessions::ConsoleSessions(Store& store, SessionOptions options)
    : store_(store), options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

ConsoleSessions::Time ConsoleSessions::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

bool ConsoleSessions::expired(const Live& live, Time at) const {
  // Either limit ends a session; at exactly idle_life since last use it is already expired.
  return at - live.last_used >= options_.idle_life || at - live.started >= options_.absolute_life;
}

std::optional<std::chrono::milliseconds> ConsoleSessions::refusal(const std::string& key, Time at) {
  const auto found = failures_.find(key);
  if (found == failures_.end()) return std::nullopt;
  Failures& failures = found->second;
  // A running lock answers with its remaining time. A lock that has passed is ignored here and
  // cleared later by forget_stale.
  if (failures.locked_until && *failures.locked_until > at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*failures.locked_until - at);
  }
  std::erase_if(failures.times, [&](Time t) { return at - t >= options_.failure_window; });
  // Attempts in flight count as failures. With a limit of 5, three recent failures plus two being
  // checked refuse a sixth with kBusyRetry before any lock is set.
  if (std::cmp_greater_equal(failures.times.size() + static_cast<std::size_t>(failures.checking),
                             failures_to_lock(key))) {
    return kBusyRetry;
  }
  return std::nullopt;
}

void ConsoleSessions::checked(const std::string& key) {
  const auto found = failures_.find(key);
  // The entry is still present because forget_stale never erases one whose checking count is above
  // zero.
  if (found != failures_.end()) --found->second.checking;
}

void ConsoleSessions::count_failure(const std::string& key, Time at) {
  Failures& failures = failures_[key];
  std::erase_if(failures.times, [&](Time t) { return at - t >= options_.failure_window; });
  failures.times.push_back(at);
  if (std::cmp_greater_equal(failures.times.size(), failures_to_lock(key))) {
    // Reaching the limit locks the key from this failure and empties the count, so once lock_time
    // passes the full number of attempts is available again.
    failures.locked_until = at + options_.lock_time;
    failures.times.clear();
  }
}

int ConsoleSessions::failures_to_lock(const std::string& key) const {
  return key.starts_with(kAddressKey) ? options_.address_failures_to_lock
                                      : options_.failures_to_lock;
}

// Guessing many names or from many addresses must not grow memory without end.
void ConsoleSessions::forget_stale(Time at) {
  std::erase_if(failures_, [&](const auto& entry) {
    const Failures& f = entry.second;
    const bool locked = f.locked_until && *f.locked_until > at;
    const bool counting = !f.times.empty() && at - f.times.back() < options_.failure_window;
    return !locked && !counting && f.checking == 0;
  });
  std::erase_if(sessions_, [&](const auto& entry) { return expired(entry.second, at); });
}

const std::string& ConsoleSessions::unknown_account_hash() {
  // call_once is needed because sign_in reaches this outside mutex_, where concurrent calls may
  // race.
  std::call_once(unknown_hash_made_, [this] { unknown_hash_ = hash_password(random_secret()); });
  return unknown_hash_;
}

SignIn ConsoleSessions::sign_in(const std::string& name, std::string_view password,
                                const std::string& client) {
  SignIn result;
  const std::string keys[] = {name_key(name), address_key(client)};
  {
    std::lock_guard hold(mutex_);
    const Time at = now();
    // The longer wait of the two keys decides; either key being refused refuses the attempt.
    const auto left =
        std::max(refusal(keys[0], at).value_or(0ms), refusal(keys[1], at).value_or(0ms));
    if (left > 0ms) {
      result.outcome = SignIn::Outcome::kLockedOut;
      result.retry_after = std::chrono::ceil<std::chrono::seconds>(left);
      return result;
    }
    // Counted while the lock is still held, so a concurrent attempt sees these as in flight.
    for (const std::string& key : keys) ++failures_[key].checking;
  }
  // The slow part, outside the lock: other requests go on meanwhile.
  std::optional<ConsoleAccount> account;
  bool matches = false;
  try {
    account = store_.console_account(name);
    matches = password_matches(account ? account->password_hash : unknown_account_hash(), password);
  } catch (...) {
    const std::lock_guard hold(mutex_);
    for (const std::string& key : keys) checked(key);
    throw;
  }

  // Checked and counted in one step: no other attempt gets in between.
  std::lock_guard hold(mutex_);
  for (const std::string& key : keys) checked(key);
  const Time at = now();
  forget_stale(at);
  if (!account || !matches) {
    // A failure is counted against both the name and the address.
    for (const std::string& key : keys) count_failure(key, at);
    return result;
  }
  // The name is known to its owner again; attempts of others being checked still count.
  Failures& name_failures = failures_[keys[0]];
  // Only the name's record is cleared; the address keeps its failures.
  name_failures.times.clear();
  name_failures.locked_until.reset();
  result.outcome = SignIn::Outcome::kSignedIn;
  result.secret = random_secret();
  result.session = {.name = account->name, .csrf = random_secret()};
  // Only the hash is stored here; the plain secret goes back to the caller alone.
  sessions_[secret_key(result.secret)] = {
      .session = result.session, .started = at, .last_used = at};
  return result;
}

std::optional<Session> ConsoleSessions::find(std::string_view secret) {
  const std::string key = secret_key(secret);
  std::lock_guard hold(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  const Time at = now();
  // An expired session is dropped at lookup, not only during the sweep in sign_in.
  if (expired(found->second, at)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.last_used = at;
  return found->second.session;
}

void ConsoleSessions::end(std::string_view secret) {
  const std::string key = secret_key(secret);
  std::lock_guard hold(mutex_);
  sessions_.erase(key);
}

bool ConsoleSessions::csrf_matches(const Session& session, std::string_view token) {
  // Unequal lengths return false before the constant-time compare, which needs buffers of one
  // size.
  return token.size() == session.csrf.size() &&
         sodium_memcmp(token.data(), session.csrf.data(), token.size()) == 0;
}

}  // namespace accessd::web
