// The API's routes: one table of {method, path, who may call it, handler}, walked once to
// register them with the server, to check callers, and to test the OpenAPI document
// against. Handlers are small and named after what they do; they read the request through
// Context and reply through it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/api/json_model.h"
#include "service/api/tokens.h"
#include "service/site/control.h"
#include "service/storage/store.h"
#include "service/web/sessions.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace accessd::api {

class ConnectionQueue;
class EventStreams;

enum class Method { kGet, kPost, kPut, kDelete };
std::string_view method_name(Method method);

struct Caller {
  std::string name;  // the token's
  Role role = Role::kViewer;
};

struct Services {
  Store& store;
  SiteControl& site;
  EventStreams& streams;
  const ConnectionQueue& connections;
  web::ConsoleSessions& sessions;
  bool tls = false;  // served over HTTPS
};

class Context {
 public:
  Context(const Services& services, const httplib::Request& request, httplib::Response& response,
          const Caller& caller)
      : store(services.store),
        site(services.site),
        streams(services.streams),
        sessions(services.sessions),
        tls(services.tls),
        caller(caller),
        request_(request),
        response_(response) {}

  Store& store;
  SiteControl& site;
  EventStreams& streams;
  web::ConsoleSessions& sessions;
  const bool tls;
  const Caller& caller;  // empty name on public routes

  Id path_id() const;  // the {id} of the path
  Json body() const;   // the request's body, parsed; ApiError 400 otherwise
  std::optional<std::string> query(std::string_view name) const;
  // An integer query parameter; ApiError 400 naming it when it is not one or out of range.
  std::optional<std::int64_t> query_integer(std::string_view name, std::int64_t min,
                                            std::int64_t max) const;
  std::optional<UnixMillis> query_time(std::string_view name) const;
  std::optional<bool> query_flag(std::string_view name) const;  // "true" or "false"

  void reply(int status, const Json& body);
  void reply_empty(int status);
  httplib::Response& response() { return response_; }
  const httplib::Request& request() const { return request_; }
  // What a write changed, for the audit trail: "user 12".
  void changed(std::string_view kind, Id id) {
    target = std::string(kind) + " " + std::to_string(id);
  }

  std::string target;

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
};

using Handler = void (*)(Context&);

// A console session's name as the audit trail and events show it, apart from tokens'.
std::string console_caller_name(std::string_view account);
// A change through a console session must carry the session's CSRF token and, when the
// browser says where the page came from, come from this service's own origin. ApiError
// 403 otherwise.
void check_console_change(const Context& context, const web::Session& session);
// The session of the request's cookie, if it has one that is live.
std::optional<web::Session> console_session(const Context& context);

struct Route {
  Method method;
  std::string_view path;  // "/api/v1/devices/{id}"
  Access access;
  Handler handler;
};

std::span<const Route> route_table();

// The path as the server matches it: {id} stands for a row's id.
std::string path_pattern(std::string_view path);

// Paging: a page of rows with ids rising, and where the next page starts (null at the end).
constexpr int kDefaultPageSize = 100;
constexpr int kMaxPageSize = 1000;
struct Paging {
  Id after = 0;
  int limit = kDefaultPageSize;
};
Paging paging_of(const Context& context);
// `rows` were asked with limit + 1: one more than a page tells that another page follows.
template <typename Row>
Json page_json(std::vector<Row> rows, const Paging& paging) {
  Json items = Json::array();
  Json next_after = nullptr;
  if (rows.size() > static_cast<std::size_t>(paging.limit)) {
    rows.resize(static_cast<std::size_t>(paging.limit));
    next_after = rows.back().id;
  }
  for (const Row& row : rows) items.push_back(to_json(row));
  return {{"items", items}, {"next_after", next_after}};
}

// Handlers, one file per resource.
void list_devices(Context&);
void add_device(Context&);
void get_device(Context&);
void replace_device(Context&);
void remove_device(Context&);

void list_doors(Context&);
void add_door(Context&);
void get_door(Context&);
void replace_door(Context&);
void remove_door(Context&);
void open_door(Context&);

void list_users(Context&);
void add_user(Context&);
void get_user(Context&);
void replace_user(Context&);
void remove_user(Context&);
void list_fingers(Context&);
void remove_finger(Context&);
void start_enrolment(Context&);
void get_enrolment(Context&);
void cancel_enrolment(Context&);

void list_schedules(Context&);
void add_schedule(Context&);
void get_schedule(Context&);
void replace_schedule(Context&);
void remove_schedule(Context&);
void list_rights(Context&);
void add_right(Context&);
void remove_right(Context&);

void list_events(Context&);
void export_events(Context&);
void stream_events(Context&);

void health(Context&);
void openapi(Context&);
void list_tokens(Context&);
void add_token(Context&);
void remove_token(Context&);
void list_audit(Context&);

void sign_in(Context&);
void get_session(Context&);
void sign_out(Context&);

extern const std::string_view kOpenApiDocument;

}  // namespace accessd::api
