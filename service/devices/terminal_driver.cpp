#include "service/devices/device_driver.h"
#include "service/devices/result_names.h"
#include "vornc.h"

namespace accessd {
namespace {

// The library pauses this long after every open (1000 ms by default): the terminal has
// taken the connection long before, and a door waits for its reopen.
constexpr int kOpenPauseMs = 100;
constexpr int kVersionSize = 8;

class TerminalDriver : public DeviceDriver {
 public:
  int open(const Device& device) override {
    vornSetOpenTimeout(kOpenPauseMs);
    const int handle = vornOpenDevice(device.model, device.host.c_str(), device.port);
    if (handle < 0) return handle;
    // Sliding-finger sensors are started once per connection; the others need no start.
    const int started = vornStartupSensor(handle);
    if (started != VORN_OK && started != VORN_NOT_SUPPORTED) {
      vornCloseDevice(handle);
      return started;
    }
    return handle;
  }

  void close(int handle) override { vornCloseDevice(handle); }

  // The version query: every model answers it, and it moves 128 bytes, not an image.
  int probe(int handle) override {
    unsigned char version[kVersionSize] = {};
    return vornGetVersion(handle, version);
  }

  bool lost(int result) const override {
    return result == VORN_NO_REPLY || result == VORN_SEND_FAILED || result == VORN_TIMEOUT;
  }

  std::string result_name(int result) const override { return terminal_result_name(result); }
};

}  // namespace

std::unique_ptr<DeviceDriver> make_terminal_driver() { return std::make_unique<TerminalDriver>(); }

}  // namespace accessd
