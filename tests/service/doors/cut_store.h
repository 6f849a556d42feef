// A store in front of another whose lease calls can be made to fail or to hang, as a
// host cut off from its database meets them; every other call goes through untouched.
//
//   CutStore store_a(shared_store);
//   store_a.cut(CutStore::Mode::kHanging);   // renewals of the host on store_a stop
//   store_a.cut(CutStore::Mode::kNormal);    // the calls waiting go on
#pragma once

#include <condition_variable>
#include <mutex>

#include "service/storage/store.h"

namespace accessd::testing {

// Only the four lease calls pass through check_lease_call; every other override forwards straight
// to inner_. Copying is deleted because the object holds a mutex and a condition variable that
// waiting calls block on.
class CutStore : public Store {
 public:
  enum class Mode { kNormal, kFailing, kHanging };

  explicit CutStore(Store& inner) : inner_(inner) {}
  // Setting kNormal on destruction wakes any lease call still blocked in check_lease_call, so it
  // goes on to the inner store instead of waiting forever. The tests also call cut(kNormal)
  // themselves before stopping the Site that uses this store.
  ~CutStore() override { cut(Mode::kNormal); }
  CutStore(const CutStore&) = delete;
  CutStore& operator=(const CutStore&) = delete;

  // The mode is written and the waiters notified under lock_. That way a lease call cannot check
  // the mode, miss the change and then block. Switching from kHanging to kFailing wakes the
  // blocked calls, and each of them then throws. Switching to kHanging affects only calls that
  // reach the check afterwards; a call already past it finishes against the inner store.
  void cut(Mode mode) {
    std::lock_guard hold(lock_);
    mode_ = mode;
    changed_.notify_all();
  }

  std::vector<Device> devices() override { return inner_.devices(); }
  std::optional<Device> device(Id id) override { return inner_.device(id); }
  Device put_device(const Device& device) override { return inner_.put_device(device); }
  void remove_device(Id id) override { return inner_.remove_device(id); }
  std::vector<Door> doors() override { return inner_.doors(); }
  std::optional<Door> door(Id id) override { return inner_.door(id); }
  Door put_door(const Door& door) override { return inner_.put_door(door); }
  void remove_door(Id id) override { return inner_.remove_door(id); }
  std::vector<User> users(Id after_id, int limit, const std::string& name_contains) override {
    return inner_.users(after_id, limit, name_contains);
  }
  std::optional<User> user(Id id) override { return inner_.user(id); }
  std::int64_t user_count() override { return inner_.user_count(); }
  User put_user(const User& user) override { return inner_.put_user(user); }
  void remove_user(Id id) override { return inner_.remove_user(id); }
  std::vector<Finger> fingers(Id user) override { return inner_.fingers(user); }
  std::optional<Finger> finger(Id id) override { return inner_.finger(id); }
  Finger add_finger(Id user, const std::string& label, int quality,
                    const Template& bytes) override {
    return inner_.add_finger(user, label, quality, bytes);
  }
  void remove_finger(Id id) override { return inner_.remove_finger(id); }
  std::vector<StoredTemplate> templates() override { return inner_.templates(); }
  std::optional<StoredTemplate> stored_template(Id finger) override {
    return inner_.stored_template(finger);
  }
  std::vector<Schedule> schedules() override { return inner_.schedules(); }
  std::optional<Schedule> schedule(Id id) override { return inner_.schedule(id); }
  Schedule put_schedule(const Schedule& schedule) override { return inner_.put_schedule(schedule); }
  void remove_schedule(Id id) override { return inner_.remove_schedule(id); }
  std::vector<AccessRight> rights(std::optional<Id> user, std::optional<Id> door) override {
    return inner_.rights(user, door);
  }
  AccessRight put_right(const AccessRight& right) override { return inner_.put_right(right); }
  void remove_right(Id id) override { return inner_.remove_right(id); }
  Event append_event(const Event& event) override { return inner_.append_event(event); }
  std::vector<Event> events(const EventFilter& filter) override { return inner_.events(filter); }
  ApiToken add_token(const ApiToken& token) override { return inner_.add_token(token); }
  std::vector<ApiToken> tokens() override { return inner_.tokens(); }
  std::optional<ApiToken> token_by_hash(const std::string& hash) override {
    return inner_.token_by_hash(hash);
  }
  void remove_token(Id id) override { return inner_.remove_token(id); }
  void append_audit(const AuditEntry& entry) override { return inner_.append_audit(entry); }
  std::vector<AuditEntry> audit(Id after_id, int limit) override {
    return inner_.audit(after_id, limit);
  }
  std::optional<ConsoleAccount> console_account(const std::string& name) override {
    return inner_.console_account(name);
  }
  std::vector<ConsoleAccount> console_accounts() override { return inner_.console_accounts(); }
  ConsoleAccount put_console_account(const ConsoleAccount& account) override {
    return inner_.put_console_account(account);
  }
  std::optional<Id> cursor(const std::string& name) override { return inner_.cursor(name); }
  void set_cursor(const std::string& name, Id value) override { inner_.set_cursor(name, value); }
  // Each lease call checks the mode first. A hang blocks before the inner store is touched, and a
  // kFailing throw means the inner call is never made.
  LeaseTable leases() override {
    check_lease_call();
    return inner_.leases();
  }
  std::vector<Lease> claim_leases(const std::string& host,
                                  const std::vector<std::vector<std::string>>& groups,
                                  std::chrono::milliseconds length) override {
    check_lease_call();
    return inner_.claim_leases(host, groups, length);
  }
  std::vector<Lease> renew_leases(const std::string& host,
                                  std::chrono::milliseconds length) override {
    check_lease_call();
    return inner_.renew_leases(host, length);
  }
  void release_leases(const std::string& host, const std::vector<std::string>& units) override {
    check_lease_call();
    return inner_.release_leases(host, units);
  }
  // Change notices are not cut, so a host whose lease calls fail or hang still hears other hosts'
  // writes. DeafStore in the door request tests overrides this to hear nothing.
  std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds timeout) override {
    return inner_.wait_for_changes(timeout);
  }
  DoorRequest ask_door_request(Id door, const std::string& who, const std::string& host) override {
    return inner_.ask_door_request(door, who, host);
  }
  bool take_door_request(Id id, const std::string& host, std::chrono::milliseconds age) override {
    return inner_.take_door_request(id, host, age);
  }
  void finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                           const std::string& message) override {
    inner_.finish_door_request(id, host, event, message);
  }
  bool abandon_door_request(Id id) override { return inner_.abandon_door_request(id); }
  std::optional<DoorRequest> door_request(Id id) override { return inner_.door_request(id); }
  void put_door_states(const std::string& host,
                       const std::vector<StoredDoorState>& states) override {
    inner_.put_door_states(host, states);
  }
  void refresh_door_states(const std::string& host) override { inner_.refresh_door_states(host); }
  DoorStateTable door_states() override { return inner_.door_states(); }

 private:
  // The predicate form of wait rechecks the mode after every wakeup, spurious ones included, and
  // returns only when the mode is not kHanging. If the mode is kFailing at that point, the call
  // throws; kNormal simply returns. The lock is released when this method returns, so the inner
  // store's call runs unlocked and cut() never waits on it.
  void check_lease_call() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return mode_ != Mode::kHanging; });
    if (mode_ == Mode::kFailing) throw StoreError(StoreError::Kind::kFailed, "cut off");
  }

  // Held by reference, not owned: the wrapped store must outlive this object.
  Store& inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  // A new CutStore starts in kNormal, so it passes every call until cut() is called.
  Mode mode_ = Mode::kNormal;
};

}  // namespace accessd::testing
