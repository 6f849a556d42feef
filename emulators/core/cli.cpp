#include "emulators/core/cli.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulators/core/control.h"
#include "emulators/core/faults.h"
#include "emulators/core/script.h"
#include "emulators/core/server.h"

namespace emulator {
namespace {

constexpr std::string_view default_address = "127.0.0.1";
constexpr std::uint16_t default_port = 5000;
// The control port of a device sits this far above its own port unless --control says.
constexpr int control_port_offset = 1000;
constexpr int highest_port = 65535;
// More devices than a client library's device table holds make no sense in one run.
constexpr int count_limit = 64;

constexpr int exit_ok = 0;
constexpr int exit_cannot_start = 1;
constexpr int exit_usage = 2;

constexpr std::string_view common_help =
    "Options:\n"
    "  --listen ADDR:PORT  where the device listens (default 127.0.0.1:5000)\n"
    "  --count N           N devices on consecutive ports (default 1)\n"
    "  --control PORT      the first device's control port on 127.0.0.1 (default: its\n"
    "                      port + 1000; the others follow consecutively)\n"
    "  --trace             one line per command, reply and connection on standard error\n"
    "                      (each begun \"@INDEX \" when there are several devices)\n"
    "  --allow-remote      allow an --listen address outside this machine's loopback\n"
    "  --script FILE       timed control lines: \"MS [@DEVICE] LINE\", '#' comments\n"
    "  --help              this text\n"
    "The device reports one line per device on standard output when it listens, and stops\n"
    "cleanly on SIGINT or SIGTERM.\n"
    "Control port: a line protocol; every answer ends with a line \"ok\" or \"error: ...\".\n";

struct CommonOptions {
  std::string address{default_address};
  int port = default_port;
  int count = 1;
  std::optional<int> control_port;
  bool trace = false;
  bool allow_remote = false;
  std::string script;
  bool help = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int whole_number(std::string_view option, const char* value, int low, int high) {
  if (value == nullptr) throw UsageError(std::string(option) + " needs a value");
  const auto number = parse_number(value, low, high);
  if (!number) {
    throw UsageError(std::string(option) + ": \"" + value + "\" is not a number from " +
                     std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(*number);
}

void parse_listen(const char* value, CommonOptions& options) {
  if (value == nullptr) throw UsageError("--listen needs ADDR:PORT");
  const std::string text(value);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError("--listen: \"" + text + "\" is not ADDR:PORT");
  }
  options.address = text.substr(0, colon);
  options.port = whole_number("--listen", text.c_str() + colon + 1, 0, highest_port);
}

CommonOptions parse_options(int argc, char** argv, const ProgramDescription& program) {
  CommonOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--trace") {
      options.trace = true;
    } else if (argument == "--allow-remote") {
      options.allow_remote = true;
    } else if (argument == "--listen") {
      parse_listen(value, options);
      ++i;
    } else if (argument == "--count") {
      options.count = whole_number(argument, value, 1, count_limit);
      ++i;
    } else if (argument == "--control") {
      options.control_port = whole_number(argument, value, 0, highest_port);
      ++i;
    } else if (argument == "--script") {
      if (value == nullptr) throw UsageError("--script needs a file");
      options.script = value;
      ++i;
    } else {
      int used = 0;
      if (program.option) {
        try {
          used = program.option(argument, value);
        } catch (const std::runtime_error& error) {
          throw UsageError(error.what());
        }
      }
      if (used <= 0) throw UsageError("unknown option " + std::string(argument));
      i += used - 1;
    }
  }
  return options;
}

// Only this machine's clients reach a device on loopback; an emulator that can reboot and
// fault on command is not for the network unless asked for.
void check_address(const CommonOptions& options) {
  if (options.address == "localhost") return;
  in_addr address{};
  if (::inet_pton(AF_INET, options.address.c_str(), &address) != 1) {
    throw UsageError("--listen: \"" + options.address + "\" is not an IPv4 address (or localhost)");
  }
  const bool loopback = (ntohl(address.s_addr) >> 24) == 127;
  if (!loopback && !options.allow_remote) {
    throw UsageError("--listen: " + options.address +
                     " is outside this machine's loopback (127.0.0.0/8); add --allow-remote "
                     "to listen there");
  }
}

struct Ports {
  int device;
  int control;
};

Ports ports_of(const CommonOptions& options, int index) {
  // Port 0 asks for any free port, for every device alike.
  const int device = options.port == 0 ? 0 : options.port + index;
  int control = 0;
  if (options.control_port) {
    control = *options.control_port == 0 ? 0 : *options.control_port + index;
  } else if (options.port != 0) {
    control = device + control_port_offset;
  }
  if (device > highest_port || control > highest_port) {
    throw UsageError("device " + std::to_string(index) + " would need a port above " +
                     std::to_string(highest_port));
  }
  return {.device = device, .control = control};
}

timespec as_timespec(Milliseconds ms) {
  constexpr long ms_per_second = 1000;
  constexpr long ns_per_ms = 1'000'000;
  const auto count = std::max<Milliseconds::rep>(ms.count(), 0);
  return {.tv_sec = static_cast<time_t>(count / ms_per_second),
          .tv_nsec = static_cast<long>(count % ms_per_second) * ns_per_ms};
}

void run_event(const ScriptEvent& event, const std::string& file,
               std::vector<std::unique_ptr<Server>>& servers, const std::string& program) {
  if (event.device && *event.device >= static_cast<int>(servers.size())) {
    std::cerr << program << ": " << file << ":" << event.source_line << ": no device "
              << *event.device << "\n";
    return;
  }
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (event.device && static_cast<std::size_t>(*event.device) != i) continue;
    const std::string answer = servers[i]->control(event.line);
    if (answer_failed(answer)) {
      std::cerr << program << ": " << file << ":" << event.source_line << ": " << event.line << ": "
                << answer;
    }
  }
}

// The trace of every device of a run goes to standard error through one lock, so lines of
// two devices never mix.
class SharedTrace {
 public:
  // `device`: the line's prefix, "@INDEX " as in a script, when several devices share the
  // trace; empty for one.
  std::function<void(std::string_view)> sink(std::string device = {}) {
    return [this, device = std::move(device)](std::string_view line) {
      std::string whole = device;
      whole += line;
      whole += '\n';
      std::lock_guard lock(mutex_);
      std::cerr << whole << std::flush;
    };
  }

