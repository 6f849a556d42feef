#include "service/doors/site.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "service/devices/device_log.h"

namespace accessd {
namespace {

UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool same_device(const Device& a, const Device& b) {
  return a.id == b.id && a.name == b.name && a.kind == b.kind && a.model == b.model &&
         a.host == b.host && a.port == b.port;
}

// The door a terminal serves: the first door that names it. (A terminal at two doors
// would judge every finger for both; the site serves the first and says so at start.)
std::optional<Door> door_of_terminal(const std::vector<Door>& doors, Id terminal) {
  for (const Door& door : doors) {
    if (door.terminal == terminal) return door;
  }
  return std::nullopt;
}

// Refuses a site beyond either library's device table, naming the library and the count.
void check_table_limits(const std::vector<Device>& devices) {
  const auto count = [&](DeviceKind kind) {
    return std::count_if(devices.begin(), devices.end(),
                         [kind](const Device& d) { return d.kind == kind; });
  };
  const auto terminals = count(DeviceKind::kTerminal);
  const auto controllers = count(DeviceKind::kRelayController);
  if (terminals > kMostTerminals) {
    throw std::runtime_error("the site has " + std::to_string(terminals) +
                             " terminals; the terminal library (vornc) holds at most " +
                             std::to_string(kMostTerminals) + " devices in one process");
  }
  if (controllers > kMostControllers) {
    throw std::runtime_error("the site has " + std::to_string(controllers) +
                             " relay controllers; the relay controller library (tamr11xc) "
                             "holds at most " +
                             std::to_string(kMostControllers) + " devices in one process");
  }
}

const char* kind_word(DeviceKind kind) {
  return kind == DeviceKind::kTerminal ? "terminal" : "controller";
}

}  // namespace

Site::Site(Store& store, EventBus& events, SiteOptions options)
    : store_(store),
      events_(events),
      options_(options),
      gallery_(options.image_type, options.match_threshold, options.identify_threads),
      door_site_{.store = store,
                 .events = events,
                 .relay_times = relay_times_,
                 .gallery = gallery_,
                 .options = options_,
                 .controller = [this](Id id) { return controller(id); }} {}

Site::~Site() { stop(); }

void Site::start() {
  std::lock_guard hold(lock_);
  if (started_) return;
  const std::vector<Device> devices = store_.devices();
  check_table_limits(devices);
  const std::vector<Door> doors = store_.doors();
  int refused = 0;
  for (const StoredTemplate& stored : store_.templates()) {
    if (gallery_.add(stored.finger, stored.user, stored.bytes) != 0) ++refused;
  }
  if (refused != 0) {
    log_line(std::to_string(refused) + " stored templates failed the recogniser's check");
  }
  // Controllers first, so that they are opening while the doors' terminals do.
  std::vector<Device> ordered = devices;
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const Device& d) { return d.kind == DeviceKind::kRelayController; });
  for (const Device& device : ordered) devices_[device.id] = start_device(device, doors);
  started_ = true;
}

Site::Running Site::start_device(const Device& device, const std::vector<Door>& doors) {
  Running running;
  const bool terminal = device.kind == DeviceKind::kTerminal;
  running.supervisor = std::make_shared<DeviceSupervisor>(
      device, terminal ? make_terminal_driver() : make_controller_driver());
  DeviceSupervisor::Work work;
  if (terminal) {
    if (std::optional<Door> door = door_of_terminal(doors, device.id)) {
      const auto shared = std::count_if(doors.begin(), doors.end(),
                                        [&](const Door& d) { return d.terminal == device.id; });
      if (shared > 1) {
        log_line(device_label(device) + " is the terminal of " + std::to_string(shared) +
                 " doors; it serves door " + std::to_string(door->id) + " (" + door->name + ")");
      }
      running.loop = std::make_shared<DoorLoop>(door_site_, *door);
      work = [loop = running.loop](int handle) { return loop->step(handle); };
    }
  }
  running.supervisor->start(std::move(work),
                            [this](const Device& d, const DeviceSupervisor::Change& change) {
                              device_changed(d, change);
                            });
  return running;
}

