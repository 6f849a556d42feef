#include "service/doors/site.h"

#include <unistd.h>

#include <algorithm>
#include <array>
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

using Clock = std::chrono::steady_clock;

}  // namespace

std::string default_host_id() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0)
    return "accessd:" + std::to_string(::getpid());
  return std::string(name.data()) + ":" + std::to_string(::getpid());
}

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
                 .controller = [this](Id id) { return controller(id); }},
      host_id_(options.leases.host_id.empty() ? default_host_id() : options.leases.host_id) {}

Site::~Site() { stop(); }

void Site::start() {
  {
    std::lock_guard hold(lock_);
    if (started_) return;
    // One host on its own database: what does not fit can never run, so nothing starts.
    if (!options_.leases.shared) check_table_limits(store_.devices());
    started_ = true;
    stopping_ = false;
  }
  reload_gallery();
  renew_leases();
  coordinate();
  renewal_thread_ = std::thread([this] { run_renewals(); });
  round_thread_ = std::thread([this] { run_rounds(); });
  if (options_.leases.shared) {
    guard_thread_ = std::thread([this] { guard_leases(); });
    notice_thread_ = std::thread([this] { run_notices(); });
    request_thread_ = std::thread([this] { run_door_requests(); });
    state_thread_ = std::thread([this] { run_state_writes(); });
  }
}

// Adds what the store holds and the gallery lacks, drops what the store no longer holds.
void Site::reload_gallery() {
  const std::vector<StoredTemplate> stored = store_.templates();
  std::set<Id> in_store;
  int refused = 0;
  for (const StoredTemplate& one : stored) {
    in_store.insert(one.finger);
    if (gallery_.contains(one.finger)) continue;
    if (gallery_.add(one.finger, one.user, one.bytes) != 0) ++refused;
  }
  for (const Id finger : gallery_.fingers()) {
    if (in_store.count(finger) == 0) gallery_.remove_finger(finger);
  }
  if (refused != 0) {
    log_line(std::to_string(refused) + " stored templates failed the recogniser's check");
  }
}

Site::Running Site::start_device(const Device& device, const std::vector<Door>& doors) {
  Running running;
  const bool terminal = device.kind == DeviceKind::kTerminal;
  running.supervisor = std::make_shared<DeviceSupervisor>(
      device, terminal ? make_terminal_driver() : make_controller_driver(),
      SupervisorTiming{.work_pace = options_.finger_poll});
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

// All of a kind at once: each may be in the middle of a call that takes its reply limit to
// end, and a host giving its doors up must be done before its leases run out.
void Site::stop_devices(std::map<Id, Running>& running) {
  for (const DeviceKind kind : {DeviceKind::kTerminal, DeviceKind::kRelayController}) {
    std::vector<std::thread> stopping;
    for (auto& [id, device] : running) {
      if (device.supervisor->device().kind != kind) continue;
      stopping.emplace_back([supervisor = device.supervisor] { supervisor->stop(); });
    }
    for (std::thread& thread : stopping) thread.join();
  }
}

void Site::stop() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    wake_.notify_all();
    request_heard_.notify_all();
  }
  for (std::thread* thread : {&renewal_thread_, &round_thread_, &guard_thread_, &notice_thread_,
                              &request_thread_, &state_thread_}) {
    if (thread->joinable()) thread->join();
  }
  std::map<Id, Running> running;
  std::set<std::string> held;
  {
    std::lock_guard hold(lock_);
    running.swap(devices_);
    held.swap(held_);
    requests_to_run_.clear();  // never taken: their askers give them up
    started_ = false;
    // No terminal takes images after this: an enrolment under way says so at once rather
    // than when its time runs out.
    for (const auto& [id, run] : enrolments_)
      run->finish(EnrolmentState::kFailed, "the site stopped");
  }
  stop_devices(running);
  // Closed first, then given up: another host may open them the moment they are free.
  if (held.empty()) return;
  try {
    store_.release_leases(host_id_, std::vector<std::string>(held.begin(), held.end()));
  } catch (const std::exception& e) {
    log_line(std::string("leases not given up (they run out by themselves): ") + e.what());
  }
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
  std::vector<DoorState> states = door_states_here(store_.doors());
  if (!options_.leases.shared) return states;
  for (const DoorState& other : door_states_elsewhere()) {
    // A door that just came here is shown as it is here.
    if (std::ranges::find(states, other.door, &DoorState::door) == states.end()) {
      states.push_back(other);
    }
  }
  std::ranges::sort(states, {}, &DoorState::door);
  return states;
}

