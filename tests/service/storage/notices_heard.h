// The change notices a store hears, as text, for the tests of hosts sharing a database.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "service/storage/store.h"

namespace accessd::testing {

// Every notice `store` hears within `limit`, until it has heard `count`.
inline std::vector<std::string> hear(Store& store, std::size_t count,
                                     std::chrono::milliseconds limit) {
  std::vector<std::string> heard;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (heard.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (const ChangeNotice& notice : store.wait_for_changes(std::chrono::milliseconds(100))) {
      heard.push_back(change_notice_text(notice));
    }
  }
  return heard;
}

}  // namespace accessd::testing
