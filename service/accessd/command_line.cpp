#include "service/accessd/command_line.h"

#include <array>
#include <charconv>
#include <system_error>
#include <tuple>

#include "service/site/model.h"
#include "service/storage/store.h"

namespace accessd {
namespace {

constexpr int kMaxPort = 65535;

constexpr std::string_view kUsage =
    R"(Usage: accessd [--data DIR] [--database URL] [--site FILE] [--listen ADDR:PORT]
               [--certificate FILE --key FILE] [--console-dir DIR]
               [--session-idle MINUTES] [--session-max HOURS] [--host-id ID]
               [--finger-poll MS]
               [--mqtt URL [--mqtt-... VALUE]...]
       accessd [--data DIR] [--database URL] --set-password NAME
       accessd --help | --version

Runs a site: keeps its fingerprint terminals and relay controllers connected, decides
at every door who may pass, keeps users, fingers and events in a database in DIR, and
offers all of it through a JSON API over HTTP, and a web console beside it at
/console/ for the site's administrators.

Options:
  --data DIR            where the first admin token is kept, and the database when
                        it is SQLite's (default /var/lib/accessd; made 0700 if missing)
  --database URL        "sqlite" (the default: a file in DIR) or a PostgreSQL URL,
                        postgresql://USER:PASSWORD@HOST:PORT/NAME, that several accessd
                        hosts of one site share; overrides the site file's database
  --site FILE           a site file (TOML) of devices, schedules and doors, merged
                        into the database at start by name; nothing is removed
  --listen ADDR:PORT    where the API listens (default 127.0.0.1:8080; [::1]:8080 for
                        IPv6; port 0 takes any free port and says which)
  --certificate FILE    PEM certificate for HTTPS; needs --key
  --key FILE            PEM private key of the certificate
  --console-dir DIR     the web console's files (default the installed
                        share/accessd/console)
  --session-idle MINUTES  a console session ends when unused this long (default 30)
  --session-max HOURS   a console session ends this long after signing in (default 12)
  --set-password NAME   sets the password of the console account NAME, making the
                        account if it is new, and exits; the password (at least 10
                        characters) is read from standard input: twice from a
                        terminal, one line from a pipe
  --host-id ID          this host's name among the hosts sharing a PostgreSQL database,
                        unique among those running (default HOSTNAME:PID)
  --finger-poll MS      how often an idle door's terminal is asked for a finger,
                        20 to 1000 (default 50): slower costs the host less and adds
                        up to that much to a finger's wait
  --mqtt URL            publish events, door states and device health on an MQTT
                        broker and take door commands from it: mqtt://HOST:PORT,
                        or mqtts://HOST:PORT for TLS
  --mqtt-user NAME      the broker account
  --mqtt-password-file FILE   its password, the file's first line
  --mqtt-ca-file FILE   the CA of an mqtts broker (default: the system's)
  --mqtt-base-topic T   topics under T (default access/<site name>, access/site
                        when the site file names none)
  --mqtt-discovery-prefix P   Home Assistant discovery messages under P, e.g.
                        homeassistant (default: none)
  --mqtt-token-file FILE   an API token (operator or admin) that door commands from
                        the broker act with; without it every command is refused
  --mqtt-client-id ID   the bridge's client id (default accessd)
                        Each --mqtt option is also a key of the site file's [mqtt]
                        table (url, user, password_file, ...); the command line wins.
  --help                this text
  --version             the program's version

Hosts sharing a PostgreSQL database divide the site's doors among them by leases: each
runs at most 64 terminals and 64 relay controllers, renews its leases every 3 s, and
takes the doors of a host that stopped renewing within 13 s (lease length 10 s + one
renewal). Doors that share a device are run by one host.

On its first start, when the database has no API token at all, accessd issues an admin
token and writes it to DIR/admin-token (mode 0600); when it has no console account,
it makes the account "admin" with a random password and writes that password to
DIR/admin-password (mode 0600). It logs one line per door event and
per device state change on standard error, and stops on SIGTERM or SIGINT once the
events under way are recorded.
Exit codes: 0 stopped on a signal, 1 could not start, 2 wrong command line.
)";

constexpr int kMaxSessionMinutes = 7 * 24 * 60;
constexpr int kMaxSessionHours = 7 * 24;
// Faster would keep a core busy with a few dozen idle doors; slower keeps a person waiting.
constexpr int kFastestFingerPollMs = 20;
constexpr int kSlowestFingerPollMs = 1000;

// A whole number from `least` to `most`. Throws UsageError naming the option.
int parse_count(std::string_view option, std::string_view text, int most, int least = 1) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  if (error != std::errc() || end != text.end() || value < least || value > most) {
    throw UsageError(std::string(option) + " " + std::string(text) + ": must be " +
                     std::to_string(least) + " to " + std::to_string(most));
  }
  return value;
}

