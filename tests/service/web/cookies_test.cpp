// The session cookie as a browser sends it back and as the service sets it.
#include "service/web/cookies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace accessd::testing {
namespace {

TEST(ConsoleCookie, ValueIsFoundAmongOthersAndOnlyUnderItsOwnName) {
  struct Case {
    const char* header;
    std::optional<std::string> value;
  };
  // The cases expect spaces around the name and value to be trimmed, quotes to be stripped, and
  // the first of two duplicates to win. They also expect an empty value to be found as "", while
  // names that only contain the cookie name, or appear inside another cookie's value, find
  // nothing.
  const Case cases[] = {
      {"accessd_session=abc", "abc"},
      {"theme=dark; accessd_session=abc; lang=en", "abc"},
      {"theme=dark;accessd_session=abc", "abc"},
      {"  accessd_session = abc  ", "abc"},
      {"accessd_session=\"abc\"", "abc"},
      {"accessd_session=abc; accessd_session=def", "abc"},
      {"accessd_session=", ""},
      {"x_accessd_session=abc", std::nullopt},
      {"accessd_session_old=abc", std::nullopt},
      {"accessd_session", std::nullopt},
      {"lang=accessd_session=abc", std::nullopt},
      {"", std::nullopt},
      {";;;", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto value = web::cookie_value(c.header, web::kSessionCookie);
    // The result is converted to std::optional<std::string>, so it can be compared with the
    // expected value, whatever type cookie_value returns.
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.header;
  }
}

TEST(ConsoleCookie, AttributesKeepItFromScriptsAndOtherSitesAndSecureOnlyOverHttps) {
  EXPECT_EQ(web::session_cookie("s3cret", false),
            "accessd_session=s3cret; HttpOnly; SameSite=Strict; Path=/");
  // Secure is added only when the second argument is true.
  EXPECT_EQ(web::session_cookie("s3cret", true),
            "accessd_session=s3cret; HttpOnly; SameSite=Strict; Path=/; Secure");
  // The ended cookie has an empty value and Max-Age=0, which tells the browser to delete it.
  EXPECT_EQ(web::ended_session_cookie(false),
            "accessd_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

}  // namespace
}  // namespace accessd::testing
