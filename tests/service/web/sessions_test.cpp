// Signing in, lock-out and session lifetimes, on the real store and a clock the test moves.
#include "service/web/sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "service/web/passwords.h"
#include "tests/service/storage/store_fixture.h"
#include "tests/service/web/test_clock.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;
using web::SignIn;
using Outcome = web::SignIn::Outcome;

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kClient = "127.0.0.1";
constexpr const char* kOtherClient = "127.0.0.2";

class ConsoleSessionsTest : public ::testing::Test {
 protected:
  // Each test gets a new SQLite store in its own DataFolder, holding the single account "admin".
  ConsoleSessionsTest() {
    store->put_console_account(
        {.name = "admin", .password_hash = web::hash_password(kPassword), .created_at = 1});
  }
  web::SessionOptions options() {
    web::SessionOptions options;
    // The session code reads time through this function, so tests move time with clock.advance
    // instead of waiting.
    options.clock = clock.function();
    return options;
  }

  DataFolder folder;
  std::unique_ptr<Store> store = open_sqlite_store(folder.path());
  TestClock clock;
  // sessions is declared after store and clock, so both already exist when options() and *store
  // are used here.
  web::ConsoleSessions sessions{*store, options()};
};

TEST(ConsolePasswords, HashesAreSaltedAndOnlyTheRightPasswordMatches) {
  const std::string first = web::hash_password(kPassword);
  const std::string second = web::hash_password(kPassword);
  // Two hashes of the same password differ, yet each one verifies, which shows they are salted.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("$argon2id$")) << first;
  EXPECT_TRUE(web::password_matches(second, kPassword));
  EXPECT_FALSE(web::password_matches(first, "correct horse battery "));
  EXPECT_FALSE(web::password_matches(first, ""));
  // A malformed hash is expected to give false rather than throw.
  EXPECT_FALSE(web::password_matches("not a hash", kPassword));
}

TEST(ConsolePasswords, ShortPasswordsAreRefusedByCharactersNotBytes) {
  // Nine characters are refused and ten accepted, so the minimum is ten characters.
  EXPECT_TRUE(web::password_fault("123456789").has_value());
  EXPECT_FALSE(web::password_fault("1234567890").has_value());
  // Nine characters in eighteen bytes.
  EXPECT_TRUE(web::password_fault("ééééééééé").has_value());
  // Eleven bytes with an embedded NUL are still refused, although they are over the length limit.
  EXPECT_TRUE(web::password_fault(std::string("12345\0"
                                              "67890",
                                              11))
                  .has_value());
  const std::string made = web::random_password();
  // A generated password has 22 characters, passes password_fault, and is different on each call.
  EXPECT_EQ(made.size(), 22U);
  EXPECT_FALSE(web::password_fault(made).has_value());
  EXPECT_NE(made, web::random_password());
}

TEST_F(ConsoleSessionsTest, SignInCases) {
  struct Case {
    const char* what;
    const char* name;
    const char* password;
    Outcome outcome;
  };
  const Case cases[] = {
      {"right name and password", "admin", kPassword, Outcome::kSignedIn},
      {"wrong password", "admin", "correct horse battery!", Outcome::kRefused},
      {"unknown name", "root", kPassword, Outcome::kRefused},
      {"name differs in case", "Admin", kPassword, Outcome::kRefused},
      {"empty password", "admin", "", Outcome::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignIn result = sessions.sign_in(c.name, c.password, kClient);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome != Outcome::kSignedIn) {
      EXPECT_TRUE(result.secret.empty());
      continue;
    }
    const auto session = sessions.find(result.secret);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->name, "admin");
    EXPECT_EQ(session->csrf, result.session.csrf);
    // The secret is at least 43 characters and differs from the CSRF token.
    EXPECT_GE(result.secret.size(), 43U);
    EXPECT_NE(result.secret, result.session.csrf);
  }
}

// Five failures two minutes apart end at t=10min. The lock runs fifteen minutes from then, so it
// still has 1s left at t=24min59s and opens at t=25min.
TEST_F(ConsoleSessionsTest, FiveFailuresLockTheNameForAQuarterOfAnHourThenItOpens) {
  for (int failure = 1; failure <= 5; ++failure) {
    // Spread over the window, from several addresses: the name's count is what locks.
    clock.advance(2min);
    const std::string client = "10.0.0." + std::to_string(failure);
    EXPECT_EQ(sessions.sign_in("admin", "wrong password", client).outcome, Outcome::kRefused)
        << failure;
  }
  const SignIn locked = sessions.sign_in("admin", kPassword, kOtherClient);
  EXPECT_EQ(locked.outcome, Outcome::kLockedOut);
  EXPECT_EQ(locked.retry_after, 15min);
  EXPECT_TRUE(locked.secret.empty());

  clock.advance(14min + 59s);
  const SignIn still = sessions.sign_in("admin", kPassword, kOtherClient);
  EXPECT_EQ(still.outcome, Outcome::kLockedOut);
  EXPECT_EQ(still.retry_after, 1s);

  clock.advance(1s);
  EXPECT_EQ(sessions.sign_in("admin", kPassword, kOtherClient).outcome, Outcome::kSignedIn);
}

// Failures come at 4, 8, 12 and so on minutes, so any fifteen-minute window holds at most four of
// them, which is below the five that lock.
TEST_F(ConsoleSessionsTest, FailuresOlderThanTheWindowDoNotCount) {
  for (int failure = 1; failure <= 8; ++failure) {
    clock.advance(4min);  // never more than four within fifteen minutes
    EXPECT_EQ(
        sessions.sign_in("admin", "wrong password", "10.0.0." + std::to_string(failure)).outcome,
        Outcome::kRefused)
        << failure;
  }
  EXPECT_EQ(sessions.sign_in("admin", kPassword, kClient).outcome, Outcome::kSignedIn);
}

