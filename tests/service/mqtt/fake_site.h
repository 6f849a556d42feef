// A site the bridge can drive without devices: door states and health as the test sets
// them, and opened doors recorded as the real site records them (an event in the store,
// told on the bus).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/site/control.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"

namespace accessd::testing {

class FakeSite : public SiteControl {
 public:
  FakeSite(Store& store, EventBus& bus) : store_(store), bus_(bus) {}

  void set(std::vector<DoorState> doors, std::vector<DeviceHealth> devices) {
    std::lock_guard hold(lock_);
    doors_ = std::move(doors);
    devices_ = std::move(devices);
  }
  // Who opened which door, in order.
  std::vector<std::pair<Id, std::string>> opened() {
    std::lock_guard hold(lock_);
    return opened_;
  }

  std::vector<DeviceHealth> health() override {
    std::lock_guard hold(lock_);
    return devices_;
  }
  std::vector<DoorState> door_states() override {
    std::lock_guard hold(lock_);
    return doors_;
  }
  Event open_door(Id door, const std::string& who) override {
    if (!store_.door(door)) throw StoreError(StoreError::Kind::kNotFound, "no such door");
    {
      std::lock_guard hold(lock_);
      opened_.emplace_back(door, who);
    }
    Event event;
    event.time = 1'765'000'000'000;
    event.door = door;
    event.granted = true;
    event.reason = Reason::kOpenedByOperator;
    event.detail = who;
    const Event stored = store_.append_event(event);
    bus_.publish(stored);
    return stored;
  }
  EnrolmentStatus start_enrolment(Id, Id, const std::string&) override {
    throw ControlError("no enrolment here");
  }
  std::optional<EnrolmentStatus> enrolment(Id) override { return std::nullopt; }
  bool cancel_enrolment(Id) override { return false; }
  void finger_removed(Id) override {}
  void user_removed(Id) override {}
  void devices_changed() override {}

 private:
  Store& store_;
  EventBus& bus_;
  std::mutex lock_;
  std::vector<DoorState> doors_;
  std::vector<DeviceHealth> devices_;
  std::vector<std::pair<Id, std::string>> opened_;
};

}  // namespace accessd::testing
