// Leases for a database only one process opens (SQLite): kept in memory with the same rules
// as a shared database keeps them, on this process's clock, so that the site runs the same
// way on either. Every claim of the one host is granted.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/store.h"

namespace accessd {

class LocalLeases {
 public:
  LeaseTable table();
  std::vector<Lease> claim(const std::string& host,
                           const std::vector<std::vector<std::string>>& groups,
                           std::chrono::milliseconds length);
  std::vector<Lease> renew(const std::string& host, std::chrono::milliseconds length);
  void release(const std::string& host, const std::vector<std::string>& units);

 private:
  std::mutex lock_;
  std::map<std::string, Lease> leases_;  // by unit
};

}  // namespace accessd
