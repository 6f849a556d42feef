// Events through the store and the MQTT bridge to a subscriber: the time from an event
// appended and told on the bus, as a door loop does, to its arrival at a client of the
// broker. First at the rate visitors make them (100 doors, one event per door every
// three seconds), then a burst (every door at once, ten times over). Starts its own
// mosquitto on a free loopback port.
//
// With --postgres the events go through a PostgreSQL database of the tests' private
// cluster, as on a site of several hosts; otherwise through SQLite.
//
//   build/bench/service/mqtt_bench [--seconds 20] [--burst 1000] [--postgres]
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/mqtt/bridge.h"
#include "service/storage/store.h"
#include "tests/service/support/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace accessd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Door ids cycle from 1 to kDoors, and with kVisitEvery the visitor phase sends one event every 3
// s / 100 = 30 ms, which is about 667 events in the default 20 s.
constexpr int kDoors = 100;
constexpr auto kVisitEvery = 3s;  // per door
// Bounds both the wait for the subscription acknowledgement and each wait_for; when a wait_for
// runs out it returns false and main exits with status 1.
constexpr auto kArrivalLimit = 60s;
// The subscriber listens on kBase + "/events" and the bridge is given the same base_topic, so the
// two must agree or nothing arrives.
const std::string kBase = "access/bench";

// A site with no devices: the bridge's door and health polls find nothing to publish.
class QuietSite : public SiteControl {
 public:
  std::vector<DeviceHealth> health() override { return {}; }
  std::vector<DoorState> door_states() override { return {}; }
  // The calls that would act on devices throw ControlError, so the bridge has nothing to drive
  // here.
  Event open_door(Id, const std::string&) override { throw ControlError("not here"); }
  EnrolmentStatus start_enrolment(Id, Id, const std::string&) override {
    throw ControlError("not here");
  }
  std::optional<EnrolmentStatus> enrolment(Id) override { return std::nullopt; }
  bool cancel_enrolment(Id) override { return false; }
  void finger_removed(Id) override {}
  void user_removed(Id) override {}
  void devices_changed() override {}
};

// Arrival times of the events on <base>/events, by id.
class Subscriber {
 public:
  // Blocks until the broker acknowledges the subscription or kArrivalLimit passes, so events sent
  // after construction have a subscription to reach.
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    // `this` is the userdata every callback casts back to a Subscriber, which is why copying is
    // deleted.
    client_ = mosquitto_new("bench-subscriber", true, this);
    // Subscribing from the connect callback, at QoS 1, makes the subscription follow each
    // connection the client makes.
    mosquitto_connect_callback_set(client_, [](mosquitto* m, void*, int) {
      mosquitto_subscribe(m, nullptr, (kBase + "/events").c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto& me = *static_cast<Subscriber*>(self);
      std::lock_guard hold(me.lock_);
      me.subscribed_ = true;
      me.changed_.notify_all();
    });
    // Runs on mosquitto's loop thread and stamps the arrival time before parsing and locking, so
    // neither is counted; emplace keeps the first time if an id is delivered twice.
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      const auto now = Clock::now();
      const auto* bytes = static_cast<const char*>(m->payload);
      const Id id = nlohmann::json::parse(bytes, bytes + m->payloadlen).at("id").get<Id>();
      auto& me = *static_cast<Subscriber*>(self);
      std::lock_guard hold(me.lock_);
      me.arrived_.emplace(id, now);
      me.changed_.notify_all();
    });
    // Keepalive 30 s; mosquitto_loop_start then runs the network loop and these callbacks on a
    // thread of its own.
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, kArrivalLimit, [&] { return subscribed_; });
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // The count is the total of arrivals since construction, not of one phase.
  bool wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, kArrivalLimit, [&] { return arrived_.size() >= count; });
  }
  std::map<Id, Clock::time_point> arrived() {
    std::lock_guard hold(lock_);
    return arrived_;
  }

 private:
  mosquitto* client_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::map<Id, Clock::time_point> arrived_;
};

// `at` is steady-clock time taken just before the append, so a latency covers the store, the bus,
// the bridge and the broker.
struct Sent {
  Id id;
  Clock::time_point at;
};

// `time` is wall-clock milliseconds for the event record, while the measurement uses Clock; the id
// returned is the one the store assigned.
Sent send(Store& store, EventBus& bus, int door) {
  Event event;
  event.time = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  event.door = door;
  event.user = 7;
  event.score = 87;
  event.granted = true;
  event.reason = Reason::kAccepted;
  event.latency_us = 40'000;
  const auto at = Clock::now();
  const Event stored = store.append_event(event);
  bus.publish(stored);
  return {stored.id, at};
}

