// A Store kept in memory for the site's tests: what the doors and enrolment need of the
// database (devices, doors, users, fingers, schedules, rights, events), under one lock.
// Tokens and audit entries are kept too, without checks beyond the interface's.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/store.h"

namespace site_test {

using namespace accessd;

// An in-memory Store that keeps each table in an ordered map keyed by Id, and events and audit
// entries in vectors. Every public method takes the one mutex, directly or through a helper, so
// calls from the service's threads and the test thread run one at a time. Devices, doors, users,
// schedules, rights, tokens and fingers all draw ids from one counter. The generic helpers all,
// one, put and remove serve most tables. Fingers keep their template bytes beside the Finger row,
// so templates() returns exactly what add_finger was given.
class MemoryStore : public Store {
 public:
  std::vector<Device> devices() override { return all(devices_); }
  std::optional<Device> device(Id id) override { return one(devices_, id); }
  Device put_device(const Device& d) override { return put(devices_, d); }
  void remove_device(Id id) override { remove(devices_, id); }

  std::vector<Door> doors() override { return all(doors_); }
  std::optional<Door> door(Id id) override { return one(doors_, id); }
  Door put_door(const Door& d) override {
    {
      std::lock_guard hold(lock_);
      if (devices_.count(d.terminal) == 0 || devices_.count(d.controller) == 0) {
        throw StoreError(StoreError::Kind::kInvalid, "unknown device");
      }
    }
    return put(doors_, d);
  }
  void remove_door(Id id) override { remove(doors_, id); }

  std::vector<User> users(Id after_id, int limit) override {
    std::lock_guard hold(lock_);
    std::vector<User> out;
    // upper_bound starts strictly after after_id, so after_id 0 gives the first users in id order,
    // and passing the last id returned gives the next page; a limit of zero or below returns none.
    for (auto it = users_.upper_bound(after_id); it != users_.end() && std::ssize(out) < limit;
         ++it) {
      out.push_back(it->second);
    }
    return out;
  }
  std::optional<User> user(Id id) override { return one(users_, id); }
  std::int64_t user_count() override {
    std::lock_guard hold(lock_);
    return static_cast<std::int64_t>(users_.size());
  }
  User put_user(const User& u) override { return put(users_, u); }
  void remove_user(Id id) override {
    std::lock_guard hold(lock_);
    if (users_.erase(id) == 0) throw StoreError(StoreError::Kind::kNotFound, "no user");
    // Removing a user also drops that user's fingers and rights; doors and events are left as they
    // are.
    std::erase_if(fingers_, [id](const auto& f) { return f.second.finger.user == id; });
    std::erase_if(rights_, [id](const auto& r) { return r.second.user == id; });
  }

  std::vector<Finger> fingers(Id user) override {
    std::lock_guard hold(lock_);
    std::vector<Finger> out;
    for (const auto& [id, f] : fingers_) {
      if (f.finger.user == user) out.push_back(f.finger);
    }
    return out;
  }
  std::optional<Finger> finger(Id id) override {
    std::lock_guard hold(lock_);
    const auto found = fingers_.find(id);
    if (found == fingers_.end()) return std::nullopt;
    return found->second.finger;
  }
  Finger add_finger(Id user, const std::string& label, int quality, const Template& bytes) override {
    std::lock_guard hold(lock_);
    if (users_.count(user) == 0) throw StoreError(StoreError::Kind::kNotFound, "no user");
    // Fingers share the counter with every other table, so a finger id never equals the id of
    // another row created in this store.
    const Id id = ++last_id_;
    fingers_[id] = {Finger{.id = id, .user = user, .label = label, .quality = quality,
                           .enrolled_at = 0},
                    bytes};
    // The returned row has enrolled_at fixed at 0.
    return fingers_[id].finger;
  }
  void remove_finger(Id id) override {
    std::lock_guard hold(lock_);
    if (fingers_.erase(id) == 0) throw StoreError(StoreError::Kind::kNotFound, "no finger");
  }
  std::vector<StoredTemplate> templates() override {
    std::lock_guard hold(lock_);
    std::vector<StoredTemplate> out;
    // Templates come out in finger-id order, each with its owner's id.
    for (const auto& [id, f] : fingers_) out.push_back({id, f.finger.user, f.bytes});
    return out;
  }

  std::vector<Schedule> schedules() override { return all(schedules_); }
  std::optional<Schedule> schedule(Id id) override { return one(schedules_, id); }
  Schedule put_schedule(const Schedule& s) override { return put(schedules_, s); }
  void remove_schedule(Id id) override { remove(schedules_, id); }