void Site::stop() {
  std::map<Id, Running> running;
  {
    std::lock_guard hold(lock_);
    running.swap(devices_);
    started_ = false;
    // No terminal takes images after this: an enrolment under way says so at once rather
    // than when its time runs out.
    for (const auto& [id, run] : enrolments_)
      run->finish(EnrolmentState::kFailed, "the site stopped");
  }
  // Terminals first: an attempt under way may still need its controller.
  for (auto& [id, device] : running) {
    if (device.supervisor->device().kind == DeviceKind::kTerminal) device.supervisor->stop();
  }
  for (auto& [id, device] : running) device.supervisor->stop();
}

// A device that went away while nobody was at its doors: each of its doors gets one event.
// Failures a door's own attempt met are that attempt's event already.
void Site::device_changed(const Device& device, const DeviceSupervisor::Change& change) {
  if (change.online) return;
  if (change.cause != DeviceSupervisor::Cause::kProbe &&
      change.cause != DeviceSupervisor::Cause::kOpenFailed) {
    return;
  }
  try {
    for (const Door& door : store_.doors()) {
      const bool uses = device.kind == DeviceKind::kTerminal ? door.terminal == device.id
                                                             : door.controller == device.id;
      if (!uses) continue;
      Event event;
      event.time = now_millis();
      event.door = door.id;
      event.reason = Reason::kDeviceFailure;
      event.detail = std::string(kind_word(device.kind)) + " offline: " + change.code_name;
      record_event(store_, events_, event);
    }
  } catch (const std::exception& e) {
    log_line(device_label(device) + ": its doors' events were not stored: " + e.what());
  }
}

std::shared_ptr<DeviceSupervisor> Site::controller(Id id) {
  std::lock_guard hold(lock_);
  const auto found = devices_.find(id);
  if (found == devices_.end()) return nullptr;
  if (found->second.supervisor->device().kind != DeviceKind::kRelayController) return nullptr;
  return found->second.supervisor;
}

std::shared_ptr<DoorLoop> Site::loop_of_door(Id door) {
  std::lock_guard hold(lock_);
  for (const auto& [id, running] : devices_) {
    if (running.loop && running.loop->door().id == door) return running.loop;
  }
  return nullptr;
}

std::vector<DeviceHealth> Site::health() {
  std::vector<std::shared_ptr<DeviceSupervisor>> supervisors;
  {
    std::lock_guard hold(lock_);
    for (const auto& [id, running] : devices_) supervisors.push_back(running.supervisor);
  }
  std::vector<DeviceHealth> health;
  health.reserve(supervisors.size());
  for (const auto& supervisor : supervisors) health.push_back(supervisor->health());
  return health;
}

std::vector<DoorState> Site::door_states() {
  const std::vector<Door> doors = store_.doors();
  std::map<Id, std::shared_ptr<DeviceSupervisor>> supervisors;
  {
    std::lock_guard hold(lock_);
    for (const auto& [id, running] : devices_) supervisors[id] = running.supervisor;
  }
  const auto online = [&](Id device) {
    const auto found = supervisors.find(device);
    return found != supervisors.end() && found->second->online();
  };
  const UnixMillis now = now_millis();
  std::vector<DoorState> states;
  for (const Door& door : doors) {
    // A door runs here when its devices do: the site started them both.
    if (supervisors.count(door.terminal) == 0 && supervisors.count(door.controller) == 0) continue;
    DoorState state;
    state.door = door.id;
    state.unlocked_until = relay_times_.on_until(door.id, now);
    state.unlocked = state.unlocked_until.has_value();
    state.terminal_online = online(door.terminal);
    state.controller_online = online(door.controller);
    states.push_back(state);
  }
  return states;
}

Event Site::open_door(Id door_id, const std::string& who) {
  const std::optional<Door> door = store_.door(door_id);
  if (!door) {
    throw StoreError(StoreError::Kind::kNotFound,
                     "door " + std::to_string(door_id) + " does not exist");
  }
  const RelayOpened relay = open_relay(controller(door->controller), *door, relay_times_);
  if (!relay.opened) throw ControlError("door " + door->name + " was not opened: " + relay.failure);
  Event event;
  event.time = now_millis();
  event.door = door->id;
  event.granted = true;
  event.reason = Reason::kOpenedByOperator;
  event.detail = who;
  return record_event(store_, events_, event);
}

