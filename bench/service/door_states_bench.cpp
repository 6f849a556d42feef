// Door states shared between hosts: two Sites on one PostgreSQL database (the tests'
// private cluster), host B running 10 doors on emulated devices, host A running none.
// Prints the rows B writes per minute while idle, to the door states and, for comparison,
// to the leases it renews (from the server's statistics: A writes none of either), and the
// delay from a relay switched on by B to A's door_states() showing it (median of 9).
//
//   build/bench/service/door_states_bench [idle seconds, default 60]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/doors/site.h"
#include "tests/service/support/emulated_devices.h"
#include "tests/service/support/postgres_server.h"

namespace {

using namespace std::chrono_literals;
using accessd::Id;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 10;
constexpr int kOpenings = 9;

// Rows inserted and updated in `table` so far, from the server's statistics.
long rows_written(const accessd::testing::PostgresDatabase& database, const std::string& table) {
  return std::stol(database.cluster().value(
      database.name(),
      "SELECT n_tup_ins + n_tup_upd FROM pg_stat_user_tables WHERE relname = '" + table + "'"));
}

accessd::SiteOptions host(const std::string& id, int most_devices) {
  accessd::SiteOptions options;
  options.identify_threads = 1;
  options.finger_poll = 1000ms;  // idle doors: the devices' pace is not what is measured
  options.leases = {.host_id = id,
                    .shared = true,
                    .most_terminals = most_devices,
                    .most_controllers = most_devices};
  return options;
}

bool unlocked_at(accessd::Site& site, Id door) {
  for (const accessd::DoorState& state : site.door_states()) {
    if (state.door == door) return state.unlocked;
  }
  return false;
}

bool all_online(accessd::Site& site, int doors) {
  const std::vector<accessd::DoorState> states = site.door_states();
  return static_cast<int>(states.size()) == doors &&
         std::all_of(states.begin(), states.end(), [](const accessd::DoorState& s) {
           return s.terminal_online && s.controller_online;
         });
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::vector<site_test::EmulatedDevice> devices;
  devices.reserve(std::size_t{2} * kDoors);
  const accessd::testing::PostgresDatabase database;
  auto store_a = accessd::open_postgres_store(database.url());
  auto store_b = accessd::open_postgres_store(database.url());
  std::vector<Id> doors;
  for (int i = 0; i < kDoors; ++i) {
    devices.push_back(site_test::EmulatedDevice::terminal(321));
    const accessd::Device t = store_a->put_device(devices.back().device("t" + std::to_string(i)));
    devices.push_back(site_test::EmulatedDevice::controller());
    const accessd::Device c = store_a->put_device(devices.back().device("c" + std::to_string(i)));
    doors.push_back(store_a
                        ->put_door({.name = "door " + std::to_string(i),
                                    .terminal = t.id,
                                    .controller = c.id,
                                    .relay = 1,
                                    .open_ms = 1000})
                        .id);
  }
  accessd::EventBus bus_a;
  accessd::EventBus bus_b;
  accessd::Site b(*store_b, bus_b, host("b", kDoors));
  b.start();
  accessd::Site a(*store_a, bus_a, host("a", 0));
  a.start();
  const auto online_by = Clock::now() + 60s;
  while (!all_online(a, kDoors)) {
    if (Clock::now() > online_by) {
      std::fprintf(stderr, "the doors did not come online\n");
      return 1;
    }
    std::this_thread::sleep_for(100ms);
  }

  std::vector<double> delays;
  for (int i = 0; i < kOpenings; ++i) {
    const Id door = doors[static_cast<std::size_t>(i) % doors.size()];
    b.open_door(door, "bench");
    const auto switched = Clock::now();
    while (!unlocked_at(a, door)) std::this_thread::sleep_for(2ms);
    delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - switched).count());
    // The relay off again and written so; the next opening at another moment of the
    // writer's 250 ms round.
    std::this_thread::sleep_for(1500ms + i * 29ms);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("relay on at B -> A shows it: median %.0f ms (min %.0f, max %.0f, %d openings)\n",
              delays[delays.size() / 2], delays.front(), delays.back(), kOpenings);

  const char* const tables[] = {"door_states", "leases"};
  std::map<std::string, long> before;
  for (const char* table : tables) before[table] = rows_written(database, table);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  std::printf("host B idle with %d doors, %d s: rows written per minute\n", kDoors, idle_seconds);
  for (const char* table : tables) {
    const long rows = rows_written(database, table) - before[table];
    std::printf("  %-12s %.1f\n", table, static_cast<double>(rows) * 60.0 / idle_seconds);
  }
  a.stop();
  b.stop();
  return 0;
}
