// The API under load: clients (200) for a while (30 s) of mixed reads and writes on
// loopback, while a door appends and publishes an event every 100 ms. Prints how each
// request was answered, request latencies, the door's event latencies and the memory held;
// fails when any answer is not one the API documents or a request got no answer at all.
//   api_load [--clients N] [--seconds S] [--data DIR]
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/api/server.h"
#include "service/api/tokens.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace {

using Clock = std::chrono::steady_clock;
using accessd::Id;

// The door thread sleeps this long after each event, so events come at 100 ms plus the time taken
// to append and publish.
constexpr auto kDoorEventPeriod = std::chrono::milliseconds(100);

// A site with nothing connected: the load is on the API and the store.
class IdleSite : public accessd::SiteControl {
 public:
  // Health and door states are empty, opening a door or starting an enrolment throws ControlError,
  // and the other calls do nothing, so requests reaching the site cost no device work.
  std::vector<accessd::DeviceHealth> health() override { return {}; }
  std::vector<accessd::DoorState> door_states() override { return {}; }
  accessd::Event open_door(Id, const std::string&) override {
    throw accessd::ControlError("no devices here");
  }
  accessd::EnrolmentStatus start_enrolment(Id, Id, const std::string&) override {
    throw accessd::ControlError("no devices here");
  }
  std::optional<accessd::EnrolmentStatus> enrolment(Id) override { return std::nullopt; }
  bool cancel_enrolment(Id) override { return false; }
  void finger_removed(Id) override {}
  void user_removed(Id) override {}
  void devices_changed() override {}
};

// ru_maxrss is the peak resident size of the process (in KiB on Linux), not the current one, so
// the figure after the load is never below the one before.
long resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct Tally {
  // Status 0 counts requests for which httplib returned no result, such as a refused connection or
  // a timeout.
  std::map<int, long> statuses;  // 0: no answer
  std::vector<double> millis;
};

}  // namespace

int main(int argc, char** argv) {
  int clients = 200;
  int seconds = 30;
  std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("accessd_api_load_" + std::to_string(getpid()));
  // Options are read in pairs, so an unknown option skips its value and a last option with no
  // value is ignored; atoi turns a value that is not a number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--clients")
      clients = std::atoi(argv[i + 1]);
    else if (option == "--seconds")
      seconds = std::atoi(argv[i + 1]);
    else if (option == "--data")
      data = argv[i + 1];
  }
  // Removing the directory first makes the store start empty; it is removed again once the figures
  // are printed.
  std::filesystem::remove_all(data);
  auto store = accessd::open_sqlite_store(data);
  IdleSite site;
  accessd::EventBus bus;
  // Reads are sent with the viewer token and user creation with the admin token.
  const std::string admin = accessd::issue_token(*store, "load admin", accessd::Role::kAdmin);
  const std::string viewer = accessd::issue_token(*store, "load viewer", accessd::Role::kViewer);
  // The returned records supply the ids that the door and the door request use.
  const auto terminal = store->put_device({.id = 0,
                                           .name = "t",
                                           .kind = accessd::DeviceKind::kTerminal,
                                           .model = 320,
                                           .host = "127.0.0.1",
                                           .port = 1});
  const auto controller = store->put_device({.id = 0,
                                             .name = "c",
                                             .kind = accessd::DeviceKind::kRelayController,
                                             .model = 11,
                                             .host = "127.0.0.1",
                                             .port = 2});
  const auto door = store->put_door({.id = 0,
                                     .name = "d",
                                     .terminal = terminal.id,
                                     .controller = controller.id,
                                     .relay = 1,
                                     .open_ms = 3000});
  accessd::ApiOptions options;
  // Port 0 leaves the choice of port to the server; the clients ask server.port() after start.
  options.port = 0;
  accessd::ApiServer server(*store, site, bus, options);
  server.start();
  const long memory_before = resident_kib();

  std::atomic<bool> stop{false};
  std::mutex lock;
  Tally total;
  std::vector<double> door_millis;
  // door_millis is written only by this thread and read only after it is joined, so it takes no
  // lock.
  std::thread door_loop([&] {
    // As a door does: the event into the store, then onto the bus for the live streams.
    while (!stop) {
      accessd::Event event;
      event.time = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      event.door = door.id;
      const auto start = Clock::now();
      // The timing covers the append to the store and the publish on the bus together.
      bus.publish(store->append_event(event));
      door_millis.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(kDoorEventPeriod);
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // Each client counts into its own Tally and merges into the total under the lock once, after
    // its loop ends, so requests take no lock.
    threads.emplace_back([&, i] {
      httplib::Client http("127.0.0.1", server.port());
      http.set_connection_timeout(30, 0);
      http.set_read_timeout(30, 0);
      const httplib::Headers as_admin = {{"Authorization", "Bearer " + admin}};
      const httplib::Headers as_viewer = {{"Authorization", "Bearer " + viewer}};
      Tally mine;
      for (long n = 0; !stop; ++n) {
        const auto start = Clock::now();
        const auto request = [&]() -> httplib::Result {
          // The request kind rotates through six cases, offset by the client's index so clients at
          // the same step send different requests; the last case posts a numeric name.
          switch ((i + n) % 6) {
            case 0:
              return http.Get("/api/v1/users?limit=50", as_viewer);
            case 1:
              return http.Get("/api/v1/events?limit=20", as_viewer);
            case 2:
              return http.Get("/api/v1/devices", as_viewer);
            case 3:
              return http.Post("/api/v1/users", as_admin,
                               nlohmann::json{{"name", "load " + std::to_string(i)}}.dump(),
                               "application/json");
            case 4:
              return http.Get("/api/v1/doors/" + std::to_string(door.id), as_viewer);
            default:
              return http.Post("/api/v1/users", as_admin, R"({"name":5})", "application/json");
          }
        };
        const httplib::Result result = request();
        // A false Result has no response, so it is counted under status 0.
        ++mine.statuses[result ? result->status : 0];
        mine.millis.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::lock_guard hold(lock);
      for (const auto& [status, count] : mine.statuses) total.statuses[status] += count;
      total.millis.insert(total.millis.end(), mine.millis.begin(), mine.millis.end());
    });
  }
  // After stop is set, each client finishes the request in flight, which may wait up to its 30 s
  // timeouts, before the joins return.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  door_loop.join();
  server.stop();

  // Any status outside this set, 0 included, makes the run exit with 1.
  const std::set<int> documented = {200, 201, 400, 429};
  bool fine = true;
  long requests = 0;
  std::printf("%d clients, %d s\n", clients, seconds);
  for (const auto& [status, count] : total.statuses) {
    std::printf("  status %d: %ld%s\n", status, count,
                documented.contains(status) ? "" : "  <- not documented");
    fine = fine && documented.contains(status);
    requests += count;
  }
  // The rate divides by the requested duration, not by the time the clients actually ran.
  std::printf("  requests/s: %.0f\n", static_cast<double>(requests) / seconds);
  std::printf("  request ms: median %.2f, p99 %.2f, max %.2f\n", percentile(total.millis, 0.5),
              percentile(total.millis, 0.99), percentile(total.millis, 1.0));
  std::printf("  door event ms (store + bus): median %.2f, p99 %.2f, max %.2f (%zu events)\n",
              percentile(door_millis, 0.5), percentile(door_millis, 0.99),
              percentile(door_millis, 1.0), door_millis.size());
  std::printf("  max resident KiB: %ld before the load, %ld after\n", memory_before,
              resident_kib());
  std::filesystem::remove_all(data);
  return fine ? 0 : 1;
}
