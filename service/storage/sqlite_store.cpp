/*
 * Keeps the access-control site in one SQLite file, behind the Store interface, with one writer
 * connection and a pool of read-only connections. Every query runs inside read() or write():
 * read() lends a pooled connection for one read transaction, and write() takes write_mutex_, sets
 * the commit's durability and runs one IMMEDIATE write transaction. Both turn sqlite::Failure into
 * StoreError, and write() uses translate() so that a failed constraint names what the call was
 * writing. Rows become values through the kSelect* texts and their read_* readers, which take
 * columns in the order the text lists them. Leases are forwarded to leases_ and never reach the
 * file.
 */
#include "service/storage/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "service/storage/event_conditions.h"
#include "service/storage/sqlite_schema.h"

namespace accessd {
namespace {

using Kind = StoreError::Kind;
using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// mkdir applies the process umask on top of this mode, so a new folder may come out narrower than
// 0700, never wider.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Reports a path the store could not create, open or narrow, with the system's error text.
[[noreturn]] void fail_opening(const std::filesystem::path& path, const std::string& what) {
  throw StoreError(Kind::kFailed, path.string() + ": " + what);
}

// Reports a row this program cannot read back, such as an unknown enum name or a wrongly sized
// template.
[[noreturn]] void fail_corrupt(const std::string& what) {
  throw StoreError(Kind::kFailed, std::string(kSqliteFileName) + " holds " + what);
}

// The data folder is made 0700 when it is missing; an existing one keeps the mode its
// owner gave it. The database file is made here, 0600, before SQLite would make it 0644
// less the umask; SQLite gives its log and shared-memory files the database file's mode.
// A file with a wider mode (copied in, or written before this rule) is narrowed to its
// owner, with its log and shared-memory files: the templates in it are biometric data.
std::filesystem::path prepare_database_file(const std::filesystem::path& data_dir) {
  std::error_code error;
  if (data_dir.has_parent_path()) {
    // The parents get the default mode; only data_dir itself is made 0700 below.
    std::filesystem::create_directories(data_dir.parent_path(), error);
    if (error) fail_opening(data_dir.parent_path(), error.message());
  }
  // EEXIST is accepted so that an existing folder keeps its mode, but the path may then be a file,
  // which the next check rejects.
  if (::mkdir(data_dir.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    fail_opening(data_dir, std::strerror(errno));
  }
  if (!std::filesystem::is_directory(data_dir, error)) fail_opening(data_dir, "not a folder");

  const auto file = data_dir / kSqliteFileName;
  // Only the database file itself is created; a missing log or shared-memory file is skipped,
  // since SQLite makes those later with the database file's mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto path = file.string() + suffix;
    const int create = *suffix == '\0' ? O_CREAT : 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | create, kFileMode);
    if (fd < 0) {
      if (errno == ENOENT && create == 0) continue;
      fail_opening(path, std::strerror(errno));
    }
    struct stat status {};
    // A mode needs narrowing when it has any permission bit outside 0600. For example, 0644 &
    // ~0600 & 0777 is 0044, so fchmod sets 0644 & 0600 = 0600. A file already at 0600 or 0400
    // gives 0 and is left alone. If fstat fails, narrowed is false and errno is fstat's.
    const bool narrowed =
        ::fstat(fd, &status) == 0 && ((status.st_mode & ~kFileMode & 0777) == 0 ||
                                      ::fchmod(fd, status.st_mode & kFileMode) == 0);
    // Saved before close(), which may overwrite errno.
    const int saved_errno = errno;
    ::close(fd);
    if (!narrowed) fail_opening(path, std::strerror(saved_errno));
  }
  return file;
}

std::string_view device_kind_text(DeviceKind kind) { return device_kind_name(kind); }

// The kind is stored as its name, so a name this program lacks can only come from another writer
// and is reported as a corrupt file.
DeviceKind device_kind_from_text(std::string_view text) {
  if (const auto kind = device_kind_from_name(text)) return *kind;
  fail_corrupt("a device of unknown kind \"" + std::string(text) + "\"");
}

// What a failed constraint means to the caller of one write: `subject` names what was
// written, `foreign_key` what a broken reference is for this call (a reference to nothing
// when adding, a row still in use when removing, a missing owner).
StoreError translate(const sqlite::Failure& failure, const std::string& subject, Kind foreign_key) {
  // Worked example: removing device 3 while a door names it fails with
  // SQLITE_CONSTRAINT_FOREIGNKEY; remove_device passes kConflict, so the caller gets kConflict
  // "device 3 is still in use". PRIMARYKEY covers the WITHOUT ROWID tables, whose key is not a
  // rowid.
  switch (failure.code()) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return {Kind::kConflict, subject + ": the name is taken"};
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      switch (foreign_key) {
        case Kind::kConflict:
          return {Kind::kConflict, subject + " is still in use"};
        case Kind::kNotFound:
          return {Kind::kNotFound, subject + " does not exist"};
        default:
          return {Kind::kInvalid, subject + ": refers to a row that does not exist"};
      }
    case SQLITE_CONSTRAINT_CHECK:
    case SQLITE_CONSTRAINT_NOTNULL:
      return {Kind::kInvalid, subject + ": a value is out of range (" + failure.what() + ")"};
    // Anything other than a constraint, such as an I/O error, is a plain failure of the store.
    default:
      return {Kind::kFailed, subject + ": " + failure.what()};
  }
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Wall-clock time, so it can move backwards when the system clock is set.
UnixSeconds now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// changes() counts only the most recent statement, so this must come right after the UPDATE or
// DELETE it checks. Zero rows means the id matched nothing.
void require_changed(const Connection& connection, const std::string& subject) {
  if (connection.changes() == 0) throw StoreError(Kind::kNotFound, subject + " does not exist");
}

// Rows to values: each SELECT below lists its columns in the order its reader takes them.
constexpr std::string_view kSelectDevice = "SELECT id, name, kind, model, host, port FROM devices";
Device read_device(const Statement& row) {
  return {.id = row.integer(0),
          .name = row.text(1),
          .kind = device_kind_from_text(row.text(2)),
          .model = static_cast<int>(row.integer(3)),
          .host = row.text(4),
          .port = static_cast<int>(row.integer(5))};
}

constexpr std::string_view kSelectDoor =
    "SELECT id, name, terminal_id, controller_id, relay, open_ms FROM doors";
Door read_door(const Statement& row) {
  return {.id = row.integer(0),
          .name = row.text(1),
          .terminal = row.integer(2),
          .controller = row.integer(3),
          .relay = static_cast<int>(row.integer(4)),
          .open_ms = static_cast<int>(row.integer(5))};
}

constexpr std::string_view kSelectUser =
    "SELECT id, name, enabled, valid_from, valid_until FROM users";
User read_user(const Statement& row) {
  return {.id = row.integer(0),
          .name = row.text(1),
          .enabled = row.integer(2) != 0,
          .valid_from = row.optional_integer(3),
          .valid_until = row.optional_integer(4)};
}

constexpr std::string_view kSelectFinger =
    "SELECT id, user_id, label, quality, enrolled_at FROM fingers";
Finger read_finger(const Statement& row) {
  return {.id = row.integer(0),
          .user = row.integer(1),
          .label = row.text(2),
          .quality = static_cast<int>(row.integer(3)),
          .enrolled_at = row.integer(4)};
}

constexpr std::string_view kSelectRight = "SELECT id, user_id, door_id, schedule_id FROM rights";
AccessRight read_right(const Statement& row) {
  return {.id = row.integer(0),
          .user = row.integer(1),
          .door = row.integer(2),
          .schedule = row.optional_integer(3)};
}

constexpr std::string_view kSelectEvent =
    "SELECT id, time, door_id, user_id, score, granted, reason, latency_us, detail FROM events";
Event read_event(const Statement& row) {
  const std::string reason = row.text(6);
  const auto known = reason_from_name(reason);
  if (!known) fail_corrupt("an event with unknown reason \"" + reason + "\"");
  // Read as 64-bit and narrowed to int for the value.
  const auto latency = row.optional_integer(7);
  return {.id = row.integer(0),
          .time = row.integer(1),
          .door = row.integer(2),
          .user = row.optional_integer(3),
          .score = static_cast<int>(row.integer(4)),
          .granted = row.integer(5) != 0,
          .reason = *known,
          .latency_us = latency ? std::optional<int>(static_cast<int>(*latency)) : std::nullopt,
          .detail = row.text(8)};
}

constexpr std::string_view kSelectToken = "SELECT id, name, role, hash, created_at FROM tokens";
ApiToken read_token(const Statement& row) {
  const std::string role = row.text(2);
  const auto known = role_from_name(role);
  if (!known) fail_corrupt("a token with unknown role \"" + role + "\"");
  return {.id = row.integer(0),
          .name = row.text(1),
          .role = *known,
          .hash = row.text(3),
          .created_at = row.integer(4)};
}

constexpr std::string_view kSelectConsoleAccount =
    "SELECT id, name, password_hash, created_at FROM console_accounts";
ConsoleAccount read_console_account(const Statement& row) {
  return {.id = row.integer(0),
          .name = row.text(1),
          .password_hash = row.text(2),
          .created_at = row.integer(3)};
}

constexpr std::string_view kSelectAudit =
    "SELECT id, time, actor, action, target, detail FROM audit";
AuditEntry read_audit(const Statement& row) {
  return {.id = row.integer(0),
          .time = row.integer(1),
          .actor = row.text(2),
          .action = row.text(3),
          .target = row.text(4),
          .detail = row.text(5)};
}

constexpr std::string_view kSelectDoorRequest =
    "SELECT id, door_id, who, asked_by, asked_at, state, run_by, message, event_id "
    "FROM door_requests";
DoorRequest read_door_request(const Statement& row) {
  const std::string state = row.text(5);
  const auto known = door_request_state_from_name(state);
  if (!known) fail_corrupt("a door request in unknown state \"" + state + "\"");
  return {.id = row.integer(0),
          .door = row.integer(1),
          .who = row.text(2),
          .asked_by = row.text(3),
          .asked_at = row.integer(4),
          .state = *known,
          .run_by = row.text(6),
          .message = row.text(7),
          .event = row.optional_integer(8)};
}

constexpr std::string_view kSelectDoorState =
    "SELECT door_id, host, unlocked_until, terminal_online, controller_online, written_at "
    "FROM door_states";
StoredDoorState read_door_state(const Statement& row) {
  return {.door = row.integer(0),
          .host = row.text(1),
          .unlocked_until = row.optional_integer(2),
          .terminal_online = row.integer(3) != 0,
          .controller_online = row.integer(4) != 0,
          .written_at = row.integer(5)};
}

// Joins a SELECT and its tail with one space; each distinct result is a distinct cached statement
// on the connection.
std::string sql(std::string_view select, std::string_view rest) {
  std::string text(select);
  text += ' ';
  text += rest;
  return text;
}

// Takes the statement by rvalue so that a chained prepare(...).bind(...) can be passed straight
// in; the statement is reset when its loan ends after the last row.
template <typename Value, typename Reader>
std::vector<Value> all_rows(Statement&& statement, Reader reader) {
  std::vector<Value> values;
  while (statement.step()) values.push_back(reader(statement));
  return values;
}

// Reads only the first row. Any further rows are dropped when the loan ends and the statement is
// reset.
template <typename Value, typename Reader>
std::optional<Value> one_row(Statement&& statement, Reader reader) {
  if (!statement.step()) return std::nullopt;
  return reader(statement);
}

// A schedule's windows and holidays live in rows of their own, in the order given.
void read_schedule_parts(Connection& connection, Schedule& schedule) {
  // These texts differ from the caller's own statement, so their cached statements do not disturb
  // a loop still stepping through schedules.
  auto windows = connection.prepare(
      "SELECT weekday, start_minute, end_minute FROM schedule_windows WHERE schedule_id = ?1 "
      "ORDER BY position");
  windows.bind(schedule.id);
  while (windows.step()) {
    schedule.windows.push_back({.weekday = static_cast<int>(windows.integer(0)),
                                .start_minute = static_cast<int>(windows.integer(1)),
                                .end_minute = static_cast<int>(windows.integer(2))});
  }
  auto holidays = connection.prepare(
      "SELECT date FROM schedule_holidays WHERE schedule_id = ?1 ORDER BY position");
  holidays.bind(schedule.id);
  while (holidays.step()) schedule.holidays.push_back(holidays.text(0));
}

// Replaces the parts wholesale: both tables are cleared, then rows are rewritten with positions 0,
// 1, 2 and so on, in vector order. For example, three windows become positions 0 to 2 whatever
// positions they held before. Run inside the caller's write transaction, so a failed insert rolls
// back the deletes too.
void write_schedule_parts(Connection& connection, const Schedule& schedule) {
  connection.prepare("DELETE FROM schedule_windows WHERE schedule_id = ?1").bind(schedule.id).run();
  connection.prepare("DELETE FROM schedule_holidays WHERE schedule_id = ?1")
      .bind(schedule.id)
      .run();
  for (std::size_t position = 0; position < schedule.windows.size(); ++position) {
    const WeeklyWindow& window = schedule.windows[position];
    connection
        .prepare(
            "INSERT INTO schedule_windows (schedule_id, position, weekday, start_minute, "
            "end_minute) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(schedule.id, position, window.weekday, window.start_minute, window.end_minute)
        .run();
  }
  for (std::size_t position = 0; position < schedule.holidays.size(); ++position) {
    connection
        .prepare("INSERT INTO schedule_holidays (schedule_id, position, date) VALUES (?1, ?2, ?3)")
        .bind(schedule.id, position, schedule.holidays[position])
        .run();
  }
}

// Gives nullopt when no device has the id, so a caller comparing it with a kind sees a mismatch
// for a missing device.
std::optional<DeviceKind> device_kind(Connection& connection, Id id) {
  auto statement = connection.prepare("SELECT kind FROM devices WHERE id = ?1");
  if (!statement.bind(id).step()) return std::nullopt;
  return device_kind_from_text(statement.text(0));
}

}  // namespace

// Waits until an idle connection is there or fewer than kReaders are open. Idle connections are
// reused last in, first out. A new one is opened outside the lock, with opened_ counted first so
// that no other thread can open past the cap meanwhile.
std::unique_ptr<sqlite::Connection> SqliteStore::ReaderPool::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || opened_ < kReaders; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
  }
  ++opened_;
  lock.unlock();
  try {
    auto connection = std::make_unique<sqlite::Connection>(file_);
    // A reader never writes, whatever a bug above asks of it.
    connection->execute("PRAGMA query_only = ON");
    return connection;
  } catch (...) {
    lock.lock();
    --opened_;
    returned_.notify_one();
    throw;
  }
}

