// accessd: the store, the running site and the API of one site, in one process, until
// SIGTERM or SIGINT. See usage_text() in command_line.cpp.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/accessd/admin_token.h"
#include "service/accessd/command_line.h"
#include "service/accessd/log_lines.h"
#include "service/accessd/new_password.h"
#include "service/accessd/site_file.h"
#include "service/api/server.h"
#include "service/api/tokens.h"
#include "service/devices/device_log.h"
#include "service/doors/site.h"
#include "service/mqtt/bridge.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"
#include "service/web/passwords.h"

namespace accessd {
namespace {

// Exit codes: 1 when set_password or run throws after the command line parsed, 2 when the command
// line itself is refused, so a caller can tell the two apart.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Waits for SIGTERM or SIGINT. The signals are blocked in every thread (the mask is set
// before any starts) and taken here only.
int wait_for_stop(const sigset_t& stop_signals) {
  // Loops while sigwait returns nonzero and returns the number of the signal taken.
  for (;;) {
    int signal = 0;
    if (::sigwait(&stop_signals, &signal) == 0) return signal;
  }
}

// Milliseconds since the Unix epoch by the system clock; used as created_at for console accounts.
UnixMillis now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The command line's database, else the site file's, else SQLite in the data folder.
std::string database_of(const ProgramOptions& options, const std::optional<SiteFile>& site_file) {
  // A database given on the command line wins over the site file's.
  if (!options.database.empty()) return options.database;
  return site_file ? site_file->database : std::string();
}

// --set-password NAME: the account made or its password changed; nothing else is started.
int set_password(const ProgramOptions& options) {
  // The password is read and checked before the site file or the store is opened, so a refused
  // password touches nothing. A fault throws runtime_error with its text; main logs it and exits
  // with kExitFailed.
  const std::string& name = *options.set_password;
  const std::string password = read_new_password(STDIN_FILENO, name);
  if (const auto fault = web::password_fault(password)) throw std::runtime_error(*fault);
  const std::optional<SiteFile> site_file =
      options.site_file ? std::optional(read_site_file(*options.site_file)) : std::nullopt;
  const std::unique_ptr<Store> store = open_store(database_of(options, site_file), options.data);
  // The lookup only picks the wording of the log line; put_console_account writes the row either
  // way, with a fresh created_at.
  const bool existed = store->console_account(name).has_value();
  store->put_console_account(
      {.name = name, .password_hash = web::hash_password(password), .created_at = now_millis()});
  log_line("console account " + name + (existed ? ": password changed" : ": made"));
  return 0;
}

// A secret kept in a file of its own (a password, a token): its first line.
std::string secret_from(const std::string& file, const std::string& option) {
  // Only the first line is kept, and a trailing CR is dropped so that a file saved with CRLF
  // endings gives the same secret. An empty file throws because getline fails; a file whose first
  // line is blank returns an empty string.
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    throw std::runtime_error(option + " " + file + ": cannot be read");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The bridge's options from the command line over the site file; nullopt without a URL.
std::optional<MqttOptions> mqtt_options(const MqttSettings& settings,
                                        const std::string& site_name) {
  // With no URL there is no bridge. A URL is checked here, so a bad one stops startup before the
  // site or the API starts.
  if (!settings.url) return std::nullopt;
  MqttOptions options;
  options.url = *settings.url;
  if (!mqtt::parse_broker_url(options.url)) {
    throw std::runtime_error("--mqtt " + options.url +
                             ": must be mqtt://HOST:PORT or mqtts://HOST:PORT");
  }
  options.user = settings.user.value_or("");
  if (settings.password_file) {
    options.password = secret_from(*settings.password_file, "--mqtt-password-file");
  }
  options.ca_file = settings.ca_file.value_or("");
  // With no site file the site name passed in is "", and that is what default_base_topic receives.
  options.base_topic = settings.base_topic.value_or(mqtt::default_base_topic(site_name));
  options.discovery_prefix = settings.discovery_prefix.value_or("");
  if (settings.token_file) options.token = secret_from(*settings.token_file, "--mqtt-token-file");
  // Without a setting, the client id stays at whatever MqttOptions holds by default.
  options.client_id = settings.client_id.value_or(options.client_id);
  // The bridge's messages go out through log_line, like every other line accessd writes.
  options.log = [](const std::string& line) { log_line(line); };
  return options;
}

// Steps in order: site file, store, merge, first-start credentials, event logging, site, API,
// bridge. Then it blocks until a stop signal and stops the parts in reverse. Any throw ends in
// main with kExitFailed.
int run(const ProgramOptions& options, const sigset_t& stop_signals) {
  // The site file may name the database, so it is read first; merged once that is open.
  const std::optional<SiteFile> site_file =
      options.site_file ? std::optional(read_site_file(*options.site_file)) : std::nullopt;
  const std::string database = database_of(options, site_file);
  const std::unique_ptr<Store> store = open_store(database, options.data);
  log_line("site database: " + describe_database(database, options.data));

  if (site_file) {
    const MergeCounts counts = merge_site_file(*store, *site_file, options.site_file->string());
    log_line("site file " + options.site_file->string() + ": " + std::to_string(counts.added) +
             " added, " + std::to_string(counts.updated) + " updated, " +
             std::to_string(counts.unchanged) + " unchanged");
  }

  std::optional<std::filesystem::path> token_file;
  try {
    // The flag tells the helper whether tokens already exist; the lambda issues a token only when
    // the helper calls it.
    token_file = write_first_admin_token(options.data, !store->tokens().empty(), [&] {
      return issue_token(*store, "admin", Role::kAdmin);
    });
  } catch (const StoreError& error) {
    // Hosts of a shared database starting at once: one of them issued it.
    if (error.kind() != StoreError::Kind::kConflict) throw;
    log_line("first start: another host issued the first admin token");
  }
  if (token_file) log_line("first start: an admin token is in " + token_file->string());
  // Same pattern for the console: an account named kFirstConsoleAccount with a random password is
  // made only when the store has no console accounts.
  const auto password_file =
      write_first_admin_password(options.data, !store->console_accounts().empty(), [&] {
        std::string password = web::random_password();
        store->put_console_account({.name = kFirstConsoleAccount,
                                    .password_hash = web::hash_password(password),
                                    .created_at = now_millis()});
        return password;
      });
  if (password_file) {
    log_line(std::string("first start: the console's ") + kFirstConsoleAccount +
             " password is in " + password_file->string());
  }

  // Logging is subscribed before site.start(), so the events of the first door are logged too. The
  // subscription is held in a local until run returns.
  EventBus events;
  const EventBus::Subscription logging =
      events.subscribe([](const Event& event) { log_line(event_line(event)); });

  // Command-line MQTT settings are laid over the site file's, key by key. Without a site file only
  // the command line counts, with an empty site name.
  const std::optional<MqttOptions> bridge_options =
      site_file ? mqtt_options(overlay(options.mqtt, site_file->mqtt), site_file->name)
                : mqtt_options(options.mqtt, "");

  SiteOptions site_options;
  // Leases are turned on only when the database is one that several hosts share.
  site_options.leases.shared = is_shared_database(database);
  site_options.leases.host_id = options.host_id;
  if (options.finger_poll) site_options.finger_poll = *options.finger_poll;
  Site site(*store, events, site_options);
  if (site_options.leases.shared) log_line("host " + site.host_id() + " of a shared site");
  site.start();

  ApiOptions api_options;
  api_options.host = options.host;
  api_options.port = options.port;
  api_options.certificate = options.certificate;
  api_options.key = options.key;
  api_options.console_dir = options.console_dir.value_or(default_console_dir());
  api_options.sessions.idle_life = options.session_idle;
  api_options.sessions.absolute_life = options.session_max;
  // If the API fails to start, the already running site is stopped before the error goes on to
  // main.
  ApiServer api(*store, site, events, api_options);
  try {
    api.start();
  } catch (...) {
    site.stop();
    throw;
  }
  std::unique_ptr<MqttBridge> bridge;
  if (bridge_options) {
    bridge = std::make_unique<MqttBridge>(*store, site, events, *bridge_options);
    bridge->start();
    log_line("MQTT bridge to " + bridge_options->url + ", topics under " +
             bridge_options->base_topic);
  }
  const bool https = !options.certificate.empty();
  const std::string host =
      options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
  // The port is taken from the running server, not from options.port.
  const std::string origin =
      std::string(https ? "https://" : "http://") + host + ":" + std::to_string(api.port());
  log_line("API on " + origin + "/api/v1/");
  log_line("console on " + origin + "/console/ from " + api_options.console_dir.string());

  // The main thread blocks here; the other threads keep running until the stops below.
  const int signal = wait_for_stop(stop_signals);
  log_line(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
  // No new requests first, then the door loops finish what they have under way.
  if (bridge) bridge->stop();
  api.stop();
  site.stop();
  log_line("stopped");
  return 0;
}

}  // namespace
}  // namespace accessd

int main(int argc, char** argv) {
  using namespace accessd;
  // argv[0], the program name, is left out.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  CommandLine command_line;
  try {
    command_line = parse_command_line(arguments);
  } catch (const UsageError& error) {
    // Usage errors go to standard error with a hint to run --help, and the program exits with
    // kExitUsage.
    std::fprintf(stderr, "accessd: %s\nTry accessd --help.\n", error.what());
    return kExitUsage;
  }
  if (command_line.action == CommandLine::Action::kHelp) {
    std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
    return 0;
  }
  if (command_line.action == CommandLine::Action::kVersion) {
    std::fwrite(version_text().data(), 1, version_text().size(), stdout);
    return 0;
  }

  // --set-password returns before the signal mask is set and before any thread starts.
  if (command_line.action == CommandLine::Action::kSetPassword) {
    try {
      return set_password(command_line.options);
    } catch (const std::exception& error) {
      log_line(std::string("accessd: ") + error.what());
      return kExitFailed;
    }
  }

  // The mask is set before run() starts any thread; threads inherit it, so SIGTERM and SIGINT
  // reach only sigwait in wait_for_stop.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // Any std::exception from startup becomes a single stderr line and exit code 1.
  try {
    return run(command_line.options, stop_signals);
  } catch (const std::exception& error) {
    log_line(std::string("accessd: ") + error.what());
    return kExitFailed;
  }
}
