// The site on an MQTT broker, for the building's other systems (Home Assistant, Node-RED,
// lighting and alarms): events, door states and device health published as topics.h
// lists them, door commands taken from `<base>/door/<id>/set`, and Home Assistant's
// discovery messages when a prefix is given.
//
// Events are handed on from the store, not from memory: the bridge keeps in the store
// (Store::cursor, named by its client id) the last event the broker acknowledged, and
// publishes every later one in id order, a bounded batch at a time, whenever the site
// appends one and once a second besides. So a broker that was away, or a service that
// was restarted, gets what it missed, oldest first. An event is published at least once:
// one in flight when the connection broke is published again.
//
// One bridge per site: on a site of several hosts, run it on one of them.
#pragma once

#include <memory>

#include "service/mqtt/mqtt_options.h"
#include "service/site/control.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd {

class MqttBridge {
 public:
  MqttBridge(Store& store, SiteControl& site, EventBus& events, MqttOptions options);
  ~MqttBridge();  // stops
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Connects on a thread of its own and stays connected, reconnecting by itself after a
  // growing pause. Throws std::invalid_argument for a URL it cannot read.
  void start();
  // Tells the broker "offline" (retained) when connected, disconnects, and returns once
  // the bridge's thread has ended.
  void stop();
  // The broker has taken the bridge's connection and its subscription to door commands.
  bool connected() const;

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace accessd