// The value of an option: "--data DIR" or "--data=DIR".
struct OptionRow {
  std::string_view name;
  void (*apply)(ProgramOptions&, std::string_view value);
};

constexpr std::array<OptionRow, 12> kOptions{{
    {"--data", [](ProgramOptions& o, std::string_view v) { o.data = v; }},
    {"--database",
     [](ProgramOptions& o, std::string_view v) {
       o.database = v;
       if (!is_database_setting(o.database)) {
         throw UsageError("--database: \"sqlite\" or a postgresql:// URL");
       }
     }},
    {"--site", [](ProgramOptions& o, std::string_view v) { o.site_file = v; }},
    {"--listen", [](ProgramOptions& o,
                    std::string_view v) { std::tie(o.host, o.port) = parse_listen_address(v); }},
    {"--certificate", [](ProgramOptions& o, std::string_view v) { o.certificate = v; }},
    {"--key", [](ProgramOptions& o, std::string_view v) { o.key = v; }},
    {"--console-dir", [](ProgramOptions& o, std::string_view v) { o.console_dir = v; }},
    {"--session-idle",
     [](ProgramOptions& o, std::string_view v) {
       o.session_idle = std::chrono::minutes(parse_count("--session-idle", v, kMaxSessionMinutes));
     }},
    {"--session-max",
     [](ProgramOptions& o, std::string_view v) {
       o.session_max = std::chrono::hours(parse_count("--session-max", v, kMaxSessionHours));
     }},
    {"--set-password", [](ProgramOptions& o, std::string_view v) { o.set_password = v; }},
    {"--host-id", [](ProgramOptions& o, std::string_view v) { o.host_id = v; }},
    {"--finger-poll",
     [](ProgramOptions& o, std::string_view v) {
       o.finger_poll = std::chrono::milliseconds(
           parse_count("--finger-poll", v, kSlowestFingerPollMs, kFastestFingerPollMs));
     }},
}};

}  // namespace

std::pair<std::string, int> parse_listen_address(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return UsageError("--listen " + std::string(text) + ": " + std::string(why));
  };
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw bad("must be ADDR:PORT, e.g. 127.0.0.1:8080");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    throw bad("an IPv6 address goes in brackets, e.g. [::1]:8080");
  }
  if (host.empty()) throw bad("the address is missing, e.g. 127.0.0.1:8080");
  int port = -1;
  const auto [end, error] = std::from_chars(port_text.begin(), port_text.end(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.end() || port < 0 ||
      port > kMaxPort) {
    throw bad("the port must be 0 to 65535");
  }
  return {std::string(host), port};
}

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {CommandLine::Action::kHelp, {}};
    if (argument == "--version") return {CommandLine::Action::kVersion, {}};
    const std::string_view name = argument.substr(0, argument.find('='));
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : kOptions) {
      if (candidate.name == name) row = &candidate;
    }
    const MqttSettingRow* mqtt_row = nullptr;
    for (const MqttSettingRow& candidate : kMqttSettingRows) {
      if (candidate.option == name) mqtt_row = &candidate;
    }
    if (row == nullptr && mqtt_row == nullptr) {
      throw UsageError("unknown option " + std::string(argument));
    }
    std::string_view value;
    if (name.size() < argument.size()) {
      value = argument.substr(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      throw UsageError(std::string(name) + " needs a value");
    }
    if (value.empty()) throw UsageError(std::string(name) + " needs a value");
    if (row != nullptr) {
      row->apply(line.options, value);
    } else {
      line.options.mqtt.*mqtt_row->field = std::string(value);
    }
  }
  if (line.options.certificate.empty() != line.options.key.empty()) {
    throw UsageError("--certificate and --key go together");
  }
  if (line.options.set_password) {
    if (line.options.set_password->size() > kMaxNameLength) {
      throw UsageError("--set-password: a name has at most " + std::to_string(kMaxNameLength) +
                       " characters");
    }
    line.action = CommandLine::Action::kSetPassword;
  }
  return line;
}

std::filesystem::path default_console_dir() {
  const std::filesystem::path installed = ACCESSD_CONSOLE_DIR;
  std::error_code error;
  if (std::filesystem::is_directory(installed, error)) return installed;
  return ACCESSD_SOURCE_CONSOLE_DIR;
}

std::string_view usage_text() { return kUsage; }

std::string_view version_text() { return "accessd " ACCESSD_VERSION "\n"; }

}  // namespace accessd