std::vector<DoorState> Site::door_states_here(const std::vector<Door>& doors) {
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

// The table and the leases are read together, at most once a renewal period unless a
// notice says a row changed: the MQTT bridge asks every 250 ms. A row counts while its
// writer holds the door's lease and has refreshed it within a lease's length, so that a
// dead host's last state is not shown as the door's; `unlocked` is judged on this host's
// clock, on which the host running the door wrote `unlocked_until`, less their clocks' skew.
std::vector<DoorState> Site::door_states_elsewhere() {
  std::lock_guard hold(others_lock_);
  const SteadyTime now = Clock::now();
  const std::uint64_t notices = state_notices_.load();
  if (!others_.read || others_.notices != notices ||
      now - others_.read_at >= options_.leases.renewal) {
    // Counted as read even when it failed: the next try waits a renewal period, so that a
    // database out of reach is not asked at every call.
    others_.read = true;
    others_.notices = notices;
    // Kept going should the read fail: the rows kept still end with their leases.
    others_.database_now +=
        std::chrono::duration_cast<std::chrono::milliseconds>(now - others_.read_at).count();
    others_.read_at = now;
    try {
      const DoorStateTable table = store_.door_states();
      const LeaseTable leases = store_.leases();
      others_.database_now = table.now;
      others_.states.clear();
      for (const StoredDoorState& row : table.states) {
        if (row.host == host_id_) continue;  // this host's doors are shown from memory
        const std::string unit = door_unit(row.door);
        const auto lease = std::ranges::find_if(
            leases.leases, [&](const Lease& l) { return l.unit == unit && l.host == row.host; });
        if (lease == leases.leases.end()) continue;
        others_.states.push_back(
            {.state = {.door = row.door,
                       .unlocked = false,
                       .unlocked_until = row.unlocked_until,
                       .terminal_online = row.terminal_online,
                       .controller_online = row.controller_online},
             .shown_until =
                 std::min(lease->expires_at, row.written_at + options_.leases.length.count())});
      }
    } catch (const std::exception& e) {
      log_line(std::string("other hosts' door states not read: ") + e.what());
    }
  }
  const UnixMillis database_now =
      others_.database_now +
      std::chrono::duration_cast<std::chrono::milliseconds>(now - others_.read_at).count();
  const UnixMillis here_now = now_millis();
  std::vector<DoorState> states;
  for (const OtherState& other : others_.states) {
    if (other.shown_until <= database_now) continue;
    DoorState state = other.state;
    if (!state.unlocked_until || *state.unlocked_until <= here_now) state.unlocked_until.reset();
    state.unlocked = state.unlocked_until.has_value();
    states.push_back(state);
  }
  return states;
}

void Site::write_changed_states(std::map<Id, DoorState>& written) {
  std::vector<Door> doors;
  {
    std::lock_guard hold(lock_);
    doors = round_doors_;
  }
  std::map<Id, DoorState> now;
  std::vector<StoredDoorState> changed;
  for (const DoorState& state : door_states_here(doors)) {
    now[state.door] = state;
    const auto last = written.find(state.door);
    if (last != written.end() && last->second.unlocked_until == state.unlocked_until &&
        last->second.terminal_online == state.terminal_online &&
        last->second.controller_online == state.controller_online) {
      continue;
    }
    changed.push_back({.door = state.door,
                       .host = host_id_,
                       .unlocked_until = state.unlocked_until,
                       .terminal_online = state.terminal_online,
                       .controller_online = state.controller_online});
  }
  if (!changed.empty()) {
    // Throws: tried again at the next pass, `written` still holding what the table holds.
    store_.put_door_states(host_id_, changed);
  }
  // A door gone from here is written whole should it come back: another host wrote it meanwhile.
  written = std::move(now);
}

void Site::run_state_writes() {
  std::map<Id, DoorState> written;
  bool failing = false;  // logged once a spell, not at every pass
  std::unique_lock hold(lock_);
  while (!stopping_) {
    if (wake_.wait_for(hold, kDoorStateWritePace, [this] { return stopping_; })) break;
    hold.unlock();
    try {
      write_changed_states(written);
      failing = false;
    } catch (const std::exception& e) {
      if (!failing) log_line(std::string("door states not written: ") + e.what());
      failing = true;
    }
    hold.lock();
  }
}

Event Site::open_door(Id door_id, const std::string& who) {
  const std::optional<Door> door = store_.door(door_id);
  if (!door) {
    throw StoreError(StoreError::Kind::kNotFound,
                     "door " + std::to_string(door_id) + " does not exist");
  }
  // The controller runs here exactly when the door does: its unit goes with the door's.
  if (options_.leases.shared && !controller(door->controller)) {
    return open_door_elsewhere(*door, who);
  }
  return open_door_here(*door, who);
}

Event Site::open_door_here(const Door& door, const std::string& who) {
  const RelayOpened relay = open_relay(controller(door.controller), door, relay_times_);
  if (!relay.opened) throw ControlError("door " + door.name + " was not opened: " + relay.failure);
  Event event;
  event.time = now_millis();
  event.door = door.id;
  event.granted = true;
  event.reason = Reason::kOpenedByOperator;
  event.detail = who;
  return record_event(store_, events_, event);
}

Event Site::open_door_elsewhere(const Door& door, const std::string& who) {
  const Id id = store_.ask_door_request(door.id, who, host_id_).id;
  {
    std::lock_guard hold(lock_);
    asked_[id] = 0;
  }
  struct Forget {
    Site& site;
    Id id;
    ~Forget() {
      std::lock_guard hold(site.lock_);
      site.asked_.erase(id);
    }
  } forget{*this, id};
  const SteadyTime take_deadline = Clock::now() + kDoorRequestWait;
  const SteadyTime run_deadline = take_deadline + kDoorRequestRunWait;
  const std::string not_opened = "door " + door.name + " was not opened: ";
  int heard = 0;
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard hold(lock_);
      stopping = stopping_;
    }
    const std::optional<DoorRequest> request = store_.door_request(id);
    if (!request) throw ControlError(not_opened + "its request is gone");
    const SteadyTime now = Clock::now();
    switch (request->state) {
      case DoorRequestState::kDone: {
        EventFilter filter;
        filter.after_id = request->event.value_or(0) - 1;
        filter.limit = 1;
        const std::vector<Event> events = store_.events(filter);
        if (events.empty() || events.front().id != request->event) {
          throw ControlError("door " + door.name + " was opened by host " + request->run_by +
                             ", but its event was not found");
        }
        return events.front();
      }
      case DoorRequestState::kFailed:
        throw ControlError(request->message);
      case DoorRequestState::kAbandoned:
        throw ControlError(not_opened + "its request was given up");
      case DoorRequestState::kPending:
        if (now < take_deadline && !stopping) break;
        // Given up before anyone took it, it can never open the door late. Taken meanwhile:
        // read again.
        if (!store_.abandon_door_request(id)) continue;
        if (stopping) throw ControlError(not_opened + "this host is stopping");
        if (const std::string runner = door_runner(door.id); !runner.empty()) {
          throw ControlError(not_opened + "host " + runner + " did not answer");
        }
        throw ControlError("door " + door.name + " is run by no host now");
      case DoorRequestState::kRunning:
        if (now < run_deadline && !stopping) break;
        throw ControlError(not_opened + "host " + request->run_by +
                           " took the request but did not finish it in time");
    }
    std::unique_lock hold(lock_);
    request_heard_.wait_until(
        hold,
        std::min(now + kDoorRequestPoll,
                 request->state == DoorRequestState::kPending ? take_deadline : run_deadline),
        [&] { return stopping_ || asked_[id] != heard; });
    heard = asked_[id];
  }
}

