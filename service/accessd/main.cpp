// accessd: the store, the running site and the API of one site, in one process, until
// SIGTERM or SIGINT. See usage_text() in command_line.cpp.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/accessd/admin_token.h"
#include "service/accessd/command_line.h"
#include "service/accessd/log_lines.h"
#include "service/accessd/site_file.h"
#include "service/api/server.h"
#include "service/api/tokens.h"
#include "service/doors/site.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// How often the devices' health is looked at for state changes to log; a device's state
// changes on the scale of its reconnect backoff (0.5 s at the least).
constexpr std::chrono::milliseconds kHealthLookInterval{500};

// One write per line, so that lines from the door loops and the main thread never mix.
void log_line(std::string line) {
  line.insert(0, "accessd: ");
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::map<Id, std::string> device_names(Store& store) {
  std::map<Id, std::string> names;
  for (const Device& device : store.devices()) names[device.id] = device.name;
  return names;
}

// Waits for SIGTERM or SIGINT, looking at the devices' health in between. The signals are
// blocked in every thread (the mask is set before any starts) and taken here only.
int wait_for_stop(const sigset_t& stop_signals, Store& store, SiteControl& site) {
  HealthWatch watch;
  std::map<Id, std::string> names = device_names(store);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kHealthLookInterval);
  const timespec interval{seconds.count(),
                          std::chrono::nanoseconds(kHealthLookInterval - seconds).count()};
  for (;;) {
    const int signal = ::sigtimedwait(&stop_signals, nullptr, &interval);
    if (signal > 0) return signal;
    const std::vector<DeviceHealth> health = site.health();
    for (const DeviceHealth& device : health) {
      if (!names.contains(device.device)) names = device_names(store);  // added through the API
    }
    for (std::string& line : watch.changes(health, names)) log_line(std::move(line));
  }
}

int run(const ProgramOptions& options, const sigset_t& stop_signals) {
  const std::unique_ptr<Store> store = open_sqlite_store(options.data);
  log_line("site database in " + options.data.string());

  if (options.site_file) {
    const MergeCounts counts =
        merge_site_file(*store, read_site_file(*options.site_file), options.site_file->string());
    log_line("site file " + options.site_file->string() + ": " + std::to_string(counts.added) +
             " added, " + std::to_string(counts.updated) + " updated, " +
             std::to_string(counts.unchanged) + " unchanged");
  }

  const auto token_file = write_first_admin_token(options.data, !store->tokens().empty(), [&] {
    return issue_token(*store, "admin", Role::kAdmin);
  });
  if (token_file) log_line("first start: an admin token is in " + token_file->string());

  EventBus events;
  const EventBus::Subscription logging =
      events.subscribe([](const Event& event) { log_line(event_line(event)); });

  Site site(*store, events, SiteOptions{});
  site.start();

  ApiOptions api_options;
  api_options.host = options.host;
  api_options.port = options.port;
  api_options.certificate = options.certificate;
  api_options.key = options.key;
  ApiServer api(*store, site, events, api_options);
  try {
    api.start();
  } catch (...) {
    site.stop();
    throw;
  }
  const bool https = !options.certificate.empty();
  const std::string host =
      options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
  log_line(std::string("API on ") + (https ? "https://" : "http://") + host + ":" +
           std::to_string(api.port()) + "/api/v1/");

  const int signal = wait_for_stop(stop_signals, *store, site);
  log_line(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
  // No new requests first, then the door loops finish what they have under way.
  api.stop();
  site.stop();
  log_line("stopped");
  return 0;
}

}  // namespace
}  // namespace accessd

int main(int argc, char** argv) {
  using namespace accessd;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  CommandLine command_line;
  try {
    command_line = parse_command_line(arguments);
  } catch (const UsageError& error) {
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

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return run(command_line.options, stop_signals);
  } catch (const std::exception& error) {
    log_line(error.what());
    return kExitFailed;
  }
}
