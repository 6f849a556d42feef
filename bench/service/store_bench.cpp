// The store's speed where the site needs it: events appended in a burst, one call and one
// commit each, as door loops append them; the gallery's load at start, every template of a
// site of 10,000 users read at once; and a takeover's claim, the 64 doors of a host that
// died claimed by another at once. Each on SQLite and on PostgreSQL (a private
// cluster on loopback, as the tests start it, durability off: the figures are the store's
// round trips, not a disk's syncs).
//
//   build/bench/service/store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/storage/store.h"
#include "tests/service/support/postgres_server.h"

namespace {

using namespace accessd;

// A data folder of the benchmark's own, on the same file system as the tests' temporary
// files, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("accessd_store_bench_" + std::to_string(::getpid()) + "_" + name)) {
    std::filesystem::remove_all(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class Backend { kSqlite, kPostgres };

// A store of its own on `backend`, with what it lives in.
struct BenchStore {
  BenchStore(Backend backend, const std::string& name) : folder(name) {
    if (backend == Backend::kSqlite) {
      store = open_sqlite_store(folder.path());
    } else {
      database.emplace();
      store = open_postgres_store(database->url());
    }
  }
  ScratchFolder folder;
  std::optional<accessd::testing::PostgresDatabase> database;
  std::unique_ptr<Store> store;
};

void append_event_burst(benchmark::State& state, Backend backend) {
  BenchStore bench(backend, "events");
  Store* store = bench.store.get();
  Event event;
  event.door = 1;
  event.user = 42;
  event.score = 87;
  event.granted = true;
  event.reason = Reason::kAccepted;
  event.latency_us = 41'000;
  for (auto _ : state) {
    ++event.time;
    benchmark::DoNotOptimize(store->append_event(event));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(append_event_burst, sqlite, Backend::kSqlite)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(append_event_burst, postgres, Backend::kPostgres)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->UseRealTime();

void load_templates(benchmark::State& state, Backend backend) {
  BenchStore bench(backend, "templates");
  Store* store = bench.store.get();
  const auto users = state.range(0);
  Template bytes{};
  for (std::int64_t i = 0; i < users; ++i) {
    User user;
    user.name = "user " + std::to_string(i);
    const Id id = store->put_user(user).id;
    bytes[0] = static_cast<std::uint8_t>(id);
    store->add_finger(id, "right index", 80, bytes);
  }
  for (auto _ : state) {
    const auto templates = store->templates();
    if (static_cast<std::int64_t>(templates.size()) != users) {
      state.SkipWithError("templates missing");
      return;
    }
    benchmark::DoNotOptimize(templates.data());
  }
  state.SetItemsProcessed(state.iterations() * users);
}
BENCHMARK_CAPTURE(load_templates, sqlite, Backend::kSqlite)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(load_templates, postgres, Backend::kPostgres)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void claim_dead_hosts_doors(benchmark::State& state, Backend backend) {
  BenchStore bench(backend, "leases");
  Store* store = bench.store.get();
  std::vector<std::string> units;
  std::vector<std::vector<std::string>> doors;  // a group each
  for (Id door = 1; door <= state.range(0); ++door) {
    units.push_back(door_unit(door));
    doors.push_back({units.back()});
  }
  for (auto _ : state) {
    state.PauseTiming();
    store->claim_leases("dead", doors, std::chrono::milliseconds(0));  // already run out
    state.ResumeTiming();
    if (store->claim_leases("alive", doors, std::chrono::seconds(10)).size() != doors.size()) {
      state.SkipWithError("doors not taken over");
      return;
    }
    state.PauseTiming();
    store->release_leases("alive", units);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(claim_dead_hosts_doors, sqlite, Backend::kSqlite)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(claim_dead_hosts_doors, postgres, Backend::kPostgres)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
