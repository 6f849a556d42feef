// A private MQTT broker for a test: Debian's mosquitto on a free loopback port with a
// configuration of its own (loopback only, no anonymous clients, a password file made by
// mosquitto_passwd and an ACL), in a folder that goes with it. It can be stopped and
// started again on the same port, keeping what it persisted (retained messages, durable
// sessions), as a broker restarted by its administrator. A second listener speaks TLS with
// a certificate made for 127.0.0.1, its own CA.
//
//   MosquittoBroker broker;                    // running
//   bridge_options.url = broker.url();         // "mqtt://127.0.0.1:<port>"
//   bridge_options.url = broker.tls_url();     // "mqtts://127.0.0.1:<tls port>"
//   bridge_options.ca_file = broker.ca_file();
//   broker.stop();  ...  broker.start();
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace accessd::testing {

struct BrokerAccount {
  const char* user;
  const char* password;
  const char* acl;  // the account's lines in the ACL file
};

// The bridge may use its own topics and Home Assistant's; the test's client sees and says
// everything; "outsider" may only read.
inline constexpr BrokerAccount kBridgeAccount{
    "bridge", "bridge-secret", "topic readwrite access/#\ntopic readwrite homeassistant/#\n"};
inline constexpr BrokerAccount kClientAccount{"client", "client-secret", "topic readwrite #\n"};
inline constexpr BrokerAccount kAccounts[] = {kBridgeAccount, kClientAccount};

class MosquittoBroker {
 public:
  static constexpr const char* kProgram = "/usr/sbin/mosquitto";
  static constexpr const char* kPasswordTool = "/usr/bin/mosquitto_passwd";
  static constexpr auto kStartLimit = std::chrono::seconds(20);
  static constexpr auto kStopLimit = std::chrono::seconds(10);

  MosquittoBroker() : port_(test_support::closed_port()), tls_port_(test_support::closed_port()) {
    write_certificate();
    write_accounts();
    write_config();
    start();
  }
  ~MosquittoBroker() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string tls_url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port_); }
  // The broker's certificate, which signed itself: the CA a client trusts it by.
  std::filesystem::path ca_file() const { return folder_ / "broker.pem"; }

  void start() {
    process_ = std::make_unique<test_support::ChildProcess>(
        kProgram, std::vector<std::string>{"-c", config().string()});
    // Ready once it listens; said on standard error with the rest of its log.
    EXPECT_TRUE(process_->wait_for_line(" running", kStartLimit).has_value())
        << "mosquitto did not start:\n"
        << process_->output();
  }
  // Stops it as its administrator would (it saves what it persists first).
  void stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->wait_exit(kStopLimit), 0) << process_->output();
    process_.reset();
  }

 private:
  std::filesystem::path config() const { return folder_ / "mosquitto.conf"; }

  void write_certificate() const {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder_ / "broker.key").string() + "' -out '" + ca_file().string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "openssl could not make the certificate";
  }

  void write_accounts() {
    const auto passwords = folder_ / "passwords";
    std::ofstream(passwords).close();
    std::ofstream acl(folder_ / "acl");
    for (const BrokerAccount& account : kAccounts) {
      test_support::ChildProcess tool(kPasswordTool,
                                      {"-b", passwords.string(), account.user, account.password});
      EXPECT_EQ(tool.wait_exit(kStartLimit), 0) << tool.output();
      acl << "user " << account.user << "\n" << account.acl << "\n";
    }
    ::chmod(passwords.c_str(), 0600);
  }

  void write_config() {
    std::ofstream out(config());
    out << "listener " << port_ << " 127.0.0.1\n"
        << "listener " << tls_port_ << " 127.0.0.1\n"
        << "certfile " << ca_file().string() << "\n"
        << "keyfile " << (folder_ / "broker.key").string() << "\n"
        << "allow_anonymous false\n"
        << "password_file " << (folder_ / "passwords").string() << "\n"
        << "acl_file " << (folder_ / "acl").string() << "\n"
        << "persistence true\n"
        << "persistence_location " << folder_.string() << "/\n"
        << "log_dest stderr\n"
        << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // Started as root (as in CI) mosquitto would become the user "mosquitto", who may not
    // read this folder; it stays the test's user instead.
    if (::geteuid() == 0) out << "user root\n";
  }

  static std::filesystem::path make_folder() {
    std::string name =
        (std::filesystem::temp_directory_path() / "accessd_mosquitto_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot make " << name;
    return name;
  }

  std::filesystem::path folder_ = make_folder();
  int port_;
  int tls_port_;
  std::unique_ptr<test_support::ChildProcess> process_;
};

}  // namespace accessd::testing
