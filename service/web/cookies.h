// The console's session cookie: read from a request's Cookie header, written as a
// Set-Cookie value the browser keeps from scripts (HttpOnly) and from other sites'
// requests (SameSite=Strict).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace accessd::web {

constexpr std::string_view kSessionCookie = "accessd_session";

// The value of the cookie `name` in a Cookie header ("a=1; b=2"), if it is there; the first
// one when the header names it more than once.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// Set-Cookie values: the session's secret, and the one that ends it in the browser.
// `secure`: only over HTTPS.
std::string session_cookie(std::string_view secret, bool secure);
std::string ended_session_cookie(bool secure);

}  // namespace accessd::web
