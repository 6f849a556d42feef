// The web console over HTTP: signing in and out, the session cookie standing in for a token,
// CSRF and Origin checks on changes, sessions ending on the test's clock, the audit trail,
// and the console's files with their headers.
#include <fstream>
#include <string>

#include "service/web/passwords.h"
#include "tests/service/api/api_fixture.h"
#include "tests/service/web/test_clock.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;

// The console account's password; the tests below also send near misses of it.
constexpr const char* kPassword = "correct horse battery";

// Stores a console account and writes the console's files, then restarts the server with those
// files and the test clock, so the tests control both what is served and when sessions and locks
// run out.
class ConsoleSession : public ApiTest {
 protected:
  void SetUp() override {
    // The account is stored before start_with, with only the hash of kPassword, so the running
    // server finds it at sign-in.
    store->put_console_account(
        {.name = "admin", .password_hash = web::hash_password(kPassword), .created_at = 1});
    std::filesystem::create_directories(console_dir());
    // These three files are what the file tests fetch; the content of app.js is compared exactly
    // at the end.
    std::ofstream(console_dir() / "index.html") << "<!DOCTYPE html><title>console</title>";
    std::ofstream(console_dir() / "app.js") << "export {};";
    std::ofstream(console_dir() / "console.css") << "body {}";
    start_with(options());
  }
  // Beside the site's database, so that a way out of the folder would find it.
  std::filesystem::path console_dir() const { return folder.path() / "console"; }
  // Session timing reads the TestClock, so clock.advance drives idle expiry and the sign-in lock
  // without any real waiting.
  ApiOptions options() {
    ApiOptions options;
    options.console_dir = console_dir();
    options.sessions.clock = clock.function();
    return options;
  }

  // NOLINTNEXTLINE(bugprone-exception-escape): json moves without throwing; its check asserts
  struct SignedIn {
    Answer answer;
    std::string set_cookie;
    std::string cookie;  // "accessd_session=..." as the browser sends it back
    std::string csrf;
  };
  // Signs in on a fresh client and keeps what a browser would keep. On a transport failure only
  // the answer is set, and the CSRF token is taken only from a 200 answer.
  SignedIn sign_in(const std::string& name, const std::string& password) const {
    httplib::Client http = client();
    const auto result = http.Post(
        "/api/v1/session", Json{{"name", name}, {"password", password}}.dump(), "application/json");
    SignedIn signed_in;
    signed_in.answer = answer_of(result);
    if (!result) return signed_in;
    signed_in.set_cookie = result->get_header_value("Set-Cookie");
    // The cookie is the header up to its first ';', so "accessd_session=v; HttpOnly; Path=/"
    // becomes "accessd_session=v"; with no ';' the whole header is kept, and with no header the
    // cookie is empty.
    signed_in.cookie = signed_in.set_cookie.substr(0, signed_in.set_cookie.find(';'));
    if (signed_in.answer.status == 200) signed_in.csrf = signed_in.answer.body.value("csrf", "");
    return signed_in;
  }
  // A request as the console's page makes it: the cookie, and the headers given.
  Answer browser(const std::string& method, const std::string& path, const std::string& cookie,
                 httplib::Headers headers = {}, const std::string& body = "{}") const {
    httplib::Client http = client();
    if (!cookie.empty()) headers.emplace("Cookie", "theme=dark; " + cookie);
    if (method == "GET") return answer_of(http.Get(path, headers));
    if (method == "POST") return answer_of(http.Post(path, headers, body, "application/json"));
    if (method == "DELETE") return answer_of(http.Delete(path, headers));
    ADD_FAILURE() << "no such method " << method;
    return {};
  }
  // The Origin a page served by this very server would send: its host and its own port.
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

  TestClock clock;
};

