#include "service/storage/sqlite_schema.h"

#include <string>

namespace accessd::sqlite {
namespace {

struct Migration {
  int version;
  const char* sql;
};

// Append only: a migration that has shipped is never edited, a change is a new row.
// Ids are AUTOINCREMENT so that a removed user's or door's id is never given again: the
// event log and the audit trail keep naming them. Events and audit entries refer to
// doors and users by id without a foreign key, for the same reason.
constexpr Migration kMigrations[] = {
    {.version = 1, .sql = R"sql(
CREATE TABLE devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  model INTEGER NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 0 AND 65535)
);
CREATE TABLE doors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  terminal_id INTEGER NOT NULL REFERENCES devices (id),
  controller_id INTEGER NOT NULL REFERENCES devices (id),
  relay INTEGER NOT NULL CHECK (relay BETWEEN 1 AND 8),
  open_ms INTEGER NOT NULL CHECK (open_ms > 0)
);
CREATE INDEX doors_terminal ON doors (terminal_id);
CREATE INDEX doors_controller ON doors (controller_id);

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
  valid_from INTEGER,
  valid_until INTEGER
);
CREATE TABLE fingers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  quality INTEGER NOT NULL,
  enrolled_at INTEGER NOT NULL,
  template BLOB NOT NULL CHECK (typeof(template) = 'blob' AND length(template) = 828)
);
CREATE INDEX fingers_user ON fingers (user_id);

CREATE TABLE schedules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE schedule_windows (
  schedule_id INTEGER NOT NULL REFERENCES schedules (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  weekday INTEGER NOT NULL CHECK (weekday BETWEEN 0 AND 6),
  start_minute INTEGER NOT NULL CHECK (start_minute BETWEEN 0 AND 1440),
  end_minute INTEGER NOT NULL CHECK (end_minute BETWEEN 0 AND 1440),
  CHECK (start_minute < end_minute),
  PRIMARY KEY (schedule_id, position)
) WITHOUT ROWID;
CREATE TABLE schedule_holidays (
  schedule_id INTEGER NOT NULL REFERENCES schedules (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  date TEXT NOT NULL CHECK (date GLOB '[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'),
  PRIMARY KEY (schedule_id, position)
) WITHOUT ROWID;

CREATE TABLE rights (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  door_id INTEGER NOT NULL REFERENCES doors (id) ON DELETE CASCADE,
  schedule_id INTEGER REFERENCES schedules (id)
);
CREATE INDEX rights_user_door ON rights (user_id, door_id);
CREATE INDEX rights_door ON rights (door_id);
CREATE INDEX rights_schedule ON rights (schedule_id);

CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  door_id INTEGER NOT NULL,
  user_id INTEGER,
  score INTEGER NOT NULL,
  granted INTEGER NOT NULL CHECK (granted IN (0, 1)),
  reason TEXT NOT NULL,
  latency_us INTEGER,
  detail TEXT NOT NULL
);
CREATE INDEX events_time ON events (time);
CREATE INDEX events_door ON events (door_id);
CREATE INDEX events_user ON events (user_id);

CREATE TABLE tokens (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  detail TEXT NOT NULL
);
)sql"},
    {.version = 2, .sql = R"sql(
CREATE TABLE console_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE CHECK (length(name) BETWEEN 1 AND 200),
  password_hash TEXT NOT NULL CHECK (length(password_hash) > 0),
  created_at INTEGER NOT NULL
);
)sql"},
    {.version = 3, .sql = R"sql(
CREATE TABLE cursors (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) WITHOUT ROWID;
)sql"},
    // Doors opened through a host that does not run them (see DoorRequest in store.h): on a
    // file only one host opens, kept so that the store is the same on either database.
    {.version = 4, .sql = R"sql(
CREATE TABLE door_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  door_id INTEGER NOT NULL,
  who TEXT NOT NULL,
  asked_by TEXT NOT NULL,
  asked_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'running', 'done', 'failed', 'abandoned')),
  run_by TEXT NOT NULL,
  message TEXT NOT NULL,
  event_id INTEGER
);
CREATE INDEX door_requests_asked_at ON door_requests (asked_at);
)sql"},
    // Each door's state as the host running it last wrote it (see StoredDoorState): kept
    // so that the store is the same on either database; a file's one host writes none.
    {.version = 5, .sql = R"sql(
CREATE TABLE door_states (
  door_id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  unlocked_until INTEGER,
  terminal_online INTEGER NOT NULL CHECK (terminal_online IN (0, 1)),
  controller_online INTEGER NOT NULL CHECK (controller_online IN (0, 1)),
  written_at INTEGER NOT NULL
);
)sql"},
};

int schema_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  statement.step();
  return static_cast<int>(statement.integer(0));
}

}  // namespace

int latest_schema_version() { return std::end(kMigrations)[-1].version; }

void migrate(Connection& connection) {
  for (const Migration& migration : kMigrations) {
    // Read inside the write transaction: two programs opening one new file at once must
    // not both apply the same migration.
    Transaction transaction(connection, Transaction::Mode::kWrite);
    const int version = schema_version(connection);
    if (version > latest_schema_version()) {
      throw Failure(SQLITE_ERROR, "the database has schema version " + std::to_string(version) +
                                      ", newer than this program's " +
                                      std::to_string(latest_schema_version()) +
                                      "; run the accessd that wrote it, or a newer one");
    }
    if (version >= migration.version) continue;
    connection.execute(migration.sql);
    connection.execute("PRAGMA user_version = " + std::to_string(migration.version));
    transaction.commit();
  }
}

}  // namespace accessd::sqlite
