#include "devices.h"

#include <chrono>
#include <thread>

#include "tamr11xc.h"
#include "vornc.h"

namespace door {
namespace {

struct CodeName {
  int code;
  const char* name;
};

// The libraries' own lists of their results, in their headers' order: where two names share
// a number, the first is the one shown.
#define DOOR_CODE_NAME(name, number) {(number), #name},
constexpr CodeName kTerminalCodes[] = {VORN_RESULT_CODES(DOOR_CODE_NAME)};
constexpr CodeName kControllerCodes[] = {TAMR_RESULT_CODES(DOOR_CODE_NAME)};
#undef DOOR_CODE_NAME

template <std::size_t N>
std::string name_of(const CodeName (&table)[N], int code) {
  for (const CodeName& entry : table) {
    if (entry.code == code) return std::string(entry.name) + " (" + std::to_string(code) + ")";
  }
  return "result " + std::to_string(code);
}

// The terminal's LEDs besides the yellow one: 32 shows green, 16 red.
constexpr int kGreenLed = 32;
constexpr int kGreenLedOff = 223;
constexpr int kRedLed = 16;
constexpr int kRedLedOff = 239;
// The pause a controller is given after its open (the library's default is a second).
constexpr int kControllerOpenPauseMs = 200;
constexpr int kTerminalOpenPauseMs = 200;
// The relay controller the door uses: an eight-relay board.
constexpr int kControllerType = 1112;

void show(int handle, int on, int off, int milliseconds) {
  vornLedON(handle, on);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  vornLedOFF(handle, off);
}

}  // namespace

std::string terminal_result_name(int code) { return name_of(kTerminalCodes, code); }
std::string controller_result_name(int code) { return name_of(kControllerCodes, code); }

DeviceError::DeviceError(const std::string& call, int code, const std::string& where)
    : std::runtime_error(
          call + " failed with " + where + ": " +
          (call.rfind("vorn", 0) == 0 ? terminal_result_name(code) : controller_result_name(code))),
      code_(code) {}

Terminal::Terminal(int model, const Address& address) : model_(model), address_(address) {
  vornSetOpenTimeout(kTerminalOpenPauseMs);
  handle_ = vornOpenDevice(model, address.host.c_str(), address.port);
  if (handle_ < 0) throw DeviceError("vornOpenDevice", handle_, where());
  // A sliding-finger sensor is started once per connection; the others need no start.
  const int started = vornStartupSensor(handle_);
  if (started != VORN_OK) {
    vornCloseDevice(handle_);
    throw DeviceError("vornStartupSensor", started, where());
  }
}

Terminal::~Terminal() { vornCloseDevice(handle_); }

std::string Terminal::where() const {
  return "terminal " + std::to_string(model_) + " at " + address_.host + ":" +
         std::to_string(address_.port);
}

bool Terminal::finger_present() {
  const int result = vornIsFingerPresentV2(handle_);
  if (result < 0) throw DeviceError("vornIsFingerPresentV2", result, where());
  return result == 0;
}

Image Terminal::capture() {
  Image image{vornGetWidth(handle_), vornGetHeight(handle_), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const int result = vornGetImageV2(handle_, image.pixels.data());
  if (result != VORN_OK) throw DeviceError("vornGetImageV2", result, where());
  return image;
}

void Terminal::show_green(int milliseconds) {
  show(handle_, kGreenLed, kGreenLedOff, milliseconds);
}
void Terminal::show_red(int milliseconds) { show(handle_, kRedLed, kRedLedOff, milliseconds); }

RelayController::RelayController(const Address& address) : address_(address) {
  tamrSetOpenTimeout(kControllerOpenPauseMs);
  handle_ = tamrOpenDevice(kControllerType, address.host.c_str(), address.port);
  if (handle_ < 0) throw DeviceError("tamrOpenDevice", handle_, where());
}

RelayController::~RelayController() { tamrCloseDevice(handle_); }

std::string RelayController::where() const {
  return "relay controller at " + address_.host + ":" + std::to_string(address_.port);
}

int RelayController::open_door(int relay, int time) {
  const int result = tamrRelayOnTimer(handle_, 1 << (relay - 1), time);
  // A state without the door's bit is -1; 0 and above 255 are receive outcomes.
  if (result <= 0 || result > 255) throw DeviceError("tamrRelayOnTimer", result, where());
  return result;
}

int RelayController::relay_state() {
  unsigned char status[TAMR_STATUS_SIZE] = {};
  const int result = tamrGetStatusRelay(handle_, status);
  if (result != TAMR_OK) throw DeviceError("tamrGetStatusRelay", result, where());
  return status[0];
}

}  // namespace door