TEST_F(ConsoleSessionsTest, OneAddressGuessingManyNamesIsLockedToo) {
  // Each guess uses a new name, so only the address's count of failures grows.
  const int address_limit = web::SessionOptions{}.address_failures_to_lock;
  for (int failure = 1; failure <= address_limit; ++failure) {
    // At this point the address has one failure fewer than its limit. The count keeps growing
    // afterwards, because the success does not reset it.
    if (failure == address_limit) {
      // One short of the address's limit, another name still signs in from it.
      EXPECT_EQ(sessions.sign_in("admin", kPassword, kClient).outcome, Outcome::kSignedIn);
    }
    EXPECT_EQ(sessions.sign_in("guess" + std::to_string(failure), "x", kClient).outcome,
              Outcome::kRefused);
  }
  EXPECT_EQ(sessions.sign_in("admin", kPassword, kClient).outcome, Outcome::kLockedOut);
  // Another address is not this one's lock.
  EXPECT_EQ(sessions.sign_in("admin", kPassword, kOtherClient).outcome, Outcome::kSignedIn);
}

TEST_F(ConsoleSessionsTest, ManyGuessesAtOnceGetNoMoreChecksThanTheLockAllows) {
  constexpr int kGuesses = 8;
  std::vector<Outcome> outcomes(kGuesses);
  {
    // The jthreads join when this block ends, so every result in outcomes has been written before
    // it is read.
    std::vector<std::jthread> guessers;
    for (int i = 0; i < kGuesses; ++i) {
      guessers.emplace_back([&, i] {
        outcomes[static_cast<std::size_t>(i)] =
            sessions.sign_in("admin", "guess " + std::to_string(i), kClient).outcome;
      });
    }
  }
  const auto checked = std::count(outcomes.begin(), outcomes.end(), Outcome::kRefused);
  EXPECT_GE(checked, 1);
  // Between one and five guesses actually had their password checked; the name's limit of five
  // means every later guess is locked out.
  EXPECT_LE(checked, 5);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::kLockedOut), kGuesses - checked);
  // If all five checks happened, the name is locked even for another address.
  if (checked == 5) {
    EXPECT_EQ(sessions.sign_in("admin", kPassword, kOtherClient).outcome, Outcome::kLockedOut);
  }
}

TEST_F(ConsoleSessionsTest, SessionsEndIdleOrOld) {
  const SignIn idle = sessions.sign_in("admin", kPassword, kClient);
  // After 29 idle minutes, find() succeeds and restarts the idle time; after 30 idle minutes, it
  // fails.
  clock.advance(29min);
  ASSERT_TRUE(sessions.find(idle.secret).has_value());  // used: idle time starts again
  clock.advance(29min);
  ASSERT_TRUE(sessions.find(idle.secret).has_value());
  clock.advance(30min);
  EXPECT_FALSE(sessions.find(idle.secret).has_value());
  EXPECT_FALSE(sessions.find(idle.secret).has_value());

  const SignIn busy = sessions.sign_in("admin", kPassword, kClient);
  // The loop makes 35 finds, 20 minutes apart, the last at 11h40m. The advance below reaches 12h
  // exactly, and the session ends despite being in use.
  for (auto used = 0min; used < 12h - 20min; used += 20min) {
    clock.advance(20min);
    ASSERT_TRUE(sessions.find(busy.secret).has_value()) << used.count();
  }
  clock.advance(20min);  // twelve hours since signing in, however busy
  EXPECT_FALSE(sessions.find(busy.secret).has_value());
}

TEST_F(ConsoleSessionsTest, SignedOutAndUnknownSecretsFindNothing) {
  const SignIn first = sessions.sign_in("admin", kPassword, kClient);
  const SignIn second = sessions.sign_in("admin", kPassword, kClient);
  EXPECT_NE(first.secret, second.secret);
  EXPECT_NE(first.session.csrf, second.session.csrf);
  // Ending one session leaves another session of the same account working.
  sessions.end(first.secret);
  EXPECT_FALSE(sessions.find(first.secret).has_value());
  EXPECT_TRUE(sessions.find(second.secret).has_value());
  EXPECT_FALSE(sessions.find("").has_value());
  // A CSRF token is never accepted as a session secret.
  EXPECT_FALSE(sessions.find(second.session.csrf).has_value());
}

TEST_F(ConsoleSessionsTest, CsrfTokenMustMatchWhole) {
  const SignIn signed_in = sessions.sign_in("admin", kPassword, kClient);
  const web::Session& session = signed_in.session;
  EXPECT_TRUE(web::ConsoleSessions::csrf_matches(session, session.csrf));
  EXPECT_FALSE(web::ConsoleSessions::csrf_matches(session, ""));
  EXPECT_FALSE(web::ConsoleSessions::csrf_matches(session, session.csrf.substr(1)));
  EXPECT_FALSE(web::ConsoleSessions::csrf_matches(session, session.csrf + "A"));
  std::string flipped = session.csrf;
  // The last character is changed to 'B' if it is 'A', otherwise to 'A', so the token always
  // differs in exactly its last character.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(web::ConsoleSessions::csrf_matches(session, flipped));
}

}  // namespace
}  // namespace accessd::testing
