#include "service/mqtt/bridge.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/api/tokens.h"
#include "service/mqtt/discovery.h"
#include "service/mqtt/door_command.h"
#include "service/mqtt/topics.h"

namespace accessd {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Door states and device health are compared with what was last published this often.
constexpr auto kStatePoll = 250ms;
// Events are looked for this often even when the site says nothing of them (an event
// appended by another host of the site, or a failed read).
constexpr auto kCatchUpInterval = 1s;
// At most this many events published and not yet acknowledged at once: a catch-up after
// a long absence goes out in batches of this size, oldest first.
constexpr std::size_t kCatchUpBatch = 100;
// The store's doors and devices are compared with the discovery messages this often.
constexpr auto kDiscoveryCheck = 5s;
// The pause before another try after a failed connection, doubling up to the last.
constexpr auto kFirstRetry = 500ms;
constexpr auto kLastRetry = 30s;
constexpr int kKeepAliveSeconds = 30;
// A broker that takes the connection but never answers it is left after this.
constexpr auto kConnackLimit = 10s;
// How long a clean stop waits for the broker to take "offline".
constexpr auto kFarewellLimit = 2s;
// The longest sleep of the bridge's loop: keep-alives are looked after this often.
constexpr auto kLoopTick = 100ms;
constexpr int kQos = 1;
// A bridge without a cursor starts after the newest event; the log is read to its end
// in pages of this size, once.
constexpr int kSeekPage = 10'000;

using Json = nlohmann::json;

int poll_timeout(Clock::time_point now, Clock::time_point due) {
  const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - now),
                               std::chrono::milliseconds(0), kLoopTick);
  return static_cast<int>(wait.count());
}

std::string library_error(int result) {
  return result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
}

}  // namespace

class MqttBridge::Session {
 public:
  Session(Store& store, SiteControl& site, EventBus& events, MqttOptions options)
      : store_(store),
        site_(site),
        bus_(events),
        options_(std::move(options)),
        topics_(options_.base_topic),
        node_(mqtt::discovery_node(options_.client_id)) {
    // Safe to call again; the library is never cleaned up, since other clients of it in
    // this process may still run.
    mosquitto_lib_init();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  }
  ~Session() {
    stop();
    ::close(wake_fd_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    if (thread_.joinable()) return;
    const auto address = mqtt::parse_broker_url(options_.url);
    if (!address) {
      throw std::invalid_argument("not a broker URL: \"" + options_.url +
                                  "\" (mqtt://host:port or mqtts://host:port)");
    }
    address_ = *address;
    acknowledged_ = options_.client_id.empty() ? 0 : starting_cursor();
    handed_ = acknowledged_;
    stopping_ = false;
    subscription_ = bus_.subscribe([this](const Event&) {
      event_waiting_ = true;
      wake();
    });
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    subscription_ = {};
    stopping_ = true;
    wake();
    thread_.join();
  }

  bool connected() const { return listening_; }

 private:
  using Client = std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)>;
  enum class Link { kConnecting, kUp, kLost };
  struct Incoming {
    std::string topic;
    std::string payload;
    bool retained = false;
  };
  struct InFlight {
    Id event = 0;
    bool acknowledged = false;
  };

  // --- the bridge's thread --------------------------------------------------------------

  void run() {
    auto pause = std::chrono::milliseconds(kFirstRetry);
    while (!stopping_) {
      Client client(mosquitto_new(options_.client_id.c_str(), true, this), mosquitto_destroy);
      bool served = false;
      if (!client) {
        tell_problem("cannot make an MQTT client: " + std::string(std::strerror(errno)));
      } else if (configure(client.get())) {
        const int result = mosquitto_connect(client.get(), address_.host.c_str(), address_.port,
                                             kKeepAliveSeconds);
        if (result == MOSQ_ERR_SUCCESS) {
          served = serve(client.get());
          if (stopping_ && connected_) say_farewell(client.get());
        } else {
          tell_problem("cannot reach the broker at " + where() + ": " + library_error(result));
        }
      }
      forget_connection();
      if (served) pause = kFirstRetry;
      if (stopping_) break;
      wait_for_wake(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(kLastRetry));
    }
  }

