#include "service/accessd/command_line.h"

#include <array>
#include <charconv>
#include <tuple>

namespace accessd {
namespace {

constexpr int kMaxPort = 65535;

constexpr std::string_view kUsage =
    R"(Usage: accessd [--data DIR] [--site FILE] [--listen ADDR:PORT]
               [--certificate FILE --key FILE] [--mqtt URL [--mqtt-... VALUE]...]
       accessd --help | --version

Runs a site: keeps its fingerprint terminals and relay controllers connected, decides
at every door who may pass, keeps users, fingers and events in a database in DIR, and
offers all of it through a JSON API over HTTP.

Options:
  --data DIR            where the database and the first admin token are kept
                        (default /var/lib/accessd; made 0700 if missing)
  --site FILE           a site file (TOML) of devices, schedules and doors, merged
                        into the database at start by name; nothing is removed
  --listen ADDR:PORT    where the API listens (default 127.0.0.1:8080; [::1]:8080 for
                        IPv6; port 0 takes any free port and says which)
  --certificate FILE    PEM certificate for HTTPS; needs --key
  --key FILE            PEM private key of the certificate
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

On its first start, when the database has no API token at all, accessd issues an admin
token and writes it to DIR/admin-token (mode 0600). It logs one line per door event and
per device state change on standard error, and stops on SIGTERM or SIGINT once the
events under way are recorded.
Exit codes: 0 stopped on a signal, 1 could not start, 2 wrong command line.
)";

// The value of an option: "--data DIR" or "--data=DIR".
struct OptionRow {
  std::string_view name;
  void (*apply)(ProgramOptions&, std::string_view value);
};

constexpr std::array<OptionRow, 5> kOptions{{
    {"--data", [](ProgramOptions& o, std::string_view v) { o.data = v; }},
    {"--site", [](ProgramOptions& o, std::string_view v) { o.site_file = v; }},
    {"--listen", [](ProgramOptions& o,
                    std::string_view v) { std::tie(o.host, o.port) = parse_listen_address(v); }},
    {"--certificate", [](ProgramOptions& o, std::string_view v) { o.certificate = v; }},
    {"--key", [](ProgramOptions& o, std::string_view v) { o.key = v; }},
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
  return line;
}

std::string_view usage_text() { return kUsage; }

std::string_view version_text() { return "accessd " ACCESSD_VERSION "\n"; }

}  // namespace accessd