// Notified after the lock is released, so the woken thread does not block on a held mutex.
void SqliteStore::ReaderPool::release(std::unique_ptr<sqlite::Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  returned_.notify_one();
}

template <typename Work>
auto SqliteStore::read(Work&& work) {
  // Blocks while every reader connection is on loan.
  auto connection = readers_.acquire();
  // Returns the connection to the pool however the lambda leaves: by a result, a StoreError or a
  // Failure.
  struct GiveBack {
    ReaderPool& pool;
    std::unique_ptr<Connection>& connection;
    ~GiveBack() { pool.release(std::move(connection)); }
  } give_back{readers_, connection};
  try {
    // One read transaction: a value read in several statements (a schedule and its
    // windows) is seen as one commit left it.
    Transaction transaction(*connection, Transaction::Mode::kRead);
    auto result = work(*connection);
    transaction.commit();
    return result;
  } catch (const sqlite::Failure& failure) {
    throw StoreError(Kind::kFailed,
                     std::string("reading ") + kSqliteFileName + ": " + failure.what());
  }
}

template <typename Work>
auto SqliteStore::write(const std::string& subject, Kind foreign_key, Work&& work,
                        sqlite::Durability durability) {
  // One writer connection serves every thread; the mutex makes the writes take turns. Across
  // processes, the IMMEDIATE transaction does the same.
  std::lock_guard lock(write_mutex_);
  try {
    // Set before the transaction begins, since the setting takes effect only from the next
    // transaction; each write passes its own durability, so one kLogged write does not carry over
    // to the next.
    writer_.set_durability(durability);
    Transaction transaction(writer_, Transaction::Mode::kWrite);
    // The lambda's return type selects the branch: a void lambda makes write() return nothing, any
    // other returns the lambda's value after the commit.
    if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
      work(writer_);
      transaction.commit();
    } else {
      auto result = work(writer_);
      transaction.commit();
      return result;
    }
  } catch (const sqlite::Failure& failure) {
    // A StoreError thrown by the lambda itself, such as a require_changed miss, is not a Failure
    // and leaves this catch as it was thrown.
    throw translate(failure, subject, foreign_key);
  }
}

