// How a host divides the site with the others sharing its database. The rule: a door's
// terminal and controller are run by one host, so doors that share a device (a controller
// wired to several doors, a terminal named by two) are leased together, as one group, and a
// device no door uses is a group of its own. A host runs a group only while it holds every
// unit of it, and takes no more groups than its libraries' tables hold (terminals and
// controllers counted apart).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "service/site/model.h"
#include "service/storage/store.h"

namespace accessd {

struct LeaseGroup {
  std::vector<std::string> units;  // the first one names the group
  std::vector<Id> devices;
  std::vector<Id> doors;
  int terminals = 0;
  int controllers = 0;
};

// The site's groups, each door in exactly one and each device in exactly one.
std::vector<LeaseGroup> lease_groups(const std::vector<Device>& devices,
                                     const std::vector<Door>& doors);

struct LeaseCapacity {
  int terminals = 0;
  int controllers = 0;
};

struct LeasePlan {
  std::vector<std::vector<std::string>> claims;  // groups to claim, whole
  // Units held of a group held only in part, whose first unit another host holds: given
  // up, so that the holder of the first can take the whole group.
  std::vector<std::string> releases;
  // Groups that no host holds and this one has no room for.
  int unrun_doors = 0;
  int unrun_terminals = 0;
  int unrun_controllers = 0;
};

// What `host`, holding `held`, does next: `table` says what the others hold.
LeasePlan plan_leases(const std::vector<LeaseGroup>& groups, const std::string& host,
                      const std::set<std::string>& held, const LeaseTable& table,
                      LeaseCapacity capacity);

// The devices of the groups held whole: what the host runs.
std::set<Id> devices_to_run(const std::vector<LeaseGroup>& groups,
                            const std::set<std::string>& held);

}  // namespace accessd
