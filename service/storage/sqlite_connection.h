// One SQLite connection and its prepared statements, used by one thread at a time: the
// store decides which thread that is. Failures surface as sqlite::Failure with SQLite's
// extended result code; the store alone turns them into StoreError kinds.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace accessd::sqlite {

class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }  // extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE

 private:
  int code_;
};

// A cached prepared statement on loan: values bind from the first parameter on, and the
// statement is reset for its next use when the loan ends.
class Statement {
 public:
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  template <typename... Values>
  Statement& bind(const Values&... values) & {
    int index = 0;
    (bind_at(++index, values), ...);
    return *this;
  }
  // On a statement just prepared: connection.prepare(...).bind(...).run().
  template <typename... Values>
  Statement&& bind(const Values&... values) && {
    return std::move(bind(values...));
  }
  template <typename T>
  Statement& bind_at(int index, const T& value) {
    bind_one(index, value);
    return *this;
  }

  bool step();  // true while there is a row to read
  void run();   // a statement that returns no rows

  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::string text(int column) const;
  std::span<const std::uint8_t> blob(int column) const;

 private:
  template <typename T>
  struct IsOptional : std::false_type {};
  template <typename T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  template <typename T>
  void bind_one(int index, const T& value) {
    if constexpr (IsOptional<T>::value) {
      if (value) {
        bind_one(index, *value);
      } else {
        bind_null(index);
      }
    } else if constexpr (std::is_integral_v<T>) {
      bind_integer(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      bind_text(index, value);
    } else {
      static_assert(std::is_convertible_v<const T&, std::span<const std::uint8_t>>,
                    "bind integers, optionals of them, text or bytes");
      bind_blob(index, value);
    }
  }
  void bind_null(int index);
  void bind_integer(int index, std::int64_t value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const std::uint8_t> value);
  void check_bound(int result);

  sqlite3_stmt* statement_;
  sqlite3* db_;
};

// When a commit is on the disk. In write-ahead-log mode either survives the process being
// killed: the log is in the kernel's hands once the commit returns.
enum class Durability {
  kSynced,  // the log is synced at every commit: it survives a power cut too
  kLogged,  // synced at the next synced commit or checkpoint: the last commits before a
            // power cut may be lost, never the file's consistency
};

class Connection {
 public:
  // Opens an existing or new database file and sets what every connection of the store
  // needs: foreign keys enforced, the wait on another writer, the commit's durability.
  explicit Connection(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepared once per connection and text, kept for the connection's life.
  Statement prepare(std::string_view sql);
  // Runs statements that take no parameters, e.g. a migration's script.
  void execute(const std::string& sql);
  // Takes effect from the next transaction; not inside one.
  void set_durability(Durability durability);
  std::int64_t last_insert_id() const;
  int changes() const;  // rows changed by the last statement

 private:
  [[noreturn]] void fail(const std::string& doing) const;

  sqlite3* db_ = nullptr;
  Durability durability_ = Durability::kSynced;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, Finalize>> statements_;
};

// BEGIN ... COMMIT, rolled back when left without commit(). Writes begin IMMEDIATE so that
// the write lock is taken (or waited for) at once, not at the first write, where a reader's
// upgrade could fail with SQLITE_BUSY regardless of the busy timeout.
class Transaction {
 public:
  enum class Mode { kRead, kWrite };
  Transaction(Connection& connection, Mode mode);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace accessd::sqlite
