// The backends every storage test runs on: a test takes a StoreHome from its parameter
// and opens its store there, as often as it likes, each time on the same data.
//
//   class MyTest : public ::testing::TestWithParam<Backend> { ... GetParam().make() ... };
//   INSTANTIATE_TEST_SUITE_P(Backends, MyTest, ::testing::ValuesIn(kBackends), backend_name);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/storage/store.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/postgres_server.h"

namespace accessd::testing {

// Where a test's store lives; the data goes with it.
class StoreHome {
 public:
  virtual ~StoreHome() = default;
  virtual std::unique_ptr<Store> open() = 0;
};

class SqliteHome final : public StoreHome {
 public:
  std::unique_ptr<Store> open() override { return open_sqlite_store(folder_.path()); }

 private:
  DataFolder folder_;
};

// A database of its own on the test program's cluster.
class PostgresHome final : public StoreHome {
 public:
  std::unique_ptr<Store> open() override { return open_postgres_store(database_.url()); }

 private:
  PostgresDatabase database_;
};

// The storage tests' parameter: every case runs on each backend.
struct Backend {
  const char* name;
  std::unique_ptr<StoreHome> (*make)();
};
inline const Backend kBackends[] = {
    {"sqlite", [] { return std::unique_ptr<StoreHome>(std::make_unique<SqliteHome>()); }},
    {"postgres", [] { return std::unique_ptr<StoreHome>(std::make_unique<PostgresHome>()); }},
};
inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param.name;
}

}  // namespace accessd::testing
