// Where the site is kept. The service talks to its database through this interface only,
// so that another database is a second implementation of it. Every call is one
// transaction: it is done whole or not at all. Calls may come from any thread at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/site/model.h"

namespace accessd {

class StoreError : public std::runtime_error {
 public:
  enum class Kind {
    kNotFound,  // no row has this id
    kConflict,  // a unique name is taken, or a row is still used by another
    kInvalid,   // a reference to a row that does not exist, or a value out of range
    kFailed,    // the database failed (disk, corruption); the message says how
  };
  StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class Store {
 public:
  virtual ~Store() = default;

  // put_*: id 0 adds a row and returns it with its new id; another id replaces that row
  // (kNotFound when there is none). remove_*: kNotFound when there is no such row.
  virtual std::vector<Device> devices() = 0;
  virtual std::optional<Device> device(Id id) = 0;
  virtual Device put_device(const Device& device) = 0;
  virtual void remove_device(Id id) = 0;  // kConflict while a door uses it

  virtual std::vector<Door> doors() = 0;
  virtual std::optional<Door> door(Id id) = 0;
  virtual Door put_door(const Door& door) = 0;  // kInvalid: terminal or controller unknown
  virtual void remove_door(Id id) = 0;          // its rights go with it

  // Users in ascending id, after `after_id`, at most `limit`; with a `name_contains`, only
  // those whose name contains it, ignoring the case of ASCII letters (empty: every user).
  virtual std::vector<User> users(Id after_id, int limit, const std::string& name_contains) = 0;
  virtual std::optional<User> user(Id id) = 0;
  virtual std::int64_t user_count() = 0;
  virtual User put_user(const User& user) = 0;
  virtual void remove_user(Id id) = 0;  // its fingers and rights go with it

  virtual std::vector<Finger> fingers(Id user) = 0;
  virtual std::optional<Finger> finger(Id id) = 0;
  // kNotFound when the user does not exist.
  virtual Finger add_finger(Id user, const std::string& label, int quality,
                            const Template& bytes) = 0;
  virtual void remove_finger(Id id) = 0;
  // Every enrolled template, for the recogniser's gallery.
  virtual std::vector<StoredTemplate> templates() = 0;

  virtual std::vector<Schedule> schedules() = 0;
  virtual std::optional<Schedule> schedule(Id id) = 0;
  virtual Schedule put_schedule(const Schedule& schedule) = 0;
  virtual void remove_schedule(Id id) = 0;  // kConflict while a right uses it

  // All rights, or a user's, or a user's at one door.
  virtual std::vector<AccessRight> rights(std::optional<Id> user, std::optional<Id> door) = 0;
  virtual AccessRight put_right(const AccessRight& right) = 0;  // kInvalid: unknown references
  virtual void remove_right(Id id) = 0;

  // Returns the event with its id; ids rise in the order events are appended.
  virtual Event append_event(const Event& event) = 0;
  virtual std::vector<Event> events(const EventFilter& filter) = 0;

  virtual ApiToken add_token(const ApiToken& token) = 0;  // kConflict: name taken
  virtual std::vector<ApiToken> tokens() = 0;
  virtual std::optional<ApiToken> token_by_hash(const std::string& hash) = 0;
  virtual void remove_token(Id id) = 0;

  virtual void append_audit(const AuditEntry& entry) = 0;
  virtual std::vector<AuditEntry> audit(Id after_id, int limit) = 0;

  // A named position kept with the site, e.g. the last event a bridge has handed on, so
  // that a restarted service goes on from there. nullopt for a name never set.
  virtual std::optional<Id> cursor(const std::string& name) = 0;
  virtual void set_cursor(const std::string& name, Id value) = 0;
};

// The embedded database: `site.db` in `data_dir` (created 0700 if missing), file mode 0600,
// write-ahead log, schema brought up to date by migrations on opening. Throws StoreError
// (kFailed) when it cannot be opened or is newer than this program.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& data_dir);

}  // namespace accessd
