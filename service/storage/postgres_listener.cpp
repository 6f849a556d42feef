/*
 * Keeps one libpq connection LISTENing on the change channel and turns its notifications into
 * ChangeNotices. connect opens the connection and issues LISTEN. take drains what libpq has
 * already received. wait, holding lock_, first drains, then polls the socket for up to the timeout
 * and drains again. Whenever the connection is absent or found lost, wait reconnects and returns
 * one default ChangeNotice in place of whatever went by.
 */
#include "service/storage/postgres_listener.h"

#include <poll.h>

#include "service/storage/postgres_connection.h"

namespace accessd::postgres {
namespace {

// Keeps only the text before the first newline, so a multi-line libpq error fits in one message; a
// null message gives an empty string.
std::string first_line_of(const char* message) {
  std::string text = message == nullptr ? "" : message;
  const auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

Listener::Listener(std::string url) : url_(std::move(url)) { connect(); }

Listener::~Listener() { close(); }

void Listener::close() {
  if (connection_ != nullptr) PQfinish(connection_);
  connection_ = nullptr;
}

// Leaves no connection behind when it throws: the next wait tries again.
void Listener::connect() {
  close();
  connection_ = PQconnectdb(url_.c_str());
  if (connection_ == nullptr) throw Failure("", true, "cannot connect: out of memory");
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = first_line_of(PQerrorMessage(connection_));
    close();
    throw Failure("", true, "cannot connect to hear changes: " + message);
  }
  // The no-op processor stops libpq's default handler from printing server notices to stderr on
  // this long-lived connection.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  const std::string listen = "LISTEN " + std::string(kChangeChannel);
  PGresult* result = PQexec(connection_, listen.c_str());
  const bool listening = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  if (!listening) {
    const std::string message = first_line_of(PQerrorMessage(connection_));
    close();
    throw Failure("", true, "cannot listen for changes: " + message);
  }
}

bool Listener::take(std::vector<ChangeNotice>& notices) {
  // A zero from PQconsumeInput means reading the socket failed; notifications still buffered are
  // then not drained.
  if (PQconsumeInput(connection_) == 0) return false;
  while (PGnotify* notify = PQnotifies(connection_)) {
    // Anything else on the channel is no notice of ours: ignored.
    if (const auto notice = parse_change_notice(notify->extra)) notices.push_back(*notice);
    PQfreemem(notify);
  }
  return PQstatus(connection_) == CONNECTION_OK;
}

std::vector<ChangeNotice> Listener::wait(std::chrono::milliseconds timeout) {
  std::lock_guard hold(lock_);
  // Connected again at once, so that nothing written after the answer goes unheard; what
  // went by meanwhile: everything, once.
  const auto everything = [this] {
    connect();
    return std::vector<ChangeNotice>{ChangeNotice{}};
  };
  // A null connection_ here means an earlier connect threw.
  if (connection_ == nullptr) return everything();
  std::vector<ChangeNotice> notices;
  if (!take(notices)) return everything();
  if (!notices.empty()) return notices;
  pollfd socket{.fd = PQsocket(connection_), .events = POLLIN, .revents = 0};
  // A timeout or a poll error leaves the list empty. Only readable input is drained, and a
  // connection found lost there reconnects as well.
  if (::poll(&socket, 1, static_cast<int>(timeout.count())) > 0 && !take(notices)) {
    return everything();
  }
  return notices;
}

}  // namespace accessd::postgres
