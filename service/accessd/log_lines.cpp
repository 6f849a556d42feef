#include "service/accessd/log_lines.h"

#include <cstdio>

namespace accessd {
namespace {

constexpr double kMicrosecondsPerMillisecond = 1000.0;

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

}  // namespace accessd
