// A site of two doors on emulated devices, each door with a type 321 terminal and a relay
// controller of its own, run by a Site over the SQLite store in a data folder of its own; and the
// hand of the person at the door: fingers placed and lifted through the terminal emulators' control
// lines.
//
//   TwoDoorSite site;
//   const Id alice = site.enrol_user("alice", site.door_a, 1);   // finger 1
//   const Event event = site.present(site.door_a, 1);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service/doors/site.h"
#include "service/storage/store.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/support/emulated_devices.h"
#include "tests/service/support/eventually.h"
#include "tests/support/fingerprint_images.h"
#include "tests/support/loopback.h"

namespace site_test {

using namespace accessd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a loaded machine, sanitizers. A lost device shows in a probe (1 s apart, 2 s
// reply limit); enrolment takes an identification-sized computation per image.
inline constexpr auto kEventLimit = 30s;
inline constexpr auto kDeviceLimit = 20s;
// A type 321 detection is 77 requests; two whole ones after a lift mean the door loop has
// seen the sensor bare.
inline constexpr long kTwoDetections = 2L * 77;
// A finger left this long on the sensor and not taken is placed afresh, at most so often.
inline constexpr auto kTouchLimit = 10s;
inline constexpr int kTouches = 3;
// The fingers at the terminals: real scans, finger N the N-th row. A synthetic finger's
// impression is made on the emulator's thread while it answers no one, seconds in an
// instrumented build, and the site would rightly take the terminal for gone; a scan costs
// nothing. Each finger is another one of the sets'.
struct ScanRow {
  const char* set;
  int finger;
  int impression;
};
inline constexpr ScanRow kScans[] = {
    {"fvc2002-db3b", 101, 1}, {"fvc2002-db3b", 102, 1}, {"fvc2002-db3b", 103, 1},
    {"fvc2002-db2b", 101, 1}, {"fvc2002-db2b", 102, 1}, {"fvc2002-db2b", 103, 1},
};

// The scans' folder for the terminal emulators: f1.pgm, f2.pgm, ... in the rows' order.
inline void copy_scans(const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  int number = 0;
  for (const ScanRow& row : kScans) {
    const std::filesystem::path from =
        std::filesystem::path(test_images::data_directory()) / row.set /
        (std::to_string(row.finger) + "_" + std::to_string(row.impression) + ".pgm");
    std::filesystem::copy_file(from, to / ("f" + std::to_string(++number) + ".pgm"));
  }
}

using accessd::testing::DataFolder;

// Every event the store holds, in order.
inline std::vector<Event> stored_events(Store& store) {
  EventFilter all;
  all.limit = 100000;
  return store.events(all);
}

using accessd::testing::user_named;

using accessd::testing::eventually;

// The events the site publishes, as they come.
class EventLog {
 public:
  explicit EventLog(EventBus& bus)
      : subscription_(bus.subscribe([this](const Event& e) {
          std::lock_guard hold(lock_);
          events_.push_back(e);
          changed_.notify_all();
        })) {}

  // The first event after the first `after` events that satisfies `match`.
  std::optional<Event> wait(std::size_t after, const std::function<bool(const Event&)>& match,
                            std::chrono::milliseconds limit = kEventLimit) {
    std::unique_lock hold(lock_);
    std::optional<Event> found;
    changed_.wait_for(hold, limit, [&] {
      for (std::size_t i = after; i < events_.size(); ++i) {
        if (match(events_[i])) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t size() {
    std::lock_guard hold(lock_);
    return events_.size();
  }
  std::vector<Event> all() {
    std::lock_guard hold(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  EventBus::Subscription subscription_;
};

struct DoorDevices {
  explicit DoorDevices(const std::filesystem::path& scans)
      : terminal(EmulatedDevice::terminal(321, scans.string())) {}
  EmulatedDevice terminal;
  EmulatedDevice controller = EmulatedDevice::controller();
};

class TwoDoorSite {
 public:
  explicit TwoDoorSite(SiteOptions options = {}) {
    door_a = add_door("door-a", a, 1);
    door_b = add_door("door-b", b, 2);
    site = std::make_unique<Site>(store, bus, options);
    site->start();
    EXPECT_TRUE(eventually([&] { return all_online(); }, kDeviceLimit)) << "devices online";
  }
  ~TwoDoorSite() { site->stop(); }

  DoorDevices& devices_of(Id door) { return door == door_a ? a : b; }

  bool online(Id device) {
    for (const DeviceHealth& h : site->health()) {
      if (h.device == device) return h.online;
    }
    return false;
  }
  std::optional<DeviceHealth> health_of(Id device) {
    for (const DeviceHealth& h : site->health()) {
      if (h.device == device) return h;
    }
    return std::nullopt;
  }
  bool all_online() {
    const auto health = site->health();
    return health.size() == 4 &&
           std::all_of(health.begin(), health.end(), [](const auto& h) { return h.online; });
  }

  // A user with a right at `door` (and the other door), finger `finger` enrolled at `door`.
  Id enrol_user(const std::string& name, Id door, int finger) {
    const User user = store.put_user(user_named(name));
    store.put_right({.id = 0, .user = user.id, .door = door_a, .schedule = std::nullopt});
    store.put_right({.id = 0, .user = user.id, .door = door_b, .schedule = std::nullopt});
    const EnrolmentStatus done = enrol(user.id, door, finger);
    EXPECT_EQ(done.state, EnrolmentState::kCompleted) << done.message;
    // Stored with the quality the recogniser gave its template.
    const std::vector<Finger> fingers = store.fingers(user.id);
    EXPECT_EQ(fingers.size(), 1u);
    if (!fingers.empty()) {
      EXPECT_EQ(done.finger, fingers.front().id);
      EXPECT_GT(fingers.front().quality, 0);
      EXPECT_EQ(fingers.front().label, "right index");
    }
    return user.id;
  }

  // Enrols through the site: a new impression of `finger` each time the status asks.
  EnrolmentStatus enrol(Id user, Id door, int finger) {
    const EnrolmentStatus started = site->start_enrolment(user, door, "right index");
    EmulatedDevice& terminal = devices_of(door).terminal;
    for (;;) {
      EnrolmentStatus now;
      const bool asked = eventually(
          [&] {
            now = *site->enrolment(started.id);
            return now.state != EnrolmentState::kWaitingForFinger || now.message == kPlaceFinger;
          },
          kEventLimit);
      if (!asked || now.state != EnrolmentState::kWaitingForFinger) return now;
      touch(terminal, finger, [&] {
        const EnrolmentStatus later = *site->enrolment(started.id);
        return later.images > now.images || later.state != EnrolmentState::kWaitingForFinger;
      });
    }
  }

  // `finger` on the door's sensor until the door's next attempt is recorded, then lifted
  // and seen lifted; the attempt's event.
  std::optional<Event> present(Id door, int finger) {
    const std::size_t before = events.size();
    const auto at_door = [door](const Event& e) { return e.door == door; };
    touch(devices_of(door).terminal, finger,
          [&] { return events.wait(before, at_door, 0ms).has_value(); });
    return events.wait(before, at_door);
  }

  DataFolder folder;
  const std::filesystem::path scans = folder.path() / "scans";
  bool scans_copied = (copy_scans(scans), true);
  std::unique_ptr<Store> owned_store = open_sqlite_store(folder.path() / "data");
  Store& store = *owned_store;
  EventBus bus;
  EventLog events{bus};
  DoorDevices a{scans};
  DoorDevices b{scans};
  Id door_a = 0;
  Id door_b = 0;
  std::unique_ptr<Site> site;

 private:
  // Places the finger until `taken` says the door loop took it, then lifts it and waits
  // until the loop has seen the sensor bare. Like a person, it tries again with a new
  // impression when the sensor did not see the last one (a light one that the detection's
  // dark-pixel count takes for the bare sensor).
  template <typename Taken>
  void touch(EmulatedDevice& terminal, int finger, Taken taken) {
    for (int tries = 0; tries < kTouches; ++tries) {
      terminal.control("finger place " + std::to_string(finger));
      const bool seen = eventually(taken, kTouchLimit);
      terminal.control("finger lift");
      const long lifted = terminal.requests();
      EXPECT_TRUE(terminal.wait_requests(lifted, kTwoDetections, kEventLimit));
      if (seen) return;
    }
    ADD_FAILURE() << "finger " << finger << " was not taken in " << kTouches << " touches";
  }

  Id add_door(const std::string& name, DoorDevices& devices, int relay) {
    const Device terminal = store.put_device(devices.terminal.device(name + " terminal"));
    const Device controller = store.put_device(devices.controller.device(name + " controller"));
    return store
        .put_door({.id = 0,
                   .name = name,
                   .terminal = terminal.id,
                   .controller = controller.id,
                   .relay = relay,
                   .open_ms = 3000})
        .id;
  }
};

}  // namespace site_test
