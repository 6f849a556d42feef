/*
 * Groups devices with disjoint sets over device ids, joining each door's terminal with its
 * controller. It then plans which groups this host claims or gives up, from what it holds and what
 * other hosts' unexpired leases cover. lease_groups takes the full device and door lists;
 * plan_leases and devices_to_run take its groups and the unit names this host holds.
 */
#include "service/doors/lease_plan.h"

#include <algorithm>
#include <map>

namespace accessd {
namespace {

// Disjoint sets of device ids: a door joins its terminal's and its controller's.
class DeviceSets {
 public:
  Id root(Id device) {
    auto found = parent_.try_emplace(device, device).first;
    while (found->second != found->first) {
      const auto up = parent_.find(found->second);
      found->second = up->second;  // halves the path as it goes
      found = parent_.find(found->second);
    }
    return found->first;
  }
  void join(Id a, Id b) {
    const Id root_a = root(a);
    const Id root_b = root(b);
    // The smaller id becomes the parent, so each set is named by its smallest device id: joining 7
    // and 3 makes 3 the parent of 7.
    if (root_a != root_b) parent_[std::max(root_a, root_b)] = std::min(root_a, root_b);
  }

 private:
  std::map<Id, Id> parent_;
};

bool group_fully_held(const LeaseGroup& group, const std::set<std::string>& held) {
  return std::all_of(group.units.begin(), group.units.end(),
                     [&](const std::string& unit) { return held.count(unit) != 0; });
}

}  // namespace

std::vector<LeaseGroup> lease_groups(const std::vector<Device>& devices,
                                     const std::vector<Door>& doors) {
  DeviceSets sets;
  // Every device gets a set first, so a device no door names still forms a group of its own.
  for (const Device& device : devices) sets.root(device.id);
  for (const Door& door : doors) sets.join(door.terminal, door.controller);

  std::map<Id, LeaseGroup> by_root;  // ordered: groups come in the order of their devices
  std::set<Id> at_a_door;
  for (const Door& door : doors) {
    // Door units are added first, so a group with a door is named by a door unit; devices used by
    // a door get no unit of their own.
    LeaseGroup& group = by_root[sets.root(door.terminal)];
    group.units.push_back(door_unit(door.id));
    group.doors.push_back(door.id);
    at_a_door.insert(door.terminal);
    at_a_door.insert(door.controller);
  }
  for (const Device& device : devices) {
    LeaseGroup& group = by_root[sets.root(device.id)];
    group.devices.push_back(device.id);
    ++(device.kind == DeviceKind::kTerminal ? group.terminals : group.controllers);
    if (at_a_door.count(device.id) == 0) group.units.push_back(device_unit(device.id));
  }
  std::vector<LeaseGroup> groups;
  groups.reserve(by_root.size());
  for (auto& [root, group] : by_root) {
    // Groups left without any unit are dropped.
    if (!group.units.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

LeasePlan plan_leases(const std::vector<LeaseGroup>& groups, const std::string& host,
                      const std::set<std::string>& held, const LeaseTable& table,
                      LeaseCapacity capacity) {
  std::set<std::string> taken;  // by another host, still in force
  for (const Lease& lease : table.leases) {
    // A lease held by this host, or one expired at the table's now, blocks nothing.
    if (lease.host != host && lease.expires_at > table.now) taken.insert(lease.unit);
  }
  const auto is_held = [&](const std::string& unit) { return held.count(unit) != 0; };
  const auto is_taken = [&](const std::string& unit) { return taken.count(unit) != 0; };

  // Room left once the groups this host holds, whole or in part, are counted.
  for (const LeaseGroup& group : groups) {
    // Held groups are charged first, so new claims use only the room left over: 3 terminals with
    // one held group of 2 leaves 1.
    if (std::any_of(group.units.begin(), group.units.end(), is_held)) {
      capacity.terminals -= group.terminals;
      capacity.controllers -= group.controllers;
    }
  }
  LeasePlan plan;
  for (const LeaseGroup& group : groups) {
    const bool some_held = std::any_of(group.units.begin(), group.units.end(), is_held);
    if (some_held) {
      if (group_fully_held(group, held)) continue;
      // The host holding a group's first unit claims the rest; a host holding only later units
      // releases them to it.
      if (is_held(group.units.front())) {
        plan.claims.push_back(group.units);  // the rest as it comes free
      } else {
        for (const std::string& unit : group.units) {
          if (is_held(unit)) plan.releases.push_back(unit);
        }
      }
      continue;
    }
    // A group that another host still leases, even in part, is left alone.
    if (std::any_of(group.units.begin(), group.units.end(), is_taken)) continue;
    if (group.terminals <= capacity.terminals && group.controllers <= capacity.controllers) {
      plan.claims.push_back(group.units);
      capacity.terminals -= group.terminals;
      capacity.controllers -= group.controllers;
    } else {
      // Counted as unrun only when no host leases any of it and this host has no room for it.
      plan.unrun_doors += static_cast<int>(group.doors.size());
      plan.unrun_terminals += group.terminals;
      plan.unrun_controllers += group.controllers;
    }
  }
  return plan;
}

std::set<Id> devices_to_run(const std::vector<LeaseGroup>& groups,
                            const std::set<std::string>& held) {
  std::set<Id> devices;
  for (const LeaseGroup& group : groups) {
    // A group held only in part runs nothing on this host.
    if (group_fully_held(group, held)) devices.insert(group.devices.begin(), group.devices.end());
  }
  return devices;
}

}  // namespace accessd