// A function-try-block: a Failure from opening the file, either connection, the WAL switch or a
// migration becomes one kFailed StoreError naming the file. A StoreError from
// prepare_database_file is not a Failure and leaves unchanged.
SqliteStore::SqliteStore(const std::filesystem::path& data_dir) try
    : file_(prepare_database_file(data_dir)), writer_(file_), readers_(file_) {
  // Kept in the file: set once, by the writer, before any reader opens.
  {
    auto mode = writer_.prepare("PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal") {
      throw sqlite::Failure(SQLITE_ERROR, "cannot switch to write-ahead logging");
    }
  }
  sqlite::migrate(writer_);
} catch (const sqlite::Failure& failure) {
  throw StoreError(Kind::kFailed, (data_dir / kSqliteFileName).string() + ": " + failure.what());
}

SqliteStore::~SqliteStore() {
  // What SQLite asks of a program before it closes: statistics refreshed where the queries
  // it has seen would use them (the event log's filters, mostly). Cheap when none are due.
  try {
    // Taken so that no write is running on writer_ at the same time.
    std::lock_guard lock(write_mutex_);
    writer_.execute("PRAGMA optimize");
  } catch (const sqlite::Failure&) {
    // Only statistics: the next close tries again.
  }
}

std::vector<Device> SqliteStore::devices() {
  return read([](Connection& c) {
    return all_rows<Device>(c.prepare(sql(kSelectDevice, "ORDER BY id")), read_device);
  });
}

