// A store that keeps devices, schedules and doors in memory, as the database does (ids
// given in order, put with an unknown id refused, doors checked against their devices),
// and counts the writes; anything else a site file never touches fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "service/storage/store.h"

namespace accessd::testing {

// Holds each kind of row in a vector and answers reads by linear search. Writes go through put,
// which both assigns ids and counts the write. Any Store call outside devices, doors and schedules
// reports a non-fatal test failure and hands back an empty value.
class SiteStore : public Store {
 public:
  // Incremented by every put_device, put_door and put_schedule call, including one that ends in a
  // not-found error, so a test can see how many writes a site file asked for.
  int writes = 0;

  // Returns a copy of the vector, so callers cannot change stored rows through it.
  std::vector<Device> devices() override { return devices_; }
  std::optional<Device> device(Id id) override { return find(devices_, id); }
  Device put_device(const Device& device) override { return put(devices_, device); }
  // A site file has no business removing rows, so this only records a failure and removes nothing.
  void remove_device(Id) override { untouched(); }

  std::vector<Door> doors() override { return doors_; }
  std::optional<Door> door(Id id) override { return find(doors_, id); }
  // Both ends of the door must already be stored. A door naming a missing terminal or controller
  // is refused with an invalid-kind error before anything is written or counted.
  Door put_door(const Door& door) override {
    const auto terminal = find(devices_, door.terminal);
    const auto controller = find(devices_, door.controller);
    if (!terminal || !controller) throw StoreError(StoreError::Kind::kInvalid, "unknown device");
    return put(doors_, door);
  }
  void remove_door(Id) override { untouched(); }

  std::vector<Schedule> schedules() override { return schedules_; }
  std::optional<Schedule> schedule(Id id) override { return find(schedules_, id); }
  Schedule put_schedule(const Schedule& schedule) override { return put(schedules_, schedule); }
  void remove_schedule(Id) override { untouched(); }

  std::vector<User> users(Id, int, const std::string&) override {
    return untouched<std::vector<User>>();
  }
  std::optional<User> user(Id) override { return untouched<std::optional<User>>(); }
  std::int64_t user_count() override { return untouched<std::int64_t>(); }
  User put_user(const User&) override { return untouched<User>(); }
  void remove_user(Id) override { untouched(); }
  std::vector<Finger> fingers(Id) override { return untouched<std::vector<Finger>>(); }
  std::optional<Finger> finger(Id) override { return untouched<std::optional<Finger>>(); }
  Finger add_finger(Id, const std::string&, int, const Template&) override {
    return untouched<Finger>();
  }
  void remove_finger(Id) override { untouched(); }
  std::vector<StoredTemplate> templates() override {
    return untouched<std::vector<StoredTemplate>>();
  }
  std::optional<StoredTemplate> stored_template(Id) override {
    return untouched<std::optional<StoredTemplate>>();
  }
  LeaseTable leases() override { return untouched<LeaseTable>(); }
  std::vector<Lease> claim_leases(const std::string&, const std::vector<std::vector<std::string>>&,
                                  std::chrono::milliseconds) override {
    return untouched<std::vector<Lease>>();
  }
  std::vector<Lease> renew_leases(const std::string&, std::chrono::milliseconds) override {
    return untouched<std::vector<Lease>>();
  }
  void release_leases(const std::string&, const std::vector<std::string>&) override { untouched(); }
  std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds) override {
    return untouched<std::vector<ChangeNotice>>();
  }
  DoorRequest ask_door_request(Id, const std::string&, const std::string&) override {
    return untouched<DoorRequest>();
  }
  bool take_door_request(Id, const std::string&, std::chrono::milliseconds) override {
    return untouched<bool>();
  }
  void finish_door_request(Id, const std::string&, std::optional<Id>, const std::string&) override {
    untouched();
  }
  bool abandon_door_request(Id) override { return untouched<bool>(); }
  std::optional<DoorRequest> door_request(Id) override {
    return untouched<std::optional<DoorRequest>>();
  }
  void put_door_states(const std::string&, const std::vector<StoredDoorState>&) override {
    untouched();
  }
  void refresh_door_states(const std::string&) override { untouched(); }
  DoorStateTable door_states() override { return untouched<DoorStateTable>(); }
  std::vector<AccessRight> rights(std::optional<Id>, std::optional<Id>) override {
    return untouched<std::vector<AccessRight>>();
  }
  AccessRight put_right(const AccessRight&) override { return untouched<AccessRight>(); }
  void remove_right(Id) override { untouched(); }
  Event append_event(const Event&) override { return untouched<Event>(); }
  std::vector<Event> events(const EventFilter&) override { return untouched<std::vector<Event>>(); }
  ApiToken add_token(const ApiToken&) override { return untouched<ApiToken>(); }
  std::optional<Id> cursor(const std::string&) override { return untouched<std::optional<Id>>(); }
  void set_cursor(const std::string&, Id) override { untouched(); }
  std::vector<ApiToken> tokens() override { return untouched<std::vector<ApiToken>>(); }
  std::optional<ApiToken> token_by_hash(const std::string&) override {
    return untouched<std::optional<ApiToken>>();
  }
  void remove_token(Id) override { untouched(); }
  std::optional<ConsoleAccount> console_account(const std::string&) override {
    return untouched<std::optional<ConsoleAccount>>();
  }
  std::vector<ConsoleAccount> console_accounts() override {
    return untouched<std::vector<ConsoleAccount>>();
  }
  ConsoleAccount put_console_account(const ConsoleAccount&) override {
    return untouched<ConsoleAccount>();
  }
  void append_audit(const AuditEntry&) override { untouched(); }
  std::vector<AuditEntry> audit(Id, int) override { return untouched<std::vector<AuditEntry>>(); }

 private:
  // Linear search by id. Returns a copy of the first matching row, or nullopt when no row has that
  // id.
  template <typename Row>
  static std::optional<Row> find(const std::vector<Row>& rows, Id id) {
    const auto at =
        std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
    if (at == rows.end()) return std::nullopt;
    return *at;
  }
  // An id of 0 means a new row: it takes the next id and is appended. Any other id must match a
  // stored row, which is then replaced whole. An unmatched id throws not-found, and nothing
  // changes except the write count.
  template <typename Row>
  Row put(std::vector<Row>& rows, Row row) {
    ++writes;
    if (row.id == 0) {
      // One counter serves all three tables, so ids never repeat across kinds. A first device gets
      // 1, a second device gets 2, and a door put after them gets 3.
      row.id = next_id_++;
      rows.push_back(row);
      return row;
    }
    const auto at =
        std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == row.id; });
    if (at == rows.end()) throw StoreError(StoreError::Kind::kNotFound, "no such row");
    *at = row;
    return row;
  }
  // ADD_FAILURE does not stop the test, so non-void calls return a value-initialised Result and
  // the code under test carries on with whatever else it does.
  template <typename Result = void>
  static Result untouched() {
    ADD_FAILURE() << "the site file reached a part of the store it has no business with";
    if constexpr (!std::is_void_v<Result>) return Result{};
  }

  // Starts at 1 so that 0 stays free to mean "not yet stored" in put.
  Id next_id_ = 1;
  std::vector<Device> devices_;
  std::vector<Schedule> schedules_;
  std::vector<Door> doors_;
};

}  // namespace accessd::testing
