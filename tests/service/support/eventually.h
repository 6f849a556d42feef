// Waiting for what another thread brings about: the condition asked again every 20 ms
// until it holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace accessd::testing {

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace accessd::testing
