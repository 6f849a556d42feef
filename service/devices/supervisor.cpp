/*
 * Keeps one device open from a thread that owns the handle: it reopens with backoff, drains queued
 * calls, probes on a timer and runs work steps. Callers share only the job queue and health with
 * it, under lock_, and the condition variable wakes it for a new job or a stop. Each queued call
 * carries its own lock deciding whether the thread runs it or the caller abandons it, so exactly
 * one side wins. A loss closes the handle, releases queued callers and reports the change.
 */
#include "service/devices/supervisor.h"

#include <future>
#include <utility>

#include "service/devices/device_log.h"

namespace accessd {
namespace {

using Clock = std::chrono::steady_clock;

UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::chrono::milliseconds Backoff::next() {
  const std::chrono::milliseconds pause = next_;
  // With 500 and 30000 ms: 500, 1000, 2000, ..., 16000, then 30000, since 32000 is capped, and
  // 30000 from then on.
  next_ = std::min(next_ * 2, longest_);
  return pause;
}

std::string device_label(const Device& device) {
  return "device " + std::to_string(device.id) + " (" + device.name + ")";
}

// A job handed to the thread. It starts only if its caller still waits for it.
struct DeviceSupervisor::Pending {
  // Moves from kQueued to kRunning by the thread, or to kAbandoned by the caller or drop_jobs,
  // always under this lock.
  enum class State { kQueued, kRunning, kAbandoned };
  Job job;
  std::mutex lock;
  State state = State::kQueued;
  // Set once, with the job's result or with empty by drop_jobs; a job its caller abandoned is
  // never set.
  std::promise<std::optional<CallResult>> done;
};

DeviceSupervisor::DeviceSupervisor(Device device, std::unique_ptr<DeviceDriver> driver,
                                   SupervisorTiming timing)
    : device_(std::move(device)),
      driver_(std::move(driver)),
      timing_(timing),
      backoff_(timing.first_reopen, timing.longest_reopen) {
  health_.device = device_.id;
}

DeviceSupervisor::~DeviceSupervisor() { stop(); }

void DeviceSupervisor::start(Work work, Listener listener) {
  work_ = std::move(work);
  listener_ = std::move(listener);
  // work_ and listener_ are assigned before the thread exists, so it reads them without a lock.
  thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void DeviceSupervisor::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  {
    // Notifying under lock_ means the thread is either before its predicate check or already
    // waiting, so the wake is not lost.
    std::lock_guard hold(lock_);
    wake_.notify_all();
  }
  thread_.join();
}

DeviceHealth DeviceSupervisor::health() const {
  std::lock_guard hold(lock_);
  return health_;
}

bool DeviceSupervisor::online() const {
  std::lock_guard hold(lock_);
  return health_.online;
}

std::optional<CallResult> DeviceSupervisor::call(Job job, std::chrono::milliseconds limit) {
  // Shared between caller and queue, so a caller that gives up does not free it under the thread.
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  std::future<std::optional<CallResult>> result = pending->done.get_future();
  {
    std::lock_guard hold(lock_);
    // An offline device refuses at once instead of queueing.
    if (!health_.online) return std::nullopt;
    jobs_.push_back(pending);
    wake_.notify_all();
  }
  if (result.wait_for(limit) == std::future_status::ready) return result.get();
  {
    std::lock_guard hold(pending->lock);
    // Still queued: marking it abandoned makes run_jobs skip it. Otherwise it is running and must
    // be waited for past the limit.
    if (pending->state == Pending::State::kQueued) {
      pending->state = Pending::State::kAbandoned;
      return std::nullopt;
    }
  }
  return result.get();  // it is under way: the library's own limits end it
}

void DeviceSupervisor::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (handle_ < 0) {
      if (Clock::now() >= next_open_) try_open(stop);
      if (handle_ < 0) {
        std::unique_lock hold(lock_);
        // The predicate is always false: the wait ends only at next_open_ or on stop, since call
        // refuses jobs while offline.
        wake_.wait_until(hold, stop, next_open_, [] { return false; });
        continue;
      }
    }
    run_jobs();
    if (handle_ >= 0 && Clock::now() >= next_probe_) {
      const int probed = driver_->probe(handle_);
      next_probe_ = Clock::now() + timing_.probe_every;
      // Any nonzero probe counts as a loss, whatever driver_->lost says.
      if (probed != 0) go_offline({probed, true}, Cause::kProbe);
    }
    if (handle_ >= 0 && work_) {
      const CallResult step = work_(handle_);
      if (step.lost) go_offline(step, Cause::kWork);
    }
    if (handle_ < 0) continue;
    // With work, the next step comes work_pace later; without it, the thread sleeps until the
    // probe. A new job ends either wait early.
    const auto until = work_ ? Clock::now() + timing_.work_pace : next_probe_;
    std::unique_lock hold(lock_);
    wake_.wait_until(hold, stop, until, [this] { return !jobs_.empty(); });
  }
  // Leaving: close, mark offline, then release waiting callers with empty results.
  if (handle_ >= 0) driver_->close(handle_);
  handle_ = -1;
  {
    std::lock_guard hold(lock_);
    health_.online = false;
  }
  drop_jobs();
}

