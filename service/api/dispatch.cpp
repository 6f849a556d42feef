/*
 * Turns each route of the table into an httplib handler and runs every request through serve. The
 * steps are: a refusal when on a refusing thread, then caller_of (a bearer token or a console
 * session cookie), then the handler with a Context, then an audit entry for a successful change.
 * Every error thrown on the way is caught there and written by reply_error as the JSON error body.
 * Context gives handlers checked access to the path id, the body and the query parameters, and
 * answers 400 naming the bad parameter.
 */
#include "service/api/dispatch.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <limits>

#include "service/api/connection_queue.h"
#include "service/api/tokens.h"
#include "service/web/cookies.h"

namespace accessd::api {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// Indexed by the Method's numeric value, so its order must follow the order of the enumerators.
constexpr std::string_view kMethodNames[] = {"GET", "POST", "PUT", "DELETE"};

UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<web::Session> session_of(web::ConsoleSessions& sessions,
                                       const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  const auto secret = web::cookie_value(cookies, web::kSessionCookie);
  // A missing session cookie and an unknown session both give nullopt, which caller_of turns into
  // 401.
  if (!secret) return std::nullopt;
  return sessions.find(*secret);
}

void check_change(const web::Session& session, const httplib::Request& request, bool tls) {
  // The CSRF header is needed on every console change. The Origin check below runs only when
  // Origin was sent, and then Origin must equal this server's scheme plus the Host header exactly,
  // port included.
  if (!web::ConsoleSessions::csrf_matches(session, request.get_header_value("X-CSRF-Token"))) {
    throw ApiError(403, std::nullopt, "a change from the console needs its X-CSRF-Token");
  }
  if (request.has_header("Origin")) {
    const std::string own =
        std::string(tls ? "https://" : "http://") + request.get_header_value("Host");
    if (request.get_header_value("Origin") != own) {
      throw ApiError(403, std::nullopt, "the request comes from another site");
    }
  }
}

// The caller behind the request's token or console session; ApiError 401 or 403 when it
// may not call `route`. A request with an Authorization header is judged by it alone.
Caller caller_of(const Route& route, const Services& services, const httplib::Request& request) {
  // Public and sign-in routes skip both checks and run with a default Caller.
  if (route.access == Access::kPublic || route.access == Access::kSignIn) return {};
  if (!request.has_header("Authorization")) {
    if (!request.has_header("Cookie")) {
      throw ApiError(401, std::nullopt, "a bearer token or a console session is needed");
    }
    const auto session = session_of(services.sessions, request);
    if (!session) throw ApiError(401, std::nullopt, "the console session has ended; sign in");
    // Reads by the console skip the CSRF and origin checks; every other method must pass them.
    if (route.method != Method::kGet) check_change(*session, request, services.tls);
    // A console session always acts as admin. Its name carries the console suffix, which sets it
    // apart in the audit trail from a token with the same name.
    return {console_caller_name(session->name), Role::kAdmin};
  }
  const std::string header = request.get_header_value("Authorization");
  if (!header.starts_with(kBearerPrefix)) {
    throw ApiError(401, std::nullopt, "a bearer token is needed");
  }
  // The token text is everything after the exact prefix "Bearer ", so a lowercase scheme or a
  // missing space fails the prefix test with 401.
  const auto token =
      authenticate(services.store, std::string_view(header).substr(kBearerPrefix.size()));
  if (!token) throw ApiError(401, std::nullopt, "the token is not known");
  if (!role_allows(token->role, route.access)) {
    throw ApiError(403, std::nullopt,
                   "the role " + std::string(role_name(token->role)) + " may not do this");
  }
  return {token->name, token->role};
}

int status_of(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::kNotFound:
      return 404;
    case StoreError::Kind::kConflict:
      return 409;
    case StoreError::Kind::kInvalid:
      return 400;
    case StoreError::Kind::kFailed:
      break;
  }
  return 500;
}

void serve(const Route& route, const Services& services, const httplib::Request& request,
           httplib::Response& response) {
  try {
    // Refused here rather than before routing: the body has been read by now, and closing a
    // socket with a body unread would reset the connection before the client reads the 429.
    if (services.connections.refusing_here()) {
      response.set_header("Retry-After", "1");
      throw ApiError(429, std::nullopt, "too many requests at once; try again");
    }
    const Caller caller = caller_of(route, services, request);
    Context context(services, request, response, caller);
    route.handler(context);
    // Only successful changes are audited: reads, sign-ins and any non-2xx reply leave no entry.
    // The target is whatever the handler stored in context.target.
    if (route.method != Method::kGet && route.access != Access::kSignIn && response.status >= 200 &&
        response.status < 300) {
      services.store.append_audit(
          {.time = now_millis(),
           .actor = caller.name,
           .action = std::string(method_name(route.method)) + " " + std::string(route.path),
           .target = context.target,
           .detail = {}});
    }
  } catch (const ApiError& error) {
    // The catch clauses are tried in order. API errors keep their own status and field, store
    // errors are mapped by kind, controller errors become 503 and any other exception becomes 500.
    // A 401 also names the Bearer scheme.
    if (error.status() == 401) response.set_header("WWW-Authenticate", "Bearer");
    reply_error(response, error.status(), error.field(), error.what());
  } catch (const StoreError& error) {
    reply_error(response, status_of(error.kind()), std::nullopt, error.what());
  } catch (const ControlError& error) {
    reply_error(response, 503, std::nullopt, error.what());
  } catch (const std::exception& error) {
    reply_error(response, 500, std::nullopt, error.what());
  }
}

}  // namespace