std::optional<Device> SqliteStore::device(Id id) {
  return read([&](Connection& c) {
    return one_row<Device>(c.prepare(sql(kSelectDevice, "WHERE id = ?1")).bind(id), read_device);
  });
}

Device SqliteStore::put_device(const Device& device) {
  const std::string subject = "device " + quoted(device.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    Device stored = device;
    const auto kind = device_kind_text(device.kind);
    // An id of 0 asks for a new row; the id SQLite assigns is copied into the value returned.
    if (device.id == 0) {
      c.prepare("INSERT INTO devices (name, kind, model, host, port) VALUES (?1, ?2, ?3, ?4, ?5)")
          .bind(device.name, kind, device.model, device.host, device.port)
          .run();
      stored.id = c.last_insert_id();
      return stored;
    }
    // A door's terminal stays a terminal and its controller a controller.
    auto used = c.prepare(
        "SELECT 1 FROM doors WHERE (terminal_id = ?1 AND ?2 != 'terminal') OR "
        "(controller_id = ?1 AND ?2 != 'relay_controller') LIMIT 1");
    if (used.bind(device.id, kind).step()) {
      throw StoreError(Kind::kConflict, subject + ": a door uses it as the other kind");
    }
    c.prepare(
         "UPDATE devices SET name = ?2, kind = ?3, model = ?4, host = ?5, port = ?6 WHERE id = ?1")
        .bind(device.id, device.name, kind, device.model, device.host, device.port)
        .run();
    // An id that names no device also passes the check above, since no door uses it, and is caught
    // here as kNotFound.
    require_changed(c, "device " + std::to_string(device.id));
    return stored;
  });
}

void SqliteStore::remove_device(Id id) {
  const std::string subject = "device " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    // Doors refer to devices without ON DELETE, so deleting a device a door uses fails on the
    // foreign key and becomes kConflict.
    c.prepare("DELETE FROM devices WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::vector<Door> SqliteStore::doors() {
  return read([](Connection& c) {
    return all_rows<Door>(c.prepare(sql(kSelectDoor, "ORDER BY id")), read_door);
  });
}

std::optional<Door> SqliteStore::door(Id id) {
  return read([&](Connection& c) {
    return one_row<Door>(c.prepare(sql(kSelectDoor, "WHERE id = ?1")).bind(id), read_door);
  });
}

Door SqliteStore::put_door(const Door& door) {
  const std::string subject = "door " + quoted(door.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    const std::pair<Id, DeviceKind> references[] = {
        {door.terminal, DeviceKind::kTerminal}, {door.controller, DeviceKind::kRelayController}};
    // Both references are checked before any write, so a door never joins two devices of the wrong
    // kinds; the schema's foreign keys only make sure the ids exist.
    for (const auto& [device, kind] : references) {
      if (device_kind(c, device) != kind) {
        throw StoreError(Kind::kInvalid, subject + ": device " + std::to_string(device) +
                                             " is not a " + std::string(device_kind_text(kind)));
      }
    }
    Door stored = door;
    if (door.id == 0) {
      c.prepare(
           "INSERT INTO doors (name, terminal_id, controller_id, relay, open_ms) "
           "VALUES (?1, ?2, ?3, ?4, ?5)")
          .bind(door.name, door.terminal, door.controller, door.relay, door.open_ms)
          .run();
      stored.id = c.last_insert_id();
      return stored;
    }
    c.prepare(
         "UPDATE doors SET name = ?2, terminal_id = ?3, controller_id = ?4, relay = ?5, "
         "open_ms = ?6 WHERE id = ?1")
        .bind(door.id, door.name, door.terminal, door.controller, door.relay, door.open_ms)
        .run();
    require_changed(c, "door " + std::to_string(door.id));
    return stored;
  });
}