  std::vector<AccessRight> rights(std::optional<Id> user, std::optional<Id> door) override {
    std::lock_guard hold(lock_);
    std::vector<AccessRight> out;
    for (const auto& [id, r] : rights_) {
      // An empty optional leaves that side unfiltered; with both empty, every right is returned.
      if ((!user || r.user == *user) && (!door || r.door == *door)) out.push_back(r);
    }
    return out;
  }
  AccessRight put_right(const AccessRight& r) override { return put(rights_, r); }
  void remove_right(Id id) override { remove(rights_, id); }

  Event append_event(const Event& e) override {
    std::lock_guard hold(lock_);
    events_.push_back(e);
    // Whatever id the caller set is overwritten with the event's 1-based position, so the third
    // event appended gets id 3; nothing removes events, so ids stay positions.
    events_.back().id = static_cast<Id>(events_.size());
    return events_.back();
  }
  std::vector<Event> events(const EventFilter& filter) override {
    std::lock_guard hold(lock_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.id <= filter.after_id || (filter.door && e.door != *filter.door) ||
          (filter.user && e.user != filter.user)) {
        continue;
      }
      // The limit is checked before pushing: a limit of 0 returns nothing, and a negative limit
      // never matches, so every matching event is returned.
      if (std::ssize(out) == filter.limit) break;
      out.push_back(e);
    }
    return out;
  }
  // Every event so far, for the tests' checks.
  std::vector<Event> all_events() {
    std::lock_guard hold(lock_);
    return events_;
  }

  ApiToken add_token(const ApiToken& t) override { return put(tokens_, t); }
  std::vector<ApiToken> tokens() override { return all(tokens_); }
  std::optional<ApiToken> token_by_hash(const std::string& hash) override {
    std::lock_guard hold(lock_);
    for (const auto& [id, t] : tokens_) {
      // A linear scan that returns the first token with that hash.
      if (t.hash == hash) return t;
    }
    return std::nullopt;
  }
  void remove_token(Id id) override { remove(tokens_, id); }
  void append_audit(const AuditEntry& entry) override {
    std::lock_guard hold(lock_);
    // Audit entries are stored as given, with no id assigned, so audit() filters on whatever ids
    // the caller set.
    audit_.push_back(entry);
  }
  std::vector<AuditEntry> audit(Id after_id, int limit) override {
    std::lock_guard hold(lock_);
    std::vector<AuditEntry> out;
    for (const AuditEntry& a : audit_) {
      // The scan does not stop at the limit and keeps insertion order rather than sorting by id.
      if (a.id > after_id && std::ssize(out) < limit) out.push_back(a);
    }
    return out;
  }

 private:
  struct StoredFinger {
    Finger finger;
    Template bytes;
  };

  template <typename Row>
  std::vector<Row> all(const std::map<Id, Row>& rows) {
    std::lock_guard hold(lock_);
    std::vector<Row> out;
    for (const auto& [id, row] : rows) out.push_back(row);
    return out;
  }
  template <typename Row>
  std::optional<Row> one(const std::map<Id, Row>& rows, Id id) {
    std::lock_guard hold(lock_);
    const auto found = rows.find(id);
    if (found == rows.end()) return std::nullopt;
    return found->second;
  }
  template <typename Row>
  Row put(std::map<Id, Row>& rows, Row row) {
    std::lock_guard hold(lock_);
    // Id 0 marks a new row: for example, with last_id_ at 4 it becomes row 5.
    if (row.id == 0) {
      row.id = ++last_id_;
    } else if (rows.count(row.id) == 0) {
      // A nonzero id must already exist, so put never creates a row with a caller-chosen id.
      throw StoreError(StoreError::Kind::kNotFound, "no row " + std::to_string(row.id));
    }
    // An existing row is replaced whole, not merged.
    rows[row.id] = row;
    return row;
  }
  template <typename Row>
  void remove(std::map<Id, Row>& rows, Id id) {
    std::lock_guard hold(lock_);
    if (rows.erase(id) == 0) throw StoreError(StoreError::Kind::kNotFound, "no row");
  }

  std::mutex lock_;
  Id last_id_ = 0;
  std::map<Id, Device> devices_;
  std::map<Id, Door> doors_;
  std::map<Id, User> users_;
  std::map<Id, StoredFinger> fingers_;
  std::map<Id, Schedule> schedules_;
  std::map<Id, AccessRight> rights_;
  std::vector<Event> events_;
  std::map<Id, ApiToken> tokens_;
  std::vector<AuditEntry> audit_;
};

}  // namespace site_test
