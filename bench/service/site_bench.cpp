// The running site at scale, on emulated devices in this process: how long Site::start
// takes with 10,000 enrolled users (the gallery loaded from the store), and the median
// finger-to-relay latency of an enrolled user's attempts among them. The latency is what
// each event keeps: from the detection that brought the image (the image transfer is
// behind it) to the relay command leaving for the controller.
//
//   site_bench [users] [attempts]        (10000, 15)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulators/core/server.h"
#include "emulators/fingerprints/synthetic.h"
#include "emulators/relay/controller.h"
#include "emulators/terminal/terminal.h"
#include "pendra.h"
#include "service/doors/site.h"
#include "service/storage/store.h"

namespace {

using namespace accessd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultUsers = 10000;
constexpr int kDefaultAttempts = 15;
// The type 321 sensor: 256 columns, 300 rows.
constexpr int kModel = 321;
// Impressions are made at the sensor's size, so enrolled templates compare with the images the
// terminal shows.
constexpr int kWidth = 256;
constexpr int kHeight = 300;
// Using the emulator's seed makes these impressions of the same synthetic fingers the terminal
// presents.
constexpr std::uint64_t kSeed = 1;  // the terminal emulator's default
constexpr int kProbeFinger = 1;
// The crowd: this many other synthetic fingers, their templates shared out among the users
// (identification scores every template whatever it holds).
constexpr int kCrowdFingers = 50;
// Enrolment impressions kept apart from those the emulator shows (it starts at 1).
constexpr int kFirstEnrolmentImpression = 21;
constexpr int kMostEnrolmentImages = 8;
// Used after each lift: the next attempt waits for two detections' worth of requests.
constexpr long kDetection = 77;  // requests of a type 321 detection
constexpr auto kLimit = 60s;

// Feeds impressions 21 to 28 of `finger` in turn; `counter` carries the recogniser's progress
// between calls. A result of 1 is a finished template, a negative one an error, and anything else
// asks for another image.
std::optional<Template> enrol(pendra_recogniser* recogniser, int finger) {
  Template bytes{};
  std::int16_t counter = 0;
  for (int i = 0; i < kMostEnrolmentImages; ++i) {
    emulator::fingerprints::GreyImage image = emulator::fingerprints::impression(
        finger, kFirstEnrolmentImpression + i, kSeed, kWidth, kHeight);
    const int result = pendra_create_template(recogniser, image.pixels.data(), image.width,
                                              image.height, bytes.data(), &counter);
    if (result == 1) return bytes;
    if (result < 0) return std::nullopt;
  }
  return std::nullopt;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), for a machine shared with other work.
double cpu_ms_since(std::clock_t start) {
  // std::clock counts CPU time of every thread, so on a multi-threaded start it can exceed the
  // wall time.
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Polls every 5 ms and gives up after kLimit, returning false.
template <typename Predicate>
bool wait_for(Predicate done) {
  const auto deadline = Clock::now() + kLimit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int run(int users, int attempts) {
  // mkdtemp writes the unique name into the string in place.
  std::string folder_name = (std::filesystem::temp_directory_path() / "site_bench_XXXXXX").string();
  if (::mkdtemp(folder_name.data()) == nullptr) return 1;
  const std::filesystem::path folder = folder_name;
  // Default options, shared by the gallery measured alone and by the Site, so the two fill
  // galleries alike.
  const SiteOptions options;

  // Shared and atomic because the trace sink holds a copy and may be called from the server's
  // thread while run reads it.
  auto requests = std::make_shared<std::atomic<long>>(0);
  emulator::ServerOptions terminal_options;
  terminal_options.trace = true;
  terminal_options.trace_sink = [requests](std::string_view line) {
    // Trace lines containing " > " are counted as requests the terminal answered.
    if (line.find(" > ") != std::string_view::npos) ++*requests;
  };
  emulator::terminal::TerminalOptions model;
  model.device_type = kModel;
  emulator::Server terminal(emulator::terminal::make_terminal(model), terminal_options);
  emulator::Server controller(
      std::make_unique<emulator::relay::RelayController>(emulator::relay::RelayOptions{}),
      emulator::ServerOptions{});

  std::unique_ptr<Store> store = open_sqlite_store(folder);
  const Device t = store->put_device({.id = 0,
                                      .name = "bench terminal",
                                      .kind = DeviceKind::kTerminal,
                                      .model = kModel,
                                      .host = "127.0.0.1",
                                      .port = terminal.port()});
  const Device c = store->put_device({.id = 0,
                                      .name = "bench controller",
                                      .kind = DeviceKind::kRelayController,
                                      .model = 1112,
                                      .host = "127.0.0.1",
                                      .port = controller.port()});
  const Door door = store->put_door({.id = 0,
                                     .name = "bench door",
                                     .terminal = t.id,
                                     .controller = c.id,
                                     .relay = 1,
                                     .open_ms = 1000});

  // Templates: the probe's finger, and the crowd's.
  pendra_recogniser* recogniser =
      pendra_recogniser_create(options.image_type, options.match_threshold);
  std::vector<Template> crowd;
  // Starts at finger 2 and skips fingers whose enrolment fails, so the crowd may come from fingers
  // beyond 51.
  for (int finger = kProbeFinger + 1; std::ssize(crowd) < kCrowdFingers; ++finger) {
    if (auto bytes = enrol(recogniser, finger)) crowd.push_back(*bytes);
  }
  const std::optional<Template> probe = enrol(recogniser, kProbeFinger);
  pendra_recogniser_destroy(recogniser);
  if (!probe) {
    std::fprintf(stderr, "the probe finger gave no template\n");
    return 1;
  }
  const auto filling = Clock::now();
  // User 0 holds the probe template and the only right to the door; user i otherwise gets crowd[i
  // % 50], e.g. user 137 gets crowd[37], so each identification scores every template.
  for (int i = 0; i < users; ++i) {
    User user;
    user.name = "user-" + std::to_string(i);
    user = store->put_user(user);
    store->add_finger(user.id, "right index", 50, i == 0 ? *probe : crowd[i % crowd.size()]);
    if (i == 0) {
      store->put_right({.id = 0, .user = user.id, .door = door.id, .schedule = std::nullopt});
    }
  }
  std::printf("store: %d users with a finger each written in %.0f ms\n", users, ms_since(filling));
  std::fflush(stdout);

  EventBus bus;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  // The subscription stays active while `subscription` lives; events are appended under `lock`,
  // and waiters are woken.
  auto subscription = bus.subscribe([&](const Event& e) {
    std::lock_guard hold(lock);
    events.push_back(e);
    changed.notify_all();
  });

  // The two parts of a start on their own: reading the templates, filling a gallery.
  const auto reading = Clock::now();
  const std::clock_t reading_cpu = std::clock();
  const std::vector<StoredTemplate> templates = store->templates();
  std::printf("store.templates(): %zu in %.0f ms (%.0f ms of CPU)\n", templates.size(),
              ms_since(reading), cpu_ms_since(reading_cpu));
  {
    const auto filling_gallery = Clock::now();
    const std::clock_t filling_cpu = std::clock();
    FingerGallery gallery(options.image_type, options.match_threshold, options.identify_threads);
    for (const StoredTemplate& t : templates) gallery.add(t.finger, t.user, t.bytes);
    std::printf("gallery filled: %lld in %.0f ms (%.0f ms of CPU)\n",
                static_cast<long long>(gallery.size()), ms_since(filling_gallery),
                cpu_ms_since(filling_cpu));
  }

  Site site(*store, bus, options);
  const auto starting = Clock::now();
  const std::clock_t starting_cpu = std::clock();
  site.start();
  const double start_ms = ms_since(starting);
  std::printf("Site::start with %d users: %.0f ms, %.0f ms of CPU (%lld fingers in the gallery)\n",
              users, start_ms, cpu_ms_since(starting_cpu),
              static_cast<long long>(site.enrolled_fingers()));
  std::fflush(stdout);
  // Waits until every device reports online; an empty health list counts as all online.
  if (!wait_for([&] {
        const auto health = site.health();
        return std::all_of(health.begin(), health.end(), [](const auto& h) { return h.online; });
      })) {
    std::fprintf(stderr, "the devices did not come online\n");
    return 1;
  }

  std::vector<int> latencies;
  int accepted = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The index the event of this attempt will take in `events`.
    std::size_t before = 0;
    {
      std::lock_guard hold(lock);
      before = events.size();
    }
    terminal.control("finger place " + std::to_string(kProbeFinger));
    std::unique_lock hold(lock);
    const bool came = changed.wait_for(hold, kLimit, [&] { return events.size() > before; });
    // Unlocked before driving the terminal, so the bus callback can keep appending events.
    hold.unlock();
    terminal.control("finger lift");
    const long lifted = requests->load();
    // Waits until the terminal has answered two detections' worth of requests (2 × 77) since the
    // lift, so the next attempt starts after the finger has been seen gone; the result is not
    // checked.
    wait_for([&] { return requests->load() >= lifted + 2 * kDetection; });
    if (!came) continue;  // a light impression the detection took for no finger
    std::lock_guard again(lock);
    // The first event after the placement is taken as this attempt's.
    const Event& e = events[before];
    // Only accepted attempts that carry a latency count, in microseconds; others are dropped from
    // both figures.
    if (e.reason == Reason::kAccepted && e.latency_us) {
      ++accepted;
      latencies.push_back(*e.latency_us);
    }
  }
  site.stop();
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    std::printf("no attempt was accepted\n");
    return 1;
  }
  // The median is at index size / 2 after the sort; microseconds are divided by 1000 for
  // milliseconds.
  std::printf(
      "finger-to-relay with %d users: median %.1f ms, fastest %.1f ms, slowest %.1f ms "
      "(%d of %d attempts accepted)\n",
      users, latencies[latencies.size() / 2] / 1000.0, latencies.front() / 1000.0,
      latencies.back() / 1000.0, accepted, attempts);
  std::error_code ignored;
  // Removal errors go into `ignored` instead of throwing.
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for a non-numeric argument.
  const int users = argc > 1 ? std::atoi(argv[1]) : kDefaultUsers;
  const int attempts = argc > 2 ? std::atoi(argv[2]) : kDefaultAttempts;
  return run(users, attempts);
}