  bool configure(mosquitto* client) {
    mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int result) {
      static_cast<Session*>(self)->connack_ = result;
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto*, void* self, int) {
      static_cast<Session*>(self)->link_ = Link::kLost;
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Session*>(self)->listening_ = true;
    });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* self, int mid) {
      static_cast<Session*>(self)->acknowledged_mids_.push_back(mid);
    });
    mosquitto_message_callback_set(
        client, [](mosquitto*, void* self, const mosquitto_message* message) {
          const auto* bytes = static_cast<const char*>(message->payload);
          static_cast<Session*>(self)->incoming_.push_back(
              {.topic = message->topic,
               .payload = std::string(bytes, bytes + std::max(message->payloadlen, 0)),
               .retained = message->retain});
        });
    const std::string offline(mqtt::kOffline);
    int result = mosquitto_will_set(client, topics_.status().c_str(),
                                    static_cast<int>(offline.size()), offline.data(), kQos, true);
    if (result == MOSQ_ERR_SUCCESS && !options_.user.empty()) {
      result = mosquitto_username_pw_set(
          client, options_.user.c_str(),
          options_.password.empty() ? nullptr : options_.password.c_str());
    }
    if (result == MOSQ_ERR_SUCCESS && address_.tls) {
      if (options_.ca_file.empty()) {
        result = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      } else {
        result =
            mosquitto_tls_set(client, options_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
      }
    }
    if (result != MOSQ_ERR_SUCCESS) tell_problem("MQTT client settings: " + library_error(result));
    return result == MOSQ_ERR_SUCCESS;
  }

  // Runs the connection until it is lost or the bridge stops; true when the broker took it.
  bool serve(mosquitto* client) {
    link_ = Link::kConnecting;
    connack_ = -1;
    const auto connack_due = Clock::now() + kConnackLimit;
    while (!stopping_ && link_ != Link::kLost) {
      const auto now = Clock::now();
      pollfd fds[] = {
          {.fd = mosquitto_socket(client),
           .events = static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)),
           .revents = 0},
          {.fd = wake_fd_, .events = POLLIN, .revents = 0},
      };
      int timeout = static_cast<int>(std::chrono::milliseconds(kLoopTick).count());
      if (link_ == Link::kUp) timeout = more_events_ ? 0 : poll_timeout(now, next_due());
      ::poll(fds, 2, timeout);
      drain_wake();
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
          mosquitto_loop_read(client, 1) != MOSQ_ERR_SUCCESS) {
        break;
      }
      if (mosquitto_want_write(client) && mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS) {
        break;
      }
      if (mosquitto_loop_misc(client) != MOSQ_ERR_SUCCESS) break;

      if (link_ == Link::kConnecting) {
        if (connack_ == MOSQ_ERR_SUCCESS) {
          begin_session(client);
        } else if (connack_ > 0) {
          break;
        } else if (Clock::now() > connack_due) {
          tell_problem("the broker at " + where() + " did not answer the connection");
          break;
        }
        continue;
      }
      if (link_ != Link::kUp) break;
      take_acknowledgements();
      for (const Incoming& command : std::exchange(incoming_, {})) carry_out(client, command);
      do_what_is_due(client);
    }
    if (!connected_ && connack_ > 0) {
      tell_problem("the broker at " + where() +
                   " refused the bridge: " + mosquitto_connack_string(connack_));
    }
    const bool was_up = connected_;
    if (was_up && !stopping_) tell_problem("lost the broker at " + where());
    return was_up;
  }

  void begin_session(mosquitto* client) {
    link_ = Link::kUp;
    connected_ = true;
    problem_.clear();
    log("mqtt: connected to " + where() + " as \"" + options_.client_id + "\", topics under " +
        topics_.base());
    publish(client, topics_.status(), mqtt::kOnline, true);
    mosquitto_subscribe(client, nullptr, topics_.door_commands().c_str(), kQos);
    // A broker that restarted without persistence has forgotten every retained message.
    published_.clear();
    discovery_.clear();
    const auto now = Clock::now();
    next_state_poll_ = next_discovery_check_ = next_catch_up_ = now;
    event_waiting_ = true;
  }

  Clock::time_point next_due() const {
    return std::min({next_state_poll_, next_catch_up_, next_discovery_check_});
  }

  void do_what_is_due(mosquitto* client) {
    const auto now = Clock::now();
    if (!options_.discovery_prefix.empty() && now >= next_discovery_check_) {
      next_discovery_check_ = now + kDiscoveryCheck;
      guarded("discovery", [&] { publish_discovery(client); });
    }
    if (now >= next_state_poll_) {
      next_state_poll_ = now + kStatePoll;
      guarded("door states", [&] { publish_states(client); });
    }
    if (event_waiting_.exchange(false) || more_events_ || now >= next_catch_up_) {
      next_catch_up_ = now + kCatchUpInterval;
      guarded("events", [&] { catch_up(client); });
    }
  }

  // The site's and the store's failures are told and the bridge goes on: the next poll
  // tries again.
  template <typename Work>
  void guarded(const char* what, Work&& work) {
    try {
      work();
    } catch (const std::exception& failure) {
      tell_problem(std::string("publishing ") + what + ": " + failure.what());
    }
  }

  void catch_up(mosquitto* client) {
    more_events_ = false;
    if (in_flight_.size() >= kCatchUpBatch) return;
    EventFilter after;
    after.after_id = handed_;
    after.limit = static_cast<int>(kCatchUpBatch - in_flight_.size());
    const std::vector<Event> events = store_.events(after);
    for (const Event& event : events) {
      const std::string payload = mqtt::event_payload(event);
      int mid = 0;
      if (!publish(client, topics_.events(), payload, false, &mid)) return;
      publish(client, topics_.door(event.door, "event"), payload, true);
      in_flight_by_mid_[mid] = event.id;
      in_flight_.push_back({.event = event.id, .acknowledged = false});
      handed_ = event.id;
    }
    more_events_ = events.size() == static_cast<std::size_t>(after.limit);
  }

  // The cursor moves over every event acknowledged with all those before it.
  void take_acknowledgements() {
    for (const int mid : std::exchange(acknowledged_mids_, {})) {
      const auto found = in_flight_by_mid_.find(mid);
      if (found == in_flight_by_mid_.end()) continue;
      for (InFlight& flight : in_flight_) {
        if (flight.event == found->second) flight.acknowledged = true;
      }
      in_flight_by_mid_.erase(found);
    }
    const Id before = acknowledged_;
    while (!in_flight_.empty() && in_flight_.front().acknowledged) {
      acknowledged_ = in_flight_.front().event;
      in_flight_.pop_front();
      more_events_ = true;  // room for more
    }
    if (acknowledged_ != before) {
      guarded("the event cursor", [&] { store_.set_cursor(options_.client_id, acknowledged_); });
    }
  }

  void publish_states(mosquitto* client) {
    for (const DoorState& state : site_.door_states()) {
      publish_changed(client, topics_.door(state.door, "state"), mqtt::door_state_payload(state));
      publish_changed(client, topics_.door(state.door, "attributes"),
                      mqtt::door_attributes_payload(state));
    }
    for (const DeviceHealth& health : site_.health()) {
      publish_changed(client, topics_.device(health.device, "health"),
                      mqtt::health_payload(health));
      publish_changed(client, topics_.device(health.device, "attributes"),
                      mqtt::health_attributes_payload(health));
    }
  }

  void publish_changed(mosquitto* client, const std::string& topic, std::string_view payload) {
    const auto found = published_.find(topic);
    if (found != published_.end() && found->second == payload) return;
    if (publish(client, topic, payload, true)) published_[topic] = std::string(payload);
  }

  // A door or device gone from the store takes its entities out of Home Assistant: an
  // empty retained config removes one.
  void publish_discovery(mosquitto* client) {
    std::map<std::string, std::string> now;
    for (auto& message : mqtt::discovery_messages(options_.discovery_prefix, node_, topics_,
                                                  store_.doors(), store_.devices())) {
      now[message.topic] = std::move(message.payload);
    }
    for (const auto& [topic, payload] : now) {
      const auto found = discovery_.find(topic);
      if (found == discovery_.end() || found->second != payload)
        publish(client, topic, payload, true);
    }
    for (const auto& [topic, payload] : discovery_) {
      if (!now.contains(topic)) publish(client, topic, "", true);
    }
    discovery_ = std::move(now);
  }

  void carry_out(mosquitto* client, const Incoming& incoming) {
    const mqtt::DoorCommand command =
        mqtt::parse_door_command(topics_.base(), incoming.topic, incoming.payload);
    const auto refuse = [&](const std::string& reason) {
      log("mqtt: refused the command on " + incoming.topic + ": " + reason);
      if (command.door) {
        publish(client, topics_.door(*command.door, "result"),
                Json{{"ok", false}, {"error", reason}}.dump(), false);
      }
    };
    // Else every reconnection would act on it again.
    if (incoming.retained) return refuse("a retained command is stale; commands are not retained");
    if (!command.action) return refuse(command.error);
    // Looked up at every command, so that revoking the token stops the bridge at once.
    const std::optional<ApiToken> token = authenticate(store_, options_.token);
    if (!token) return refuse("the bridge's API token is unknown or revoked");
    if (!api::role_allows(token->role, api::Access::kOperator)) {
      return refuse("the bridge's API token \"" + token->name + "\" has the role " +
                    std::string(role_name(token->role)) + "; opening a door takes operator");
    }
    Json answer = {{"ok", true}, {"event", nullptr}};
    if (*command.action == mqtt::DoorAction::kOpen) {
      try {
        answer["event"] = site_.open_door(*command.door, token->name).id;
      } catch (const StoreError& failure) {
        return refuse(failure.kind() == StoreError::Kind::kNotFound
                          ? "no door " + std::to_string(*command.door)
                          : std::string(failure.what()));
      } catch (const ControlError& failure) {
        return refuse(failure.what());
      }
    }
    publish(client, topics_.door(*command.door, "result"), answer.dump(), false);
  }

  bool publish(mosquitto* client, const std::string& topic, std::string_view payload, bool retain,
               int* mid = nullptr) {
    const int result = mosquitto_publish(
        client, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain);
    if (result != MOSQ_ERR_SUCCESS) {
      tell_problem("publishing on " + topic + ": " + library_error(result));
      link_ = Link::kLost;
    }
    return result == MOSQ_ERR_SUCCESS;
  }

  void say_farewell(mosquitto* client) {
    int mid = 0;
    acknowledged_mids_.clear();
    if (publish(client, topics_.status(), mqtt::kOffline, true, &mid)) {
      const auto deadline = Clock::now() + kFarewellLimit;
      while (Clock::now() < deadline && link_ == Link::kUp &&
             std::find(acknowledged_mids_.begin(), acknowledged_mids_.end(), mid) ==
                 acknowledged_mids_.end()) {
        pollfd socket{.fd = mosquitto_socket(client), .events = POLLIN, .revents = 0};
        ::poll(&socket, 1, poll_timeout(Clock::now(), deadline));
        if (mosquitto_loop_read(client, 1) != MOSQ_ERR_SUCCESS) break;
        if (mosquitto_want_write(client)) mosquitto_loop_write(client, 1);
      }
      take_acknowledgements();
    }
    mosquitto_disconnect(client);
    log("mqtt: disconnected from " + where());
  }

  // What was handed to a connection that ended and not acknowledged goes out again on
  // the next one.
  void forget_connection() {
    connected_ = false;
    listening_ = false;
    link_ = Link::kLost;
    in_flight_.clear();
    in_flight_by_mid_.clear();
    acknowledged_mids_.clear();
    incoming_.clear();
    handed_ = acknowledged_;
  }

  // --- either thread --------------------------------------------------------------------

  Id starting_cursor() {
    if (const auto cursor = store_.cursor(options_.client_id)) return *cursor;
    // A new bridge hands on what happens from now, not the site's whole history.
    EventFilter page;
    page.limit = kSeekPage;
    for (;;) {
      const std::vector<Event> events = store_.events(page);
      if (events.empty()) break;
      page.after_id = events.back().id;
    }
    store_.set_cursor(options_.client_id, page.after_id);
    return page.after_id;
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }
  void drain_wake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
  }
  void wait_for_wake(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!stopping_ && Clock::now() < deadline) {
      pollfd wake{.fd = wake_fd_, .events = POLLIN, .revents = 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ::poll(&wake, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      drain_wake();
    }
  }

  std::string where() const { return address_.host + ":" + std::to_string(address_.port); }

  void log(const std::string& line) {
    if (options_.log) {
      options_.log(line);
    } else {
      std::cerr << line + "\n";
    }
  }
  // A problem that lasts (the broker away for an hour) is told once, not at every try.
  void tell_problem(const std::string& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    log("mqtt: " + problem);
  }

  Store& store_;
  SiteControl& site_;
  EventBus& bus_;
  const MqttOptions options_;
  const mqtt::Topics topics_;
  const std::string node_;
  mqtt::BrokerAddress address_;
  int wake_fd_ = -1;
  std::thread thread_;
  EventBus::Subscription subscription_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};  // the broker took the connection
  std::atomic<bool> listening_{false};  // and the subscription to door commands
  std::atomic<bool> event_waiting_{true};

  // Only the bridge's thread touches these once it runs (the callbacks run on it too).
  Link link_ = Link::kLost;
  int connack_ = -1;
  std::vector<int> acknowledged_mids_;
  std::vector<Incoming> incoming_;
  std::map<int, Id> in_flight_by_mid_;
  std::deque<InFlight> in_flight_;  // in id order
  Id handed_ = 0;                   // the last event given to the broker
  Id acknowledged_ = 0;             // the cursor: this event and every one before it acknowledged
  bool more_events_ = false;
  std::map<std::string, std::string> published_;  // retained state topics, as last sent
  std::map<std::string, std::string> discovery_;  // config topics, as last sent
  Clock::time_point next_state_poll_;
  Clock::time_point next_catch_up_;
  Clock::time_point next_discovery_check_;
  std::string problem_;
};

MqttBridge::MqttBridge(Store& store, SiteControl& site, EventBus& events, MqttOptions options)
    : session_(std::make_unique<Session>(store, site, events, std::move(options))) {}
MqttBridge::~MqttBridge() = default;
void MqttBridge::start() { session_->start(); }
void MqttBridge::stop() { session_->stop(); }
bool MqttBridge::connected() const { return session_->connected(); }

}  // namespace accessd
