// /api/v1/doors: doors, and opening one now.
#include <algorithm>
#include <map>
#include <string>

#include "service/api/routes.h"

namespace accessd::api {
namespace {

// The door's devices exist and are of the right kind, so that a door never names a
// controller as its terminal.
void check_devices(Context& context, const Door& door) {
  // A missing id and a device of the wrong kind get the same 400. The terminal is checked first,
  // so a body wrong in both is reported at "terminal".
  const auto terminal = context.store.device(door.terminal);
  if (!terminal || terminal->kind != DeviceKind::kTerminal) {
    throw ApiError(400, "terminal", "terminal must be the id of a terminal");
  }
  const auto controller = context.store.device(door.controller);
  if (!controller || controller->kind != DeviceKind::kRelayController) {
    throw ApiError(400, "controller", "controller must be the id of a relay controller");
  }
}

// Who runs each unit now (a door's is door_unit(id)): the holders of leases in force.
std::map<std::string, std::string> unit_hosts(Context& context) {
  // A lease whose expires_at is at or before table.now has lapsed and is skipped. Both times come
  // from the same LeaseTable, so one clock decides. If two leases in force share a unit, the later
  // one in the list wins.
  const LeaseTable table = context.store.leases();
  std::map<std::string, std::string> hosts;
  for (const Lease& lease : table.leases) {
    if (lease.expires_at > table.now) hosts[lease.unit] = lease.host;
  }
  return hosts;
}

// The door with its host and its state now, when the site runs it.
Json door_json(const Door& door, const std::vector<DoorState>& states,
               const std::map<std::string, std::string>& hosts) {
  // The state and the host are found on their own, so a door can show a host without a state, or
  // neither one as null.
  const auto state = std::ranges::find(states, door.id, &DoorState::door);
  const auto host = hosts.find(door_unit(door.id));
  return to_json(door, state == states.end() ? nullptr : &*state,
                 host == hosts.end() ? nullptr : &host->second);
}

// For a single door: takes fresh site states and leases for each call.
Json door_json(Context& context, const Door& door) {
  return door_json(door, context.site.door_states(), unit_hosts(context));
}

}  // namespace

// States and hosts are read once for the whole list, not once per door.
void list_doors(Context& context) {
  const std::vector<DoorState> states = context.site.door_states();
  const std::map<std::string, std::string> hosts = unit_hosts(context);
  Json items = Json::array();
  for (const Door& door : context.store.doors()) items.push_back(door_json(door, states, hosts));
  context.reply(200, {{"items", items}});
}

// The devices are checked before put_door, so a door that names the wrong devices is never stored.
// The site is told only after the row exists.
void add_door(Context& context) {
  Door door = door_from_json(context.body());
  check_devices(context, door);
  door = context.store.put_door(door);
  context.site.devices_changed();
  context.changed("door", door.id);
  context.reply(201, door_json(context, door));
}

void get_door(Context& context) {
  const auto door = context.store.door(context.path_id());
  if (!door) throw ApiError(404, std::nullopt, "no such door");
  context.reply(200, door_json(context, *door));
}

// Existence is checked before the devices, so a missing door gets 404 even when its body also
// names bad devices.
void replace_door(Context& context) {
  Door door = door_from_json(context.body());
  door.id = context.path_id();
  if (!context.store.door(door.id)) throw ApiError(404, std::nullopt, "no such door");
  check_devices(context, door);
  door = context.store.put_door(door);
  context.site.devices_changed();
  context.changed("door", door.id);
  context.reply(200, door_json(context, door));
}

void remove_door(Context& context) {
  context.store.remove_door(context.path_id());
  context.site.devices_changed();
  context.changed("door", context.path_id());
  context.reply_empty(204);
}

// The caller's name goes to the site with the request. The reply is the Event the site returns,
// and the door is still recorded as the target for the audit trail.
void open_door(Context& context) {
  const Event event = context.site.open_door(context.path_id(), context.caller.name);
  context.changed("door", context.path_id());
  context.reply(200, to_json(event));
}

}  // namespace accessd::api
