/*
 * Implements the Store interface on PostgreSQL over a bounded pool of libpq connections. The data
 * methods run their SQL through read() or write(), which call transaction(). transaction() borrows
 * a pooled connection, wraps the work in BEGIN and COMMIT, and reruns it after a serialization
 * failure, a deadlock, or a connection found dead at BEGIN. read() turns what still fails into
 * kFailed, while write() uses translate() to report constraint violations as conflicts, missing
 * rows or invalid input. Writes that others must hear of send a notice with pg_notify in the same
 * transaction, and wait_for_changes receives notices on a separate listening connection. The
 * constructor migrates the schema before it starts listening.
 */
#include "service/storage/postgres_store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "service/storage/event_conditions.h"
#include "service/storage/postgres_schema.h"

namespace accessd {
namespace {

using Kind = StoreError::Kind;
using postgres::array_value;
using postgres::Connection;
using postgres::Failure;
using postgres::Rows;
using postgres::text_array;
using postgres::Transaction;
using Subject = ChangeNotice::Subject;
using Change = ChangeNotice::Change;

// SQLSTATEs the store tells apart (PostgreSQL's appendix of error codes).
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kForeignKeyViolation = "23503";
constexpr std::string_view kCheckViolation = "23514";
constexpr std::string_view kNotNullViolation = "23502";
constexpr std::string_view kOutOfRange = "22003";
// Only these last two are retried, by transaction(); the other five are read by translate().
constexpr std::string_view kSerializationFailure = "40001";
constexpr std::string_view kDeadlock = "40P01";

// A call the server rolled back for another's sake (a deadlock, a snapshot too old to
// commit) runs again, this many times in all, before its failure reaches the caller.
constexpr int kAttempts = 3;

// Events and audit entries are read in pages after the last id seen (a bridge's cursor, the
// API's paging). An id is drawn when its row is inserted but seen when it commits, so two
// appends at once could show a reader id 8 before id 7. Appends of a kind therefore take
// turns, holding this transaction lock until they commit: ids become visible in order.
constexpr const char* kEventOrderLock = "SELECT pg_advisory_xact_lock(4242002)";
// The audit table's counterpart of the event lock, taken by append_audit under a different key, so
// event appends and audit appends do not wait for each other.
constexpr const char* kAuditOrderLock = "SELECT pg_advisory_xact_lock(4242003)";

// translate() maps each character of its second argument to the one at the same position in its
// third, so this pair folds A to Z into a to z in the name search of users().
constexpr std::string_view kAsciiUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kAsciiLower = "abcdefghijklmnopqrstuvwxyz";

// A row this code cannot turn back into a value is reported as a failure of the store, not as bad
// input from the caller; the message names what was found.
[[noreturn]] void fail_corrupt(const std::string& what) {
  throw StoreError(Kind::kFailed, "the database holds " + what);
}

// Unknown kind text throws instead of defaulting to some kind; fail_corrupt never returns, so no
// return statement follows it.
DeviceKind device_kind_from_text(std::string_view text) {
  if (const auto kind = device_kind_from_name(text)) return *kind;
  fail_corrupt("a device of unknown kind \"" + std::string(text) + "\"");
}

// What a failed constraint means to the caller of one write, as on SQLite: `subject` names
// what was written, `foreign_key` what a broken reference is for this call.
StoreError translate(const Failure& failure, const std::string& subject, Kind foreign_key) {
  const std::string& state = failure.sqlstate();
  // Checked before the sqlstate, so a lost connection is always reported as kFailed, whatever
  // state it carries.
  if (failure.connection_lost()) return {Kind::kFailed, subject + ": " + failure.what()};
  if (state == kUniqueViolation) return {Kind::kConflict, subject + ": the name is taken"};
  // The same violation means different things by call. Deletes pass kConflict because other rows
  // still refer to the one removed. add_finger passes kNotFound because its user is gone. Every
  // other write passes kInvalid because its own reference is bad. Example: a foreign key stopping
  // the removal of device 3 gives 'device 3 is still in use'.
  if (state == kForeignKeyViolation) {
    switch (foreign_key) {
      case Kind::kConflict:
        return {Kind::kConflict, subject + " is still in use"};
      case Kind::kNotFound:
        return {Kind::kNotFound, subject + " does not exist"};
      default:
        return {Kind::kInvalid, subject + ": refers to a row that does not exist"};
    }
  }
  // Check, not-null and numeric-overflow violations all become kInvalid, with the server's message
  // kept in parentheses.
  if (state == kCheckViolation || state == kNotNullViolation || state == kOutOfRange) {
    return {Kind::kInvalid, subject + ": a value is out of range (" + failure.what() + ")"};
  }
  // Any other state lands here, including a serialization failure or deadlock that used up its
  // attempts.
  return {Kind::kFailed, subject + ": " + failure.what()};
}

// Both states mean the server rolled the whole transaction back, so running the work again from
// BEGIN cannot apply anything twice.
bool worth_retrying(const Failure& failure) {
  return failure.sqlstate() == kSerializationFailure || failure.sqlstate() == kDeadlock;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The program's own clock in whole Unix seconds, used for a finger's enrolled_at. Lease,
// door-request and door-state times use the server's clock through kServerMillis instead.
UnixSeconds now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An UPDATE or DELETE that matches no row is how a missing id shows. Thrown inside the work, this
// StoreError skips the commit in transaction() and is never retried, since only Failure is caught
// there.
void require_changed(const Rows& rows, const std::string& subject) {
  if (rows.changed() == 0) throw StoreError(Kind::kNotFound, subject + " does not exist");
}

// The id that a RETURNING id clause puts in the first column of the first row.
Id new_id(const Rows& rows) { return rows.integer(0, 0); }

// Rows to values: each SELECT below lists its columns in the order its reader takes them.
constexpr std::string_view kSelectDevice = "SELECT id, name, kind, model, host, port FROM devices";
// Column indexes follow kSelectDevice; a kind text that names no DeviceKind throws through
// device_kind_from_text.
Device read_device(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .name = rows.text(row, 1),
          .kind = device_kind_from_text(rows.text(row, 2)),
          .model = static_cast<int>(rows.integer(row, 3)),
          .host = rows.text(row, 4),
          .port = static_cast<int>(rows.integer(row, 5))};
}

constexpr std::string_view kSelectDoor =
    "SELECT id, name, terminal_id, controller_id, relay, open_ms FROM doors";
Door read_door(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .name = rows.text(row, 1),
          .terminal = rows.integer(row, 2),
          .controller = rows.integer(row, 3),
          .relay = static_cast<int>(rows.integer(row, 4)),
          .open_ms = static_cast<int>(rows.integer(row, 5))};
}

constexpr std::string_view kSelectUser =
    "SELECT id, name, enabled, valid_from, valid_until FROM users";
// A NULL valid_from or valid_until is read as an empty optional, meaning no bound on that side.
User read_user(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .name = rows.text(row, 1),
          .enabled = rows.boolean(row, 2),
          .valid_from = rows.optional_integer(row, 3),
          .valid_until = rows.optional_integer(row, 4)};
}