void SqliteStore::remove_door(Id id) {
  const std::string subject = "door " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    // Rights of the door are deleted with it by ON DELETE CASCADE.
    c.prepare("DELETE FROM doors WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::vector<User> SqliteStore::users(Id after_id, int limit, const std::string& name_contains) {
  // Returns early because SQLite reads a negative LIMIT as no limit at all.
  if (limit <= 0) return {};
  // instr, not LIKE: a '%' or '_' in the text is a character to find. SQLite's lower()
  // folds ASCII letters only.
  return read([&](Connection& c) {
    return all_rows<User>(
        c.prepare(sql(kSelectUser,
                      "WHERE id > ?1 AND (?3 = '' OR instr(lower(name), lower(?3)) > 0) "
                      "ORDER BY id LIMIT ?2"))
            .bind(after_id, limit, name_contains),
        read_user);
  });
}

std::optional<User> SqliteStore::user(Id id) {
  return read([&](Connection& c) {
    return one_row<User>(c.prepare(sql(kSelectUser, "WHERE id = ?1")).bind(id), read_user);
  });
}

std::int64_t SqliteStore::user_count() {
  return read([](Connection& c) {
    auto count = c.prepare("SELECT count(*) FROM users");
    // count(*) always yields one row, so the result of step() needs no check.
    count.step();
    return count.integer(0);
  });
}

User SqliteStore::put_user(const User& user) {
  const std::string subject = "user " + quoted(user.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    User stored = user;
    if (user.id == 0) {
      // enabled is a bool, bound as 0 or 1 to meet the column's CHECK; an empty valid_from or
      // valid_until is bound as NULL.
      c.prepare(
           "INSERT INTO users (name, enabled, valid_from, valid_until) VALUES (?1, ?2, ?3, ?4)")
          .bind(user.name, user.enabled, user.valid_from, user.valid_until)
          .run();
      stored.id = c.last_insert_id();
      return stored;
    }
    c.prepare(
         "UPDATE users SET name = ?2, enabled = ?3, valid_from = ?4, valid_until = ?5 "
         "WHERE id = ?1")
        .bind(user.id, user.name, user.enabled, user.valid_from, user.valid_until)
        .run();
    require_changed(c, "user " + std::to_string(user.id));
    return stored;
  });
}