std::string Site::door_runner(Id door) {
  try {
    const LeaseTable table = store_.leases();
    for (const Lease& lease : table.leases) {
      if (lease.unit == door_unit(door) && lease.expires_at > table.now) return lease.host;
    }
  } catch (const std::exception& e) {
    log_line(std::string("leases not read: ") + e.what());
  }
  return {};
}

void Site::door_request_heard(Id id) {
  {
    std::lock_guard hold(lock_);
    if (const auto found = asked_.find(id); found != asked_.end()) {
      ++found->second;
      request_heard_.notify_all();
      return;
    }
  }
  try {
    const std::optional<DoorRequest> request = store_.door_request(id);
    if (!request || request->state != DoorRequestState::kPending) return;
    const std::optional<Door> door = store_.door(request->door);
    if (!door || !controller(door->controller)) return;  // another host's door
    std::lock_guard hold(lock_);
    requests_to_run_.push_back(*request);
    wake_.notify_all();
  } catch (const std::exception& e) {
    log_line("door request " + std::to_string(id) + " not read: " + e.what());
  }
}

void Site::run_door_requests() {
  std::unique_lock hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !requests_to_run_.empty(); });
    if (stopping_) return;
    const DoorRequest request = requests_to_run_.front();
    requests_to_run_.pop_front();
    hold.unlock();
    carry_out(request);
    hold.lock();
  }
}