// Signing in returns the name, the role and a CSRF token, and sets a session cookie that is
// HttpOnly, SameSite=Strict and scoped to "/". It is not Secure over plain HTTP, and it then
// grants admin reads, including the token listing.
TEST_F(ConsoleSession, SigningInGivesACookieThatActsAsAnAdmin) {
  const SignedIn signed_in = sign_in("admin", kPassword);
  ASSERT_EQ(signed_in.answer.status, 200) << signed_in.answer.text;
  EXPECT_EQ(signed_in.answer.body["name"], "admin");
  EXPECT_EQ(signed_in.answer.body["role"], "admin");
  EXPECT_GE(signed_in.csrf.size(), 43U);
  EXPECT_TRUE(signed_in.set_cookie.starts_with("accessd_session=")) << signed_in.set_cookie;
  EXPECT_NE(signed_in.set_cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(signed_in.set_cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(signed_in.set_cookie.find("; Path=/"), std::string::npos);
  EXPECT_EQ(signed_in.set_cookie.find("Secure"), std::string::npos);  // plain HTTP

  const Answer session = browser("GET", "/api/v1/session", signed_in.cookie);
  ASSERT_EQ(session.status, 200);
  EXPECT_EQ(session.body, signed_in.answer.body);
  EXPECT_EQ(browser("GET", "/api/v1/tokens", signed_in.cookie).status, 200);  // admin's alone
  EXPECT_EQ(browser("GET", "/api/v1/users", signed_in.cookie).status, 200);

  // A token, when given, is what counts.
  EXPECT_EQ(
      browser("GET", "/api/v1/tokens", signed_in.cookie, {{"Authorization", "Bearer " + viewer}})
          .status,
      403);

  // The last audit entry is the sign-in itself, with the account as actor, marked as coming from
  // the console, and with the client's address.
  const auto audit = store->audit(0, 100);
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back().actor, "admin (console)");
  EXPECT_EQ(audit.back().action, "POST /api/v1/session");
  EXPECT_EQ(audit.back().target, "console account admin");
  EXPECT_EQ(audit.back().detail, "signed in from 127.0.0.1");
}

// A wrong password and an unknown name must get identical 401 bodies and no cookie, so the answer
// does not show which names exist; both are audited under the name that was tried.
TEST_F(ConsoleSession, WrongNameAndWrongPasswordGetOneAnswerThenTheLock) {
  const SignedIn wrong_password = sign_in("admin", "correct horse batter");
  const SignedIn unknown_name = sign_in("root", kPassword);
  EXPECT_EQ(wrong_password.answer.status, 401);
  EXPECT_EQ(unknown_name.answer.status, 401);
  EXPECT_EQ(wrong_password.answer.body, unknown_name.answer.body);
  EXPECT_TRUE(wrong_password.set_cookie.empty());
  const auto audit = store->audit(0, 100);
  ASSERT_EQ(audit.size(), 2U);
  EXPECT_EQ(audit[0].actor, "admin");
  EXPECT_EQ(audit[0].detail, "failed sign-in from 127.0.0.1");
  EXPECT_EQ(audit[1].actor, "root");

  // An empty password counts as a failure too, the second against "admin"; the failure against
  // "root" is not counted for "admin".
  EXPECT_EQ(sign_in("admin", "").answer.status, 401);

  EXPECT_EQ(sign_in("admin", "wrong one").answer.status, 401);
  EXPECT_EQ(sign_in("admin", "wrong two").answer.status, 401);
  // Five failures for "admin": the wrong password, the empty one and these three. After them even
  // the correct password is refused.
  EXPECT_EQ(sign_in("admin", "wrong three").answer.status, 401);  // the name's fifth
  httplib::Client http = client();
  const auto locked =
      http.Post("/api/v1/session", Json{{"name", "admin"}, {"password", kPassword}}.dump(),
                "application/json");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  // The lock is announced as 900 seconds; advancing the clock by 15 minutes, the same span, lets
  // the correct password in again.
  EXPECT_EQ(locked->get_header_value("Retry-After"), "900");
  EXPECT_TRUE(locked->get_header_value("Set-Cookie").empty());

  clock.advance(15min);
  EXPECT_EQ(sign_in("admin", kPassword).answer.status, 200);
}

// Missing password, non-string password, an extra member, an array and text that is not JSON are
// all 400, sent without any session cookie.
TEST_F(ConsoleSession, BodiesOtherThanANameAndAPasswordAreRefused) {
  const char* bodies[] = {R"({"name":"admin"})", R"({"name":"admin","password":1})",
                          R"({"name":"admin","password":"x","role":"admin"})", "[]", "admin"};
  for (const char* body : bodies) {
    EXPECT_EQ(browser("POST", "/api/v1/session", "", {}, body).status, 400) << body;
  }
}

// Each case posts a new user with a valid session cookie, so only the CSRF header and the Origin
// decide the result.
TEST_F(ConsoleSession, ChangesNeedTheCsrfTokenAndTheServicesOwnOrigin) {
  const SignedIn signed_in = sign_in("admin", kPassword);
  ASSERT_EQ(signed_in.answer.status, 200);
  const std::string user = Json{{"name", "Grace"}}.dump();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 403},
      {"another token", {{"X-CSRF-Token", signed_in.csrf.substr(1) + "A"}}, 403},
      {"the session secret as token",
       {{"X-CSRF-Token", signed_in.cookie.substr(signed_in.cookie.find('=') + 1)}},
       403},
      {"right token, another site",
       {{"X-CSRF-Token", signed_in.csrf}, {"Origin", "http://evil.example"}},
       403},
      {"right token, another port",
       {{"X-CSRF-Token", signed_in.csrf}, {"Origin", "http://127.0.0.1:1"}},
       403},
      {"right token", {{"X-CSRF-Token", signed_in.csrf}}, 201},
      {"right token, own origin",
       {{"X-CSRF-Token", signed_in.csrf}, {"Origin", own_origin()}},
       201},
  };
  // Counts the accepted posts, so after each case the store must hold exactly that many users and
  // a refused post has added none.
  std::int64_t users = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = browser("POST", "/api/v1/users", signed_in.cookie, c.headers, user);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    if (answer.status == 201) ++users;
    EXPECT_EQ(store->user_count(), users);  // nothing refused was done
  }
  // Reading needs no token.
  EXPECT_EQ(browser("GET", "/api/v1/users", signed_in.cookie).status, 200);
  const auto audit = store->audit(0, 100);
  EXPECT_EQ(audit.back().actor, "admin (console)");
  EXPECT_EQ(audit.back().action, "POST /api/v1/users");
}