void SqliteStore::remove_user(Id id) {
  const std::string subject = "user " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    // The user's fingers and rights go with the row through ON DELETE CASCADE; events and audit
    // entries keep the id.
    c.prepare("DELETE FROM users WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::vector<Finger> SqliteStore::fingers(Id user) {
  return read([&](Connection& c) {
    return all_rows<Finger>(
        c.prepare(sql(kSelectFinger, "WHERE user_id = ?1 ORDER BY id")).bind(user), read_finger);
  });
}

std::optional<Finger> SqliteStore::finger(Id id) {
  return read([&](Connection& c) {
    return one_row<Finger>(c.prepare(sql(kSelectFinger, "WHERE id = ?1")).bind(id), read_finger);
  });
}

Finger SqliteStore::add_finger(Id user, const std::string& label, int quality,
                               const Template& bytes) {
  // kNotFound here means a user id that names no row fails the foreign key as "user N does not
  // exist".
  return write("user " + std::to_string(user), Kind::kNotFound, [&](Connection& c) {
    Finger stored{.user = user, .label = label, .quality = quality, .enrolled_at = now_seconds()};
    // The bytes bind as a blob, and the column's CHECK rejects a template whose length does not
    // match, which translate reports as kInvalid.
    c.prepare(
         "INSERT INTO fingers (user_id, label, quality, enrolled_at, template) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(user, label, quality, stored.enrolled_at, bytes)
        .run();
    stored.id = c.last_insert_id();
    return stored;
  });
}

void SqliteStore::remove_finger(Id id) {
  const std::string subject = "finger " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    c.prepare("DELETE FROM fingers WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::vector<StoredTemplate> SqliteStore::templates() {
  return read([](Connection& c) {
    std::vector<StoredTemplate> templates;
    auto rows = c.prepare("SELECT id, user_id, template FROM fingers ORDER BY id");
    while (rows.step()) {
      StoredTemplate stored{.finger = rows.integer(0), .user = rows.integer(1)};
      // The span points into SQLite's row and is valid only until the next step or reset, so the
      // bytes are copied out before the loop goes on.
      const auto bytes = rows.blob(2);
      if (bytes.size() != kTemplateSize) {
        fail_corrupt("a template of " + std::to_string(bytes.size()) + " bytes");
      }
      std::copy(bytes.begin(), bytes.end(), stored.bytes.begin());
      templates.push_back(stored);
    }
    return templates;
  });
}

std::optional<StoredTemplate> SqliteStore::stored_template(Id finger) {
  return read([finger](Connection& c) -> std::optional<StoredTemplate> {
    auto rows = c.prepare("SELECT id, user_id, template FROM fingers WHERE id = ?1");
    rows.bind(finger);
    if (!rows.step()) return std::nullopt;
    StoredTemplate stored{.finger = rows.integer(0), .user = rows.integer(1)};
    const auto bytes = rows.blob(2);
    if (bytes.size() != kTemplateSize) {
      fail_corrupt("a template of " + std::to_string(bytes.size()) + " bytes");
    }
    std::copy(bytes.begin(), bytes.end(), stored.bytes.begin());
    return stored;
  });
}

std::vector<Schedule> SqliteStore::schedules() {
  return read([](Connection& c) {
    std::vector<Schedule> schedules;
    auto rows = c.prepare("SELECT id, name FROM schedules ORDER BY id");
    // All schedule rows are read first, then each schedule's windows and holidays, in the same
    // read transaction so that the parts match their heads.
    while (rows.step())
      schedules.push_back(
          {.id = rows.integer(0), .name = rows.text(1), .windows = {}, .holidays = {}});
    for (Schedule& schedule : schedules) read_schedule_parts(c, schedule);
    return schedules;
  });
}

std::optional<Schedule> SqliteStore::schedule(Id id) {
  return read([&](Connection& c) -> std::optional<Schedule> {
    auto row = c.prepare("SELECT id, name FROM schedules WHERE id = ?1");
    if (!row.bind(id).step()) return std::nullopt;
    Schedule schedule{.id = row.integer(0), .name = row.text(1), .windows = {}, .holidays = {}};
    read_schedule_parts(c, schedule);
    return schedule;
  });
}

Schedule SqliteStore::put_schedule(const Schedule& schedule) {
  const std::string subject = "schedule " + quoted(schedule.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    Schedule stored = schedule;
    // Either branch then rewrites the parts, so a put always replaces the whole schedule.
    if (schedule.id == 0) {
      c.prepare("INSERT INTO schedules (name) VALUES (?1)").bind(schedule.name).run();
      stored.id = c.last_insert_id();
    } else {
      c.prepare("UPDATE schedules SET name = ?2 WHERE id = ?1")
          .bind(schedule.id, schedule.name)
          .run();
      // Checked before the parts are written, so a missing id fails before any part rows are
      // touched.
      require_changed(c, "schedule " + std::to_string(schedule.id));
    }
    write_schedule_parts(c, stored);
    return stored;
  });
}

void SqliteStore::remove_schedule(Id id) {
  const std::string subject = "schedule " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    // A schedule named by a right fails the foreign key, since rights do not cascade on schedules,
    // and becomes kConflict. Its windows and holidays do cascade.
    c.prepare("DELETE FROM schedules WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::vector<AccessRight> SqliteStore::rights(std::optional<Id> user, std::optional<Id> door) {
  return read([&](Connection& c) {
    // A missing filter matches every row: NULL in ?1 or ?2 stands for "any".
    return all_rows<AccessRight>(
        c.prepare(sql(kSelectRight,
                      "WHERE (?1 IS NULL OR user_id = ?1) AND (?2 IS NULL OR door_id = ?2) "
                      "ORDER BY id"))
            .bind(user, door),
        read_right);
  });
}

AccessRight SqliteStore::put_right(const AccessRight& right) {
  const std::string subject =
      "right of user " + std::to_string(right.user) + " at door " + std::to_string(right.door);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    AccessRight stored = right;
    // A user, door or schedule id that names no row fails the foreign key and, with kInvalid,
    // reads "refers to a row that does not exist".
    if (right.id == 0) {
      c.prepare("INSERT INTO rights (user_id, door_id, schedule_id) VALUES (?1, ?2, ?3)")
          .bind(right.user, right.door, right.schedule)
          .run();
      stored.id = c.last_insert_id();
      return stored;
    }
    c.prepare("UPDATE rights SET user_id = ?2, door_id = ?3, schedule_id = ?4 WHERE id = ?1")
        .bind(right.id, right.user, right.door, right.schedule)
        .run();
    require_changed(c, "right " + std::to_string(right.id));
    return stored;
  });
}

void SqliteStore::remove_right(Id id) {
  const std::string subject = "right " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    c.prepare("DELETE FROM rights WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

// Events come in bursts from every door at once: a sync per event would cap them at the
// disk's syncs per second (a few hundred on a busy machine; bench/service/store_bench.cpp).
// They ride on the next synced commit or checkpoint instead; users, fingers and the rest of
// the site are synced at every commit.
Event SqliteStore::append_event(const Event& event) {
  // Doors carry no foreign key from events, so an event for a removed door is still written.
  return write(
      "event", Kind::kInvalid,
      [&](Connection& c) {
        c.prepare(
             "INSERT INTO events (time, door_id, user_id, score, granted, reason, latency_us, "
             "detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(event.time, event.door, event.user, event.score, event.granted,
                  reason_name(event.reason), event.latency_us, event.detail)
            .run();
        Event stored = event;
        stored.id = c.last_insert_id();
        return stored;
      },
      sqlite::Durability::kLogged);
}

std::vector<Event> SqliteStore::events(const EventFilter& filter) {
  // Same reason as in users(): a negative LIMIT would mean no limit.
  if (filter.limit <= 0) return {};
  std::string text(kSelectEvent);
  std::vector<std::int64_t> values;
  // Parameters are anonymous '?', numbered by position, so values must follow the text's order.
  // For example, two conditions build " WHERE <first> ? AND <second> ? ORDER BY id LIMIT ?" with
  // three values, the limit last.
  for (const EventCondition& condition : event_conditions(filter)) {
    text += values.empty() ? " WHERE " : " AND ";
    text += condition.column_and_operator;
    text += " ?";
    values.push_back(condition.value);
  }
  text += " ORDER BY id LIMIT ?";
  values.push_back(filter.limit);
  // The text is built before taking a reader, so no connection is on loan while it is assembled;
  // each shape of filter is a separate cached statement.
  return read([&](Connection& c) {
    auto statement = c.prepare(text);
    for (std::size_t index = 0; index < values.size(); ++index) {
      statement.bind_at(static_cast<int>(index + 1), values[index]);
    }
    return all_rows<Event>(std::move(statement), read_event);
  });
}

ApiToken SqliteStore::add_token(const ApiToken& token) {
  return write("token " + quoted(token.name), Kind::kInvalid, [&](Connection& c) {
    // Both name and hash are UNIQUE; either clash reads as kConflict "the name is taken".
    c.prepare("INSERT INTO tokens (name, role, hash, created_at) VALUES (?1, ?2, ?3, ?4)")
        .bind(token.name, role_name(token.role), token.hash, token.created_at)
        .run();
    ApiToken stored = token;
    stored.id = c.last_insert_id();
    return stored;
  });
}

std::vector<ApiToken> SqliteStore::tokens() {
  return read([](Connection& c) {
    return all_rows<ApiToken>(c.prepare(sql(kSelectToken, "ORDER BY id")), read_token);
  });
}

// An exact match on the stored hash; the caller hashes what it was given first.
std::optional<ApiToken> SqliteStore::token_by_hash(const std::string& hash) {
  return read([&](Connection& c) {
    return one_row<ApiToken>(c.prepare(sql(kSelectToken, "WHERE hash = ?1")).bind(hash),
                             read_token);
  });
}

void SqliteStore::remove_token(Id id) {
  const std::string subject = "token " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    c.prepare("DELETE FROM tokens WHERE id = ?1").bind(id).run();
    require_changed(c, subject);
  });
}

std::optional<ConsoleAccount> SqliteStore::console_account(const std::string& name) {
  return read([&](Connection& c) {
    return one_row<ConsoleAccount>(
        c.prepare(sql(kSelectConsoleAccount, "WHERE name = ?1")).bind(name), read_console_account);
  });
}

std::vector<ConsoleAccount> SqliteStore::console_accounts() {
  return read([](Connection& c) {
    return all_rows<ConsoleAccount>(c.prepare(sql(kSelectConsoleAccount, "ORDER BY id")),
                                    read_console_account);
  });
}

ConsoleAccount SqliteStore::put_console_account(const ConsoleAccount& account) {
  return write("console account " + quoted(account.name), Kind::kInvalid, [&](Connection& c) {
    // An upsert: a new name adds the row, an existing one changes only its password hash, so its
    // id and created_at stay as first written.
    c.prepare(
         "INSERT INTO console_accounts (name, password_hash, created_at) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash")
        .bind(account.name, account.password_hash, account.created_at)
        .run();
    // The row is there now, whether it was added or updated.
    auto stored = c.prepare(sql(kSelectConsoleAccount, "WHERE name = ?1"));
    stored.bind(account.name);
    stored.step();
    return read_console_account(stored);
  });
}

void SqliteStore::append_audit(const AuditEntry& entry) {
  write("audit entry", Kind::kInvalid, [&](Connection& c) {
    c.prepare("INSERT INTO audit (time, actor, action, target, detail) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(entry.time, entry.actor, entry.action, entry.target, entry.detail)
        .run();
  });
}

// Paged like users(): after_id is the last id of the previous page.
std::vector<AuditEntry> SqliteStore::audit(Id after_id, int limit) {
  if (limit <= 0) return {};
  return read([&](Connection& c) {
    return all_rows<AuditEntry>(
        c.prepare(sql(kSelectAudit, "WHERE id > ?1 ORDER BY id LIMIT ?2")).bind(after_id, limit),
        read_audit);
  });
}

// Gives nullopt when no cursor of that name was ever set.
std::optional<Id> SqliteStore::cursor(const std::string& name) {
  return read([&](Connection& c) {
    return one_row<Id>(c.prepare("SELECT value FROM cursors WHERE name = ?1").bind(name),
                       [](const Statement& row) { return row.integer(0); });
  });
}

void SqliteStore::set_cursor(const std::string& name, Id value) {
  write("cursor " + quoted(name), Kind::kInvalid, [&](Connection& c) {
    c.prepare(
         "INSERT INTO cursors (name, value) VALUES (?1, ?2) "
         "ON CONFLICT (name) DO UPDATE SET value = excluded.value")
        .bind(name, value)
        .run();
  });
}

// Builds the store; throws StoreError if the folder, file, WAL mode or migrations fail.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& data_dir) {
  return std::make_unique<SqliteStore>(data_dir);
}

// The lease calls below only forward to leases_; none of them opens a transaction on the file.
LeaseTable SqliteStore::leases() { return leases_.table(); }

std::vector<Lease> SqliteStore::claim_leases(const std::string& host,
                                             const std::vector<std::vector<std::string>>& groups,
                                             std::chrono::milliseconds length) {
  return leases_.claim(host, groups, length);
}

std::vector<Lease> SqliteStore::renew_leases(const std::string& host,
                                             std::chrono::milliseconds length) {
  return leases_.renew(host, length);
}

void SqliteStore::release_leases(const std::string& host, const std::vector<std::string>& units) {
  leases_.release(host, units);
}

DoorRequest SqliteStore::ask_door_request(Id door, const std::string& who,
                                          const std::string& host) {
  const std::string subject = "door " + std::to_string(door);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    // door_requests.door_id has no foreign key, so the door is checked here, in the same
    // transaction as the insert.
    if (!c.prepare("SELECT 1 FROM doors WHERE id = ?1").bind(door).step()) {
      throw StoreError(Kind::kNotFound, subject + " does not exist");
    }
    const UnixMillis now = now_millis();
    const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(kDoorRequestKept);
    // Every ask also prunes requests older than kDoorRequestKept, so the table stays bounded
    // without a timer. For example, if kept were 600000 ms and now 1000000, rows asked before
    // 400000 would be deleted.
    c.prepare("DELETE FROM door_requests WHERE asked_at < ?1").bind(now - kept.count()).run();
    c.prepare(
         "INSERT INTO door_requests (door_id, who, asked_by, asked_at, state, run_by, message) "
         "VALUES (?1, ?2, ?3, ?4, ?5, '', '')")
        .bind(door, who, host, now, door_request_state_name(DoorRequestState::kPending))
        .run();
    // Built from the bound values instead of reading the row back; run_by and message are empty as
    // inserted.
    return DoorRequest{.id = c.last_insert_id(),
                       .door = door,
                       .who = who,
                       .asked_by = host,
                       .asked_at = now,
                       .state = DoorRequestState::kPending,
                       .run_by = {},
                       .message = {},
                       .event = std::nullopt};
  });
}

