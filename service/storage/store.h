// Where the site is kept. The service talks to its database through this interface only,
// so that another database is a second implementation of it. Every call is one
// transaction: it is done whole or not at all. Calls may come from any thread at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/site/model.h"

namespace accessd {

// Several hosts on one database divide the site's devices among them by leases. A unit is
// what one host runs whole: "door:<id>" (the door's loop with its terminal and controller)
// or "device:<id>" (a device no door uses). Which units go together (doors that share a
// device) is the caller's rule; the store keeps who holds each unit and until when.
struct Lease {
  std::string unit;
  std::string host;
  UnixMillis expires_at = 0;  // on the database's clock
};

struct LeaseTable {
  UnixMillis now = 0;  // the database's clock when the table was read
  std::vector<Lease> leases;
};

std::string door_unit(Id door);      // "door:17"
std::string device_unit(Id device);  // "device:4"

// What changed in the site, as every host sharing the database hears it. The text sent is
// "<subject>:+<id>" (added or changed), "<subject>:-<id>" (removed), "<subject>:*" (some
// rows of that subject changed: read them again), or "*" (anything may have changed, e.g.
// notices were lost while the store reconnected: read everything again).
struct ChangeNotice {
  enum class Subject {
    kAll,
    kUser,
    kFinger,
    kRight,
    kSchedule,
    kDoor,
    kDevice,
    kDoorRequest,
    kDoorState
  };
  enum class Change { kAddedOrChanged, kRemoved, kSome };
  Subject subject = Subject::kAll;
  Change change = Change::kSome;
  Id id = 0;  // for kAddedOrChanged and kRemoved
  friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

// A door opened through a host that does not run it: the asking host records the request,
// the host running the door takes it, opens the door and records the outcome. Each request
// is taken by one host at most, and never once it is older than the taker allows or its
// asker gave it up, so that no door opens late.
#define ACCESSD_DOOR_REQUEST_STATES(X)                                \
  X(kPending, "pending")     /* asked, not yet taken */               \
  X(kRunning, "running")     /* taken by the host running the door */ \
  X(kDone, "done")           /* opened; the event names who asked */  \
  X(kFailed, "failed")       /* not opened; message says why */       \
  X(kAbandoned, "abandoned") /* given up by its asker before any host took it */

#define ACCESSD_DOOR_REQUEST_ENUMERATOR(name, text) name,
enum class DoorRequestState { ACCESSD_DOOR_REQUEST_STATES(ACCESSD_DOOR_REQUEST_ENUMERATOR) };
#undef ACCESSD_DOOR_REQUEST_ENUMERATOR

std::string_view door_request_state_name(DoorRequestState state);
std::optional<DoorRequestState> door_request_state_from_name(std::string_view name);

struct DoorRequest {
  Id id = 0;
  Id door = 0;
  std::string who;          // the operator's name, for the event
  std::string asked_by;     // the asking host
  UnixMillis asked_at = 0;  // on the database's clock
  DoorRequestState state = DoorRequestState::kPending;
  std::string run_by;  // the host that took it, "" until one did
  std::string message;
  std::optional<Id> event;  // the event recorded when done
};

// Requests are kept this long after they were asked, for a look afterwards; older ones go
// when the next one is asked.
inline constexpr std::chrono::hours kDoorRequestKept{24};

// A door's state as the host running it last wrote it, for the hosts that do not run it
// (see DoorState in service/site/control.h).
struct StoredDoorState {
  Id door = 0;
  std::string host;                          // the host that wrote it
  std::optional<UnixMillis> unlocked_until;  // on the writing host's clock; null: relay off
  bool terminal_online = false;
  bool controller_online = false;
  UnixMillis written_at = 0;  // on the database's clock: changed, or refreshed as alive
  friend bool operator==(const StoredDoorState&, const StoredDoorState&) = default;
};

struct DoorStateTable {
  UnixMillis now = 0;  // the database's clock when the table was read
  std::vector<StoredDoorState> states;
};

// The channel the notices travel on, where the database has channels (PostgreSQL NOTIFY).
inline constexpr std::string_view kChangeChannel = "accessd_changes";
std::string change_notice_text(const ChangeNotice& notice);
std::optional<ChangeNotice> parse_change_notice(std::string_view text);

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
  // One finger's template, for a gallery that learns of a finger added elsewhere.
  virtual std::optional<StoredTemplate> stored_template(Id finger) = 0;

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

  virtual std::optional<ConsoleAccount> console_account(const std::string& name) = 0;
  virtual std::vector<ConsoleAccount> console_accounts() = 0;  // in ascending id
  // Adds the account, or replaces the password of the one of that name (its id and
  // created_at stay). Returns the account as stored.
  virtual ConsoleAccount put_console_account(const ConsoleAccount& account) = 0;

  virtual void append_audit(const AuditEntry& entry) = 0;
  virtual std::vector<AuditEntry> audit(Id after_id, int limit) = 0;

  // A named position kept with the site, e.g. the last event a bridge has handed on, so
  // that a restarted service goes on from there. nullopt for a name never set.
  virtual std::optional<Id> cursor(const std::string& name) = 0;
  virtual void set_cursor(const std::string& name, Id value) = 0;

