// A door that opens for an enrolled finger: the access-control loop as an integrator
// writes it with the terminal, relay controller and recognition libraries.
//
//   door_controller [options]
//     --terminal HOST:PORT     the fingerprint terminal (with --controller: real devices)
//     --controller HOST:PORT   the relay controller that drives the door
//     --model N                the terminal's device type (321)
//     --threshold N            the score at which the door opens (see kDefaultThreshold)
//     --store DIR              the users' templates, one file each (./door-store)
//     --users N                users to enrol when the store has fewer (4)
//     --events N               fingers to judge before stopping (2 x users, at most 20)
//     --door-relay N           the relay that opens the door (1)
//     --open-time N            how long it stays open, in the controller's timer units (1)
//     --emulators DIR          where vorn-sim and tamr-sim are (without devices; default PATH)
//     --site-fault LINE        a fault the emulated terminal plays once the users are enrolled,
//                              e.g. "fault once missing ImageChunk" (a terminal that goes quiet
//                              in the middle of an image)
//
// Without --terminal and --controller it runs on an emulated site: both emulators on free
// loopback ports, and visitors who present enrolled and unenrolled fingers in turn.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcTemp.h"
#include "devices.h"
#include "simulation.h"
#include "template_store.h"

namespace door {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Recognition: the processing variant for these sensors and the neighbourhood agreement
// two minutiae need; the door opens at kDefaultThreshold unless told otherwise.
constexpr short kImageType = 1;
constexpr short kMatchThreshold = 50;
constexpr int kDefaultThreshold = 50;
// Enrolment: captures until the library has a final template; a line of progress every
// so many users when a large population is enrolled.
constexpr int kMostEnrolmentCaptures = 8;
constexpr int kEnrolmentProgressEvery = 100;
// Without --events: an enrolled user and a stranger per user, up to this many fingers.
constexpr int kMostDefaultEvents = 20;
// Waiting for a finger: the pace of the question and how long a visitor is waited for.
constexpr milliseconds kFingerPoll{50};
constexpr milliseconds kFingerWaitSimulated{10000};
constexpr milliseconds kSignalTime{300};
// The door relay is read back this long after its timer should have run out.
constexpr milliseconds kRelaySettle{400};
// The controller's timer counts in these (the emulator's unit; a real board's may differ).
constexpr milliseconds kTimerUnit{1000};

struct Options {
  std::optional<Address> terminal;
  std::optional<Address> controller;
  int model = 321;
  int threshold = kDefaultThreshold;
  std::string store = "door-store";
  int users = 4;
  int events = 0;  // 0: twice the users
  int door_relay = 1;
  int open_time = 1;
  std::string emulators;
  std::string site_fault;
};

Address parse_address(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw std::invalid_argument("HOST:PORT expected");
  return {text.substr(0, colon), std::stoi(text.substr(colon + 1))};
}

int parse_count(const std::string& text) {
  std::size_t used = 0;
  const int value = std::stoi(text, &used);
  if (used != text.size() || value < 0) throw std::invalid_argument("a number expected");
  return value;
}

struct OptionRow {
  const char* name;
  std::function<void(Options&, const std::string&)> set;
};

const std::vector<OptionRow>& option_rows() {
  static const std::vector<OptionRow> rows = {
      {"--terminal", [](Options& o, const std::string& v) { o.terminal = parse_address(v); }},
      {"--controller", [](Options& o, const std::string& v) { o.controller = parse_address(v); }},
      {"--model", [](Options& o, const std::string& v) { o.model = parse_count(v); }},
      {"--threshold", [](Options& o, const std::string& v) { o.threshold = parse_count(v); }},
      {"--store", [](Options& o, const std::string& v) { o.store = v; }},
      {"--users", [](Options& o, const std::string& v) { o.users = parse_count(v); }},
      {"--events", [](Options& o, const std::string& v) { o.events = parse_count(v); }},
      {"--door-relay", [](Options& o, const std::string& v) { o.door_relay = parse_count(v); }},
      {"--open-time", [](Options& o, const std::string& v) { o.open_time = parse_count(v); }},
      {"--emulators", [](Options& o, const std::string& v) { o.emulators = v; }},
      {"--site-fault", [](Options& o, const std::string& v) { o.site_fault = v; }},
  };
  return rows;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    const auto row = std::find_if(option_rows().begin(), option_rows().end(),
                                  [&](const OptionRow& r) { return name == r.name; });
    if (row == option_rows().end() || i + 1 >= argc) {
      throw std::invalid_argument("unknown option or missing value: " + name);
    }
    try {
      row->set(options, argv[i + 1]);
    } catch (const std::exception& e) {
      throw std::invalid_argument(name + " " + argv[i + 1] + ": " + e.what());
    }
  }
  if (options.terminal.has_value() != options.controller.has_value()) {
    throw std::invalid_argument("name both devices (--terminal and --controller), or neither");
  }
  if (options.door_relay < 1 || options.door_relay > 8) {
    throw std::invalid_argument("--door-relay: 1 to 8");
  }
  if (options.open_time < 1 || options.open_time > 255) {
    throw std::invalid_argument("--open-time: 1 to 255");
  }
  if (!options.site_fault.empty() && options.terminal) {
    throw std::invalid_argument("--site-fault: only on the emulated site");
  }
  if (options.events == 0) options.events = std::min(2 * options.users, kMostDefaultEvents);
  return options;
}