// Taken first, so that no other host opens it too and its asker can no longer give it up.
void Site::carry_out(const DoorRequest& request) {
  try {
    if (!store_.take_door_request(request.id, host_id_, kDoorRequestWait)) return;
    std::optional<Id> event;
    std::string failure;
    try {
      const std::optional<Door> door = store_.door(request.door);
      if (!door) throw ControlError("door " + std::to_string(request.door) + " does not exist");
      event = open_door_here(*door, request.who).id;
    } catch (const ControlError& e) {
      failure = e.what();
    }
    store_.finish_door_request(request.id, host_id_, event, failure);
  } catch (const std::exception& e) {
    log_line("door request " + std::to_string(request.id) + " of host " + request.asked_by +
             " not carried out: " + e.what());
  }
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
    if (options_.leases.shared) {
      if (const std::string runner = door_runner(door_id); !runner.empty() && runner != host_id_) {
        throw ControlError("door " + door->name + " is run by host " + runner +
                           ": start the enrolment through that host");
      }
    }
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

void Site::devices_changed() { coordinate(); }

std::set<std::string> Site::held_units() {
  std::lock_guard hold(lock_);
  return held_;
}

bool Site::leases_in_force(SteadyTime now) const {
  // Nobody else can take what a host holds on a database of its own.
  return !options_.leases.shared || now < lease_deadline_;
}

// A renewal counts from when it was asked: the database's expiry is later than that.
void Site::renew_leases() {
  std::lock_guard leases(leases_lock_);
  const SteadyTime asked = Clock::now();
  std::vector<Lease> renewed;
  try {
    renewed = store_.renew_leases(host_id_, options_.leases.length);
  } catch (const std::exception& e) {
    log_line(std::string("leases not renewed: ") + e.what());
    return;
  }
  std::lock_guard hold(lock_);
  const SteadyTime deadline = asked + options_.leases.length - options_.leases.margin;
  if (options_.leases.shared && Clock::now() >= deadline) return;  // too late to count
  held_.clear();
  for (const Lease& lease : renewed) held_.insert(lease.unit);
  lease_deadline_ = deadline;
  wake_.notify_all();
}

void Site::coordinate() {
  std::lock_guard round(round_lock_);
  std::vector<Device> devices;
  std::vector<Door> doors;
  try {
    devices = store_.devices();
    doors = store_.doors();
  } catch (const std::exception& e) {
    log_line(std::string("devices not read: ") + e.what());
    return;
  }
  if (!options_.leases.shared) {
    try {
      check_table_limits(devices);
    } catch (const std::runtime_error& e) {
      log_line(std::string("devices not changed: ") + e.what());
      return;
    }
  }
  const std::vector<LeaseGroup> groups = lease_groups(devices, doors);
  std::set<std::string> held;
  try {
    std::lock_guard leases(leases_lock_);
    held = held_units();
    const LeasePlan plan = plan_leases(groups, host_id_, held, store_.leases(),
                                       {.terminals = options_.leases.most_terminals,
                                        .controllers = options_.leases.most_controllers});
    if (!plan.releases.empty()) store_.release_leases(host_id_, plan.releases);
    std::vector<Lease> granted;
    if (!plan.claims.empty()) {
      granted = store_.claim_leases(host_id_, plan.claims, options_.leases.length);
    }
    std::lock_guard hold(lock_);
    for (const std::string& unit : plan.releases) held_.erase(unit);
    // What was claimed after the last renewal runs out after it: the renewal's deadline
    // holds for it too.
    for (const Lease& lease : granted) held_.insert(lease.unit);
    held = held_;
    report_unrun(plan);
  } catch (const std::exception& e) {
    log_line(std::string("leases not claimed: ") + e.what());
  }
  follow_leases(devices, doors, devices_to_run(groups, held));
}

void Site::report_unrun(const LeasePlan& plan) {
  if (!options_.leases.shared) return;
  const std::array<int, 3> unrun{plan.unrun_doors, plan.unrun_terminals, plan.unrun_controllers};
  // Reported once it held for two rounds: a moment after a start, the other hosts have not
  // claimed yet.
  const bool settled = unrun == unrun_seen_;
  unrun_seen_ = unrun;
  if (!settled || unrun == unrun_reported_) return;
  unrun_reported_ = unrun;
  if (unrun[0] == 0 && unrun[1] == 0 && unrun[2] == 0) {
    log_line("every door and device of the site is run by a host again");
    return;
  }
  log_line("the site cannot be run whole: " + std::to_string(unrun[0]) + " doors (" +
           std::to_string(unrun[1]) + " terminals, " + std::to_string(unrun[2]) +
           " relay controllers) are run by no host; a host runs at most " +
           std::to_string(options_.leases.most_terminals) + " terminals and " +
           std::to_string(options_.leases.most_controllers) +
           " relay controllers: start another host. This host runs the " +
           std::to_string(held_.size()) + " doors and devices it holds.");
}

// The devices to run and nothing else: a device changed in the store starts afresh.
void Site::follow_leases(const std::vector<Device>& devices, const std::vector<Door>& doors,
                         const std::set<Id>& to_run) {
  std::map<Id, Running> retired;
  {
    std::lock_guard hold(lock_);
    if (!started_ || stopping_) return;
    const bool in_force = leases_in_force(Clock::now());
    for (auto it = devices_.begin(); it != devices_.end();) {
      const Device& running = it->second.supervisor->device();
      const auto now = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& d) { return d.id == running.id; });
      bool keep = in_force && to_run.count(running.id) != 0 && now != devices.end() &&
                  same_device(*now, running);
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
        retired.insert(std::move(*it));
        it = devices_.erase(it);
      }
    }
  }
  // Outside the lock: a stopping terminal's last attempt may ask for its controller.
  stop_devices(retired);
  retired.clear();
  std::lock_guard hold(lock_);
  round_doors_ = doors;
  if (!started_ || stopping_ || !leases_in_force(Clock::now())) return;
  // Controllers first, so that they are opening while the doors' terminals do.
  std::vector<Device> ordered = devices;
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const Device& d) { return d.kind == DeviceKind::kRelayController; });
  for (const Device& device : ordered) {
    if (to_run.count(device.id) != 0 && devices_.count(device.id) == 0) {
      devices_[device.id] = start_device(device, doors);
    }
  }
  wake_.notify_all();  // the guard watches the running devices' leases
}