constexpr std::string_view kSelectFinger =
    "SELECT id, user_id, label, quality, enrolled_at FROM fingers";
Finger read_finger(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .user = rows.integer(row, 1),
          .label = rows.text(row, 2),
          .quality = static_cast<int>(rows.integer(row, 3)),
          .enrolled_at = rows.integer(row, 4)};
}

constexpr std::string_view kSelectRight = "SELECT id, user_id, door_id, schedule_id FROM rights";
// A NULL schedule_id is read as a right with no schedule attached.
AccessRight read_right(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .user = rows.integer(row, 1),
          .door = rows.integer(row, 2),
          .schedule = rows.optional_integer(row, 3)};
}

constexpr std::string_view kSelectEvent =
    "SELECT id, time, door_id, user_id, score, granted, reason, latency_us, detail FROM events";
// The reason column holds a name that reason_from_name turns back into the enum, and an unknown
// name throws. latency_us is nullable and is narrowed to int only when present.
Event read_event(const Rows& rows, int row) {
  const std::string reason = rows.text(row, 6);
  const auto known = reason_from_name(reason);
  if (!known) fail_corrupt("an event with unknown reason \"" + reason + "\"");
  const auto latency = rows.optional_integer(row, 7);
  return {.id = rows.integer(row, 0),
          .time = rows.integer(row, 1),
          .door = rows.integer(row, 2),
          .user = rows.optional_integer(row, 3),
          .score = static_cast<int>(rows.integer(row, 4)),
          .granted = rows.boolean(row, 5),
          .reason = *known,
          .latency_us = latency ? std::optional<int>(static_cast<int>(*latency)) : std::nullopt,
          .detail = rows.text(row, 8)};
}

constexpr std::string_view kSelectToken = "SELECT id, name, role, hash, created_at FROM tokens";
// An unknown role name throws as corrupt data, so a token never comes back with a role other than
// the one stored.
ApiToken read_token(const Rows& rows, int row) {
  const std::string role = rows.text(row, 2);
  const auto known = role_from_name(role);
  if (!known) fail_corrupt("a token with unknown role \"" + role + "\"");
  return {.id = rows.integer(row, 0),
          .name = rows.text(row, 1),
          .role = *known,
          .hash = rows.text(row, 3),
          .created_at = rows.integer(row, 4)};
}

constexpr std::string_view kSelectConsoleAccount =
    "SELECT id, name, password_hash, created_at FROM console_accounts";
ConsoleAccount read_console_account(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .name = rows.text(row, 1),
          .password_hash = rows.text(row, 2),
          .created_at = rows.integer(row, 3)};
}

constexpr std::string_view kSelectAudit =
    "SELECT id, time, actor, action, target, detail FROM audit";
AuditEntry read_audit(const Rows& rows, int row) {
  return {.id = rows.integer(row, 0),
          .time = rows.integer(row, 1),
          .actor = rows.text(row, 2),
          .action = rows.text(row, 3),
          .target = rows.text(row, 4),
          .detail = rows.text(row, 5)};
}

// Joins a SELECT prefix and the rest of a query with one space. Example: kSelectUser and "WHERE id
// = $1" give "SELECT id, name, enabled, valid_from, valid_until FROM users WHERE id = $1".
std::string sql(std::string_view select, std::string_view rest) {
  std::string text(select);
  text += ' ';
  text += rest;
  return text;
}

// Calls the reader once per result row, in row order, so the query's ORDER BY decides the order of
// the vector; no rows give an empty vector.
template <typename Value, typename Reader>
std::vector<Value> all_rows(const Rows& rows, Reader reader) {
  std::vector<Value> values;
  for (int row = 0; row < rows.size(); ++row) values.push_back(reader(rows, row));
  return values;
}

// Only the first row is read; any further rows are ignored.
template <typename Value, typename Reader>
std::optional<Value> one_row(const Rows& rows, Reader reader) {
  if (rows.empty()) return std::nullopt;
  return reader(rows, 0);
}

// A schedule's windows and holidays live in rows of their own, in the order given.
void read_schedule_parts(Connection& connection, Schedule& schedule) {
  // Runs on the caller's connection inside its transaction, so the parts come from the same
  // snapshot as the schedule row; position restores the order they were written in.
  const Rows windows = connection.run_with(
      "SELECT weekday, start_minute, end_minute FROM schedule_windows WHERE schedule_id = $1 "
      "ORDER BY position",
      schedule.id);
  for (int row = 0; row < windows.size(); ++row) {
    schedule.windows.push_back({.weekday = static_cast<int>(windows.integer(row, 0)),
                                .start_minute = static_cast<int>(windows.integer(row, 1)),
                                .end_minute = static_cast<int>(windows.integer(row, 2))});
  }
  const Rows holidays = connection.run_with(
      "SELECT date FROM schedule_holidays WHERE schedule_id = $1 ORDER BY position", schedule.id);
  for (int row = 0; row < holidays.size(); ++row)
    schedule.holidays.push_back(holidays.text(row, 0));
}

// Replaces instead of merging: both part tables are emptied for the schedule, then each window and
// holiday is inserted with its index as position. Example: windows [Mon, Wed] are written at
// positions 0 and 1, and a later put with [Wed] leaves only Wed at position 0.
void write_schedule_parts(Connection& connection, const Schedule& schedule) {
  connection.run_with("DELETE FROM schedule_windows WHERE schedule_id = $1", schedule.id);
  connection.run_with("DELETE FROM schedule_holidays WHERE schedule_id = $1", schedule.id);
  for (std::size_t position = 0; position < schedule.windows.size(); ++position) {
    const WeeklyWindow& window = schedule.windows[position];
    connection.run_with(
        "INSERT INTO schedule_windows (schedule_id, position, weekday, start_minute, "
        "end_minute) VALUES ($1, $2, $3, $4, $5)",
        schedule.id, position, window.weekday, window.start_minute, window.end_minute);
  }
  for (std::size_t position = 0; position < schedule.holidays.size(); ++position) {
    connection.run_with(
        "INSERT INTO schedule_holidays (schedule_id, position, date) VALUES ($1, $2, $3)",
        schedule.id, position, schedule.holidays[position]);
  }
}

// Expects the columns id, user_id, template, as templates() and stored_template() select them. A
// blob whose length differs from kTemplateSize throws rather than being cut or padded to fit the
// fixed array.
StoredTemplate read_template(const Rows& rows, int row) {
  StoredTemplate stored{.finger = rows.integer(row, 0), .user = rows.integer(row, 1)};
  const auto bytes = rows.bytes(row, 2);
  if (bytes.size() != kTemplateSize) {
    fail_corrupt("a template of " + std::to_string(bytes.size()) + " bytes");
  }
  std::copy(bytes.begin(), bytes.end(), stored.bytes.begin());
  return stored;
}

