// /api/v1/devices: the terminals and relay controllers, with their health.
#include <algorithm>

#include "service/api/routes.h"

namespace accessd::api {
namespace {

// The device's entry is looked up by id in a health snapshot. A device with no entry gets null
// health. The pointer into `health` is used only within this call.
Json device_json(const Device& device, const std::vector<DeviceHealth>& health) {
  const auto found = std::ranges::find(health, device.id, &DeviceHealth::device);
  return to_json(device, found == health.end() ? nullptr : &*found);
}

// 404 with no member named, since the id comes from the path and not from the body.
Device existing_device(Context& context) {
  auto device = context.store.device(context.path_id());
  if (!device) throw ApiError(404, std::nullopt, "no such device");
  return *device;
}

}  // namespace

// Health is read once, before the loop, so every device is matched against the same snapshot
// instead of asking the site once per device.
void list_devices(Context& context) {
  const std::vector<DeviceHealth> health = context.site.health();
  Json items = Json::array();
  for (const Device& device : context.store.devices()) items.push_back(device_json(device, health));
  context.reply(200, {{"items", items}});
}

// The store gives the new row its id, and only then is the site told. Health is read after that,
// so a device the site has not picked up yet shows null health.
void add_device(Context& context) {
  Device device = context.store.put_device(device_from_json(context.body()));
  context.site.devices_changed();
  context.changed("device", device.id);
  context.reply(201, device_json(device, context.site.health()));
}

void get_device(Context& context) {
  context.reply(200, device_json(existing_device(context), context.site.health()));
}

// The path's id overrides any id in the body. The reply shows the row as the store returned it.
void replace_device(Context& context) {
  Device device = device_from_json(context.body());
  device.id = context.path_id();
  device = context.store.put_device(device);
  context.site.devices_changed();
  context.changed("device", device.id);
  context.reply(200, device_json(device, context.site.health()));
}

// The site is told after the store, as in add and replace, so the site sees the device list
// without the removed row.
void remove_device(Context& context) {
  context.store.remove_device(context.path_id());
  context.site.devices_changed();
  context.changed("device", context.path_id());
  context.reply_empty(204);
}

}  // namespace accessd::api
