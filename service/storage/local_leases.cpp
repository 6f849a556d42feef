/*
 * Grants, renews and releases per-unit leases held in one map under a mutex, each call measured
 * against the wall clock in milliseconds.
 */
#include "service/storage/local_leases.h"

#include <algorithm>

namespace accessd {
namespace {

UnixMillis clock_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LeaseTable LocalLeases::table() {
  std::lock_guard hold(lock_);
  LeaseTable table{.now = clock_now(), .leases = {}};
  for (const auto& [unit, lease] : leases_) table.leases.push_back(lease);
  return table;
}

std::vector<Lease> LocalLeases::claim(const std::string& host,
                                      const std::vector<std::vector<std::string>>& groups,
                                      std::chrono::milliseconds length) {
  std::lock_guard hold(lock_);
  const UnixMillis now = clock_now();
  // A unit is free for `host` when nobody holds it, `host` already holds it, or its lease has run
  // out. At now 11000, a lease expiring at 11000 counts as run out.
  const auto free_for_host = [&](const std::string& unit) {
    const auto found = leases_.find(unit);
    return found == leases_.end() || found->second.host == host || found->second.expires_at <= now;
  };
  std::vector<Lease> granted;
  for (const std::vector<std::string>& group : groups) {
    // A group is all or nothing: one unit held by another host skips the whole group, while the
    // groups after it are still tried.
    if (!std::all_of(group.begin(), group.end(), free_for_host)) continue;
    for (const std::string& unit : group) {
      Lease lease{.unit = unit, .host = host, .expires_at = now + length.count()};
      leases_[unit] = lease;
      granted.push_back(std::move(lease));
    }
  }
  return granted;
}

std::vector<Lease> LocalLeases::renew(const std::string& host, std::chrono::milliseconds length) {
  std::lock_guard hold(lock_);
  const UnixMillis now = clock_now();
  std::vector<Lease> held;
  // Expired leases stay in the map until another host claims them, so this extends the expired
  // ones of `host` as well.
  for (auto& [unit, lease] : leases_) {
    if (lease.host != host) continue;
    lease.expires_at = now + length.count();
    held.push_back(lease);
  }
  return held;
}

void LocalLeases::release(const std::string& host, const std::vector<std::string>& units) {
  std::lock_guard hold(lock_);
  for (const std::string& unit : units) {
    const auto found = leases_.find(unit);
    // Units held by another host, or by nobody, are left as they are.
    if (found != leases_.end() && found->second.host == host) leases_.erase(found);
  }
}

}  // namespace accessd
