#include "service/storage/sqlite_connection.h"

#include <chrono>
#include <utility>

namespace accessd::sqlite {
namespace {

// How long a connection waits for another connection's write lock (the store has one
// writer per process; a second process on the same file waits this long, then fails).
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Set on every connection when it opens; none of these persist in the file.
constexpr const char* kConnectionSettings[] = {
    "PRAGMA foreign_keys = ON",
    "PRAGMA synchronous = FULL",  // Connection::durability_ starts here
    // A checkpoint leaves the log file at most this long (bytes) instead of as long as
    // the largest burst ever made it.
    "PRAGMA journal_size_limit = 67108864",
};

constexpr std::pair<Durability, const char*> kDurabilitySettings[] = {
    {Durability::kSynced, "PRAGMA synchronous = FULL"},
    {Durability::kLogged, "PRAGMA synchronous = NORMAL"},
};

}  // namespace

Statement::~Statement() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool Statement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw Failure(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

std::string Statement::text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::blob(int column) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(size)};
}

void Statement::bind_null(int index) { check_bound(sqlite3_bind_null(statement_, index)); }

void Statement::bind_integer(int index, std::int64_t value) {
  check_bound(sqlite3_bind_int64(statement_, index, value));
}

void Statement::bind_text(int index, std::string_view value) {
  check_bound(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  check_bound(sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

void Statement::check_bound(int result) {
  if (result != SQLITE_OK) throw Failure(result, sqlite3_errstr(result));
}

Connection::Connection(const std::filesystem::path& file) {
  // Each connection is used by one thread at a time (the store sees to it), so SQLite's
  // own per-connection mutex is not needed.
  const int result =
      sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    sqlite3_close(db_);
    throw Failure(result, "cannot open " + file.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  try {
    if (sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count())) != SQLITE_OK) {
      fail("setting the busy timeout");
    }
    for (const char* setting : kConnectionSettings) execute(setting);
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Connection::~Connection() {
  statements_.clear();  // finalized before the connection closes, or close fails
  sqlite3_close(db_);
}

Statement Connection::prepare(std::string_view sql) {
  auto found = statements_.find(std::string(sql));
  if (found == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
      fail("preparing \"" + std::string(sql) + "\"");
    }
    found = statements_.emplace(std::string(sql), statement).first;
  }
  return {found->second.get(), db_};
}

void Connection::execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw Failure(sqlite3_extended_errcode(db_), text);
  }
}

void Connection::set_durability(Durability durability) {
  if (durability == durability_) return;
  for (const auto& [value, setting] : kDurabilitySettings) {
    if (value == durability) execute(setting);
  }
  durability_ = durability;
}

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::fail(const std::string& doing) const {
  throw Failure(sqlite3_extended_errcode(db_), doing + ": " + sqlite3_errmsg(db_));
}

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  connection_.prepare(mode == Mode::kWrite ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.prepare("ROLLBACK").run();
  } catch (const Failure&) {
    // A failed statement may already have rolled the transaction back (SQLITE_FULL,
    // SQLITE_IOERR); there is nothing left to undo then.
  }
}

void Transaction::commit() {
  connection_.prepare("COMMIT").run();
  open_ = false;
}

}  // namespace accessd::sqlite
