// Home Assistant's MQTT discovery: a retained config message per entity under the
// discovery prefix, so that each door shows as a lock (with its last event as a sensor)
// and each device as a connectivity sensor, all available while the bridge's status is
// "online".
//
//   <prefix>/lock/<node>/door_<id>/config
//   <prefix>/sensor/<node>/door_<id>_event/config
//   <prefix>/binary_sensor/<node>/device_<id>/config
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/mqtt/topics.h"
#include "service/site/model.h"

namespace accessd::mqtt {

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // JSON
};

// The node id: the client id with every character Home Assistant does not take in a
// discovery topic ([A-Za-z0-9_-]) made '_'.
std::string discovery_node(std::string_view client_id);

std::vector<DiscoveryMessage> discovery_messages(std::string_view prefix, std::string_view node,
                                                 const Topics& topics,
                                                 const std::vector<Door>& doors,
                                                 const std::vector<Device>& devices);

}  // namespace accessd::mqtt