// Events that never arrived are left out of the percentiles, so the "arrived" count shows how many
// there were.
void report(const char* phase, const std::vector<Sent>& sent,
            const std::map<Id, Clock::time_point>& arrived, Clock::duration took) {
  std::vector<double> ms;
  for (const Sent& s : sent) {
    const auto found = arrived.find(s.id);
    if (found != arrived.end()) {
      ms.push_back(std::chrono::duration<double, std::milli>(found->second - s.at).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  // Quantile by index floor(q × n), clamped to n − 1: with 667 times the median is ms[333] and p99
  // is ms[660].
  const auto at = [&](double q) {
    return ms.empty() ? 0.0
                      : ms[std::min(ms.size() - 1,
                                    static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf(
      "%-8s %5zu events, %5zu arrived in %6.2f s: median %6.2f ms, p99 %6.2f ms, max %6.2f ms\n",
      phase, sent.size(), ms.size(), std::chrono::duration<double>(took).count(), at(0.5), at(0.99),
      ms.empty() ? 0.0 : ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  int burst = 1000;
  bool postgres = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--postgres") postgres = true;
    // Stops before reading a value past the end; a flag's value is itself checked as a name but
    // matches none, and --postgres may come last.
    if (i + 1 == argc) break;
    if (name == "--seconds") seconds = std::stoi(argv[i + 1]);
    if (name == "--burst") burst = std::stoi(argv[i + 1]);
  }

  char folder_name[] = "/tmp/accessd_mqtt_bench_XXXXXX";
  if (::mkdtemp(folder_name) == nullptr) return 1;
  const std::filesystem::path folder = folder_name;
  const int port = test_support::closed_port();
  {
    std::ofstream config(folder / "mosquitto.conf");
    config << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    // Run as root, mosquitto is told to stay root rather than switch to another user.
    if (::geteuid() == 0) config << "user root\n";
  }
  int status = 0;
  {
    test_support::ChildProcess broker("/usr/sbin/mosquitto",
                                      {"-c", (folder / "mosquitto.conf").string()});
    if (!broker.wait_for_line(" running", 20s)) {
      std::fprintf(stderr, "mosquitto did not start\n%s\n", broker.output().c_str());
      return 1;
    }
    // Declared before the store, so it is destroyed after it.
    std::optional<accessd::testing::PostgresDatabase> database;
    if (postgres) database.emplace();
    auto store =
        postgres ? open_postgres_store(database->url()) : open_sqlite_store(folder / "data");
    std::printf("events through %s\n", postgres ? "PostgreSQL" : "SQLite");
    EventBus bus;
    QuietSite site;
    MqttOptions options;
    options.url = "mqtt://127.0.0.1:" + std::to_string(port);
    options.base_topic = kBase;
    options.log = [](const std::string&) {};
    MqttBridge bridge(*store, site, bus, options);
    bridge.start();
    Subscriber subscriber(port);
    while (!bridge.connected()) std::this_thread::sleep_for(10ms);

    // Visitors: a door's event every kVisitEvery, the doors spread evenly over it.
    std::vector<Sent> visits;
    // 3 s / 100 doors = 30 ms between events.
    const auto gap = std::chrono::duration_cast<Clock::duration>(kVisitEvery) / kDoors;
    const auto visits_start = Clock::now();
    // The schedule is absolute: sleep_until on fixed steps does not drift, and a slow send lets
    // the following ones go back to back.
    for (auto next = visits_start; next < visits_start + std::chrono::seconds(seconds);
         next += gap) {
      std::this_thread::sleep_until(next);
      visits.push_back(send(*store, bus, static_cast<int>(visits.size() % kDoors) + 1));
    }
    // Waiting for all visits before the burst keeps the two phases' figures apart.
    if (!subscriber.wait_for(visits.size())) status = 1;
    report("visitors", visits, subscriber.arrived(), Clock::now() - visits_start);

    std::vector<Sent> bursts;
    const auto burst_start = Clock::now();
    // Sent back to back on this thread; with 1000 events and i % 100 + 1, each door gets ten.
    for (int i = 0; i < burst; ++i) bursts.push_back(send(*store, bus, i % kDoors + 1));
    // The target includes the visits, since arrivals accumulate.
    if (!subscriber.wait_for(visits.size() + bursts.size())) status = 1;
    report("burst", bursts, subscriber.arrived(), Clock::now() - burst_start);
    bridge.stop();
  }
  std::filesystem::remove_all(folder);
  return status;
}