// The change notice of a write, sent with its commit to every store that listens.
void notify(Connection& connection, ChangeNotice::Subject subject, ChangeNotice::Change change,
            Id id = 0) {
  // Channel and text go in as parameters, so no character of the notice text becomes SQL. A write
  // that rolls back announces nothing. Callers with Change::kSome leave id at 0.
  connection.run_with("SELECT pg_notify($1, $2)", kChangeChannel,
                      change_notice_text({.subject = subject, .change = change, .id = id}));
}

// A connection of its own, outside the pool: notifications reach only the session that ran LISTEN,
// so it stays open and is never handed to other calls.
std::unique_ptr<Connection> listen(const std::string& url) {
  auto connection = std::make_unique<Connection>(url);
  connection->execute("LISTEN " + std::string(kChangeChannel));
  return connection;
}

// The server's clock in Unix milliseconds, the same for every statement of a transaction.
constexpr std::string_view kServerMillis = "(extract(epoch FROM now()) * 1000)::bigint";

// Columns in the order unit, host, expires_at, as every lease query selects or returns them.
Lease read_lease(const Rows& rows, int row) {
  return {.unit = rows.text(row, 0), .host = rows.text(row, 1), .expires_at = rows.integer(row, 2)};
}

constexpr std::string_view kSelectDoorRequest =
    "SELECT id, door_id, who, asked_by, asked_at, state, run_by, message, event_id "
    "FROM door_requests";
// state holds the state's name, and an unknown name throws. event_id is NULL until
// finish_door_request stores an event.
DoorRequest read_door_request(const Rows& rows, int row) {
  const std::string state = rows.text(row, 5);
  const auto known = door_request_state_from_name(state);
  if (!known) fail_corrupt("a door request in unknown state \"" + state + "\"");
  return {.id = rows.integer(row, 0),
          .door = rows.integer(row, 1),
          .who = rows.text(row, 2),
          .asked_by = rows.text(row, 3),
          .asked_at = rows.integer(row, 4),
          .state = *known,
          .run_by = rows.text(row, 6),
          .message = rows.text(row, 7),
          .event = rows.optional_integer(row, 8)};
}

constexpr std::string_view kSelectDoorState =
    "SELECT door_id, host, unlocked_until, terminal_online, controller_online, written_at "
    "FROM door_states";
// A NULL unlocked_until means no time is recorded. written_at is the server's millisecond clock at
// the last write or refresh.
StoredDoorState read_door_state(const Rows& rows, int row) {
  return {.door = rows.integer(row, 0),
          .host = rows.text(row, 1),
          .unlocked_until = rows.optional_integer(row, 2),
          .terminal_online = rows.boolean(row, 3),
          .controller_online = rows.boolean(row, 4),
          .written_at = rows.integer(row, 5)};
}

// The device's kind, its row locked against a change of kind until the call commits.
std::optional<DeviceKind> device_kind(Connection& connection, Id id) {
  // FOR SHARE lets other readers in but makes put_device's FOR UPDATE on the same row wait until
  // this transaction ends. No row means the id names no device, and the result is then empty.
  const Rows rows = connection.run_with("SELECT kind FROM devices WHERE id = $1 FOR SHARE", id);
  if (rows.empty()) return std::nullopt;
  return device_kind_from_text(rows.text(0, 0));
}

}  // namespace

// Describes the database for messages and leaves out user and password, since only dbname, host
// and port are read. Example: dbname access, host db and port 5433 give 'PostgreSQL database
// "access" on db:5433'. With nothing set, the result is 'PostgreSQL database on localhost'.
std::string describe_postgres_url(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    std::string why = error == nullptr ? "out of memory" : error;
    PQfreemem(error);
    // libpq quotes the URL it could not parse, password and all.
    for (auto at = why.find(url); at != std::string::npos; at = why.find(url)) {
      why.replace(at, url.size(), "...");
    }
    throw StoreError(Kind::kFailed, "not a PostgreSQL URL: " + why);
  }
  std::string database = "database";
  std::string host = "localhost";
  std::string port;
  // PQconninfoParse returns an entry for every known keyword, ending with a null keyword; entries
  // the URL did not set have a null val and are skipped.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "dbname") database += " " + quoted(option->val);
    if (keyword == "host") host = option->val;
    if (keyword == "port") port = std::string(":") + option->val;
  }
  PQconninfoFree(options);
  return "PostgreSQL " + database + " on " + host + port;
}

namespace {}  // namespace

// Blocks until an idle connection exists or fewer than kConnections are open. An idle connection
// is reused last in, first out. Otherwise the slot is counted before the mutex is released, so
// concurrent callers never open more than kConnections, and the slow connect runs without holding
// the mutex.
std::unique_ptr<Connection> PostgresStore::ConnectionPool::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || opened_ < kConnections; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
  }
  ++opened_;
  lock.unlock();
  try {
    return std::make_unique<Connection>(url_);
  } catch (...) {
    lock.lock();
    --opened_;
    returned_.notify_one();
    throw;
  }
}

void PostgresStore::ConnectionPool::release(std::unique_ptr<Connection> connection) {
  // A connection that reports itself lost is destroyed before the mutex is taken, and its slot is
  // freed; a live one goes back to idle_. Either way, one waiter in acquire is woken.
  const bool keep = !connection->lost();
  if (!keep) connection.reset();
  {
    std::lock_guard lock(mutex_);
    if (keep) {
      idle_.push_back(std::move(connection));
    } else {
      --opened_;
    }
  }
  returned_.notify_one();
}

// Runs work on a pooled connection between BEGIN and COMMIT and returns its result, rerunning the
// whole work up to kAttempts times. The work may therefore run more than once and must rebuild its
// values on each run, as put_device does by copying device into stored inside its lambda.
template <typename Work>
auto PostgresStore::transaction(Transaction::Mode mode, Work&& work) {
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<Connection> connection;
    try {
      connection = pool_.acquire();
    } catch (const Failure& failure) {
      // A pool failure becomes a lost-connection Failure prefixed with where_, the database
      // description; it is thrown straight out of the loop and not retried.
      throw Failure(failure.sqlstate(), true, where_ + ": " + failure.what());
    }
    // Gives the connection back to the pool when the iteration ends, whether by return, retry or
    // exception. Declared outside the try, it is destroyed after the Transaction inside it.
    struct GiveBack {
      ConnectionPool& pool;
      std::unique_ptr<Connection>& connection;
      ~GiveBack() { pool.release(std::move(connection)); }
    } give_back{pool_, connection};
    bool begun = false;
    try {
      Transaction transaction(*connection, mode);
      // Set only once BEGIN has succeeded; from here on, a failure may follow statements the
      // server has already received.
      begun = true;
      // Void work has no result to keep. Otherwise the result is held across commit, so a failing
      // commit discards it.
      if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
        work(*connection);
        transaction.commit();
        return;
      } else {
        auto result = work(*connection);
        transaction.commit();
        return result;
      }
    } catch (const Failure& failure) {
      // A pooled connection found dead at BEGIN had sent nothing of this call: another
      // may. Otherwise only a transaction the server rolled back runs again, never one
      // whose commit may have happened (an event must not be written twice).
      const bool again = (!begun && failure.connection_lost()) || worth_retrying(failure);
      // Example with kAttempts at 3: a deadlock on attempts 1 and 2 reruns the work, and a third
      // is rethrown. A connection lost after BEGIN is never rerun and is rethrown with where_
      // added.
      if (!again || attempt == kAttempts) {
        if (failure.connection_lost()) {
          throw Failure(failure.sqlstate(), true, where_ + ": " + failure.what());
        }
        // Other failures keep their sqlstate and message, so write() can translate them.
        // Exceptions other than Failure, such as a StoreError thrown by the work, never reach this
        // catch.
        throw;
      }
    }
  }
}

