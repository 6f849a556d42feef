// One libpq connection and its prepared statements, used by one thread at a time: the
// store decides which thread that is. Values travel as text, templates as bytes. Failures
// surface as postgres::Failure with the server's SQLSTATE; the store alone turns them into
// StoreError kinds.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace accessd::postgres {

class Failure : public std::runtime_error {
 public:
  Failure(std::string sqlstate, bool connection_lost, const std::string& message)
      : std::runtime_error(message),
        sqlstate_(std::move(sqlstate)),
        connection_lost_(connection_lost) {}
  // Five characters, e.g. "23505" for a unique violation; empty when the server sent none.
  const std::string& sqlstate() const { return sqlstate_; }
  // The connection is gone (server stopped, network lost, session ended): open another.
  bool connection_lost() const { return connection_lost_; }

 private:
  std::string sqlstate_;
  bool connection_lost_;
};

// An array value in the server's text form, each element as `element` writes it, for
// `= ANY($1::text[])` or unnest: one parameter in place of a statement or a row per element.
template <typename Value, typename Element>
std::string array_value(const std::vector<Value>& values, Element element) {
  std::string text = "{";
  for (const Value& value : values) {
    if (text.size() > 1) text += ',';
    text += element(value);
  }
  return text + "}";
}
// A text[] value, each element quoted.
std::string text_array(const std::vector<std::string>& elements);

// A bytea value as the server sends it in text ("\\x" and two hex digits a byte);
// nullopt for anything else.
std::optional<std::vector<std::uint8_t>> decode_bytea_hex(std::string_view text);

// The parameters of one statement, $1 onwards.
class Parameters {
 public:
  template <typename... Values>
  explicit Parameters(const Values&... values) {
    (add(values), ...);
  }

  template <typename T>
  void add(const T& value) {
    if constexpr (IsOptional<T>::value) {
      if (value) {
        add(*value);
      } else {
        add_null();
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      add_text(value ? "true" : "false");
    } else if constexpr (std::is_integral_v<T>) {
      add_text(std::to_string(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      add_text(std::string_view(value));
    } else {
      static_assert(std::is_convertible_v<const T&, std::span<const std::uint8_t>>,
                    "add integers, booleans, optionals of them, text or bytes");
      add_bytes(value);
    }
  }

  int count() const { return static_cast<int>(values_.size()); }
  // For PQexecPrepared: pointers into this object, valid while it lives unchanged.
  std::vector<const char*> pointers() const;
  std::vector<int> lengths() const;
  std::vector<int> formats() const;

 private:
  template <typename T>
  struct IsOptional : std::false_type {};
  template <typename T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  struct Value {
    std::optional<std::string> data;  // nullopt: NULL
    bool binary = false;
  };
  void add_null() { values_.push_back({}); }
  void add_text(std::string_view text) { values_.push_back({std::string(text), false}); }
  void add_bytes(std::span<const std::uint8_t> bytes) {
    values_.push_back({std::string(bytes.begin(), bytes.end()), true});
  }

  std::vector<Value> values_;
};

// The rows of one statement, read by row and column; columns in the order selected.
class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  int size() const { return PQntuples(result_.get()); }
  bool empty() const { return size() == 0; }
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t changed() const;

  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::int64_t integer(int row, int column) const;
  std::optional<std::int64_t> optional_integer(int row, int column) const;
  bool boolean(int row, int column) const;
  std::string text(int row, int column) const;
  // A bytea column, decoded from the server's hex form.
  std::vector<std::uint8_t> bytes(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

class Connection {
 public:
  // Connects to `url` (postgresql://...); throws Failure when it cannot.
  explicit Connection(const std::string& url);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // One statement, prepared once per connection and text and kept for its life.
  Rows run(const std::string& sql, const Parameters& parameters = Parameters());
  template <typename... Values>
  Rows run_with(const std::string& sql, const Values&... values) {
    return run(sql, Parameters(values...));
  }
  // Statements without parameters, e.g. a migration's script or BEGIN.
  void execute(const std::string& sql);
  bool lost() const { return PQstatus(connection_) != CONNECTION_OK; }

  // For a connection that LISTENs: waits up to `timeout` for the server to send anything,
  // then returns the payloads of the notifications on `channel` that arrived, oldest first
  // (none when the time ran out). Throws Failure when the connection is lost.
  std::vector<std::string> wait_for_notifications(const std::string& channel, int timeout_ms);

 private:
  [[noreturn]] void fail(PGresult* result, const std::string& doing) const;
  PGresult* check(PGresult* result, const std::string& doing) const;

  PGconn* connection_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // text -> statement name
};

// BEGIN ... COMMIT, rolled back when left without commit().
class Transaction {
 public:
  enum class Mode {
    kRead,   // one snapshot for every statement of the call, no writes
    kWrite,  // read committed; a write takes the row locks it needs
  };
  Transaction(Connection& connection, Mode mode);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace accessd::postgres