EnrolmentStatus Site::start_enrolment(Id user, Id door_id, const std::string& label) {
  if (!store_.user(user)) {
    throw StoreError(StoreError::Kind::kNotFound,
                     "user " + std::to_string(user) + " does not exist");
  }
  const std::optional<Door> door = store_.door(door_id);
  if (!door) {
    throw StoreError(StoreError::Kind::kNotFound,
                     "door " + std::to_string(door_id) + " does not exist");
  }
  std::shared_ptr<DoorLoop> loop = loop_of_door(door_id);
  std::shared_ptr<DeviceSupervisor> terminal;
  {
    std::lock_guard hold(lock_);
    const auto found = devices_.find(door->terminal);
    if (found != devices_.end()) terminal = found->second.supervisor;
  }
  if (!loop || !terminal) {
    throw ControlError("the terminal of door " + door->name + " is not running");
  }
  if (!terminal->online()) {
    throw ControlError("the terminal of door " + door->name +
                       " is offline: " + terminal->health().last_error_name);
  }
  EnrolmentStatus status;
  status.user = user;
  status.door = door_id;
  status.label = label;
  std::lock_guard hold(lock_);
  status.id = next_enrolment_++;
  auto run = std::make_shared<EnrolmentRun>(
      status, std::chrono::steady_clock::now() + options_.enrolment_timeout);
  if (!loop->begin_enrolment(run)) {
    throw ControlError("an enrolment is under way at the terminal of door " + door->name);
  }
  enrolments_[status.id] = run;
  return run->status();
}

std::optional<EnrolmentStatus> Site::enrolment(Id id) {
  std::shared_ptr<EnrolmentRun> run;
  {
    std::lock_guard hold(lock_);
    const auto found = enrolments_.find(id);
    if (found == enrolments_.end()) return std::nullopt;
    run = found->second;
  }
  return run->status();
}

bool Site::cancel_enrolment(Id id) {
  std::shared_ptr<EnrolmentRun> run;
  {
    std::lock_guard hold(lock_);
    const auto found = enrolments_.find(id);
    if (found == enrolments_.end()) return false;
    run = found->second;
  }
  return run->cancel();
}

void Site::finger_removed(Id finger) { gallery_.remove_finger(finger); }

void Site::user_removed(Id user) { gallery_.remove_user(user); }

void Site::devices_changed() {
  const std::vector<Device> devices = store_.devices();
  const std::vector<Door> doors = store_.doors();
  try {
    check_table_limits(devices);
  } catch (const std::runtime_error& e) {
    log_line(std::string("devices not changed: ") + e.what());
    return;
  }
  std::vector<Running> retired;
  {
    std::lock_guard hold(lock_);
    if (!started_) return;
    for (auto it = devices_.begin(); it != devices_.end();) {
      const Device& running = it->second.supervisor->device();
      const auto now = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& d) { return d.id == running.id; });
      bool keep = now != devices.end() && same_device(*now, running);
      if (keep && running.kind == DeviceKind::kTerminal) {
        const std::optional<Door> door = door_of_terminal(doors, running.id);
        const bool has_loop = it->second.loop != nullptr;
        if (door.has_value() != has_loop || (door && door->id != it->second.loop->door().id)) {
          keep = false;  // the terminal took or left a door: its loop starts afresh
        } else if (door) {
          it->second.loop->set_door(*door);  // open time or relay changed
        }
      }
      if (keep) {
        ++it;
      } else {
        retired.push_back(std::move(it->second));
        it = devices_.erase(it);
      }
    }
  }
  // Outside the lock: a stopping terminal's last attempt may ask for its controller.
  for (Running& running : retired) running.supervisor->stop();
  retired.clear();
  std::lock_guard hold(lock_);
  if (!started_) return;
  for (const Device& device : devices) {
    if (devices_.count(device.id) == 0) devices_[device.id] = start_device(device, doors);
  }
}

}  // namespace accessd
