// accessd's own pieces beside the site file: its command line, the first admin token's
// file and the line it logs for each event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/accessd/admin_token.h"
#include "service/accessd/command_line.h"
#include "service/accessd/log_lines.h"

namespace accessd {
namespace {

// Takes the arguments by value, so a braced list of string literals can be passed straight in. The
// result carries both the parsed options and the action that was chosen.
CommandLine parse(std::vector<std::string_view> arguments) { return parse_command_line(arguments); }

// With no arguments, every option keeps its default. The site file stays unset rather than being
// an empty path.
TEST(CommandLine, DefaultsKeepTheSiteInVarLibAndTheApiOnLoopback) {
  const ProgramOptions options = parse({}).options;
  EXPECT_EQ(options.data, "/var/lib/accessd");
  EXPECT_FALSE(options.site_file);
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 8080);
  EXPECT_TRUE(options.certificate.empty());
}

TEST(CommandLine, TakesEveryOptionSpacedOrWithAnEqualsSign) {
  // Spaced values and the NAME=VALUE form are mixed in one call, and both must land.
  const ProgramOptions options =
      parse({"--data", "/srv/site", "--site=/etc/accessd/site.toml", "--listen", "[::1]:8443",
             "--certificate", "c.pem", "--key=k.pem"})
          .options;
  EXPECT_EQ(options.data, "/srv/site");
  EXPECT_EQ(options.site_file, "/etc/accessd/site.toml");
  // The brackets of an IPv6 listen address are stripped, so "[::1]:8443" gives host ::1 and port
  // 8443.
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 8443);
  EXPECT_EQ(options.certificate, "c.pem");
  EXPECT_EQ(options.key, "k.pem");
  // --help still selects the help action when other options come before it.
  EXPECT_EQ(parse({"--data", "d", "--help"}).action, CommandLine::Action::kHelp);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::kVersion);
  // Port 0 passes the range check as a port like any other.
  EXPECT_EQ(parse({"--listen", "0.0.0.0:0"}).options.port, 0);
  for (const std::string_view database :
       {"sqlite", "postgresql://accessd@db.example/site", "postgres://db.example:5433/site"}) {
    EXPECT_EQ(parse({"--database", database}).options.database, database);
  }
  EXPECT_EQ(parse({}).options.database, "");
  const ProgramOptions host = parse({"--host-id", "hall-a", "--finger-poll=200"}).options;
  EXPECT_EQ(host.host_id, "hall-a");
  EXPECT_EQ(host.finger_poll, std::chrono::milliseconds(200));
  // An unset finger_poll, not zero, is what leaves the choice to the site.
  EXPECT_FALSE(parse({}).options.finger_poll) << "the site's default unless told";

  // Every MQTT option at once, in both spaced and equals forms, each checked against its own
  // field.
  const MqttSettings mqtt =
      parse({"--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-user=accessd", "--mqtt-password-file", "p",
             "--mqtt-ca-file", "ca.pem", "--mqtt-base-topic", "b/c", "--mqtt-discovery-prefix",
             "homeassistant", "--mqtt-token-file", "t", "--mqtt-client-id", "id"})
          .options.mqtt;
  EXPECT_EQ(mqtt.url, "mqtt://127.0.0.1:1883");
  EXPECT_EQ(mqtt.user, "accessd");
  EXPECT_EQ(mqtt.password_file, "p");
  EXPECT_EQ(mqtt.ca_file, "ca.pem");
  EXPECT_EQ(mqtt.base_topic, "b/c");
  EXPECT_EQ(mqtt.discovery_prefix, "homeassistant");
  EXPECT_EQ(mqtt.token_file, "t");
  EXPECT_EQ(mqtt.client_id, "id");
}

TEST(CommandLine, ConsoleOptionsAndSettingAPassword) {
  const ProgramOptions defaults = parse({}).options;
  EXPECT_FALSE(defaults.console_dir);
  EXPECT_EQ(defaults.session_idle, std::chrono::minutes(30));
  EXPECT_EQ(defaults.session_max, std::chrono::hours(12));
  // The default console folder is resolved when the test runs and must already hold an index.html.
  EXPECT_TRUE(std::filesystem::exists(default_console_dir() / "index.html"))
      << default_console_dir();

  // The units differ between the two options: --session-idle counts minutes and --session-max
  // counts hours. So 5 gives minutes(5) and 1 gives hours(1).
  const ProgramOptions options =
      parse({"--console-dir", "/srv/console", "--session-idle=5", "--session-max", "1"}).options;
  EXPECT_EQ(options.console_dir, "/srv/console");
  EXPECT_EQ(options.session_idle, std::chrono::minutes(5));
  EXPECT_EQ(options.session_max, std::chrono::hours(1));

  // Setting a password picks its own action but still parses the other options, so --data is kept.
  const CommandLine set = parse({"--data", "/srv/site", "--set-password", "reception"});
  EXPECT_EQ(set.action, CommandLine::Action::kSetPassword);
  EXPECT_EQ(set.options.set_password, "reception");
  EXPECT_EQ(set.options.data, "/srv/site");
}

