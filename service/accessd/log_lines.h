// What accessd says on standard error: one line per door event and per device state
// change. No time stamps: journald (or whoever collects standard error) adds its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "service/site/control.h"
#include "service/site/model.h"

namespace accessd {

// "event 42: door 3 granted (accepted), user 7, score 87, 23.4 ms finger to relay"
std::string event_line(const Event& event);

// The devices' health from one look to the next.
class HealthWatch {
 public:
  // A line for each device seen for the first time, and for each whose state changed
  // since the last look: online, or offline with a new error. `names` maps ids to names.
  std::vector<std::string> changes(const std::vector<DeviceHealth>& health,
                                   const std::map<Id, std::string>& names);

 private:
  std::map<Id, DeviceHealth> last_;
};

}  // namespace accessd
