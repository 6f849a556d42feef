// How accessd reaches an MQTT broker, as the command line (--mqtt-*) and the site file's
// [mqtt] table say it: one row per setting, read by both. The command line wins.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace accessd {

struct MqttSettings {
  std::optional<std::string> url;  // set: the bridge runs
  std::optional<std::string> user;
  std::optional<std::string> password_file;
  std::optional<std::string> ca_file;
  std::optional<std::string> base_topic;
  std::optional<std::string> discovery_prefix;
  std::optional<std::string> token_file;
  std::optional<std::string> client_id;
};

struct MqttSettingRow {
  std::string_view key;     // in the site file's [mqtt] table
  std::string_view option;  // on the command line
  std::optional<std::string> MqttSettings::*field;
};

inline constexpr std::array<MqttSettingRow, 8> kMqttSettingRows{{
    {"url", "--mqtt", &MqttSettings::url},
    {"user", "--mqtt-user", &MqttSettings::user},
    {"password_file", "--mqtt-password-file", &MqttSettings::password_file},
    {"ca_file", "--mqtt-ca-file", &MqttSettings::ca_file},
    {"base_topic", "--mqtt-base-topic", &MqttSettings::base_topic},
    {"discovery_prefix", "--mqtt-discovery-prefix", &MqttSettings::discovery_prefix},
    {"token_file", "--mqtt-token-file", &MqttSettings::token_file},
    {"client_id", "--mqtt-client-id", &MqttSettings::client_id},
}};

// `over`'s settings where it has them, `under`'s elsewhere.
inline MqttSettings overlay(const MqttSettings& over, const MqttSettings& under) {
  MqttSettings merged = under;
  for (const MqttSettingRow& row : kMqttSettingRows) {
    if (over.*row.field) merged.*row.field = over.*row.field;
  }
  return merged;
}

}  // namespace accessd
