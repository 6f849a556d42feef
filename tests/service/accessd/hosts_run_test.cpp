// Three accessd hosts on one PostgreSQL database run a site of 100 emulated doors: the
// doors are divided among them, visitors come to every door, one host is killed with
// SIGKILL in the middle of the visits. Its doors are run by the others within a lease's
// length and a renewal (plus the devices' connecting), every visit is in the database
// exactly once, and no relay controller was ever connected to two hosts at once (from the
// controller emulators' traces).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/support/control_line.h"
#include "tests/service/support/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fingerprint_images.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using site_test::ControlLine;
using test_support::ChildProcess;

constexpr int kDoors = 100;
constexpr int kPerEmulator = 50;  // an emulator runs at most 64 devices
constexpr int kHosts = 3;
constexpr int kVisitors = 10;
// The hosts' defaults (service/doors/site_options.h): lease 10 s, renewal 3 s.
constexpr auto kStatedTakeover = 13s;
// Generous: a loaded machine; a door's devices connect after the lease is taken.
constexpr auto kTakeoverLimit = kStatedTakeover + 20s;
// A visitor at one of its doors waits for the takeover, and then for its turn at the others.
constexpr auto kSecondVisitLimit = 60s;
constexpr auto kStartLimit = 60s;
constexpr auto kVisitLimit = 20s;
constexpr auto kBareSensor = 300ms;

struct Endpoint {
  int port = 0;
  int control = 0;
};

