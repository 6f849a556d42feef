// One device kept connected by a thread of its own. The thread opens the device, runs the
// calls others hand it and the device's own work between them, asks the device now and
// then whether the connection still works, and when a result says it was lost, closes it
// and reopens it with a growing pause. A device that hangs in a library call holds up
// only its own thread: no lock is held across a call.
//
//   DeviceSupervisor terminal(device, make_terminal_driver());
//   terminal.start(door_step, on_change);   // door_step runs on the thread while online
//   auto result = terminal.call([](int handle) { ... }, limit);
//   terminal.stop();                          // the call or step under way ends, then close
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/devices/device_driver.h"
#include "service/site/control.h"
#include "service/site/model.h"

namespace accessd {

// Reopening: the first attempt this long after the loss, each further one twice as late,
// never later than the longest.
inline constexpr std::chrono::milliseconds kFirstReopen{500};
inline constexpr std::chrono::milliseconds kLongestReopen{30000};
// How often an open device is asked whether its connection still works. A type 321
// terminal's finger detection reports a lost connection as "no finger", so the door loop
// alone would never notice.
inline constexpr std::chrono::milliseconds kProbeEvery{1000};
// The pace of the device's own work (a door's finger detection) when a step found nothing.
inline constexpr std::chrono::milliseconds kWorkPace{50};

struct SupervisorTiming {
  std::chrono::milliseconds first_reopen = kFirstReopen;
  std::chrono::milliseconds longest_reopen = kLongestReopen;
  std::chrono::milliseconds probe_every = kProbeEvery;
  std::chrono::milliseconds work_pace = kWorkPace;
};

// A library call's outcome: its result, and whether that result says the device is gone.
struct CallResult {
  int code = 0;
  bool lost = false;
};

// The pause before each reopen: doubles from the first to the longest, back to the first
// once the device is open again.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}
  std::chrono::milliseconds next();
  void reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

class DeviceSupervisor {
 public:
  // One call on the open handle.
  using Job = std::function<CallResult(int handle)>;
  // One short step of the device's own work (a door's finger detection), repeated while
  // the device is open, kWorkPace apart.
  using Work = std::function<CallResult(int handle)>;

  // What changed: online again, or offline with the result that showed it and where it
  // came from (a step of the work has reported its own failure already).
  enum class Cause { kOpened, kOpenFailed, kProbe, kCall, kWork };
  struct Change {
    bool online = false;
    int code = 0;
    std::string code_name;
    Cause cause = Cause::kOpened;
  };
  using Listener = std::function<void(const Device&, const Change&)>;

  DeviceSupervisor(Device device, std::unique_ptr<DeviceDriver> driver,
                   SupervisorTiming timing = {});
  ~DeviceSupervisor();
  DeviceSupervisor(const DeviceSupervisor&) = delete;
  DeviceSupervisor& operator=(const DeviceSupervisor&) = delete;

  // Starts the thread; `work` and `listener` run on it (either may be empty).
  void start(Work work = {}, Listener listener = {});
  // Lets the call or step under way finish, closes the device, joins. Idempotent.
  void stop();

  const Device& device() const { return device_; }
  DeviceHealth health() const;
  bool online() const;

  // Runs `job` on the thread with the open handle. Empty when the device is offline, or
  // when the job could not start within `limit` (it is then dropped, never run late); a
  // job that started is waited for.
  std::optional<CallResult> call(Job job, std::chrono::milliseconds limit);

 private:
  struct Pending;
  void run(const std::stop_token& stop);
  void try_open(const std::stop_token& stop);
  void go_offline(const CallResult& result, Cause cause);
  void run_jobs();
  void drop_jobs();
  void report(const Change& change);

  const Device device_;
  const std::unique_ptr<DeviceDriver> driver_;
  const SupervisorTiming timing_;
  Work work_;
  Listener listener_;

  // Touched by the thread only.
  int handle_ = -1;
  Backoff backoff_;
  std::chrono::steady_clock::time_point next_open_{};
  std::chrono::steady_clock::time_point next_probe_{};
  bool reported_offline_ = false;

  mutable std::mutex lock_;  // guards what follows; never held across a library call
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Pending>> jobs_;
  DeviceHealth health_;
  std::jthread thread_;
};

// "device 3 (door-a terminal)": how logs name a device.
std::string device_label(const Device& device);

}  // namespace accessd
