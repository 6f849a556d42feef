// The running site: a supervisor for every device this host leases, a door loop on every
// leased door's terminal, the gallery of every enrolled finger, enrolments; what the API
// and the other front ends ask of the site goes through its SiteControl side. On its own
// threads it renews and claims leases (see LeaseOptions and lease_plan.h), stops what it
// can no longer be sure to hold, and follows the change notices of the other hosts.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/devices/supervisor.h"
#include "service/doors/door_loop.h"
#include "service/doors/enrolment.h"
#include "service/doors/finger_gallery.h"
#include "service/doors/lease_plan.h"
#include "service/doors/site_options.h"
#include "service/site/control.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd {

// A door run by another host is opened through a request in the store (see DoorRequest). The
// request waits this long to be taken by the door's host and is abandoned then; a request
// older than that is never taken: a door opening after its operator gave up is worse than none.
inline constexpr std::chrono::milliseconds kDoorRequestWait{3000};
// Once taken, how much longer the asker waits: the relay command's time in the controller's
// queue and its 2 s reply limit.
inline constexpr std::chrono::milliseconds kDoorRequestRunWait =
    kRelayQueueLimit + std::chrono::milliseconds{2000};
// The asker reads its request again this often, in case a notice was lost.
inline constexpr std::chrono::milliseconds kDoorRequestPoll{250};

// On a shared site each host writes the states of the doors it runs, for the others to show:
// compared this often with what it last wrote, and the differences written.
inline constexpr std::chrono::milliseconds kDoorStateWritePace{250};

class Site : public SiteControl {
 public:
  Site(Store& store, EventBus& events, SiteOptions options);
  ~Site() override;
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Loads the gallery, claims what it can and starts a supervisor for every device and a
  // loop for every door it holds. On a database of its own (not LeaseOptions::shared), throws
  // std::runtime_error when the site has more terminals or controllers than a library's table
  // holds (nothing is started then); on a shared one it runs what it holds and logs how many
  // doors no host has room for.
  void start();
  // Lets the attempts and calls under way finish, closes every device, gives its leases up;
  // no thread is left.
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
  const std::string& host_id() const { return host_id_; }
  // The units this host holds now.
  std::set<std::string> held_units();

 private:
  struct Running {
    std::shared_ptr<DeviceSupervisor> supervisor;
    std::shared_ptr<DoorLoop> loop;  // terminals with a door only
  };

  // Terminals first: an attempt under way may still need its controller.
  static void stop_devices(std::map<Id, Running>& running);
  std::shared_ptr<DeviceSupervisor> controller(Id id);
  Running start_device(const Device& device, const std::vector<Door>& doors);
  void device_changed(const Device& device, const DeviceSupervisor::Change& change);
  std::shared_ptr<DoorLoop> loop_of_door(Id door);
  // Opens the door through its controller on this host; ControlError when it fails.
  Event open_door_here(const Door& door, const std::string& who);
  // Asks the host running the door to open it and waits for the outcome.
  Event open_door_elsewhere(const Door& door, const std::string& who);
  // The host whose lease on the door is in force, "" when none (or the leases are unreadable).
  std::string door_runner(Id door);
  void door_request_heard(Id request);  // notice thread: an asker woken, or a request queued
  void run_door_requests();             // thread: opens the doors other hosts asked for
  void carry_out(const DoorRequest& request);
  // The doors run here, from memory: their devices are this host's.
  std::vector<DoorState> door_states_here(const std::vector<Door>& doors);
  // The doors other hosts run, as their holders wrote them; read again after a
  // "door_state" notice or once a renewal period old.
  std::vector<DoorState> door_states_elsewhere();
  // One pass of the state thread: writes the doors whose state differs from `written`, then
  // `written` holds what the table does; throws when the store fails.
  void write_changed_states(std::map<Id, DoorState>& written);
  void run_state_writes();  // thread: writes this host's door states as they change

  using SteadyTime = std::chrono::steady_clock::time_point;
  // One round: releases and claims as the lease plan says, then the devices follow.
  void coordinate();
  void renew_leases();
  bool leases_in_force(SteadyTime now) const;  // lock_
  void follow_leases(const std::vector<Device>& devices, const std::vector<Door>& doors,
                     const std::set<Id>& to_run);
  void report_unrun(const LeasePlan& plan);
  void run_renewals();  // thread: renews every period, never held up by a round
  void run_rounds();    // thread: a round after each renewal, or when asked
  void guard_leases();  // thread: stops every device when the leases may have run out
  void run_notices();   // thread: the other hosts' changes
  bool take_notice(const ChangeNotice& notice);  // true: devices or doors changed
  void reload_gallery();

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
  std::set<std::string> held_;  // units this host leases, as last renewed or claimed
  // Until when the held leases are surely in force: the last renewal's start plus the
  // lease length less the margin.
  SteadyTime lease_deadline_{};
  bool stopping_ = false;
  bool round_asked_ = false;
  // with lock_: stopping, the deadline moved, a round asked, a door request to carry out
  std::condition_variable wake_;
  std::map<Id, int> asked_;  // requests this host waits on -> their notices heard so far
  std::condition_variable request_heard_;  // with lock_: asked_ counted a notice, stopping
  // Requests for doors this host runs, taken and carried out one at a time off the notice
  // thread, so that a controller slow to answer never holds up the gallery's updates.
  std::deque<DoorRequest> requests_to_run_;
  std::vector<Door> round_doors_;  // the doors as the last round read them

  // The other hosts' door states as last read, each shown until `shown_until` on the
  // database's clock (its lease's end, or its host's last sign of life plus a lease length).
  struct OtherState {
    DoorState state;
    UnixMillis shown_until = 0;
  };
  struct OtherStates {
    bool read = false;
    std::uint64_t notices = 0;  // state_notices_ before the read
    SteadyTime read_at{};
    UnixMillis database_now = 0;  // at read_at
    std::vector<OtherState> states;
  };
  std::mutex others_lock_;  // guards others_; held across its read, taken after no other
  OtherStates others_;
  std::atomic<std::uint64_t> state_notices_{0};  // "door_state" notices heard

  const std::string host_id_;
  std::mutex round_lock_;   // one round at a time; taken before the others, never after
  std::mutex leases_lock_;  // a lease call and what it changes in held_; before lock_
  std::array<int, 3> unrun_reported_{};  // round_lock_: doors, terminals, controllers logged
  std::array<int, 3> unrun_seen_{};      // round_lock_: the same, the round before
  std::thread renewal_thread_;
  std::thread round_thread_;
  std::thread guard_thread_;
  std::thread notice_thread_;
  std::thread request_thread_;
  std::thread state_thread_;
};

}  // namespace accessd