void Site::run_renewals() {
  std::unique_lock hold(lock_);
  while (!stopping_) {
    if (wake_.wait_for(hold, options_.leases.renewal, [this] { return stopping_; })) break;
    hold.unlock();
    renew_leases();
    if (options_.leases.shared) {
      try {
        store_.refresh_door_states(host_id_);  // the rows show that this host is alive
      } catch (const std::exception& e) {
        log_line(std::string("door states not refreshed: ") + e.what());
      }
    }
    hold.lock();
    round_asked_ = true;
    wake_.notify_all();
  }
}

void Site::run_rounds() {
  std::unique_lock hold(lock_);
  while (!stopping_) {
    wake_.wait(hold, [this] { return stopping_ || round_asked_; });
    if (stopping_) break;
    round_asked_ = false;
    hold.unlock();
    coordinate();
    hold.lock();
  }
}

// The renewals may hang (a database gone quiet): this thread needs nothing but the clock.
void Site::guard_leases() {
  std::unique_lock hold(lock_);
  while (!stopping_) {
    if (!devices_.empty() && !leases_in_force(Clock::now())) {
      log_line("leases not renewed in time: this host stops its " + std::to_string(held_.size()) +
               " doors and devices before another takes them");
      held_.clear();
      std::map<Id, Running> running;
      running.swap(devices_);
      hold.unlock();
      stop_devices(running);
      hold.lock();
      continue;
    }
    if (devices_.empty()) {
      wake_.wait(hold);
    } else {
      wake_.wait_until(hold, lease_deadline_);
    }
  }
}