  // Leases (see Lease). Times come from the database's clock, never the caller's, so hosts
  // whose clocks differ still agree on when a lease ends.
  virtual LeaseTable leases() = 0;
  // For each group in turn, one transaction for all: every unit of the group is leased to
  // `host` until now + `length` when each of them is unleased, expired or already `host`'s;
  // otherwise the group is left as it is. Two hosts claiming at once never both get a unit
  // (PostgreSQL: the group's rows locked, FOR UPDATE, before they are checked). Returns the
  // leases granted.
  virtual std::vector<Lease> claim_leases(const std::string& host,
                                          const std::vector<std::vector<std::string>>& groups,
                                          std::chrono::milliseconds length) = 0;
  // Extends every lease still recorded as `host`'s (expired or not: nobody took it) until
  // now + `length`; returns them. A unit missing from the answer is no longer `host`'s.
  virtual std::vector<Lease> renew_leases(const std::string& host,
                                          std::chrono::milliseconds length) = 0;
  // Gives up `host`'s leases of `units` at once; units it does not hold are left alone.
  virtual void release_leases(const std::string& host, const std::vector<std::string>& units) = 0;

  // Door requests (see DoorRequest), each call sending "door_request:+<id>" with its commit.
  // Records a pending request to open `door` for `who`, asked by `host`, and drops the
  // requests older than kDoorRequestKept. kNotFound for an unknown door.
  virtual DoorRequest ask_door_request(Id door, const std::string& who,
                                       const std::string& host) = 0;
  // Pending -> running for `host` when the request is pending and younger than `age` on the
  // database's clock; false otherwise. Of hosts taking one request at once, one gets true.
  virtual bool take_door_request(Id id, const std::string& host, std::chrono::milliseconds age) = 0;
  // Running (by `host`) -> done with the event recorded, or failed (no event) with `message`.
  // kNotFound when the request is not running for `host`.
  virtual void finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                                   const std::string& message) = 0;
  // Pending -> abandoned; false when it was no longer pending (a host took it).
  virtual bool abandon_door_request(Id id) = 0;
  virtual std::optional<DoorRequest> door_request(Id id) = 0;

  // Door states (see StoredDoorState): each host writes the states of the doors it runs, one
  // row a door whoever wrote it last. Upserts `states` (their host and written_at are
  // ignored: `host` and now) in one transaction; a row equal to the stored one in host and
  // values is not written, so its written_at stays. Sends "door_state:*" with the commit
  // when any row was written: readers read the whole table again whichever doors changed.
  virtual void put_door_states(const std::string& host,
                               const std::vector<StoredDoorState>& states) = 0;
  // Every row `host` wrote gets written_at = now, in one statement: the host is alive.
  // No notice: nothing a reader shows changed.
  virtual void refresh_door_states(const std::string& host) = 0;
  // Every row, in door order, with the database's clock.
  virtual DoorStateTable door_states() = 0;

  // Change notices. Every write of users, fingers, rights, schedules, doors or devices sends
  // its notice to every host sharing the database (this one's included), with the write's
  // commit: put_user "user:+<id>", remove_user "user:-<id>", add_finger "finger:+<id>",
  // remove_finger "finger:-<id>", put_right/remove_right "right:*",
  // put_schedule/remove_schedule "schedule:*", put_door/remove_door "door:*",
  // put_device/remove_device "device:*", the door request calls "door_request:+<id>",
  // put_door_states "door_state:*".
  // Returns the notices heard since the store was opened or the last call, oldest first, waiting up
  // to `timeout` for the first. A store only one host uses hears none: it waits the timeout out.
  virtual std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds timeout) = 0;
};

// The embedded database: `site.db` in `data_dir` (created 0700 if missing), file mode 0600,
// write-ahead log, schema brought up to date by migrations on opening. Throws StoreError
// (kFailed) when it cannot be opened or is newer than this program.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& data_dir);

// A PostgreSQL database, shared by every accessd of the site: `url` as libpq takes it
// (postgresql://user:password@host:port/database?sslmode=...). The schema is brought up
// to date on opening, once however many programs open it at once. Throws StoreError
// (kFailed) when it cannot be reached or is newer than this program.
std::unique_ptr<Store> open_postgres_store(const std::string& url);

// `database` chooses: "sqlite" (or empty) for the file in `data_dir`, a postgresql:// or
// postgres:// URL for PostgreSQL. Throws StoreError (kInvalid) for anything else.
std::unique_ptr<Store> open_store(const std::string& database,
                                  const std::filesystem::path& data_dir);
// The database open_store would open, for a log line: the file, or the PostgreSQL
// database and its server (never the password a URL may hold).
std::string describe_database(const std::string& database, const std::filesystem::path& data_dir);
// Whether open_store takes `database`; for checking a setting before opening anything.
bool is_database_setting(const std::string& database);
// Whether other hosts may open that database too (PostgreSQL), so that leases divide the
// site among them; a SQLite file has one host.
bool is_shared_database(const std::string& database);

}  // namespace accessd
