/*
 * Runs one door. Each step is called with the terminal's handle on its supervisor thread and polls
 * finger detection. Once per placed finger it either identifies the image against the gallery,
 * decides access from the store and switches the relay on through the controller's supervisor, or
 * feeds the image to the enrolment taken up at this terminal. Enrolments arrive through
 * begin_enrolment from any thread into enrolment_ under lock_, and take_up_enrolment copies them
 * into enrolling_ on the terminal's thread. Every attempt and terminal failure becomes one stored,
 * published event, and RelayTimes keeps when each door's relay goes off.
 */
#include "service/doors/door_loop.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "service/devices/device_log.h"
#include "service/devices/result_names.h"
#include "service/site/access_rules.h"
#include "tamr11xc.h"
#include "vornc.h"

namespace accessd {
namespace {

using Clock = std::chrono::steady_clock;

// The controller's relay timer counts seconds, in one byte.
constexpr int kTimerUnitMs = 1000;
// The largest value the one-byte timer takes, so longer open times are cut to 255 seconds.
constexpr int kLongestTimer = 255;
constexpr int kDetectedFinger = 0;  // vornIsFingerPresent: 0 a finger, 1 none

// Wall-clock milliseconds, used for event times and relay end times; latency is measured on the
// steady clock instead.
UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Results that mean the connection is gone rather than a refused call; step reports the terminal
// lost only for these.
bool terminal_lost(int result) {
  return result == VORN_NO_REPLY || result == VORN_SEND_FAILED || result == VORN_TIMEOUT;
}

std::string terminal_failure(const char* call, int result) {
  return std::string("terminal ") + call + ": " + terminal_result_name(result);
}

}  // namespace

// Publishes the event as the store returned it, so subscribers see what the append filled in; if
// the append throws, nothing is published.
Event record_event(Store& store, EventBus& events, const Event& event) {
  const Event stored = store.append_event(event);
  events.publish(stored);
  return stored;
}

int relay_seconds(int open_ms) {
  // Rounds up so the door is never open shorter than asked: 2500 ms gives (2500 + 999) / 1000 = 3;
  // 0 ms gives 0 and is raised to 1; 300000 ms gives 300 and is cut to 255.
  const int seconds = (open_ms + kTimerUnitMs - 1) / kTimerUnitMs;
  return std::clamp(seconds, 1, kLongestTimer);
}

void RelayTimes::switched_on(Id door, UnixMillis until) {
  std::lock_guard hold(lock_);
  until_[door] = until;
}

std::optional<UnixMillis> RelayTimes::on_until(Id door, UnixMillis now) {
  std::lock_guard hold(lock_);
  const auto found = until_.find(door);
  if (found == until_.end()) return std::nullopt;
  // Expired entries are erased by the read that finds them, and an end equal to now already counts
  // as off.
  if (found->second <= now) {
    until_.erase(found);
    return std::nullopt;
  }
  return found->second;
}

RelayOpened open_relay(const std::shared_ptr<DeviceSupervisor>& controller, const Door& door,
                       RelayTimes& times) {
  if (!controller) return {.opened = false, .sent = {}, .failure = "controller unknown"};
  // Filled on the controller's thread; shared so that a dropped job never writes into a
  // caller that has gone.
  struct Sent {
    Clock::time_point steady;
    UnixMillis wall = 0;
  };
  auto sent = std::make_shared<Sent>();
  // Relay numbers start at 1: relay 1 is bit 0 (mask 1), relay 3 is bit 2 (mask 4).
  const int mask = 1 << (door.relay - 1);
  const int seconds = relay_seconds(door.open_ms);
  const auto result = controller->call(
      [sent, mask, seconds](int handle) {
        *sent = {.steady = Clock::now(), .wall = now_millis()};
        const int answered = tamrRelayOnTimer(handle, mask, seconds);
        // The relay byte answered carries the door's bit; -1: it does not. 0 is a
        // connection the controller closed, above 255 a receive outcome.
        const bool lost = answered == TAMR_ERR_SEND || answered == 0 || answered > 0xFF;
        return CallResult{answered, lost};
      },
      kRelayQueueLimit);
  // No result means no answer came back; the controller's last error names why, or "not connected"
  // when it records none.
  if (!result) {
    const DeviceHealth health = controller->health();
    return {.opened = false,
            .sent = {},
            .failure = "controller offline: " + (health.last_error_name.empty()
                                                     ? std::string("not connected")
                                                     : health.last_error_name)};
  }
  // Opened only when the answer is a relay byte (1..255) with this door's bit set; any other
  // answer counts as a failure.
  if (result->code > 0 && result->code <= 0xFF && (result->code & mask) != 0) {
    // The controller's timer, whole seconds, not the door's open time, switches it off.
    times.switched_on(door.id, sent->wall + static_cast<UnixMillis>(seconds) * kTimerUnitMs);
    return {.opened = true, .sent = sent->steady, .failure = {}};
  }
  return {.opened = false,
          .sent = {},
          .failure = "controller tamrRelayOnTimer: " + controller_result_name(result->code)};
}

DoorLoop::DoorLoop(DoorSite site, Door door) : site_(std::move(site)), door_(std::move(door)) {}

Door DoorLoop::door() {
  std::lock_guard hold(lock_);
  return door_;
}

void DoorLoop::set_door(const Door& door) {
  std::lock_guard hold(lock_);
  door_ = door;
}

bool DoorLoop::begin_enrolment(const std::shared_ptr<EnrolmentRun>& run) {
  std::lock_guard hold(lock_);
  if (enrolment_ && enrolment_->active()) return false;
  enrolment_ = run;
  return true;
}

std::shared_ptr<EnrolmentRun> DoorLoop::enrolment() {
  std::lock_guard hold(lock_);
  return enrolment_;
}

CallResult DoorLoop::step(int handle) {
  try {
    // Lights are updated first so that a lost terminal ends the step before detection. The
    // enrolment is then taken up, and a cancelled one closed, before the sensor is read, so its
    // end shows without a finger.
    if (const CallResult off = lights_.update(handle); off.lost) return off;
    const bool taken_up = take_up_enrolment();
    // A cancelled or timed-out enrolment ends here, on the terminal that shows it.
    if (enrolling_ && !enrolling_->active()) {
      end_enrolment(handle);
    } else if (taken_up) {
      lights_.show(handle, Signal::kPlaceFinger);
    }

    const int present = vornIsFingerPresent(handle);
    // A negative detection is an error. One that keeps the connection is returned unlost and
    // changes nothing else; a lost one fails the running enrolment and records a device failure.
    if (present < 0) {
      if (!terminal_lost(present)) return {present, false};
      if (enrolling_) {
        enrolling_->finish(EnrolmentState::kFailed,
                           terminal_failure("vornIsFingerPresent", present));
        enrolling_.reset();
      }
      failure_event(terminal_failure("vornIsFingerPresent", present));
      return {present, true};
    }
    // No finger. If one was just lifted during an enrolment, the person is asked to place it again
    // with the image count unchanged; clearing finger_down_ lets the next placement count.
    if (present != kDetectedFinger) {
      if (finger_down_ && enrolling_) {
        enrolling_->progress(enrolling_->status().images, EnrolmentPrompt::kPlaceFinger);
        lights_.show(handle, Signal::kPlaceFinger);
      }
      finger_down_ = false;
      return {};
    }
    if (finger_down_) return {};  // the finger already judged still lies there
    // Set before the work, so that one placement yields exactly one attempt or enrolment image,
    // whatever its outcome.
    finger_down_ = true;
    // An enrolment handed over while the sensor was read takes this finger: it was placed
    // for the enrolment, not for the door.
    take_up_enrolment();
    return take_finger(handle, Clock::now());
  } catch (const std::exception& e) {
    // The store failed (disk, database): the attempt is lost, the door goes on.
    log_line("door " + std::to_string(door().id) + ": " + e.what());
    return {};
  }
}

bool DoorLoop::take_up_enrolment() {
  // Every enrolment handed over is taken once, even one cancelled before this step came:
  // the person at the terminal sees it end.
  std::lock_guard hold(lock_);
  // Takes a run only when none is in progress on this thread, one was handed over, and it is not
  // the run last taken; a run therefore never starts twice, even after it ends.
  if (enrolling_ || !enrolment_ || enrolment_ == taken_) return false;
  enrolling_ = taken_ = enrolment_;
  return true;
}

CallResult DoorLoop::take_finger(int handle, Clock::time_point seen) {
  const int width = vornGetWidth(handle);
  const int height = vornGetHeight(handle);
  // One byte per pixel: a 256 × 360 sensor gives a 92160-byte buffer.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height));
  // The image the detection captured, kept by the library for this call.
  const int fetched = vornGetImage(handle, image.data());
  // A failed fetch fails a running enrolment and records the failure; the terminal counts as lost
  // only for the connection results.
  if (fetched != VORN_OK) {
    const std::string detail = terminal_failure("vornGetImage", fetched);
    if (enrolling_) {
      enrolling_->finish(EnrolmentState::kFailed, detail);
      enrolling_.reset();
    }
    failure_event(detail);
    return {fetched, terminal_lost(fetched)};
  }
  if (enrolling_) {
    enrol(*enrolling_, image, width, height, handle);
  } else {
    attempt(image, width, height, seen, handle);
  }
  return {};
}

void DoorLoop::attempt(std::vector<std::uint8_t>& image, int width, int height,
                       Clock::time_point seen, int handle) {
  // A copy taken under lock_, so a concurrent set_door cannot change the door in the middle of an
  // attempt.
  const Door door = this->door();
  Event event;
  event.door = door.id;
  const std::optional<FingerMatch> match = site_.gallery.identify(image.data(), width, height);
  // Stays kUnknownFinger when nothing matched or the best score is below accept_score; the score
  // of a weak match is still recorded.
  Reason reason = Reason::kUnknownFinger;
  if (match) {
    event.score = match->score;
    if (match->score >= site_.options.accept_score) reason = decide(event, *match);
  }
  // Only an accepted decision drives the relay; a relay failure turns the grant into a device
  // failure carrying the controller's reason.
  if (reason == Reason::kAccepted) {
    const RelayOpened relay =
        open_relay(site_.controller(door.controller), door, site_.relay_times);
    if (relay.opened) {
      event.granted = true;
      // Latency runs from detection (seen) to the moment the relay command left on the
      // controller's thread, in microseconds.
      event.latency_us = static_cast<int>(
          std::chrono::duration_cast<std::chrono::microseconds>(relay.sent - seen).count());
    } else {
      reason = Reason::kDeviceFailure;
      event.detail = relay.failure;
    }
  }
  event.reason = reason;
  event.time = now_millis();
  // Green or red follows event.granted, so an allowed user whose relay failed sees red.
  lights_.show(handle, event.granted ? Signal::kWelcome : Signal::kRefusal);
  record_event(site_.store, site_.events, event);
}

Reason DoorLoop::decide(Event& event, const FingerMatch& match) {
  const std::optional<User> user = site_.store.user(match.user);
  if (!user) return Reason::kUnknownFinger;  // removed since the gallery was filled
  event.user = user->id;
  // Only rights that name a schedule contribute one, and a schedule missing from the store is
  // skipped; decide_access judges with what remains.
  const std::vector<AccessRight> rights = site_.store.rights(user->id, event.door);
  std::vector<Schedule> schedules;
  for (const AccessRight& right : rights) {
    if (!right.schedule) continue;
    if (std::optional<Schedule> schedule = site_.store.schedule(*right.schedule)) {
      schedules.push_back(std::move(*schedule));
    }
  }
  // Whole Unix seconds; the local time is derived from the same instant, so both views agree.
  const UnixSeconds now = now_millis() / 1000;
  return decide_access(*user, rights, schedules, now, local_time(now));
}

void DoorLoop::enrol(EnrolmentRun& run, std::vector<std::uint8_t>& image, int width, int height,
                     int handle) {
  // A run that ended between take-up and this image (cancelled or timed out) gets no image, and
  // the terminal shows its end.
  if (!run.active()) {
    end_enrolment(handle);
    return;
  }
  const int result = run.add_image(image.data(), width, height, site_.options.image_type,
                                   site_.options.match_threshold);
  const EnrolmentStatus status = run.status();
  // The count includes this image: with three taken before, this is the fourth.
  const int images = status.images + 1;
  // Gives up on a recogniser error, or when the eighth image (kMostEnrolmentImages) still leaves
  // no template; images 1 to 7 without one only ask the person to lift the finger and try again.
  if (result < 0 || (result == 0 && images >= kMostEnrolmentImages)) {
    run.progress(images, EnrolmentPrompt::kLiftFinger);
    run.finish(EnrolmentState::kFailed,
               result < 0 ? "the recogniser failed with status " + std::to_string(result)
                          : "no template from " + std::to_string(images) + " images");
    end_enrolment(handle);
    return;
  }
  if (result == 0) {
    run.progress(images, EnrolmentPrompt::kLiftFinger);
    lights_.clear(handle);
    return;
  }
  // A positive result is a complete template. It is stored first so the gallery entry carries the
  // store's finger id; a store failure fails the run before the gallery is touched.
  run.progress(images, EnrolmentPrompt::kLiftFinger);
  try {
    const Finger finger =
        site_.store.add_finger(status.user, status.label, run.quality(), run.bytes());
    site_.gallery.add(finger.id, finger.user, run.bytes());
    run.finish(EnrolmentState::kCompleted, "enrolled", finger.id);
  } catch (const StoreError& e) {
    run.finish(EnrolmentState::kFailed, std::string("the finger was not stored: ") + e.what());
  }
  end_enrolment(handle);
}

void DoorLoop::end_enrolment(int handle) {
  // Requires enrolling_ to be set. The signal follows the run's final state, so only a completed
  // run shows kEnrolled.
  const EnrolmentStatus status = enrolling_->status();
  lights_.show(handle, status.state == EnrolmentState::kCompleted ? Signal::kEnrolled
                                                                  : Signal::kEnrolmentFailed);
  enrolling_.reset();
}

void DoorLoop::failure_event(const std::string& detail) {
  // A device failure event carries only the door, the time and the detail, with no user or score.
  Event event;
  event.time = now_millis();
  event.door = door().id;
  event.reason = Reason::kDeviceFailure;
  event.detail = detail;
  record_event(site_.store, site_.events, event);
}

}  // namespace accessd
