// A data folder of its own for each test, removed with everything in it afterwards, and
// values with only the fields a test is about.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "service/site/model.h"
#include "tests/service/storage/template_pattern.h"

namespace accessd::testing {

class DataFolder {
 public:
  DataFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "accessd_store_" + std::to_string(::getpid()) + "_" +
                       test->test_suite_name() + "_" + test->name();
    // A parameterised test's name has slashes ("Backends/StoreTest.X/sqlite").
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  // The data folder itself, not yet made: the store makes it.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Values with the fields a test is about, the others as a new row has them.
inline User user_named(std::string name) {
  User user;
  user.name = std::move(name);
  return user;
}

inline AccessRight right_of(Id user, Id door, std::optional<Id> schedule = std::nullopt) {
  AccessRight right;
  right.user = user;
  right.door = door;
  right.schedule = schedule;
  return right;
}

inline Event event_at(UnixMillis time, Id door, Reason reason = Reason::kUnknownFinger) {
  Event event;
  event.time = time;
  event.door = door;
  event.reason = reason;
  return event;
}

inline EventFilter first_events(int limit) {
  EventFilter filter;
  filter.limit = limit;
  return filter;
}

}  // namespace accessd::testing
