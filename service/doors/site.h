// The running site: a supervisor for every device in the store, a door loop on every door's
// terminal, the gallery of every enrolled finger, enrolments; what the API and the other
// front ends ask of the site goes through its SiteControl side.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "service/devices/supervisor.h"
#include "service/doors/door_loop.h"
#include "service/doors/enrolment.h"
#include "service/doors/finger_gallery.h"
#include "service/doors/site_options.h"
#include "service/site/control.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd {

// Each client library keeps its devices in a table of 64 slots, one per open device, for
// the whole process.
inline constexpr int kMostTerminals = 64;
inline constexpr int kMostControllers = 64;

class Site : public SiteControl {
 public:
  Site(Store& store, EventBus& events, SiteOptions options);
  ~Site() override;
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Loads the gallery and starts a supervisor for every device and a loop for every door.
  // Throws std::runtime_error when the site has more terminals or controllers than a
  // library's table holds (nothing is started then).
  void start();
  // Lets the attempts and calls under way finish, closes every device; no thread is left.
  void stop();

  std::vector<DeviceHealth> health() override;
  std::vector<DoorState> door_states() override;
  Event open_door(Id door, const std::string& who) override;
  EnrolmentStatus start_enrolment(Id user, Id door, const std::string& label) override;
  std::optional<EnrolmentStatus> enrolment(Id id) override;
  bool cancel_enrolment(Id id) override;
  void finger_removed(Id finger) override;
  void user_removed(Id user) override;
  void devices_changed() override;

  std::int64_t enrolled_fingers() const { return gallery_.size(); }

 private:
  struct Running {
    std::shared_ptr<DeviceSupervisor> supervisor;
    std::shared_ptr<DoorLoop> loop;  // terminals with a door only
  };

  std::shared_ptr<DeviceSupervisor> controller(Id id);
  Running start_device(const Device& device, const std::vector<Door>& doors);
  void device_changed(const Device& device, const DeviceSupervisor::Change& change);
  std::shared_ptr<DoorLoop> loop_of_door(Id door);

  Store& store_;
  EventBus& events_;
  const SiteOptions options_;
  FingerGallery gallery_;
  RelayTimes relay_times_;
  DoorSite door_site_;

  std::mutex lock_;  // guards what follows; never held across a library call or a join
  bool started_ = false;
  std::map<Id, Running> devices_;
  std::map<Id, std::shared_ptr<EnrolmentRun>> enrolments_;
  Id next_enrolment_ = 1;
};

}  // namespace accessd