// Any Failure that transaction() gives up on, lost connection or not, becomes kFailed with
// "reading: " in front.
template <typename Work>
auto PostgresStore::read(Work&& work) {
  try {
    return transaction(Transaction::Mode::kRead, std::forward<Work>(work));
  } catch (const Failure& failure) {
    throw StoreError(Kind::kFailed, std::string("reading: ") + failure.what());
  }
}

// A Failure left after the retries goes through translate with this call's subject and its meaning
// for a broken foreign key.
template <typename Work>
auto PostgresStore::write(const std::string& subject, Kind foreign_key, Work&& work) {
  try {
    return transaction(Transaction::Mode::kWrite, std::forward<Work>(work));
  } catch (const Failure& failure) {
    throw translate(failure, subject, foreign_key);
  }
}

// Migration runs on a connection of its own, closed when the try block ends, before the listening
// connection opens. A failure of either is reported with the database description.
PostgresStore::PostgresStore(const std::string& url)
    : url_(url), where_(describe_postgres_url(url)), pool_(url) {
  try {
    Connection connection(url);
    postgres::migrate(connection);
    listener_ = listen(url);
  } catch (const Failure& failure) {
    throw StoreError(Kind::kFailed, where_ + ": " + failure.what());
  }
}

std::vector<Device> PostgresStore::devices() {
  return read([](Connection& c) {
    return all_rows<Device>(c.run(sql(kSelectDevice, "ORDER BY id")), read_device);
  });
}

std::optional<Device> PostgresStore::device(Id id) {
  return read([&](Connection& c) {
    return one_row<Device>(c.run_with(sql(kSelectDevice, "WHERE id = $1"), id), read_device);
  });
}

// An id of 0 means a new device, inserted and given the id the server drew; any other id updates
// that row.
Device PostgresStore::put_device(const Device& device) {
  const std::string subject = "device " + quoted(device.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    Device stored = device;
    const auto kind = device_kind_name(device.kind);
    if (device.id == 0) {
      stored.id = new_id(c.run_with(
          "INSERT INTO devices (name, kind, model, host, port) VALUES ($1, $2, $3, $4, $5) "
          "RETURNING id",
          device.name, kind, device.model, device.host, device.port));
      notify(c, Subject::kDevice, Change::kSome);
      return stored;
    }
    // The row locked first: a door added meanwhile waits to read its kind.
    require_changed(c.run_with("SELECT 1 FROM devices WHERE id = $1 FOR UPDATE", device.id),
                    "device " + std::to_string(device.id));
    // A door's terminal stays a terminal and its controller a controller.
    const Rows used = c.run_with(
        "SELECT 1 FROM doors WHERE (terminal_id = $1 AND $2 <> 'terminal') OR "
        "(controller_id = $1 AND $2 <> 'relay_controller') LIMIT 1",
        device.id, kind);
    // Example: turning device 3 into a relay_controller while a door has terminal_id 3 finds a
    // row, and the call is refused with kConflict.
    if (!used.empty()) {
      throw StoreError(Kind::kConflict, subject + ": a door uses it as the other kind");
    }
    // The row count is not checked again: the FOR UPDATE above already proved the row exists and
    // keeps it until commit.
    c.run_with(
        "UPDATE devices SET name = $2, kind = $3, model = $4, host = $5, port = $6 WHERE id = $1",
        device.id, device.name, kind, device.model, device.host, device.port);
    notify(c, Subject::kDevice, Change::kSome);
    return stored;
  });
}

// If a foreign key stops the delete, kConflict makes the error read "still in use".
void PostgresStore::remove_device(Id id) {
  const std::string subject = "device " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM devices WHERE id = $1", id), subject);
    notify(c, Subject::kDevice, Change::kSome);
  });
}

std::vector<Door> PostgresStore::doors() {
  return read([](Connection& c) {
    return all_rows<Door>(c.run(sql(kSelectDoor, "ORDER BY id")), read_door);
  });
}

std::optional<Door> PostgresStore::door(Id id) {
  return read([&](Connection& c) {
    return one_row<Door>(c.run_with(sql(kSelectDoor, "WHERE id = $1"), id), read_door);
  });
}

// Both referenced devices are checked and share-locked before the door is written, so neither can
// change kind until commit. A missing device gives an empty optional, which never equals kind, so
// it fails the same way. Example: a terminal id that names a relay controller gives kInvalid
// naming that device.
Door PostgresStore::put_door(const Door& door) {
  const std::string subject = "door " + quoted(door.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    const std::pair<Id, DeviceKind> references[] = {
        {door.terminal, DeviceKind::kTerminal}, {door.controller, DeviceKind::kRelayController}};
    for (const auto& [device, kind] : references) {
      if (device_kind(c, device) != kind) {
        throw StoreError(Kind::kInvalid, subject + ": device " + std::to_string(device) +
                                             " is not a " + std::string(device_kind_name(kind)));
      }
    }
    Door stored = door;
    if (door.id == 0) {
      stored.id =
          new_id(c.run_with("INSERT INTO doors (name, terminal_id, controller_id, relay, open_ms) "
                            "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                            door.name, door.terminal, door.controller, door.relay, door.open_ms));
      notify(c, Subject::kDoor, Change::kSome);
      return stored;
    }
    require_changed(
        c.run_with("UPDATE doors SET name = $2, terminal_id = $3, controller_id = $4, "
                   "relay = $5, open_ms = $6 WHERE id = $1",
                   door.id, door.name, door.terminal, door.controller, door.relay, door.open_ms),
        "door " + std::to_string(door.id));
    notify(c, Subject::kDoor, Change::kSome);
    return stored;
  });
}

void PostgresStore::remove_door(Id id) {
  const std::string subject = "door " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM doors WHERE id = $1", id), subject);
    notify(c, Subject::kDoor, Change::kSome);
  });
}

