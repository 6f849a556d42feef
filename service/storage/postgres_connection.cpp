/*
 * Wraps libpq. Parameters turns values into the arrays PQexecPrepared takes, and Connection
 * prepares each statement text once and checks every result. Rows parses the text-format fields
 * that come back, and Transaction wraps calls in BEGIN and COMMIT or ROLLBACK. Every failure goes
 * through fail, which decides from the connection status and SQLSTATE whether the session is gone.
 */
#include "service/storage/postgres_connection.h"

#include <poll.h>

#include <cerrno>
#include <charconv>

namespace accessd::postgres {
namespace {

// Text from libpq ends with a newline, sometimes several lines of it: one line is kept.
std::string first_line(const char* message) {
  // A null message becomes empty and then the fixed text, so the result is never empty.
  std::string text = message == nullptr ? "" : message;
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? "no message from the server" : text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// SQLSTATEs that mean the session is over whatever the connection's status says: the
// server shut down or an administrator ended it.
bool ends_session(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate.starts_with("57P");
}

}  // namespace

// Every element is quoted, so an empty string, one with commas or braces, or the text NULL stays
// literal text. The element a"b becomes "a\"b", and the pair a"b and c becomes {"a\"b","c"}.
std::string text_array(const std::vector<std::string>& elements) {
  return array_value(elements, [](const std::string& element) {
    std::string quoted = "\"";
    for (const char c : element) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + '"';
  });
}

std::optional<std::vector<std::uint8_t>> decode_bytea_hex(std::string_view text) {
  // After the two-character prefix each byte takes two characters, so a valid text has even
  // length, and checking that first keeps text[i + 1] inside the string. "\x0aFF" gives {0x0a,
  // 0xff}, and "\x" alone gives an empty vector.
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::vector<const char*> Parameters::pointers() const {
  std::vector<const char*> result;
  for (const Value& value : values_) result.push_back(value.data ? value.data->data() : nullptr);
  return result;
}

std::vector<int> Parameters::lengths() const {
  std::vector<int> result;
  for (const Value& value : values_) {
    result.push_back(value.data ? static_cast<int>(value.data->size()) : 0);
  }
  return result;
}

std::vector<int> Parameters::formats() const {
  std::vector<int> result;
  for (const Value& value : values_) result.push_back(value.binary ? 1 : 0);
  return result;
}

std::int64_t Rows::changed() const {
  // A statement with no row count gives an empty string, so the parse fails and the result stays
  // 0.
  const char* count = PQcmdTuples(result_.get());
  std::int64_t value = 0;
  std::from_chars(count, count + std::char_traits<char>::length(count), value);
  return value;
}

std::int64_t Rows::integer(int row, int column) const {
  const char* text = PQgetvalue(result_.get(), row, column);
  const int length = PQgetlength(result_.get(), row, column);
  std::int64_t value = 0;
  // The whole field must parse, so "12a" or an empty field throws rather than returning a partial
  // number; a NULL reads as empty and throws too.
  const auto [end, error] = std::from_chars(text, text + length, value);
  if (error != std::errc() || end != text + length) {
    throw Failure("", false, "not an integer: \"" + std::string(text, length) + "\"");
  }
  return value;
}

std::optional<std::int64_t> Rows::optional_integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return integer(row, column);
}

bool Rows::boolean(int row, int column) const {
  // The server writes booleans as t or f; a NULL reads as an empty string and gives false.
  return PQgetvalue(result_.get(), row, column)[0] == 't';
}

std::string Rows::text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::vector<std::uint8_t> Rows::bytes(int row, int column) const {
  auto bytes =
      decode_bytea_hex({PQgetvalue(result_.get(), row, column),
                        static_cast<std::size_t>(PQgetlength(result_.get(), row, column))});
  if (!bytes) throw Failure("", false, "a bytea value not in hex form");
  return std::move(*bytes);
}

Connection::Connection(const std::string& url) : connection_(PQconnectdb(url.c_str())) {
  // The message is copied before PQfinish frees it. The handle is finished here because no
  // destructor runs for a constructor that throws.
  if (connection_ == nullptr) throw Failure("", true, "cannot connect: out of memory");
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = first_line(PQerrorMessage(connection_));
    PQfinish(connection_);
    throw Failure("", true, "cannot connect: " + message);
  }
  // The server's notices (a table that already exists, skipped) are no news to a caller.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  // Times and texts as this program writes them, whatever the server's defaults.
  execute("SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'");
}

Connection::~Connection() { PQfinish(connection_); }

void Connection::fail(PGresult* result, const std::string& doing) const {
  // Both fields point into the result, so they are copied before PQclear. Without a primary
  // message, the connection's own message is used.
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string sqlstate = state == nullptr ? "" : state;
  const char* primary =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const std::string message =
      primary != nullptr ? primary : first_line(PQerrorMessage(connection_));
  PQclear(result);
  const bool lost = PQstatus(connection_) != CONNECTION_OK || ends_session(sqlstate);
  throw Failure(
      sqlstate, lost,
      lost ? "the connection to the database was lost (" + message + ")" : doing + ": " + message);
}

PGresult* Connection::check(PGresult* result, const std::string& doing) const {
  const ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result, doing);
  return result;
}

