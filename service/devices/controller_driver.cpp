#include "service/devices/device_driver.h"
#include "service/devices/result_names.h"
#include "tamr11xc.h"

namespace accessd {
namespace {

// The library pauses this long after every open (1000 ms by default); see the terminal's.
constexpr int kOpenPauseMs = 100;
// The library only stores the type; the site's controllers are eight-relay boards unless
// the device says otherwise.
constexpr int kDefaultControllerType = 1112;
// Receive outcomes passed through as results start here (socket error codes).
constexpr int kFirstSocketError = 10000;

class ControllerDriver : public DeviceDriver {
 public:
  int open(const Device& device) override {
    tamrSetOpenTimeout(kOpenPauseMs);
    const int type = device.model != 0 ? device.model : kDefaultControllerType;
    return tamrOpenDevice(type, device.host.c_str(), device.port);
  }

  void close(int handle) override { tamrCloseDevice(handle); }

  // The version query: unlocked, no pause around it, and only this library has it (the
  // terminal library's relay-board names are not in play).
  int probe(int handle) override {
    unsigned char version[TAMR_VERSION_SIZE] = {};
    return tamrGetVersion(handle, version);
  }

  // A refused or unconfirming reply (-1) is the device's answer, not a lost connection.
  bool lost(int result) const override {
    return result == TAMR_ERR_SEND || result >= kFirstSocketError;
  }

  std::string result_name(int result) const override { return controller_result_name(result); }
};

}  // namespace

std::unique_ptr<DeviceDriver> make_controller_driver() {
  return std::make_unique<ControllerDriver>();
}

}  // namespace accessd