// Keyset paging: up to limit rows with ids after after_id, in id order. A limit of zero or less
// returns nothing without a query, and an empty name_contains matches every name.
std::vector<User> PostgresStore::users(Id after_id, int limit, const std::string& name_contains) {
  if (limit <= 0) return {};
  // strpos, not LIKE: a '%' or '_' in the text is a character to find. translate folds
  // ASCII letters alone, whatever the database's locale would make of lower().
  return read([&](Connection& c) {
    return all_rows<User>(
        c.run_with(sql(kSelectUser,
                       "WHERE id > $1 AND ($3 = '' OR strpos(translate(name, $4, $5), "
                       "translate($3, $4, $5)) > 0) ORDER BY id LIMIT $2"),
                   after_id, limit, name_contains, kAsciiUpper, kAsciiLower),
        read_user);
  });
}

std::optional<User> PostgresStore::user(Id id) {
  return read([&](Connection& c) {
    return one_row<User>(c.run_with(sql(kSelectUser, "WHERE id = $1"), id), read_user);
  });
}

std::int64_t PostgresStore::user_count() {
  return read([](Connection& c) { return c.run("SELECT count(*) FROM users").integer(0, 0); });
}

// Unlike device and door writes, user writes send the user's id with kAddedOrChanged, so a
// listener can reload that one user.
User PostgresStore::put_user(const User& user) {
  const std::string subject = "user " + quoted(user.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    User stored = user;
    if (user.id == 0) {
      stored.id = new_id(c.run_with(
          "INSERT INTO users (name, enabled, valid_from, valid_until) VALUES ($1, $2, $3, $4) "
          "RETURNING id",
          user.name, user.enabled, user.valid_from, user.valid_until));
      notify(c, Subject::kUser, Change::kAddedOrChanged, stored.id);
      return stored;
    }
    require_changed(c.run_with("UPDATE users SET name = $2, enabled = $3, valid_from = $4, "
                               "valid_until = $5 WHERE id = $1",
                               user.id, user.name, user.enabled, user.valid_from, user.valid_until),
                    "user " + std::to_string(user.id));
    notify(c, Subject::kUser, Change::kAddedOrChanged, stored.id);
    return stored;
  });
}

void PostgresStore::remove_user(Id id) {
  const std::string subject = "user " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM users WHERE id = $1", id), subject);
    // kRemoved with the id lets a listener drop that user without reading anything.
    notify(c, Subject::kUser, Change::kRemoved, id);
  });
}

std::vector<Finger> PostgresStore::fingers(Id user) {
  return read([&](Connection& c) {
    return all_rows<Finger>(c.run_with(sql(kSelectFinger, "WHERE user_id = $1 ORDER BY id"), user),
                            read_finger);
  });
}

std::optional<Finger> PostgresStore::finger(Id id) {
  return read([&](Connection& c) {
    return one_row<Finger>(c.run_with(sql(kSelectFinger, "WHERE id = $1"), id), read_finger);
  });
}

// A foreign-key failure on user_id is reported as the user not existing. enrolled_at is taken once
// per run, before the insert, so the returned Finger matches the stored row.
Finger PostgresStore::add_finger(Id user, const std::string& label, int quality,
                                 const Template& bytes) {
  return write("user " + std::to_string(user), Kind::kNotFound, [&](Connection& c) {
    Finger stored{.user = user, .label = label, .quality = quality, .enrolled_at = now_seconds()};
    stored.id = new_id(
        c.run_with("INSERT INTO fingers (user_id, label, quality, enrolled_at, template) "
                   "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                   user, label, quality, stored.enrolled_at, std::span<const std::uint8_t>(bytes)));
    notify(c, Subject::kFinger, Change::kAddedOrChanged, stored.id);
    return stored;
  });
}

void PostgresStore::remove_finger(Id id) {
  const std::string subject = "finger " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM fingers WHERE id = $1", id), subject);
    notify(c, Subject::kFinger, Change::kRemoved, id);
  });
}

// Every template comes back in one query, and one row of the wrong length fails the whole call.
std::vector<StoredTemplate> PostgresStore::templates() {
  return read([](Connection& c) {
    return all_rows<StoredTemplate>(c.run("SELECT id, user_id, template FROM fingers ORDER BY id"),
                                    read_template);
  });
}

std::optional<StoredTemplate> PostgresStore::stored_template(Id finger) {
  return read([&](Connection& c) -> std::optional<StoredTemplate> {
    const Rows rows = c.run_with("SELECT id, user_id, template FROM fingers WHERE id = $1", finger);
    if (rows.empty()) return std::nullopt;
    return read_template(rows, 0);
  });
}

// One query for the schedules, then two for each schedule's windows and holidays, all in the same
// read transaction.
std::vector<Schedule> PostgresStore::schedules() {
  return read([](Connection& c) {
    std::vector<Schedule> schedules;
    const Rows rows = c.run("SELECT id, name FROM schedules ORDER BY id");
    for (int row = 0; row < rows.size(); ++row) {
      schedules.push_back(
          {.id = rows.integer(row, 0), .name = rows.text(row, 1), .windows = {}, .holidays = {}});
    }
    for (Schedule& schedule : schedules) read_schedule_parts(c, schedule);
    return schedules;
  });
}

std::optional<Schedule> PostgresStore::schedule(Id id) {
  return read([&](Connection& c) -> std::optional<Schedule> {
    const Rows rows = c.run_with("SELECT id, name FROM schedules WHERE id = $1", id);
    if (rows.empty()) return std::nullopt;
    Schedule schedule{
        .id = rows.integer(0, 0), .name = rows.text(0, 1), .windows = {}, .holidays = {}};
    read_schedule_parts(c, schedule);
    return schedule;
  });
}

// New or updated, the schedule's windows and holidays are rewritten in full, in the same
// transaction as its row.
Schedule PostgresStore::put_schedule(const Schedule& schedule) {
  const std::string subject = "schedule " + quoted(schedule.name);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    Schedule stored = schedule;
    if (schedule.id == 0) {
      stored.id = new_id(
          c.run_with("INSERT INTO schedules (name) VALUES ($1) RETURNING id", schedule.name));
    } else {
      require_changed(
          c.run_with("UPDATE schedules SET name = $2 WHERE id = $1", schedule.id, schedule.name),
          "schedule " + std::to_string(schedule.id));
    }
    write_schedule_parts(c, stored);
    notify(c, Subject::kSchedule, Change::kSome);
    return stored;
  });
}

void PostgresStore::remove_schedule(Id id) {
  const std::string subject = "schedule " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM schedules WHERE id = $1", id), subject);
    notify(c, Subject::kSchedule, Change::kSome);
  });
}

// The ::bigint casts give the parameters a type that PostgreSQL could not infer from a bare NULL
// in IS NULL.
std::vector<AccessRight> PostgresStore::rights(std::optional<Id> user, std::optional<Id> door) {
  return read([&](Connection& c) {
    // A missing filter matches every row: NULL in $1 or $2 stands for "any".
    return all_rows<AccessRight>(c.run_with(sql(kSelectRight,
                                                "WHERE ($1::bigint IS NULL OR user_id = $1) AND "
                                                "($2::bigint IS NULL OR door_id = $2) ORDER BY id"),
                                            user, door),
                                 read_right);
  });
}

