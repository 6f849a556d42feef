// The door's two devices as the door controller uses them: a fingerprint terminal that
// captures images and shows green or red, and a relay controller that opens the door on a
// timer and tells which relays are on. Each owns its library handle and closes it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace door {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// A library call that failed: which call, its result code and that code's name.
class DeviceError : public std::runtime_error {
 public:
  DeviceError(const std::string& call, int code, const std::string& where);
  int code() const { return code_; }

 private:
  int code_;
};

struct Address {
  std::string host;
  int port = 0;
};

class Terminal {
 public:
  Terminal(int model, const Address& address);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether a finger lies on the sensor now.
  bool finger_present();
  // A fresh image of the sensor.
  Image capture();
  // Green for a welcome, red for a refusal, for `milliseconds`.
  void show_green(int milliseconds);
  void show_red(int milliseconds);

  int model() const { return model_; }

 private:
  std::string where() const;
  int model_;
  Address address_;
  int handle_ = -1;
};

class RelayController {
 public:
  explicit RelayController(const Address& address);
  ~RelayController();
  RelayController(const RelayController&) = delete;
  RelayController& operator=(const RelayController&) = delete;

  // Switches relay `relay` (1..8) on for `time` units of the controller's timer; returns
  // the relay byte the controller answered.
  int open_door(int relay, int time);
  // The relay byte as the controller reports it now.
  int relay_state();

 private:
  std::string where() const;
  Address address_;
  int handle_ = -1;
};

// "VORN_REPLY_TIMEOUT (-20)"-style names of the libraries' result codes.
std::string terminal_result_name(int code);
std::string controller_result_name(int code);

}  // namespace door
