/*
 * Builds Home Assistant's discovery configs as topic and JSON payload pairs: for each door a lock
 * and a last-event sensor, for each device a connectivity sensor. discovery_messages walks the
 * doors and then the devices, calling one builder per entity. Each builder names an object,
 * derives unique_id from node and object, takes its state and command topics from Topics, adds
 * availability on the bridge's status topic and a device block, and returns the config topic with
 * the dumped JSON. discovery_node turns a client id into the node used in those topics and ids.
 */
#include "service/mqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace accessd::mqtt {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kManufacturer = "accessd";

// For example, prefix "homeassistant", component "lock", node "accessd" and object "door_7" give
// "homeassistant/lock/accessd/door_7/config".
std::string config_topic(std::string_view prefix, std::string_view component, std::string_view node,
                         const std::string& object) {
  return std::string(prefix) + "/" + std::string(component) + "/" + std::string(node) + "/" +
         object + "/config";
}

// Every entity is there while the bridge is.
void add_availability(Json& config, const Topics& topics) {
  config["availability_topic"] = topics.status();
  config["payload_available"] = kOnline;
  config["payload_not_available"] = kOffline;
}

// The lock and the event sensor of a door both use this block with the same identifier, so Home
// Assistant shows them as one device.
Json door_device(std::string_view node, const Door& door) {
  return {{"identifiers", {std::string(node) + "_door_" + std::to_string(door.id)}},
          {"name", door.name},
          {"manufacturer", kManufacturer},
          {"model", "door"}};
}

DiscoveryMessage lock_config(std::string_view prefix, std::string_view node, const Topics& topics,
                             const Door& door) {
  const std::string object = "door_" + std::to_string(door.id);
  // With "optimistic" false, the lock's shown state comes only from state_topic and not from the
  // last command sent, and QoS 1 is asked for its commands.
  Json config = {{"name", nullptr},  // the entity is the door itself: the device's name
                 {"unique_id", std::string(node) + "_" + object},
                 {"command_topic", topics.door(door.id, "set")},
                 {"state_topic", topics.door(door.id, "state")},
                 {"json_attributes_topic", topics.door(door.id, "attributes")},
                 {"payload_lock", "LOCK"},
                 {"payload_unlock", "UNLOCK"},
                 {"payload_open", "OPEN"},
                 {"state_locked", kLocked},
                 {"state_unlocked", kUnlocked},
                 {"optimistic", false},
                 {"qos", 1},
                 {"device", door_device(node, door)}};
  add_availability(config, topics);
  return {config_topic(prefix, "lock", node, object), config.dump()};
}

DiscoveryMessage event_sensor_config(std::string_view prefix, std::string_view node,
                                     const Topics& topics, const Door& door) {
  // The "_event" suffix keeps this unique_id apart from the lock's: door 7 gives "door_7_event"
  // beside "door_7".
  const std::string object = "door_" + std::to_string(door.id) + "_event";
  // State and attributes read the same event topic: value_template takes the event's "reason" as
  // the sensor's state, and the whole JSON object becomes its attributes.
  Json config = {{"name", "Last event"},
                 {"unique_id", std::string(node) + "_" + object},
                 {"state_topic", topics.door(door.id, "event")},
                 {"value_template", "{{ value_json.reason }}"},
                 {"json_attributes_topic", topics.door(door.id, "event")},
                 {"icon", "mdi:door"},
                 {"device", door_device(node, door)}};
  add_availability(config, topics);
  return {config_topic(prefix, "sensor", node, object), config.dump()};
}

DiscoveryMessage connectivity_config(std::string_view prefix, std::string_view node,
                                     const Topics& topics, const Device& device) {
  const std::string object = "device_" + std::to_string(device.id);
  // Unlike the doors, each device is a device of its own, identified by node and object, with a
  // model such as the kind's name followed by a space and the model number.
  Json config = {{"name", "Connection"},
                 {"unique_id", std::string(node) + "_" + object},
                 {"device_class", "connectivity"},
                 {"state_topic", topics.device(device.id, "health")},
                 {"payload_on", kOnline},
                 {"payload_off", kOffline},
                 {"json_attributes_topic", topics.device(device.id, "attributes")},
                 {"device",
                  {{"identifiers", {std::string(node) + "_" + object}},
                   {"name", device.name},
                   {"manufacturer", kManufacturer},
                   {"model", std::string(device_kind_name(device.kind)) + " " +
                                 std::to_string(device.model)}}}};
  add_availability(config, topics);
  return {config_topic(prefix, "binary_sensor", node, object), config.dump()};
}

}  // namespace

// For example, "site a.1" becomes "site_a_1". A client id made only of refused characters becomes
// underscores, not empty.
std::string discovery_node(std::string_view client_id) {
  std::string node(client_id);
  for (char& c : node) {
    const bool taken = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!taken) c = '_';
  }
  // Only an empty client id falls back to "accessd", so topics and unique ids never have an empty
  // node segment.
  return node.empty() ? "accessd" : node;
}

std::vector<DiscoveryMessage> discovery_messages(std::string_view prefix, std::string_view node,
                                                 const Topics& topics,
                                                 const std::vector<Door>& doors,
                                                 const std::vector<Device>& devices) {
  // The order is each door's lock and then its sensor, then the devices; with no doors and no
  // devices the result is empty.
  std::vector<DiscoveryMessage> messages;
  for (const Door& door : doors) {
    messages.push_back(lock_config(prefix, node, topics, door));
    messages.push_back(event_sensor_config(prefix, node, topics, door));
  }
  for (const Device& device : devices) {
    messages.push_back(connectivity_config(prefix, node, topics, device));
  }
  return messages;
}

}  // namespace accessd::mqtt
