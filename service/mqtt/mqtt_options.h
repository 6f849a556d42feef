// How the MQTT bridge reaches its broker and what it calls itself there.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace accessd::mqtt {

struct BrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;
  friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

// "mqtt://host[:port]" or "mqtts://host[:port]" (the ports above when left out; an IPv6
// host in brackets); nullopt for anything else.
std::optional<BrokerAddress> parse_broker_url(std::string_view url);

// "access/<site name>" for a site of that name; "access/site" when it has none.
std::string default_base_topic(std::string_view site_name);

}  // namespace accessd::mqtt

namespace accessd {

struct MqttOptions {
  std::string url;   // see mqtt::parse_broker_url
  std::string user;  // empty: connect without a name
  std::string password;
  std::filesystem::path ca_file;  // mqtts: the broker's CA; empty: the system's
  std::string base_topic = mqtt::default_base_topic("");
  std::string discovery_prefix;       // e.g. "homeassistant"; empty: no discovery messages
  std::string client_id = "accessd";  // also names the bridge's event cursor in the store
  std::string token;                  // the API token the bridge's commands act with
  // Where refusals and connection changes are told; standard error when empty.
  std::function<void(const std::string&)> log;
};

}  // namespace accessd