bool SqliteStore::take_door_request(Id id, const std::string& host, std::chrono::milliseconds age) {
  return write("door request " + std::to_string(id), Kind::kInvalid, [&](Connection& c) {
    // A compare-and-set: the row moves from pending to running only if it is still pending and was
    // asked for within age of now. Writes take turns, so when two hosts try at once only one
    // changes the row, and changes() tells each caller whether it was the one.
    c.prepare(
         "UPDATE door_requests SET state = ?3, run_by = ?2 WHERE id = ?1 AND state = ?4 AND "
         "asked_at > ?5")
        .bind(id, host, door_request_state_name(DoorRequestState::kRunning),
              door_request_state_name(DoorRequestState::kPending), now_millis() - age.count())
        .run();
    return c.changes() == 1;
  });
}

void SqliteStore::finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                                      const std::string& message) {
  const std::string subject = "door request " + std::to_string(id) + " of " + quoted(host);
  write(subject, Kind::kInvalid, [&](Connection& c) {
    // An event id marks the opening as done; without one the request failed, and message says why.
    const DoorRequestState state = event ? DoorRequestState::kDone : DoorRequestState::kFailed;
    c.prepare(
         "UPDATE door_requests SET state = ?3, message = ?4, event_id = ?5 "
         "WHERE id = ?1 AND run_by = ?2 AND state = ?6")
        .bind(id, host, door_request_state_name(state), message, event,
              door_request_state_name(DoorRequestState::kRunning))
        .run();
    // Zero rows means the request does not exist, is not running, or is run by another host; each
    // is reported as kNotFound.
    require_changed(c, subject);
  });
}