// A request 29 minutes after sign-in is still served; after 30 more minutes without a request the
// same cookie gets 401. A made-up session value and a missing cookie are 401 as well.
TEST_F(ConsoleSession, SessionsEndIdleAndTheConsoleIsToldToSignIn) {
  const SignedIn signed_in = sign_in("admin", kPassword);
  clock.advance(29min);
  EXPECT_EQ(browser("GET", "/api/v1/users", signed_in.cookie).status, 200);
  clock.advance(30min);
  EXPECT_EQ(browser("GET", "/api/v1/users", signed_in.cookie).status, 401);
  EXPECT_EQ(browser("GET", "/api/v1/session", signed_in.cookie).status, 401);
  EXPECT_EQ(browser("GET", "/api/v1/users", "accessd_session=made-up").status, 401);
  EXPECT_EQ(browser("GET", "/api/v1/session", "").status, 401);
}

// Signing out without the CSRF token is refused with 403 and leaves the session working.
TEST_F(ConsoleSession, SigningOutNeedsTheTokenEndsTheSessionAndClearsTheCookie) {
  const SignedIn signed_in = sign_in("admin", kPassword);
  EXPECT_EQ(browser("DELETE", "/api/v1/session", signed_in.cookie).status, 403);
  EXPECT_EQ(browser("GET", "/api/v1/session", signed_in.cookie).status, 200);

  httplib::Client http = client();
  const auto out = http.Delete("/api/v1/session",
                               {{"Cookie", signed_in.cookie}, {"X-CSRF-Token", signed_in.csrf}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  // The cookie is cleared by setting an empty value with Max-Age=0, and the old cookie then gets
  // 401.
  EXPECT_TRUE(out->get_header_value("Set-Cookie").starts_with("accessd_session=;"));
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(browser("GET", "/api/v1/session", signed_in.cookie).status, 401);
  EXPECT_EQ(store->audit(0, 100).back().detail, "signed out");
  // Signing out again, or with no session, is no fault.
  EXPECT_EQ(browser("DELETE", "/api/v1/session", signed_in.cookie).status, 204);
}

// The server is restarted with a certificate and key from make_certificate, and the client checks
// the server against that same certificate before signing in.
TEST_F(ConsoleSession, OverHttpsTheCookieIsSecure) {
  const auto [certificate, key] = make_certificate();
  ApiOptions https_options = options();
  https_options.certificate = certificate;
  https_options.key = key;
  start_with(https_options);
  httplib::SSLClient https("127.0.0.1", server->port());
  https.set_ca_cert_path(certificate.c_str());
  https.enable_server_certificate_verification(true);
  const auto result =
      https.Post("/api/v1/session", Json{{"name", "admin"}, {"password", kPassword}}.dump(),
                 "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const std::string cookie = result->get_header_value("Set-Cookie");
  EXPECT_TRUE(cookie.ends_with("; Secure")) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
}

// "/" redirects to the console. Files are served with their content types, and each escape from
// the console folder, whether plain, percent-encoded in either case, through a doubled slash or
// through ".", must be refused.
TEST_F(ConsoleSession, ConsoleFilesComeWithTheirTypeAndTheSecurityHeaders) {
  httplib::Client http = client();
  const auto root = http.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 302);
  EXPECT_EQ(root->get_header_value("Location"), "/console/");

  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/console/", 200, "text/html; charset=utf-8"},
      {"/console/index.html", 200, "text/html; charset=utf-8"},
      {"/console/app.js", 200, "text/javascript; charset=utf-8"},
      {"/console/console.css", 200, "text/css; charset=utf-8"},
      {"/console/missing.js", 404, nullptr},
      {"/console/../site.db", 404, nullptr},
      {"/console/%2e%2e/site.db", 404, nullptr},
      {"/console/%2E%2E%2Fsite.db", 404, nullptr},
      {"/console/..%2fsite.db", 404, nullptr},
      {"/console//site.db", 404, nullptr},
      {"/console/.", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = http.Get(c.path);
    ASSERT_TRUE(result);
    // httplib itself may refuse what it cannot parse; nothing of the database gets out.
    EXPECT_TRUE(result->status == c.status || (c.status == 404 && result->status == 400))
        << result->status;
    // The site's database sits beside the console folder, and a SQLite database file begins with
    // the text "SQLite", so its absence shows the file was not served.
    EXPECT_EQ(result->body.find("SQLite"), std::string::npos);
    if (c.type != nullptr) {
      EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
    }
    // A 400 here comes from httplib's own parser and not from the service, so the service's
    // headers are checked only on the other answers.
    if (result->status == 400) continue;
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
              "connect-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
  }
  EXPECT_EQ(http.Get("/console/app.js")->body, "export {};");
}

}  // namespace
}  // namespace accessd::testing
