// What a supervisor needs of a device's library: open and close a connection, a cheap
// question that shows the connection still works, and the names of the library's results.
#pragma once

#include <memory>
#include <string>

#include "service/site/model.h"

namespace accessd {

class DeviceDriver {
 public:
  virtual ~DeviceDriver() = default;

  // The library's handle (0..63), or its negative result.
  virtual int open(const Device& device) = 0;
  virtual void close(int handle) = 0;
  // A question every model answers at once: 0 while the connection works, else the result.
  virtual int probe(int handle) = 0;
  // Whether a call's result says the device is gone: no reply, a failed send, a time-out,
  // a connection the device closed.
  virtual bool lost(int result) const = 0;
  virtual std::string result_name(int result) const = 0;
};

// The terminal library: opens with the device's model as its device type.
std::unique_ptr<DeviceDriver> make_terminal_driver();
// The relay controller library.
std::unique_ptr<DeviceDriver> make_controller_driver();

}  // namespace accessd