// Right changes are announced with kSome and no id.
AccessRight PostgresStore::put_right(const AccessRight& right) {
  const std::string subject =
      "right of user " + std::to_string(right.user) + " at door " + std::to_string(right.door);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    AccessRight stored = right;
    if (right.id == 0) {
      stored.id = new_id(c.run_with(
          "INSERT INTO rights (user_id, door_id, schedule_id) VALUES ($1, $2, $3) RETURNING id",
          right.user, right.door, right.schedule));
      notify(c, Subject::kRight, Change::kSome);
      return stored;
    }
    require_changed(
        c.run_with("UPDATE rights SET user_id = $2, door_id = $3, schedule_id = $4 WHERE id = $1",
                   right.id, right.user, right.door, right.schedule),
        "right " + std::to_string(right.id));
    notify(c, Subject::kRight, Change::kSome);
    return stored;
  });
}

void PostgresStore::remove_right(Id id) {
  const std::string subject = "right " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM rights WHERE id = $1", id), subject);
    notify(c, Subject::kRight, Change::kSome);
  });
}

// The order lock is taken before the INSERT draws its id and is held until commit, so a second
// append waits, draws a later id and commits later. Appending an event sends no change notice.
Event PostgresStore::append_event(const Event& event) {
  return write("event", Kind::kInvalid, [&](Connection& c) {
    c.execute(kEventOrderLock);
    Event stored = event;
    stored.id = new_id(c.run_with(
        "INSERT INTO events (time, door_id, user_id, score, granted, reason, latency_us, detail) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
        event.time, event.door, event.user, event.score, event.granted, reason_name(event.reason),
        event.latency_us, event.detail));
    return stored;
  });
}

// The SQL text and its parameters are built once, outside the transaction, with placeholders
// numbered as they are added. Example: two conditions give "WHERE c1 $1 AND c2 $2 ORDER BY id
// LIMIT $3". A limit of zero or less returns nothing.
std::vector<Event> PostgresStore::events(const EventFilter& filter) {
  if (filter.limit <= 0) return {};
  std::string text(kSelectEvent);
  postgres::Parameters parameters;
  // The granted flag's 1 and 0 read as the boolean column's true and false.
  for (const EventCondition& condition : event_conditions(filter)) {
    text += parameters.count() == 0 ? " WHERE " : " AND ";
    text += condition.column_and_operator;
    parameters.add(condition.value);
    text += " $" + std::to_string(parameters.count());
  }
  parameters.add(filter.limit);
  text += " ORDER BY id LIMIT $" + std::to_string(parameters.count());
  return read([&](Connection& c) { return all_rows<Event>(c.run(text, parameters), read_event); });
}

// Tokens are written without a change notice; a unique violation is reported as kConflict, "the
// name is taken".
ApiToken PostgresStore::add_token(const ApiToken& token) {
  return write("token " + quoted(token.name), Kind::kInvalid, [&](Connection& c) {
    ApiToken stored = token;
    stored.id = new_id(c.run_with(
        "INSERT INTO tokens (name, role, hash, created_at) VALUES ($1, $2, $3, $4) RETURNING id",
        token.name, role_name(token.role), token.hash, token.created_at));
    return stored;
  });
}

std::vector<ApiToken> PostgresStore::tokens() {
  return read([](Connection& c) {
    return all_rows<ApiToken>(c.run(sql(kSelectToken, "ORDER BY id")), read_token);
  });
}

std::optional<ApiToken> PostgresStore::token_by_hash(const std::string& hash) {
  return read([&](Connection& c) {
    return one_row<ApiToken>(c.run_with(sql(kSelectToken, "WHERE hash = $1"), hash), read_token);
  });
}

void PostgresStore::remove_token(Id id) {
  const std::string subject = "token " + std::to_string(id);
  write(subject, Kind::kConflict, [&](Connection& c) {
    require_changed(c.run_with("DELETE FROM tokens WHERE id = $1", id), subject);
  });
}

std::optional<ConsoleAccount> PostgresStore::console_account(const std::string& name) {
  return read([&](Connection& c) {
    return one_row<ConsoleAccount>(c.run_with(sql(kSelectConsoleAccount, "WHERE name = $1"), name),
                                   read_console_account);
  });
}

std::vector<ConsoleAccount> PostgresStore::console_accounts() {
  return read([](Connection& c) {
    return all_rows<ConsoleAccount>(c.run(sql(kSelectConsoleAccount, "ORDER BY id")),
                                    read_console_account);
  });
}

// An upsert on name. A new name is inserted with the given created_at; an existing one changes
// only password_hash and keeps its id and created_at. RETURNING yields the row in both cases, so
// the dereference has a value.
ConsoleAccount PostgresStore::put_console_account(const ConsoleAccount& account) {
  return write("console account " + quoted(account.name), Kind::kInvalid, [&](Connection& c) {
    // Added or updated, the row is returned as it is now.
    return *one_row<ConsoleAccount>(
        c.run_with("INSERT INTO console_accounts (name, password_hash, created_at) "
                   "VALUES ($1, $2, $3) ON CONFLICT (name) DO UPDATE SET password_hash = "
                   "excluded.password_hash RETURNING id, name, password_hash, created_at",
                   account.name, account.password_hash, account.created_at),
        read_console_account);
  });
}

// Holds the audit order lock until commit, as append_event does, so readers paging with
// audit(after_id) see the ids in order.
void PostgresStore::append_audit(const AuditEntry& entry) {
  write("audit entry", Kind::kInvalid, [&](Connection& c) {
    c.execute(kAuditOrderLock);
    c.run_with(
        "INSERT INTO audit (time, actor, action, target, detail) VALUES ($1, $2, $3, $4, $5)",
        entry.time, entry.actor, entry.action, entry.target, entry.detail);
  });
}

// The same keyset paging as users(): ids after after_id, at most limit of them.
std::vector<AuditEntry> PostgresStore::audit(Id after_id, int limit) {
  if (limit <= 0) return {};
  return read([&](Connection& c) {
    return all_rows<AuditEntry>(
        c.run_with(sql(kSelectAudit, "WHERE id > $1 ORDER BY id LIMIT $2"), after_id, limit),
        read_audit);
  });
}

// A name with no row gives an empty optional, which is distinct from a stored 0.
std::optional<Id> PostgresStore::cursor(const std::string& name) {
  return read([&](Connection& c) {
    return one_row<Id>(c.run_with("SELECT value FROM cursors WHERE name = $1", name),
                       [](const Rows& rows, int row) { return rows.integer(row, 0); });
  });
}