 private:
  std::mutex mutex_;
};

// Restores the signal mask the caller had when run_program returns.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  const sigset_t& set() const { return set_; }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

// Waits for SIGINT or SIGTERM, running the script's events at their times meanwhile.
void wait_for_signal(const BlockedSignals& signals, const std::vector<ScriptEvent>& events,
                     const std::string& file, std::vector<std::unique_ptr<Server>>& servers,
                     const std::string& program) {
  const Clock::time_point start = Clock::now();
  std::size_t next = 0;
  for (;;) {
    while (next < events.size() && Clock::now() - start >= events[next].at) {
      run_event(events[next], file, servers, program);
      ++next;
    }
    int signal_number = 0;
    if (next == events.size()) {
      if (sigwait(&signals.set(), &signal_number) == 0) return;
      continue;
    }
    const auto until = std::chrono::ceil<Milliseconds>(start + events[next].at - Clock::now());
    const timespec timeout = as_timespec(until);
    if (sigtimedwait(&signals.set(), nullptr, &timeout) >= 0) return;
    // EAGAIN: the next event is due; EINTR: another signal, wait on.
  }
}

}  // namespace

int run_program(int argc, char** argv, const ProgramDescription& program) {
  // Until the options are read and their files loaded, a signal stops the program the
  // usual way: there is nothing to clean up yet, and a slow file must not make it deaf.
  CommonOptions options;
  std::vector<ScriptEvent> events;
  try {
    options = parse_options(argc, argv, program);
    if (options.help) {
      std::cout << "Usage: " << program.name << " [options]\n" << common_help;
      if (!program.help.empty()) std::cout << "\n" << program.help << "\n";
      std::cout << "\nControl lines of every device:\n"
                << FaultSet::help() << "\n"
                << "trace on|off\nquit\nhelp\n"
                << std::flush;
      return exit_ok;
    }
    check_address(options);
    for (int i = 0; i < options.count; ++i) ports_of(options, i);
    if (!options.script.empty()) events = load_script(options.script);
    if (program.options_done) program.options_done();
  } catch (const std::exception& error) {
    std::cerr << program.name << ": " << error.what() << "\n"
              << "Try " << program.name << " --help\n";
    return exit_usage;
  }

  // Blocked before any server thread starts, so every thread inherits it and only
  // sigwait sees the signals: a stop is a clean return, never a handler mid-write.
  const BlockedSignals signals;
  SharedTrace trace;  // outlives the servers that write to it
  std::vector<std::unique_ptr<Server>> servers;
  try {
    for (int i = 0; i < options.count; ++i) {
      const Ports ports = ports_of(options, i);
      ServerOptions server_options;
      server_options.address = options.address;
      server_options.port = static_cast<std::uint16_t>(ports.device);
      server_options.control_port = static_cast<std::uint16_t>(ports.control);
      server_options.allow_remote = options.allow_remote;
      server_options.trace = options.trace;
      server_options.trace_sink =
          trace.sink(options.count > 1 ? "@" + std::to_string(i) + " " : "");
      servers.push_back(std::make_unique<Server>(program.make_device(i), server_options));
      const std::string name = servers.back()->with_device([](Device& d) { return d.describe(); });
      std::cout << name << " listening on " << options.address << ":" << servers.back()->port()
                << ", control on 127.0.0.1:" << servers.back()->control_port() << std::endl;
    }
  } catch (const std::exception& error) {
    std::cerr << program.name << ": " << error.what() << "\n";
    servers.clear();
    return exit_cannot_start;
  }

  wait_for_signal(signals, events, options.script, servers, program.name);
  for (const auto& server : servers) server->stop();
  servers.clear();
  return exit_ok;
}

}  // namespace emulator
