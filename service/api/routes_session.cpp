// The web console's session: signing in with a console account's name and password,
// looking at the session, signing out. Each writes its own audit entry, failures too.
#include <httplib.h>

#include <chrono>

#include "service/api/routes.h"
#include "service/web/cookies.h"

namespace accessd::api {
namespace {

// Used to build each audit action from the method, for example "POST /api/v1/session", the same
// path as in the route table.
constexpr std::string_view kSessionRoute = "/api/v1/session";

// Wall-clock milliseconds since the Unix epoch, the same unit as UnixMillis.
UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// These routes write their own entries, so that failed and locked-out sign-ins are also recorded.
// The target is "console account " and the account name, for example "console account ops".
void audit(Context& context, Method method, const std::string& actor, const std::string& account,
           const std::string& detail) {
  context.store.append_audit(
      {.time = now_millis(),
       .actor = actor,
       .action = std::string(method_name(method)) + " " + std::string(kSessionRoute),
       .target = "console account " + account,
       .detail = detail});
}

// The role is always admin, since a console session acts as an admin. csrf is sent so that the
// console can send it back on changes for check_console_change.
Json session_json(const web::Session& session) {
  return {{"name", session.name}, {"role", role_name(Role::kAdmin)}, {"csrf", session.csrf}};
}

}  // namespace

// A refused or locked-out attempt is audited under the name as typed, since no session proves who
// it was. Only a sign-in that succeeds uses console_caller_name.
void sign_in(Context& context) {
  const SignInRequest request = sign_in_request_from_json(context.body());
  const std::string& client = context.request().remote_addr;
  const web::SignIn result = context.sessions.sign_in(request.name, request.password, client);
  switch (result.outcome) {
    case web::SignIn::Outcome::kLockedOut:
      audit(context, Method::kPost, request.name, request.name,
            "refused while locked out, from " + client);
      // Retry-After carries the count of result.retry_after and is set before the 429 is thrown.
      context.response().set_header("Retry-After", std::to_string(result.retry_after.count()));
      throw ApiError(429, std::nullopt, "too many failed sign-ins; try again later");
    case web::SignIn::Outcome::kRefused:
      audit(context, Method::kPost, request.name, request.name, "failed sign-in from " + client);
      throw ApiError(401, std::nullopt, "the name or the password is wrong");
    case web::SignIn::Outcome::kSignedIn:
      break;
  }
  audit(context, Method::kPost, console_caller_name(result.session.name), result.session.name,
        "signed in from " + client);
  // The cookie carries the session's secret, built with whether the service is served over HTTPS.
  context.response().set_header("Set-Cookie", web::session_cookie(result.secret, context.tls));
  context.reply(200, session_json(result.session));
}

// Only a live session from the request's cookie is shown; otherwise the reply is 401.
void get_session(Context& context) {
  const auto session = console_session(context);
  if (!session) throw ApiError(401, std::nullopt, "no console session; sign in");
  context.reply(200, session_json(*session));
}

// The reply is always 204 with a cookie that ends the session, even when no live session was
// found. The CSRF and origin check, the ending and the audit entry happen only when there is a
// session.
void sign_out(Context& context) {
  if (const auto session = console_session(context)) {
    check_console_change(context, *session);
    const std::string cookies = context.request().get_header_value("Cookie");
    // The session is ended by the secret read back from the Cookie header.
    if (const auto secret = web::cookie_value(cookies, web::kSessionCookie)) {
      context.sessions.end(*secret);
    }
    audit(context, Method::kDelete, console_caller_name(session->name), session->name,
          "signed out");
  }
  context.response().set_header("Set-Cookie", web::ended_session_cookie(context.tls));
  context.reply_empty(204);
}

}  // namespace accessd::api