Rows Connection::run(const std::string& sql, const Parameters& parameters) {
  // Names come from the map's size before insertion: the first text gets s0, the second s1. A
  // failed prepare erases its entry, so the next call prepares that text again under a free name.
  auto [entry, added] = prepared_.try_emplace(sql, "s" + std::to_string(prepared_.size()));
  if (added) {
    try {
      PQclear(check(PQprepare(connection_, entry->second.c_str(), sql.c_str(), 0, nullptr),
                    "preparing " + sql));
    } catch (...) {
      prepared_.erase(entry);
      throw;
    }
  }
  // These vectors must live until PQexecPrepared returns. The final 0 asks for text results, which
  // is the form Rows parses.
  const auto values = parameters.pointers();
  const auto lengths = parameters.lengths();
  const auto formats = parameters.formats();
  return Rows(check(PQexecPrepared(connection_, entry->second.c_str(), parameters.count(),
                                   values.data(), lengths.data(), formats.data(), 0),
                    sql));
}

void Connection::execute(const std::string& sql) {
  // PQexec accepts several statements separated by semicolons, as the constructor's two SETs need.
  PQclear(check(PQexec(connection_, sql.c_str()), sql));
}

std::vector<std::string> Connection::wait_for_notifications(const std::string& channel,
                                                            int timeout_ms) {
  const auto take = [&] {
    if (PQconsumeInput(connection_) == 0) fail(nullptr, "listening");
    std::vector<std::string> payloads;
    while (PGnotify* notify = PQnotifies(connection_)) {
      if (channel == notify->relname) payloads.emplace_back(notify->extra);
      PQfreemem(notify);
    }
    return payloads;
  };
  // Notifications already in libpq's buffer are returned first, so none of them makes the call
  // wait on the socket.
  if (auto payloads = take(); !payloads.empty()) return payloads;
  pollfd ready{.fd = PQsocket(connection_), .events = POLLIN, .revents = 0};
  if (ready.fd < 0) fail(nullptr, "listening");
  // An interrupted poll is treated like a timeout. A negative timeout_ms waits without limit, as
  // poll does.
  if (::poll(&ready, 1, timeout_ms) < 0 && errno != EINTR) fail(nullptr, "listening");
  return take();
}

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  connection_.execute(mode == Mode::kRead ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                          : "BEGIN");
}

Transaction::~Transaction() {
  // Skipped once committed or when the connection is gone. A commit that throws leaves open_ true,
  // so a rollback is still tried.
  if (!open_ || connection_.lost()) return;
  try {
    connection_.execute("ROLLBACK");
  } catch (const Failure&) {
    // The connection failed: the server rolls back what it had.
  }
}

void Transaction::commit() {
  connection_.execute("COMMIT");
  open_ = false;
}

}  // namespace accessd::postgres
