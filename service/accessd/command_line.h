// accessd's command line: where the site is kept, the optional site file, where the API
// listens and with which certificate, the web console's files and sessions; or setting a
// console account's password.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/accessd/mqtt_settings.h"

namespace accessd {

// The command line cannot be carried out as given; the message says why (exit code 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProgramOptions {
  std::filesystem::path data = "/var/lib/accessd";
  // Empty: as the site file says, else SQLite in `data`; "sqlite"; or a postgresql:// URL.
  std::string database;
  std::optional<std::filesystem::path> site_file;
  std::string host = "127.0.0.1";     // loopback only, unless another address is asked for
  int port = 8080;                    // 0: any free port, said on stderr once bound
  std::filesystem::path certificate;  // both set: HTTPS
  std::filesystem::path key;
  std::optional<std::filesystem::path> console_dir;  // nothing: default_console_dir()
  std::chrono::minutes session_idle{30};             // a console session ends idle this long
  std::chrono::hours session_max{12};                // or this long after signing in
  std::optional<std::string> set_password;           // --set-password NAME
  std::string host_id;  // empty: this machine's name and the process id
  // How often idle doors ask for a finger; nothing: the site's default.
  std::optional<std::chrono::milliseconds> finger_poll;
  MqttSettings mqtt;  // over the site file's [mqtt] table
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kSetPassword };
  Action action = Action::kRun;
  ProgramOptions options;
};

// The arguments after the program's name. Throws UsageError.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

// "127.0.0.1:8080", "[::1]:8443", "0.0.0.0:0" -> host and port. Throws UsageError.
std::pair<std::string, int> parse_listen_address(std::string_view text);

// The installed console's folder (share/accessd/console) when it is there, otherwise the
// one in the source tree this program was built from.
std::filesystem::path default_console_dir();

std::string_view usage_text();
std::string_view version_text();

}  // namespace accessd