std::string_view method_name(Method method) {
  return kMethodNames[static_cast<std::size_t>(method)];
}

// Copies the route path into a regex, escaping dots and replacing each {id} with a group of 1 to
// 18 digits, which always fits in int64. For example, /doors/{id}/unlock becomes
// /doors/([0-9]{1,18})/unlock.
std::string path_pattern(std::string_view path) {
  std::string pattern;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path.substr(at).starts_with("{id}")) {
      pattern += "([0-9]{1,18})";  // any id that fits an Id
      // Skips three more characters of {id}; the loop's ++at skips the last one.
      at += 3;
    } else if (path[at] == '.') {
      pattern += "\\.";
    } else {
      pattern += path[at];
    }
  }
  return pattern;
}

std::string console_caller_name(std::string_view account) {
  return std::string(account) + " (console)";
}

void check_console_change(const Context& context, const web::Session& session) {
  check_change(session, context.request(), context.tls);
}

std::optional<web::Session> console_session(const Context& context) {
  return session_of(context.sessions, context.request());
}

// Relies on the route's pattern holding {id} as its first group. stoll cannot overflow here, since
// that group has at most 18 digits.
Id Context::path_id() const { return std::stoll(request_.matches[1].str()); }

Json Context::body() const { return parse_body(request_.body); }

std::optional<std::string> Context::query(std::string_view name) const {
  const std::string key(name);
  if (!request_.has_param(key)) return std::nullopt;
  return request_.get_param_value(key);
}

std::optional<std::int64_t> Context::query_integer(std::string_view name, std::int64_t min,
                                                   std::int64_t max) const {
  const auto text = query(name);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  // from_chars takes no leading space or plus sign, and stop != end rejects trailing text:
  // limit=10x stops at x and gets 400 naming limit.
  const auto [stop, fault] = std::from_chars(text->data(), end, value);
  if (fault != std::errc() || stop != end || value < min || value > max) {
    throw ApiError(400, std::string(name),
                   std::string(name) + " must be an integer from " + std::to_string(min) + " to " +
                       std::to_string(max));
  }
  return value;
}

std::optional<bool> Context::query_flag(std::string_view name) const {
  const auto text = query(name);
  if (!text) return std::nullopt;
  if (*text == "true") return true;
  if (*text == "false") return false;
  throw ApiError(400, std::string(name), std::string(name) + " must be true or false");
}

std::optional<UnixMillis> Context::query_time(std::string_view name) const {
  const auto text = query(name);
  if (!text) return std::nullopt;
  const auto time = parse_time(*text);
  if (!time) {
    throw ApiError(400, std::string(name),
                   std::string(name) + " must be a time as 2026-12-13T17:20:15.123Z");
  }
  return time;
}

void Context::reply(int status, const Json& body) {
  response_.status = status;
  response_.set_content(body.dump(), "application/json");
}

void Context::reply_empty(int status) { response_.status = status; }

Paging paging_of(const Context& context) {
  Paging paging;
  // Without after, paging starts from id 0, and without limit it uses kDefaultPageSize. A limit
  // outside 1..kMaxPageSize is a 400 rather than being clamped.
  paging.after = context.query_integer("after", 0, std::numeric_limits<Id>::max()).value_or(0);
  paging.limit =
      static_cast<int>(context.query_integer("limit", 1, kMaxPageSize).value_or(kDefaultPageSize));
  return paging;
}

void reply_error(httplib::Response& response, int status, const std::optional<std::string>& field,
                 const std::string& message) {
  response.status = status;
  // Every error has the same shape: error.status, error.field (null when no member is to blame)
  // and error.message.
  const Json body = {{"error",
                      {{"status", status},
                       {"field", field ? Json(*field) : Json(nullptr)},
                       {"message", message}}}};
  response.set_content(body.dump(), "application/json");
}

void install_routes(httplib::Server& server, const Services& services) {
  for (const Route& route : route_table()) {
    // The route is captured by reference, so its table entry must outlive the server's handlers;
    // services is captured by value.
    auto handler = [&route, services](const httplib::Request& request,
                                      httplib::Response& response) {
      serve(route, services, request, response);
    };
    const std::string pattern = path_pattern(route.path);
    switch (route.method) {
      case Method::kGet:
        server.Get(pattern, handler);
        break;
      case Method::kPost:
        server.Post(pattern, handler);
        break;
      case Method::kPut:
        server.Put(pattern, handler);
        break;
      case Method::kDelete:
        server.Delete(pattern, handler);
        break;
    }
  }
}

}  // namespace accessd::api
