// What accessd says on standard error about each door event, one line each (the device
// supervisors say when a device comes online or goes offline). No time stamps: journald,
// or whoever collects standard error, adds its own.
#pragma once

#include <string>

#include "service/site/model.h"

namespace accessd {

// "event 42: door 3 granted (accepted), user 7, score 87, 23.4 ms finger to relay"
std::string event_line(const Event& event);

}  // namespace accessd
