// A clock a test moves by hand, read safely from the server's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace accessd::testing {

class TestClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(offset_.load()));
  }
  void advance(std::chrono::steady_clock::duration by) { offset_ += by.count(); }
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  // Far from zero, so that "long ago" is still a time after the clock's epoch.
  std::atomic<std::chrono::steady_clock::rep> offset_{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(1000))
          .count()};
};

}  // namespace accessd::testing
