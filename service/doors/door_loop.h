// The loop of one door, run as its terminal's work on the terminal's supervisor thread:
// wait for a finger with the detection that brings the image along (one transfer per
// finger), identify it among every enrolled finger, decide for that user at this door now,
// open the relay on its timer through the door's controller and show green, or show red;
// every attempt becomes one event. An enrolment at this terminal takes the loop's place
// until it ends.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/devices/supervisor.h"
#include "service/doors/enrolment.h"
#include "service/doors/finger_gallery.h"
#include "service/doors/signals.h"
#include "service/doors/site_options.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd {

// How long a relay command may wait for the controller's thread before it is dropped
// (never sent late: a door opening seconds after the person left is worse than none).
inline constexpr std::chrono::milliseconds kRelayQueueLimit{3000};

// Until when each door's relay is on, as the site switched it: the door's state for the
// front ends. Read and written from any thread.
class RelayTimes {
 public:
  void switched_on(Id door, UnixMillis until);
  // When the door's relay goes off, or nothing when it is off by `now`.
  std::optional<UnixMillis> on_until(Id door, UnixMillis now);

 private:
  std::mutex lock_;
  std::map<Id, UnixMillis> until_;
};

// What a door loop uses of the site around it.
struct DoorSite {
  Store& store;
  EventBus& events;
  RelayTimes& relay_times;
  FingerGallery& gallery;
  const SiteOptions& options;
  // The supervisor of a relay controller, or null when the site has none with that id.
  std::function<std::shared_ptr<DeviceSupervisor>(Id)> controller;
};

// Appends the event to the store and publishes it as stored; the stored event.
Event record_event(Store& store, EventBus& events, const Event& event);

// The relay's time in the controller's timer units (seconds), rounded up, 1..255.
int relay_seconds(int open_ms);

struct RelayOpened {
  bool opened = false;
  std::chrono::steady_clock::time_point sent{};  // when the command left
  std::string failure;                           // why not, for an event's detail
};
// Switches the door's relay on for its open time through its controller's thread, and
// notes until when in `times`.
RelayOpened open_relay(const std::shared_ptr<DeviceSupervisor>& controller, const Door& door,
                       RelayTimes& times);

class DoorLoop {
 public:
  DoorLoop(DoorSite site, Door door);

  // One step, the supervisor's work: one detection, and when a new finger lies there, the
  // attempt or the enrolment image. Its result tells the supervisor of a lost terminal.
  CallResult step(int handle);

  Door door();
  void set_door(const Door& door);

  // Hands an enrolment to the loop; false while another is under way at this terminal.
  bool begin_enrolment(const std::shared_ptr<EnrolmentRun>& run);
  std::shared_ptr<EnrolmentRun> enrolment();

 private:
  bool take_up_enrolment();  // true when it took one up now
  CallResult take_finger(int handle, std::chrono::steady_clock::time_point seen);
  void attempt(std::vector<std::uint8_t>& image, int width, int height,
               std::chrono::steady_clock::time_point seen, int handle);
  Reason decide(Event& event, const FingerMatch& match);
  void enrol(EnrolmentRun& run, std::vector<std::uint8_t>& image, int width, int height,
             int handle);
  void failure_event(const std::string& detail);
  void end_enrolment(int handle);

  DoorSite site_;
  std::mutex lock_;  // guards door_ and enrolment_
  Door door_;
  std::shared_ptr<EnrolmentRun> enrolment_;

  // The terminal's thread only.
  bool finger_down_ = false;  // a finger seen is still there: no new attempt
  Lights lights_;
  std::shared_ptr<EnrolmentRun> enrolling_;  // the run this thread works on
  std::shared_ptr<EnrolmentRun> taken_;      // the last run it took up
};

}  // namespace accessd