void Site::run_notices() {
  for (;;) {
    {
      std::lock_guard hold(lock_);
      if (stopping_) return;
    }
    bool devices = false;
    try {
      for (const ChangeNotice& notice : store_.wait_for_changes(kNoticeWait)) {
        devices = take_notice(notice) || devices;
      }
    } catch (const std::exception& e) {
      log_line(std::string("change notices not heard: ") + e.what());
      std::unique_lock hold(lock_);
      wake_.wait_for(hold, kNoticeWait, [this] { return stopping_; });
      continue;
    }
    if (devices) {
      std::lock_guard hold(lock_);
      round_asked_ = true;
      wake_.notify_all();
    }
  }
}

// The gallery is the site's only copy of stored rows: users, rights and schedules are
// read at every attempt, doors and devices at every round.
bool Site::take_notice(const ChangeNotice& notice) {
  using Subject = ChangeNotice::Subject;
  using Change = ChangeNotice::Change;
  switch (notice.subject) {
    case Subject::kFinger:
      if (notice.change == Change::kRemoved) {
        gallery_.remove_finger(notice.id);
      } else if (notice.change == Change::kAddedOrChanged && !gallery_.contains(notice.id)) {
        if (const std::optional<StoredTemplate> stored = store_.stored_template(notice.id)) {
          if (gallery_.add(stored->finger, stored->user, stored->bytes) != 0) {
            log_line("finger " + std::to_string(notice.id) + " failed the recogniser's check");
          }
        }
      } else if (notice.change == Change::kSome) {
        reload_gallery();
      }
      return false;
    case Subject::kUser:
      if (notice.change == Change::kRemoved) gallery_.remove_user(notice.id);
      return false;
    case Subject::kAll:
      ++state_notices_;
      reload_gallery();
      return true;
    case Subject::kDoor:
    case Subject::kDevice:
      return true;
    case Subject::kDoorRequest:
      if (notice.change == Change::kAddedOrChanged) door_request_heard(notice.id);
      return false;
    case Subject::kDoorState:
      ++state_notices_;
      return false;
    case Subject::kRight:
    case Subject::kSchedule:
      return false;
  }
  return false;
}

}  // namespace accessd