bool SqliteStore::abandon_door_request(Id id) {
  return write("door request " + std::to_string(id), Kind::kInvalid, [&](Connection& c) {
    // Only a pending request can be abandoned. A false result means a host has taken it, or it has
    // already ended.
    c.prepare("UPDATE door_requests SET state = ?2 WHERE id = ?1 AND state = ?3")
        .bind(id, door_request_state_name(DoorRequestState::kAbandoned),
              door_request_state_name(DoorRequestState::kPending))
        .run();
    return c.changes() == 1;
  });
}

std::optional<DoorRequest> SqliteStore::door_request(Id id) {
  return read([&](Connection& c) {
    return one_row<DoorRequest>(c.prepare(sql(kSelectDoorRequest, "WHERE id = ?1")).bind(id),
                                read_door_request);
  });
}

void SqliteStore::put_door_states(const std::string& host,
                                  const std::vector<StoredDoorState>& states) {
  // Returns without opening a synced write transaction when there is nothing to write.
  if (states.empty()) return;
  write("door states of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    const UnixMillis now = now_millis();
    for (const StoredDoorState& state : states) {
      c.prepare(
           "INSERT INTO door_states (door_id, host, unlocked_until, terminal_online, "
           "controller_online, written_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
           "ON CONFLICT (door_id) DO UPDATE SET host = excluded.host, "
           "unlocked_until = excluded.unlocked_until, terminal_online = excluded.terminal_online, "
           "controller_online = excluded.controller_online, written_at = excluded.written_at "
           "WHERE door_states.host IS NOT excluded.host "
           "OR door_states.unlocked_until IS NOT excluded.unlocked_until "
           "OR door_states.terminal_online IS NOT excluded.terminal_online "
           "OR door_states.controller_online IS NOT excluded.controller_online")
          .bind(state.door, host, state.unlocked_until, state.terminal_online ? 1 : 0,
                state.controller_online ? 1 : 0, now)
          .run();
    }
  });
}

void SqliteStore::refresh_door_states(const std::string& host) {
  write("door states of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    // Marks every row this host wrote as current, whether or not its state changed.
    c.prepare("UPDATE door_states SET written_at = ?2 WHERE host = ?1")
        .bind(host, now_millis())
        .run();
  });
}

DoorStateTable SqliteStore::door_states() {
  return read([](Connection& c) {
    // now is taken in the same read as the rows, so a caller can judge each written_at against one
    // clock reading.
    return DoorStateTable{
        .now = now_millis(),
        .states = all_rows<StoredDoorState>(c.prepare(sql(kSelectDoorState, "ORDER BY door_id")),
                                            read_door_state)};
  });
}

std::vector<ChangeNotice> SqliteStore::wait_for_changes(std::chrono::milliseconds timeout) {
  std::unique_lock hold(quiet_mutex_);
  // Waits up to timeout on quiet_, or less if the wait wakes early, and then reports no notices.
  quiet_.wait_for(hold, timeout);
  return {};
}

}  // namespace accessd
