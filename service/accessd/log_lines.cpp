#include "service/accessd/log_lines.h"

#include <cstdio>
#include <set>

namespace accessd {
namespace {

constexpr double kMicrosecondsPerMillisecond = 1000.0;

std::string device_line(const DeviceHealth& health, const std::map<Id, std::string>& names) {
  std::string line = "device " + std::to_string(health.device);
  if (const auto name = names.find(health.device); name != names.end()) {
    line += " " + name->second;
  }
  if (health.online) return line + ": online";
  line += ": offline";
  if (health.last_error != 0) {
    line += " (" +
            (health.last_error_name.empty() ? std::string("error") : health.last_error_name) + " " +
            std::to_string(health.last_error) + ")";
  }
  return line;
}

bool state_changed(const DeviceHealth& before, const DeviceHealth& now) {
  if (before.online != now.online) return true;
  // Offline for another reason: the administrator wants to know that too, but not every
  // retry that fails the same way.
  return !now.online && before.last_error != now.last_error;
}

}  // namespace

std::string event_line(const Event& event) {
  std::string line = "event " + std::to_string(event.id) + ": door " + std::to_string(event.door) +
                     (event.granted ? " granted (" : " refused (") +
                     std::string(reason_name(event.reason)) + ")";
  if (event.user) line += ", user " + std::to_string(*event.user);
  if (event.score != 0) line += ", score " + std::to_string(event.score);
  if (event.latency_us) {
    char latency[32];
    std::snprintf(latency, sizeof latency, "%.1f",
                  static_cast<double>(*event.latency_us) / kMicrosecondsPerMillisecond);
    line += ", " + std::string(latency) + " ms finger to relay";
  }
  if (!event.detail.empty()) line += ", " + event.detail;
  return line;
}

std::vector<std::string> HealthWatch::changes(const std::vector<DeviceHealth>& health,
                                              const std::map<Id, std::string>& names) {
  std::vector<std::string> lines;
  std::set<Id> present;
  for (const DeviceHealth& now : health) {
    present.insert(now.device);
    const auto before = last_.find(now.device);
    if (before == last_.end() || state_changed(before->second, now)) {
      lines.push_back(device_line(now, names));
    }
    last_[now.device] = now;
  }
  // A device removed and later added again is news again.
  std::erase_if(last_, [&](const auto& entry) { return !present.contains(entry.first); });
  return lines;
}

}  // namespace accessd