// "... listening on 127.0.0.1:P, control on 127.0.0.1:C", one line per device, in order.
std::vector<Endpoint> endpoints(ChildProcess& emulator) {
  std::vector<Endpoint> found;
  const auto limit = Clock::now() + kStartLimit;
  while (Clock::now() < limit) {
    found.clear();
    for (const std::string& line : emulator.lines(ChildProcess::Stream::out)) {
      const auto at = line.find("listening on 127.0.0.1:");
      const auto control = line.find("control on 127.0.0.1:");
      if (at == std::string::npos || control == std::string::npos) continue;
      found.push_back({std::stoi(line.substr(at + 23)), std::stoi(line.substr(control + 21))});
    }
    if (found.size() == kPerEmulator) return found;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the emulator did not start: " << emulator.output();
  return found;
}

// The commands a controller took on one connection while a newer one was open: two hosts
// driving it at once. (A host's own reconnection may show its new connection before the
// old one's end; the old one sends nothing more by then.) The trace lines begin
// "@INDEX relay controller #N": "connected from ...", "> COMMAND ...", "disconnected".
std::vector<std::string> doubly_driven(const ChildProcess& emulator) {
  std::map<std::string, std::set<int>> open;  // device index -> connections open
  std::vector<std::string> found;
  for (const std::string& line : emulator.lines(ChildProcess::Stream::err)) {
    if (!line.starts_with("@")) continue;
    const std::string device = line.substr(0, line.find(' '));
    const auto hash = line.find(" #");
    if (hash == std::string::npos) continue;
    const int connection = std::stoi(line.substr(hash + 2));
    const std::string what = line.substr(line.find(' ', hash + 2) + 1);
    if (what.starts_with("connected from ")) {
      open[device].insert(connection);
    } else if (what == "disconnected") {
      open[device].erase(connection);
    } else if (what.starts_with("> ") && !open[device].empty() &&
               *open[device].rbegin() > connection) {
      found.push_back(line);
    }
  }
  return found;
}

class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("accessd-hosts-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "images");
    // Finger 1 is nobody's: every visit is an unknown_finger event.
    std::filesystem::copy_file(
        std::filesystem::path(test_images::data_directory()) / "fvc2002-db3b" / "101_1.pgm",
        dir_ / "images" / "f1.pgm");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

std::string url_of(const accessd::testing::PostgresDatabase& database) {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(database.cluster().port()) + "/" +
         database.name();
}

TEST_F(Hosts, AKilledHostsDoorsAreTakenOverAndEveryVisitIsStoredOnce) {
  const accessd::testing::PostgresDatabase database;
  const auto value = [&](const std::string& sql) {
    return database.cluster().value(database.name(), sql);
  };

  std::vector<std::unique_ptr<ChildProcess>> terminals;
  std::vector<std::unique_ptr<ChildProcess>> controllers;
  for (int i = 0; i < kDoors / kPerEmulator; ++i) {
    terminals.push_back(std::make_unique<ChildProcess>(
        VORN_SIM, std::vector<std::string>{"--model", "321", "--count",
                                           std::to_string(kPerEmulator), "--listen", "127.0.0.1:0",
                                           "--images", (dir_ / "images").string()}));
    controllers.push_back(std::make_unique<ChildProcess>(
        TAMR_SIM, std::vector<std::string>{"--configured", "--count", std::to_string(kPerEmulator),
                                           "--listen", "127.0.0.1:0", "--trace"}));
  }
  std::vector<Endpoint> terminal_ends;
  std::vector<Endpoint> controller_ends;
  for (int i = 0; i < kDoors / kPerEmulator; ++i) {
    for (const Endpoint& e : endpoints(*terminals[i])) terminal_ends.push_back(e);
    for (const Endpoint& e : endpoints(*controllers[i])) controller_ends.push_back(e);
  }
  ASSERT_EQ(terminal_ends.size(), static_cast<std::size_t>(kDoors));
  ASSERT_EQ(controller_ends.size(), static_cast<std::size_t>(kDoors));
  {
    std::ofstream site(dir_ / "site.toml");
    for (int i = 0; i < kDoors; ++i) {
      site << "[devices.t" << i << "]\nkind = \"terminal\"\nmodel = 321\nhost = \"127.0.0.1\"\n"
           << "port = " << terminal_ends[i].port << "\n"
           << "[devices.c" << i << "]\nkind = \"relay_controller\"\nmodel = 1112\n"
           << "host = \"127.0.0.1\"\nport = " << controller_ends[i].port << "\n"
           << "[doors.d" << i << "]\nterminal = \"t" << i << "\"\ncontroller = \"c" << i
           << "\"\nrelay = 1\nopen_ms = 500\n";
    }
  }

  // The first host brings the site file; the others find the site in the database.
  std::vector<std::unique_ptr<ChildProcess>> hosts(kHosts);
  const auto start_host = [&](int i) {
    std::vector<std::string> arguments{"--data",     (dir_ / ("data" + std::to_string(i))).string(),
                                       "--database", url_of(database),
                                       "--listen",   "127.0.0.1:0",
                                       "--host-id",  "h" + std::to_string(i)};
    if (i == 0) arguments.insert(arguments.end(), {"--site", (dir_ / "site.toml").string()});
    hosts[i] = std::make_unique<ChildProcess>(ACCESSD, arguments);
    ASSERT_TRUE(hosts[i]->wait_for_line("API on", kStartLimit)) << hosts[i]->output();
  };
  for (int i = 0; i < kHosts; ++i) start_host(i);
  const auto leased = [&] {
    return std::stoi(value(
        "SELECT count(*) FROM leases WHERE unit LIKE 'door:%' AND host <> '' AND expires_at > "
        "(extract(epoch FROM clock_timestamp()) * 1000)::bigint"));
  };
  const auto started = Clock::now() + kStartLimit;
  while (leased() < kDoors && Clock::now() < started) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(leased(), kDoors) << hosts[0]->output();

  std::map<int, long long> door_ids;  // door index -> id
  {
    std::istringstream rows(value("SELECT string_agg(name || '=' || id, ' ') FROM doors"));
    std::string row;
    while (rows >> row) {
      door_ids[std::stoi(row.substr(1, row.find('=') - 1))] =
          std::stoll(row.substr(row.find('=') + 1));
    }
  }
  ASSERT_EQ(door_ids.size(), static_cast<std::size_t>(kDoors));
  // A visitor's events: a finger nobody enrolled. (A device that fails a probe on the loaded
  // machine adds a device_failure event of its own.)
  const auto events_at = [&](int door) {
    return std::stoi(
        value("SELECT count(*) FROM events WHERE reason = 'unknown_finger' AND "
              "door_id = " +
              std::to_string(door_ids[door])));
  };

  std::mutex results_lock;
  std::map<int, int> visits;  // door -> visits answered by one event
  std::vector<std::string> faults;
  std::map<int, Clock::duration> answered_after;  // door -> from the round's start
  // Each visitor walks its share of the doors: a finger on the sensor until the door's
  // event is stored (or the limit passes), then lifted.
  const auto round = [&](std::chrono::milliseconds limit) {
    const auto begun = Clock::now();
    std::vector<std::thread> visitors;
    for (int v = 0; v < kVisitors; ++v) {
      visitors.emplace_back([&, v] {
        for (int door = v; door < kDoors; door += kVisitors) {
          ControlLine hand(terminal_ends[door].control);
          const int before = events_at(door);
          hand.say("finger place 1");
          int now = before;
          const auto until = Clock::now() + limit;
          while (now == before && Clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            now = events_at(door);
          }
          const auto when = Clock::now() - begun;
          hand.say("finger lift");
          std::this_thread::sleep_for(kBareSensor);
          std::lock_guard hold(results_lock);
          if (now == before + 1) {
            ++visits[door];
            answered_after[door] = when;
          } else {
            faults.push_back("door " + std::to_string(door) + ": " + std::to_string(now - before) +
                             " events for one visit");
          }
        }
      });
    }
    for (std::thread& visitor : visitors) visitor.join();
  };

  const auto first_round = Clock::now();
  round(kVisitLimit);
  ASSERT_TRUE(faults.empty()) << faults.front();
  std::cout << "every door visited once in "
            << std::chrono::duration<double>(Clock::now() - first_round).count() << " s\n";

  // The host with the most doors dies.
  std::map<std::string, int> doors_of;
  for (int i = 0; i < kHosts; ++i) {
    doors_of["h" + std::to_string(i)] =
        std::stoi(value("SELECT count(*) FROM leases WHERE unit LIKE 'door:%' AND host = 'h" +
                        std::to_string(i) + "'"));
  }
  const auto victim = std::max_element(doors_of.begin(), doors_of.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
  const int victim_index = victim->first[1] - '0';
  std::set<int> victim_doors;
  {
    std::istringstream rows(
        value("SELECT string_agg(substr(unit, 6), ' ') FROM leases WHERE host = '" + victim->first +
              "'"));
    long long id = 0;
    while (rows >> id) {
      for (const auto& [index, door_id] : door_ids) {
        if (door_id == id) victim_doors.insert(index);
      }
    }
  }
  ASSERT_FALSE(victim_doors.empty());
  hosts[victim_index]->signal(SIGKILL);
  const auto killed = Clock::now();
  // The takeover as the leases show it, beside the visits.
  std::atomic<double> leased_again{-1};
  std::thread watcher([&] {
    const std::string query = "SELECT count(*) FROM leases WHERE unit LIKE 'door:%' AND host <> '" +
                              victim->first + "' AND host <> ''";
    while (Clock::now() - killed < kTakeoverLimit) {
      if (std::stoi(value(query)) == kDoors) {
        leased_again = std::chrono::duration<double>(Clock::now() - killed).count();
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  answered_after.clear();
  round(std::chrono::duration_cast<std::chrono::milliseconds>(kSecondVisitLimit));
  watcher.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;

  // Every door answered both visits, each with exactly one event.
  for (int door = 0; door < kDoors; ++door) {
    EXPECT_EQ(visits[door], 2) << "door " << door;
    EXPECT_EQ(events_at(door), 2) << "door " << door;
  }
  EXPECT_EQ(value("SELECT count(*) FROM events WHERE reason = 'unknown_finger'"),
            std::to_string(2 * kDoors));
  std::cout << value("SELECT count(*) FROM events WHERE reason <> 'unknown_finger'")
            << " device failure events besides\n";
  // The killed host's doors: answered once the others took them over.
  std::vector<double> takeover;
  for (const int door : victim_doors) {
    takeover.push_back(std::chrono::duration<double>(answered_after[door]).count());
  }
  std::sort(takeover.begin(), takeover.end());
  std::cout << victim_doors.size() << " doors of the killed host: leased by the others after "
            << leased_again << " s (stated "
            << std::chrono::duration<double>(kStatedTakeover).count()
            << " s), their visitors answered after " << takeover.front() << " to "
            << takeover.back() << " s\n";
  EXPECT_GT(leased_again, 0) << "the killed host's doors were not all leased again";
  // Not before its leases ran out: at least a lease's length less one renewal after the kill.
  EXPECT_GT(leased_again, 7.0);
  EXPECT_LT(leased_again, std::chrono::duration<double>(kTakeoverLimit).count());
  EXPECT_EQ(leased(), kDoors);
  for (const auto& controller : controllers) {
    const std::vector<std::string> twice = doubly_driven(*controller);
    EXPECT_TRUE(twice.empty()) << twice.size() << " controllers driven twice at once, e.g. "
                               << twice.front();
  }

  for (int i = 0; i < kHosts; ++i) {
    if (i == victim_index) continue;
    hosts[i]->signal(SIGTERM);
    EXPECT_EQ(hosts[i]->wait_exit(30s), 0) << hosts[i]->output();
  }
}

}  // namespace
