// accessd as a program, on emulated devices: the first start issues the admin token and
// says where, the site file lands in the database, the devices come online, the API
// answers on the port it was given, a door opened through it is logged, SIGTERM stops it
// with exit code 0; and a second start finds it all again without a second token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Generous: the machine running the tests is loaded.
constexpr auto kStartLimit = 20s;
constexpr auto kOnlineLimit = 30s;
constexpr auto kStopLimit = 30s;

// "... listening on 127.0.0.1:40123, control on ..." / "... on http://127.0.0.1:40123/..."
int port_after(const std::string& line, const std::string& marker) {
  const auto at = line.find(marker);
  const auto colon = line.find(':', at + marker.size());
  return std::stoi(line.substr(colon + 1));
}

class AccessdRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(::testing::TempDir()) /
          ("accessd-run-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto terminal_ready = terminal.wait_for_line("listening on", kStartLimit);
    const auto controller_ready = controller.wait_for_line("listening on", kStartLimit);
    ASSERT_TRUE(terminal_ready && controller_ready);
    std::ofstream(dir / "site.toml")
        << "[devices.hall-terminal]\nkind = \"terminal\"\nmodel = 321\nhost = \"127.0.0.1\"\n"
        << "port = " << port_after(*terminal_ready, "listening on") << "\n"
        << "[devices.hall-relays]\nkind = \"relay_controller\"\nmodel = 1112\n"
        << "host = \"127.0.0.1\"\nport = " << port_after(*controller_ready, "listening on")
        << "\n[doors.hall]\nterminal = \"hall-terminal\"\ncontroller = \"hall-relays\"\n"
        << "relay = 2\nopen_ms = 500\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> arguments() const {
    return {"--data",   (dir / "data").string(),
            "--site",   (dir / "site.toml").string(),
            "--listen", "127.0.0.1:0"};
  }

  std::string token() const {
    std::ifstream file(dir / "data" / "admin-token");
    std::string secret;
    std::getline(file, secret);
    return secret;
  }

  std::filesystem::path dir;
  ChildProcess terminal{VORN_SIM, {"--model", "321", "--listen", "127.0.0.1:0"}};
  ChildProcess controller{TAMR_SIM, {"--configured", "--listen", "127.0.0.1:0"}};
};

TEST_F(AccessdRun, FirstStartIssuesTheTokenServesTheSiteAndStopsOnSigterm) {
  ChildProcess accessd(ACCESSD, arguments());
  const auto token_line = accessd.wait_for_line("first start", kStartLimit);
  ASSERT_TRUE(token_line) << accessd.output();
  EXPECT_NE(token_line->find((dir / "data" / "admin-token").string()), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "data" / "admin-token").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat((dir / "data").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  EXPECT_FALSE(token().empty());

  const auto api_line = accessd.wait_for_line("API on http://127.0.0.1:", kStartLimit);
  ASSERT_TRUE(api_line) << accessd.output();
  EXPECT_TRUE(accessd.wait_for_line("(hall-terminal) online", kOnlineLimit)) << accessd.output();

  httplib::Client api("127.0.0.1", port_after(*api_line, "http://127.0.0.1"));
  api.set_read_timeout(10s);
  const auto refused = api.Get("/api/v1/doors");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const httplib::Headers bearer{{"Authorization", "Bearer " + token()}};
  const auto doors = api.Get("/api/v1/doors", bearer);
  ASSERT_TRUE(doors);
  EXPECT_EQ(doors->status, 200);
  EXPECT_NE(doors->body.find("\"name\":\"hall\""), std::string::npos) << doors->body;

  const auto opened = api.Post("/api/v1/doors/1/open", bearer, "{}", "application/json");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200) << opened->body;
  EXPECT_TRUE(accessd.wait_for_line("door 1 granted (opened_by_operator)", kStartLimit))
      << accessd.output();

  accessd.signal(SIGTERM);
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 0) << accessd.output();
  EXPECT_TRUE(accessd.wait_for_line("stopping on SIGTERM", 1s));
}

TEST_F(AccessdRun, ASecondStartKeepsTheTokenAndFindsTheSiteUnchanged) {
  {
    ChildProcess first(ACCESSD, arguments());
    ASSERT_TRUE(first.wait_for_line("API on", kStartLimit)) << first.output();
    first.signal(SIGINT);
    ASSERT_EQ(first.wait_exit(kStopLimit), 0) << first.output();
  }
  const std::string secret = token();
  ChildProcess second(ACCESSD, arguments());
  EXPECT_TRUE(second.wait_for_line("0 added, 0 updated, 3 unchanged", kStartLimit))
      << second.output();
  ASSERT_TRUE(second.wait_for_line("API on", kStartLimit)) << second.output();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(kStopLimit), 0);
  EXPECT_EQ(second.output().find("first start"), std::string::npos) << second.output();
  EXPECT_EQ(token(), secret);
}

TEST_F(AccessdRun, AMistakeInTheSiteFileStopsTheStartNamingIt) {
  std::ofstream(dir / "site.toml", std::ios::app) << "[doors.yard]\nterminal = \"gate\"\n"
                                                     "controller = \"hall-relays\"\n";
  ChildProcess accessd(ACCESSD, arguments());
  EXPECT_EQ(accessd.wait_exit(kStopLimit), 1);
  EXPECT_NE(accessd.output().find("site.toml:16: doors.yard.terminal: no device is named "
                                  "\"gate\""),
            std::string::npos)
      << accessd.output();
}

TEST(AccessdCommandLine, AWrongCommandLineExitsWithTwoAndHelpWithZero) {
  ChildProcess wrong(ACCESSD, {"--listen", "8080"});
  EXPECT_EQ(wrong.wait_exit(kStopLimit), 2);
  EXPECT_NE(wrong.output().find("must be ADDR:PORT"), std::string::npos) << wrong.output();
  ChildProcess help(ACCESSD, {"--help"});
  EXPECT_EQ(help.wait_exit(kStopLimit), 0);
  EXPECT_NE(help.output().find("--site FILE"), std::string::npos);
}

}  // namespace
