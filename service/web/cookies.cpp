/*
 * Reads the session cookie from a Cookie header and writes Set-Cookie values. cookie_value walks
 * the header pair by pair, trimming spaces and tabs around each name and value. session_cookie and
 * ended_session_cookie join fixed attributes to the value, adding Secure only when asked.
 */
#include "service/web/cookies.h"

namespace accessd::web {
namespace {

constexpr std::string_view kAttributes = "; HttpOnly; SameSite=Strict; Path=/";
constexpr std::string_view kSecure = "; Secure";
constexpr std::string_view kSpaces = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    const std::string_view pair = header.substr(0, end);
    // After the last pair the remaining header becomes empty, which ends the loop.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimmed(pair.substr(0, equals)) != name) continue;
    std::string_view value = trimmed(pair.substr(equals + 1));
    // One pair of surrounding quotes is stripped: b="x" yields x, while a lone quote is kept as it
    // is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::string session_cookie(std::string_view secret, bool secure) {
  std::string cookie =
      std::string(kSessionCookie) + "=" + std::string(secret) + std::string(kAttributes);
  if (secure) cookie += kSecure;
  return cookie;
}

std::string ended_session_cookie(bool secure) {
  // An empty value with Max-Age=0 under the same name and Path makes the browser drop the stored
  // cookie.
  std::string cookie = std::string(kSessionCookie) + "=" + std::string(kAttributes) + "; Max-Age=0";
  if (secure) cookie += kSecure;
  return cookie;
}

}  // namespace accessd::web