// The first set inserts the row, and later ones overwrite its value.
void PostgresStore::set_cursor(const std::string& name, Id value) {
  write("cursor " + quoted(name), Kind::kInvalid, [&](Connection& c) {
    c.run_with(
        "INSERT INTO cursors (name, value) VALUES ($1, $2) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
        name, value);
  });
}

// now is read from the same transaction as the rows, so expiry can be judged by the server's
// clock. Placeholder rows with an empty host are left out.
LeaseTable PostgresStore::leases() {
  return read([](Connection& c) {
    LeaseTable table{.now = c.run("SELECT " + std::string(kServerMillis)).integer(0, 0),
                     .leases = {}};
    table.leases = all_rows<Lease>(
        c.run("SELECT unit, host, expires_at FROM leases WHERE host <> '' ORDER BY unit"),
        read_lease);
    return table;
  });
}

// Each group is granted whole or not at all. A group is granted only if every unit in it is
// unheld, already held by this host, or expired by the server's clock. The result lists the leases
// granted and is empty when no group was free.
std::vector<Lease> PostgresStore::claim_leases(const std::string& host,
                                               const std::vector<std::vector<std::string>>& groups,
                                               std::chrono::milliseconds length) {
  return write("leases of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    // One clock reading serves the whole claim, both to judge expiry and to set the new expiry.
    const std::int64_t now = c.run("SELECT " + std::string(kServerMillis)).integer(0, 0);
    // Every unit of the claim is locked first, in one order for every host, so that two
    // claims wait for each other instead of deadlocking. A unit nobody ever held gets its
    // row first, to have something to lock. A few statements for the whole claim, however
    // many units: a host taking over many doors at once is not held up by round trips.
    std::map<std::string, bool> free;  // unit -> this host may take it
    // A unit named in several groups becomes one map key, and std::map keeps the keys sorted,
    // which gives the lock order.
    for (const auto& group : groups) {
      for (const std::string& unit : group) free.emplace(unit, false);
    }
    std::vector<std::string> units;  // in order, as the map keeps them
    for (const auto& entry : free) units.push_back(entry.first);
    const std::string all = text_array(units);
    // ON CONFLICT DO NOTHING leaves rows that already exist, including those other hosts hold,
    // unchanged.
    c.run_with(
        "INSERT INTO leases (unit, host, expires_at) SELECT unnest($1::text[]), '', 0 "
        "ON CONFLICT (unit) DO NOTHING",
        all);
    const Rows held = c.run_with(
        "SELECT unit, host, expires_at FROM leases WHERE unit = ANY($1::text[]) "
        "ORDER BY unit FOR UPDATE",
        all);
    for (int row = 0; row < held.size(); ++row) {
      const std::string holder = held.text(row, 1);
      // Example at now = 10000: a unit whose host is empty or this host is free; one held by
      // another host until 9000 is free, and one held until 12000 is not.
      free[held.text(row, 0)] = holder.empty() || holder == host || held.integer(row, 2) <= now;
    }
    std::vector<Lease> granted;
    std::vector<std::string> taken;
    for (const auto& group : groups) {
      if (!std::all_of(group.begin(), group.end(), [&](const auto& unit) { return free[unit]; })) {
        continue;
      }
      for (const std::string& unit : group) {
        // Every granted unit gets the same expiry: the claim's now plus length in milliseconds.
        granted.push_back({.unit = unit, .host = host, .expires_at = now + length.count()});
        taken.push_back(unit);
      }
    }
    if (!taken.empty()) {
      c.run_with("UPDATE leases SET host = $2, expires_at = $3 WHERE unit = ANY($1::text[])",
                 text_array(taken), host, now + length.count());
    }
    return granted;
  });
}

// Extends every lease the host holds, counting from the server's now, and returns them. Since only
// host is matched, expired leases this host still holds are renewed too, and a host holding
// nothing gets an empty vector.
std::vector<Lease> PostgresStore::renew_leases(const std::string& host,
                                               std::chrono::milliseconds length) {
  return write("leases of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    return all_rows<Lease>(
        // Locked in unit order, as claims lock them.
        c.run_with("UPDATE leases SET expires_at = " + std::string(kServerMillis) +
                       " + $2 WHERE unit IN (SELECT unit FROM leases WHERE host = $1 "
                       "ORDER BY unit FOR UPDATE) RETURNING unit, host, expires_at",
                   host, static_cast<std::int64_t>(length.count())),
        read_lease);
  });
}

// Only units this host holds are cleared back to the unheld form, an empty host and expiry 0;
// units held by others stay as they are.
void PostgresStore::release_leases(const std::string& host, const std::vector<std::string>& units) {
  write("leases of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    // Locked in unit order, as claims lock them.
    c.run_with(
        "UPDATE leases SET host = '', expires_at = 0 WHERE unit IN (SELECT unit FROM leases "
        "WHERE unit = ANY($1::text[]) AND host = $2 ORDER BY unit FOR UPDATE)",
        text_array(units), host);
  });
}

// Three steps in one transaction: confirm the door under a share lock, delete requests older than
// kDoorRequestKept by the server's clock, then insert the new pending request and announce its id.
// run_by and message start empty.
DoorRequest PostgresStore::ask_door_request(Id door, const std::string& who,
                                            const std::string& host) {
  const std::string subject = "door " + std::to_string(door);
  return write(subject, Kind::kInvalid, [&](Connection& c) {
    // Shared: the door is not removed before the request commits.
    if (c.run_with("SELECT 1 FROM doors WHERE id = $1 FOR SHARE", door).empty()) {
      throw StoreError(Kind::kNotFound, subject + " does not exist");
    }
    const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(kDoorRequestKept);
    c.run_with("DELETE FROM door_requests WHERE asked_at < " + std::string(kServerMillis) + " - $1",
               static_cast<std::int64_t>(kept.count()));
    const DoorRequest asked = read_door_request(
        c.run_with("INSERT INTO door_requests (door_id, who, asked_by, asked_at, state, run_by, "
                   "message) VALUES ($1, $2, $3, " +
                       std::string(kServerMillis) +
                       ", $4, '', '') "
                       "RETURNING id, door_id, who, asked_by, asked_at, state, run_by, message, "
                       "event_id",
                   door, who, host, door_request_state_name(DoorRequestState::kPending)),
        0);
    notify(c, Subject::kDoorRequest, Change::kAddedOrChanged, asked.id);
    return asked;
  });
}

// Moves a request from pending to running for this host only if it was asked less than age ago by
// the server's clock. It returns false, without raising, when the request is gone, no longer
// pending or too old.
bool PostgresStore::take_door_request(Id id, const std::string& host,
                                      std::chrono::milliseconds age) {
  return write("door request " + std::to_string(id), Kind::kInvalid, [&](Connection& c) {
    // A second taker waits for the first's row lock, then finds the row no longer pending.
    const Rows taken = c.run_with(
        "UPDATE door_requests SET state = $3, run_by = $2 WHERE id = $1 AND state = $4 AND "
        "asked_at > " +
            std::string(kServerMillis) + " - $5",
        id, host, door_request_state_name(DoorRequestState::kRunning),
        door_request_state_name(DoorRequestState::kPending),
        static_cast<std::int64_t>(age.count()));
    return taken.changed() == 1;
  });
}