// Each row must make parsing throw UsageError with exactly this message. Among them are an empty
// value after "=", ports such as 65536 and "80x", and --certificate or --key given alone.
TEST(CommandLine, RefusesWhatItCannotCarryOut) {
  const struct {
    std::vector<std::string_view> arguments;
    const char* message;
  } cases[] = {
      {{"--dta", "x"}, "unknown option --dta"},
      {{"--data"}, "--data needs a value"},
      {{"--mqtt"}, "--mqtt needs a value"},
      {{"--mqtt-usr", "x"}, "unknown option --mqtt-usr"},
      {{"--data="}, "--data needs a value"},
      {{"--listen", "8080"}, "--listen 8080: must be ADDR:PORT, e.g. 127.0.0.1:8080"},
      {{"--listen", ":8080"}, "--listen :8080: the address is missing, e.g. 127.0.0.1:8080"},
      {{"--listen", "::1:8080"},
       "--listen ::1:8080: an IPv6 address goes in brackets, e.g. [::1]:8080"},
      {{"--listen", "127.0.0.1:65536"}, "--listen 127.0.0.1:65536: the port must be 0 to 65535"},
      {{"--listen", "127.0.0.1:80x"}, "--listen 127.0.0.1:80x: the port must be 0 to 65535"},
      {{"--listen", "127.0.0.1:"}, "--listen 127.0.0.1:: the port must be 0 to 65535"},
      {{"--certificate", "c.pem"}, "--certificate and --key go together"},
      {{"--key", "k.pem"}, "--certificate and --key go together"},
      {{"--database", "mysql://u@h/site"}, "--database: \"sqlite\" or a postgresql:// URL"},
      {{"--database", "/var/lib/site.db"}, "--database: \"sqlite\" or a postgresql:// URL"},
      {{"--session-idle", "0"}, "--session-idle 0: must be 1 to 10080"},
      {{"--session-idle", "30m"}, "--session-idle 30m: must be 1 to 10080"},
      {{"--session-max", "169"}, "--session-max 169: must be 1 to 168"},
      {{"--finger-poll", "19"}, "--finger-poll 19: must be 20 to 1000"},
      {{"--finger-poll", "1001"}, "--finger-poll 1001: must be 20 to 1000"},
      {{"--set-password"}, "--set-password needs a value"},
  };
  // ADD_FAILURE runs only when parse returns. An exception of any type other than UsageError
  // escapes the catch and fails the test by itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parse(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// The usage text must mention each option, and also the default data folder, the default listen
// address and the two first-start file names.
TEST(CommandLine, HelpNamesEveryOption) {
  for (const char* option : {"--data", "--database", "--site", "--listen", "--certificate", "--key",
                             "--help", "--version", "/var/lib/accessd", "127.0.0.1:8080",
                             "admin-token", "--console-dir", "--session-idle", "--session-max",
                             "--set-password", "admin-password", "--host-id", "--finger-poll"}) {
    EXPECT_NE(usage_text().find(option), std::string_view::npos) << option;
  }
  // The trailing space makes a short option such as "--mqtt" count only where it stands alone.
  // Otherwise it would also be found inside "--mqtt-user".
  for (const MqttSettingRow& row : kMqttSettingRows) {
    EXPECT_NE(usage_text().find(std::string(row.option) + " "), std::string_view::npos)
        << row.option;
  }
}

// Each test gets its own folder, named from the process id and the test name, and removed before
// and after the test.
class AdminToken : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(::testing::TempDir()) /
          ("accessd-admin-token-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::filesystem::path dir;
  // Counts the calls to issue, so a test can tell whether a secret was drawn at all.
  int issued = 0;
  // Returns "secret-1", "secret-2", and so on, so the file contents show which call wrote them.
  std::function<std::string()> issue = [this] {
    ++issued;
    return "secret-" + std::to_string(issued);
  };
};

TEST_F(AdminToken, TheFirstStartWritesOneTokenForTheOwnerOnly) {
  // With the umask at 0, a mode of 0600 can only come from the call itself and not from masking.
  const mode_t umask_before = ::umask(0);  // the file's mode must not depend on the umask
  const auto path = write_first_admin_token(dir, false, issue);
  ::umask(umask_before);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "admin-token");
  EXPECT_EQ(contents(*path), "secret-1\n");
  struct stat status {};
  ASSERT_EQ(::stat(path->c_str(), &status), 0);
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_EQ(issued, 1);
}