void DeviceSupervisor::try_open(const std::stop_token& stop) {
  const int opened = driver_->open(device_);
  // A stop during a slow open closes the new handle without ever reporting it online.
  if (stop.stop_requested() && opened >= 0) {
    driver_->close(opened);
    return;
  }
  if (opened >= 0) {
    handle_ = opened;
    // The next loss starts again at the first pause.
    backoff_.reset();
    reported_offline_ = false;
    next_probe_ = Clock::now() + timing_.probe_every;
    {
      std::lock_guard hold(lock_);
      health_.online = true;
      health_.offline_since.reset();
    }
    report({.online = true, .code = 0, .code_name = {}, .cause = Cause::kOpened});
    return;
  }
  next_open_ = Clock::now() + backoff_.next();
  bool first_failure = false;
  {
    std::lock_guard hold(lock_);
    health_.last_error = opened;
    health_.last_error_name = driver_->result_name(opened);
    // Kept from the first failure, so repeated failed reopens do not move it.
    if (!health_.offline_since) health_.offline_since = now_millis();
    first_failure = !reported_offline_;
  }
  // A device that never came up is reported once; each failed reopen after that is not.
  if (first_failure) {
    reported_offline_ = true;
    report({.online = false,
            .code = opened,
            .code_name = driver_->result_name(opened),
            .cause = Cause::kOpenFailed});
  }
}

void DeviceSupervisor::go_offline(const CallResult& result, Cause cause) {
  driver_->close(handle_);
  handle_ = -1;
  next_open_ = Clock::now() + backoff_.next();
  // Set so the reopen failures that follow are not reported again; this loss is reported below.
  reported_offline_ = true;
  {
    std::lock_guard hold(lock_);
    health_.online = false;
    // Unlike try_open, overwritten with the moment of loss.
    health_.offline_since = now_millis();
    health_.last_error = result.code;
    health_.last_error_name = driver_->result_name(result.code);
  }
  drop_jobs();
  report({.online = false,
          .code = result.code,
          .code_name = driver_->result_name(result.code),
          .cause = cause});
}

void DeviceSupervisor::run_jobs() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard hold(lock_);
      if (jobs_.empty()) return;
      // Popped under lock_, but the job runs without it, so a hanging call blocks no caller of
      // health() or call().
      pending = std::move(jobs_.front());
      jobs_.pop_front();
    }
    {
      std::lock_guard hold(pending->lock);
      // The caller has already returned empty: skip without touching the promise.
      if (pending->state == Pending::State::kAbandoned) continue;
      pending->state = Pending::State::kRunning;
    }
    const CallResult result = pending->job(handle_);
    // Set before go_offline, so the caller receives the result that showed the loss.
    pending->done.set_value(result);
    if (result.lost) {
      go_offline(result, Cause::kCall);
      // The jobs left queued are released by go_offline's drop_jobs.
      return;
    }
  }
}

void DeviceSupervisor::drop_jobs() {
  std::deque<std::shared_ptr<Pending>> dropped;
  {
    std::lock_guard hold(lock_);
    // Emptied under lock_; each job's own lock is then taken without holding lock_.
    dropped.swap(jobs_);
  }
  for (const auto& pending : dropped) {
    std::lock_guard hold(pending->lock);
    if (pending->state == Pending::State::kQueued) {
      pending->state = Pending::State::kAbandoned;
      pending->done.set_value(std::nullopt);
    }
  }
}

// Runs on the thread: logs, e.g. "device 3 (door-a terminal) online", then tells the listener if
// one was given.
void DeviceSupervisor::report(const Change& change) {
  if (change.online) {
    log_line(device_label(device_) + " online");
  } else {
    log_line(device_label(device_) + " offline: " + change.code_name + " (" +
             std::to_string(change.code) + ")");
  }
  if (listener_) listener_(device_, change);
}

}  // namespace accessd