void PostgresStore::finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                                        const std::string& message) {
  const std::string subject = "door request " + std::to_string(id) + " of " + quoted(host);
  write(subject, Kind::kInvalid, [&](Connection& c) {
    // An event id marks the request done, and none marks it failed. Only the host that took it may
    // finish it, and only while it is running; otherwise no row changes and kNotFound is thrown.
    const DoorRequestState state = event ? DoorRequestState::kDone : DoorRequestState::kFailed;
    require_changed(c.run_with("UPDATE door_requests SET state = $3, message = $4, event_id = $5 "
                               "WHERE id = $1 AND run_by = $2 AND state = $6",
                               id, host, door_request_state_name(state), message, event,
                               door_request_state_name(DoorRequestState::kRunning)),
                    subject);
    notify(c, Subject::kDoorRequest, Change::kAddedOrChanged, id);
  });
}

// Only a pending request can be abandoned; the result tells whether this call did it.
bool PostgresStore::abandon_door_request(Id id) {
  return write("door request " + std::to_string(id), Kind::kInvalid, [&](Connection& c) {
    return c.run_with("UPDATE door_requests SET state = $2 WHERE id = $1 AND state = $3", id,
                      door_request_state_name(DoorRequestState::kAbandoned),
                      door_request_state_name(DoorRequestState::kPending))
               .changed() == 1;
  });
}

std::optional<DoorRequest> PostgresStore::door_request(Id id) {
  return read([&](Connection& c) {
    return one_row<DoorRequest>(c.run_with(sql(kSelectDoorRequest, "WHERE id = $1"), id),
                                read_door_request);
  });
}

void PostgresStore::put_door_states(const std::string& host,
                                    const std::vector<StoredDoorState>& states) {
  // In door order, one row a door: two hosts writing at once lock the rows in one order,
  // and an upsert may not meet its row twice.
  std::map<Id, StoredDoorState> by_door;
  // When a door appears twice, the later entry overwrites the earlier one in the map. An empty
  // list writes nothing and sends no notice.
  for (const StoredDoorState& state : states) by_door[state.door] = state;
  if (by_door.empty()) return;
  std::vector<StoredDoorState> rows;
  for (const auto& entry : by_door) rows.push_back(entry.second);
  write("door states of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    // One INSERT covers every door: the four arrays are unnested in parallel, one element per
    // door. The conditional DO UPDATE skips rows whose host and state are unchanged, so changed()
    // counts only real changes, and an unchanged row keeps its written_at.
    const Rows written = c.run_with(
        "INSERT INTO door_states (door_id, host, unlocked_until, terminal_online, "
        "controller_online, written_at) SELECT s.door_id, $1, s.unlocked_until, "
        "s.terminal_online, s.controller_online, " +
            std::string(kServerMillis) +
            " FROM unnest($2::bigint[], $3::bigint[], $4::boolean[], $5::boolean[]) "
            "AS s (door_id, unlocked_until, terminal_online, controller_online) "
            "ON CONFLICT (door_id) DO UPDATE SET host = excluded.host, "
            "unlocked_until = excluded.unlocked_until, terminal_online = excluded.terminal_online, "
            "controller_online = excluded.controller_online, written_at = excluded.written_at "
            "WHERE (door_states.host, door_states.unlocked_until, door_states.terminal_online, "
            "door_states.controller_online) IS DISTINCT FROM (excluded.host, "
            "excluded.unlocked_until, excluded.terminal_online, excluded.controller_online)",
        host, array_value(rows, [](const StoredDoorState& r) { return std::to_string(r.door); }),
        array_value(rows,
                    [](const StoredDoorState& r) {
                      return r.unlocked_until ? std::to_string(*r.unlocked_until)
                                              : std::string("NULL");
                    }),
        array_value(rows, [](const StoredDoorState& r) { return r.terminal_online ? "t" : "f"; }),
        array_value(rows,
                    [](const StoredDoorState& r) { return r.controller_online ? "t" : "f"; }));
    // Listeners hear of door states only when at least one row was inserted or actually changed.
    if (written.changed() > 0) notify(c, Subject::kDoorState, Change::kSome);
  });
}

// Moves written_at forward on every row this host owns, without a notice, so those rows show a
// recent time even when put_door_states changed nothing.
void PostgresStore::refresh_door_states(const std::string& host) {
  write("door states of " + quoted(host), Kind::kInvalid, [&](Connection& c) {
    c.run_with(
        "UPDATE door_states SET written_at = " + std::string(kServerMillis) + " WHERE host = $1",
        host);
  });
}

// now is read in the same transaction as the rows, so the ages of written_at can be computed
// against the server's clock.
DoorStateTable PostgresStore::door_states() {
  return read([](Connection& c) {
    DoorStateTable table{.now = c.run("SELECT " + std::string(kServerMillis)).integer(0, 0),
                         .states = {}};
    table.states = all_rows<StoredDoorState>(c.run(sql(kSelectDoorState, "ORDER BY door_id")),
                                             read_door_state);
    return table;
  });
}

// Serialised by listener_mutex_, since one listening connection serves every caller. The deadline
// is fixed after the mutex is taken, so time spent queueing for it does not count against timeout.
std::vector<ChangeNotice> PostgresStore::wait_for_changes(std::chrono::milliseconds timeout) {
  std::lock_guard hold(listener_mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (listener_) {
    try {
      // A deadline already passed gives a negative remainder, which is clamped to 0 before it is
      // narrowed to int.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::vector<ChangeNotice> notices;
      for (const std::string& payload : listener_->wait_for_notifications(
               std::string(kChangeChannel),
               static_cast<int>(std::max<std::int64_t>(0, left.count())))) {
        // A notice this program cannot read came from a newer one: read everything again.
        notices.push_back(parse_change_notice(payload).value_or(ChangeNotice{}));
      }
      return notices;
    } catch (const Failure&) {
      listener_.reset();
    }
  }
  // What was sent while nobody listened is gone: "*" once listening again.
  try {
    // A fresh connection hears only what is sent from now on; the one default notice tells the
    // caller to read everything again.
    listener_ = listen(url_);
    return {ChangeNotice{}};
  } catch (const Failure&) {
    // If reconnecting fails, the rest of the timeout is slept out and an empty list returned, so a
    // caller that loops on this call is held back, and the next call tries to connect again.
    std::this_thread::sleep_until(deadline);  // still away: answered as a quiet wait
    return {};
  }
}

// Constructing the store opens it, migrates the schema and starts listening, throwing StoreError
// if any of that fails.
std::unique_ptr<Store> open_postgres_store(const std::string& url) {
  return std::make_unique<PostgresStore>(url);
}

}  // namespace accessd