// On PostgreSQL nothing else makes the data folder.
TEST_F(AdminToken, AMissingDataFolderIsMadeForTheOwnerOnly) {
  // Two missing levels: the call must create the whole path before writing the token.
  const auto folder = dir / "var" / "accessd";
  const mode_t umask_before = ::umask(0);
  const auto path = write_first_admin_token(folder, false, issue);
  ::umask(umask_before);
  ASSERT_TRUE(path);
  EXPECT_EQ(contents(*path), "secret-1\n");
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The created folder, not just the file, is limited to its owner.
  EXPECT_EQ(status.st_mode & 07777, 0700U);
}

TEST_F(AdminToken, AStoreWithTokensGetsNoneMore) {
  // When the store already has tokens, nothing is returned, issue is never called and no file
  // appears.
  EXPECT_FALSE(write_first_admin_token(dir, true, issue));
  EXPECT_EQ(issued, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "admin-token"));
}

TEST_F(AdminToken, AnExistingFileIsNeverOverwrittenNorFollowed) {
  // Left by a start that died before issuing, or planted: no token is issued either way.
  std::ofstream(dir / "admin-token") << "old\n";
  // An existing file makes the call throw before issue runs, and its contents are left as they
  // were.
  EXPECT_THROW(write_first_admin_token(dir, false, issue), std::runtime_error);
  EXPECT_EQ(contents(dir / "admin-token"), "old\n");

  std::filesystem::remove(dir / "admin-token");
  // The link points at a path that does not exist, so a write that followed the link would create
  // "elsewhere".
  std::filesystem::create_symlink(dir / "elsewhere", dir / "admin-token");
  EXPECT_THROW(write_first_admin_token(dir, false, issue), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_EQ(issued, 0);
}

TEST_F(AdminToken, TheFirstConsolePasswordGoesToItsOwnFileOnce) {
  // The password gets the same treatment as the token, but in a file named admin-password.
  const auto path = write_first_admin_password(dir, false, issue);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "admin-password");
  EXPECT_EQ(contents(*path), "secret-1\n");
  struct stat status {};
  ASSERT_EQ(::stat(path->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  // The two later calls show both refusals: a store that already has a secret gets nothing, and an
  // existing file makes the call throw. issued stays at 1.
  EXPECT_FALSE(write_first_admin_password(dir, true, issue));
  EXPECT_THROW(write_first_admin_password(dir, false, issue), std::runtime_error);
  EXPECT_EQ(issued, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "admin-token"));
}

// Builds an event whose granted flag follows from its reason: only kAccepted grants.
Event event(Id id, Id door, Reason reason, int score) {
  Event e;
  e.id = id;
  e.door = door;
  e.reason = reason;
  e.granted = reason == Reason::kAccepted;
  e.score = score;
  return e;
}

TEST(LogLines, AnEventSaysDoorDecisionReasonAndWhatIsKnown) {
  Event granted = event(42, 3, Reason::kAccepted, 87);
  granted.user = 7;
  // 23'456 µs is printed as "23.5 ms", in milliseconds with one decimal.
  granted.latency_us = 23'456;
  EXPECT_EQ(event_line(granted),
            "event 42: door 3 granted (accepted), user 7, score 87, 23.5 ms finger to relay");
  // With no user and no latency set, those parts are absent from the line, while the score still
  // appears.
  EXPECT_EQ(event_line(event(43, 3, Reason::kUnknownFinger, 12)),
            "event 43: door 3 refused (unknown_finger), score 12");
  Event failed = event(44, 1, Reason::kDeviceFailure, 0);
  failed.detail = "VORN_REPLY_TIMEOUT";
  // The detail text ends the line. No score part appears for this device_failure event, whose
  // score is 0.
  EXPECT_EQ(event_line(failed), "event 44: door 1 refused (device_failure), VORN_REPLY_TIMEOUT");
}

}  // namespace
}  // namespace accessd