std::string user_name(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "user-%04d", number);
  return name;
}

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

long median(std::vector<long> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Where the fingers come from: the emulated site's visitors, or real people.
class Visitors {
 public:
  explicit Visitors(SiteSimulation* site) : site_(site) {}
  void present(int finger) {
    if (site_ != nullptr) site_->place_finger(finger);
  }
  void leave() {
    if (site_ != nullptr) site_->lift_finger();
  }
  bool simulated() const { return site_ != nullptr; }

 private:
  SiteSimulation* site_;
};

// Waits until a finger lies on the sensor; false when nobody came in time.
bool wait_for_finger(Terminal& terminal, bool simulated) {
  const auto start = Clock::now();
  while (!terminal.finger_present()) {
    if (simulated && Clock::now() - start > kFingerWaitSimulated) return false;
    std::this_thread::sleep_for(kFingerPoll);
  }
  return true;
}

// Enrols user `number` with finger `finger`: captures until the template is final.
std::optional<Template> enrol(Terminal& terminal, Visitors& visitors, ProcTemp& recognition,
                              int number, int finger) {
  Template templ{};
  short counter = 0;
  for (int capture = 1; capture <= kMostEnrolmentCaptures; ++capture) {
    if (!visitors.simulated()) {
      std::printf("%s: put the finger on the sensor (capture %d)\n", user_name(number).c_str(),
                  capture);
      std::fflush(stdout);
    }
    visitors.present(finger);
    if (!wait_for_finger(terminal, visitors.simulated())) return std::nullopt;
    Image image = terminal.capture();
    visitors.leave();
    const short result = recognition.CreateTemplate(image.pixels.data(), image.width, image.height,
                                                    templ.data(), counter);
    if (result == 1) return templ;
    if (result < 0) return std::nullopt;
  }
  return std::nullopt;
}

struct Judgement {
  const StoredUser* best = nullptr;
  int score = -1;
  // What 1:N costs: the probe's processing once, then one comparison per template.
  long probe_us = 0;
  long search_us = 0;
};

long elapsed_us(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
}

Judgement identify(ProcTemp& recognition, Image& image, std::vector<StoredUser>& users) {
  Judgement judgement;
  const auto start = Clock::now();
  const short init = recognition.IdentifyInit(image.pixels.data(), image.width, image.height);
  judgement.probe_us = elapsed_us(start);
  if (init != 0) return judgement;
  const auto search_start = Clock::now();
  for (StoredUser& user : users) {
    const short score = recognition.IdentifyFind(user.templ.data());
    if (score > judgement.score) {
      judgement.score = score;
      judgement.best = &user;
    }
  }
  judgement.search_us = elapsed_us(search_start);
  return judgement;
}

struct Tally {
  int true_accepts = 0;
  int false_accepts = 0;
  int false_rejects = 0;
  int true_rejects = 0;
  int failed = 0;
  int relay_mismatches = 0;  // the door relay not on after an accept, or not off after its timer
  std::vector<long> capture_ms;
  std::vector<long> identify_ms;
  std::vector<long> probe_us;
  std::vector<long> per_template_ns;
};

int run(const Options& options) {
  std::unique_ptr<SiteSimulation> site;
  if (!options.terminal) {
    site = std::make_unique<SiteSimulation>(options.emulators, options.model);
    std::printf("emulated site: terminal %d at %s:%d, relay controller at %s:%d\n", options.model,
                site->terminal().host.c_str(), site->terminal().port,
                site->controller().host.c_str(), site->controller().port);
  }
  const Address terminal_address = site ? site->terminal() : *options.terminal;
  const Address controller_address = site ? site->controller() : *options.controller;
  Visitors visitors(site.get());

  auto terminal = std::make_unique<Terminal>(options.model, terminal_address);
  RelayController controller(controller_address);
  ProcTemp recognition(kImageType, kMatchThreshold);

  // Users: what the store holds, then as many new ones as asked for.
  TemplateStore store(options.store);
  LoadedStore loaded = store.load();
  for (const std::string& problem : loaded.problems) std::printf("store: %s\n", problem.c_str());
  std::map<std::string, bool> known;
  for (const StoredUser& user : loaded.users) known[user.name] = true;
  int enrolled_now = 0;
  const auto enrol_start = Clock::now();
  for (int number = 1; number <= options.users; ++number) {
    const std::string name = user_name(number);
    if (known.count(name) != 0) continue;
    std::optional<Template> templ = enrol(*terminal, visitors, recognition, number, number);
    if (!templ) {
      std::printf("enrolment of %s failed\n", name.c_str());
      continue;
    }
    if (auto error = store.save(name, *templ)) {
      std::printf("store: %s\n", error->c_str());
      continue;
    }
    loaded.users.push_back({name, *templ});
    if (++enrolled_now % kEnrolmentProgressEvery == 0) {
      std::printf("enrolled %d users (%ld ms)\n", enrolled_now, elapsed_ms(enrol_start));
      std::fflush(stdout);
    }
  }
  std::printf("%zu users in %s (%d enrolled now in %ld ms)\n", loaded.users.size(),
              options.store.c_str(), enrolled_now, elapsed_ms(enrol_start));

  if (site && !options.site_fault.empty()) site->tell_terminal(options.site_fault);

  Tally tally;
  const int door_bit = 1 << (options.door_relay - 1);
  for (int event = 1; event <= options.events; ++event) {
    // The emulated visitors alternate: an enrolled user, then a stranger.
    const bool stranger = event % 2 == 0;
    const int finger = stranger ? options.users + event : (event / 2) % options.users + 1;
    try {
      if (!terminal) terminal = std::make_unique<Terminal>(options.model, terminal_address);
      visitors.present(finger);
      const auto capture_start = Clock::now();
      if (!wait_for_finger(*terminal, visitors.simulated())) {
        std::printf("event %d: nobody came\n", event);
        ++tally.failed;
        continue;
      }
      Image image = terminal->capture();
      const long capture_ms = elapsed_ms(capture_start);
      visitors.leave();
      const auto identify_start = Clock::now();
      const Judgement judgement = identify(recognition, image, loaded.users);
      const long identify_ms = elapsed_ms(identify_start);
      tally.capture_ms.push_back(capture_ms);
      tally.identify_ms.push_back(identify_ms);
      tally.probe_us.push_back(judgement.probe_us);
      if (!loaded.users.empty()) {
        tally.per_template_ns.push_back(judgement.search_us * 1000 /
                                        static_cast<long>(loaded.users.size()));
      }
      const bool accepted = judgement.best != nullptr && judgement.score >= options.threshold;
      const std::string who = judgement.best ? judgement.best->name : "nobody";
      if (accepted) {
        const int answered = controller.open_door(options.door_relay, options.open_time);
        const int state = controller.relay_state();
        terminal->show_green(static_cast<int>(kSignalTime.count()));
        std::this_thread::sleep_for(kTimerUnit * options.open_time + kRelaySettle);
        const int after = controller.relay_state();
        const bool relay_ok = (state & door_bit) != 0 && (after & door_bit) == 0;
        if (!relay_ok) ++tally.relay_mismatches;
        std::printf(
            "event %d: %s let in, score %d, capture %ld ms, identification %ld ms, "
            "door relay on (answered 0x%02x, read back 0x%02x), %s after its timer\n",
            event, who.c_str(), judgement.score, capture_ms, identify_ms, answered, state,
            (after & door_bit) == 0 ? "off" : "STILL ON");
      } else {
        terminal->show_red(static_cast<int>(kSignalTime.count()));
        const int state = controller.relay_state();
        if ((state & door_bit) != 0) ++tally.relay_mismatches;
        std::printf(
            "event %d: refused, best score %d (%s), capture %ld ms, identification %ld ms, "
            "door relay %s (read back 0x%02x)\n",
            event, judgement.score, who.c_str(), capture_ms, identify_ms,
            (state & door_bit) == 0 ? "off" : "ON", state);
      }
      if (visitors.simulated()) {
        const bool enrolled = !stranger && finger <= static_cast<int>(loaded.users.size());
        if (accepted && enrolled) ++tally.true_accepts;
        if (accepted && !enrolled) ++tally.false_accepts;
        if (!accepted && enrolled) ++tally.false_rejects;
        if (!accepted && !enrolled) ++tally.true_rejects;
      } else {
        ++(accepted ? tally.true_accepts : tally.true_rejects);
      }
    } catch (const DeviceError& e) {
      // The terminal stopped answering, or the controller did: report the event, start
      // the terminal's connection afresh, and wait for the next finger.
      std::printf("event %d: failed: %s\n", event, e.what());
      ++tally.failed;
      visitors.leave();
      terminal.reset();
    }
    std::fflush(stdout);
  }

  std::printf(
      "summary: %d events, true accepts %d, false accepts %d, false rejects %d, "
      "true rejects %d, failed %d, relay read-back mismatches %d; median capture %ld ms, "
      "median identification %ld ms (%zu templates: the probe %.1f ms, then %.1f us per "
      "template)\n",
      options.events, tally.true_accepts, tally.false_accepts, tally.false_rejects,
      tally.true_rejects, tally.failed, tally.relay_mismatches, median(tally.capture_ms),
      median(tally.identify_ms), loaded.users.size(), median(tally.probe_us) / 1000.0,
      median(tally.per_template_ns) / 1000.0);
  const bool clean = tally.false_accepts == 0 && tally.false_rejects == 0 && tally.failed == 0 &&
                     tally.relay_mismatches == 0;
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace door

int main(int argc, char** argv) {
  try {
    return door::run(door::parse_options(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "door_controller: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "door_controller: %s\n", e.what());
    return 1;
  }
}
