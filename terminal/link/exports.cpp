// The exported entry points of libvornc.so: argument checks, then the operation.
#include "terminal/firmware/data_flash.h"
#include "terminal/firmware/firmware_update.h"
#include "terminal/imaging/bitmap.h"
#include "terminal/imaging/detection.h"
#include "terminal/imaging/transfer.h"
#include "terminal/link/connection.h"
#include "terminal/link/device_table.h"
#include "terminal/link/identity.h"
#include "terminal/link/network.h"
#include "terminal/link/outputs.h"
#include "terminal/link/relay_board.h"
#include "terminal/link/store.h"
#include "vornc.h"

using namespace vornc;

namespace {

// Handed out as a pointer to static storage; the caller must neither free nor write it.
constexpr const char kSdkVersion[] = "Version 3.12.08 vornc.dll 15/01/2015";

// Runs an operation on a handle's slot; a handle outside the table sends nothing.
template <typename Operation>
std::int32_t on_slot(std::int32_t handle, Operation operation) {
  // A handle inside the table reaches the operation even when its slot is free; there the slot's
  // model is the unknown row that reset and close leave.
  TerminalSlot* slot = slot_of(handle);
  return slot != nullptr ? operation(*slot) : VORN_SEND_FAILED;
}

// As on_slot, for operations that read or fill a caller's buffer.
template <typename Buffer, typename Operation>
std::int32_t on_slot_with(std::int32_t handle, Buffer* buffer, Operation operation) {
  // The buffer is checked before the handle, so a null buffer with a handle outside the table
  // gives VORN_NO_REPLY, not VORN_SEND_FAILED.
  if (buffer == nullptr) return VORN_NO_REPLY;
  return on_slot(handle, operation);
}

// Reads what a handle's slot holds; a handle outside the table reads 0.
template <typename Read>
std::int32_t read_slot(std::int32_t handle, Read read) {
  // A 0 here cannot be told apart from a real 0, such as the type of a free slot.
  const TerminalSlot* slot = slot_of(handle);
  return slot != nullptr ? read(*slot) : 0;
}

// Keeps only the low eight bits: 0x1234 gives 0x34, and -1 gives 0xFF.
std::uint8_t low_byte(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

extern "C" {

// ---- Library and connection ----

const char* vornGetSDKVersion(void) { return kSdkVersion; }

int32_t vornSetOpenTimeout(int32_t milliseconds) {
  // Every open_device sleeps this long after its connect attempt, success or failure; the value is
  // not range-checked, and the argument is returned unchanged.
  library().openTimeoutMs = milliseconds;
  return milliseconds;
}

int32_t vornOpenDevice(int32_t deviceType, const char* host, int32_t port) {
  // Returns the slot index as the handle, or a negative code: VORN_NOT_SUPPORTED for type 0,
  // VORN_NO_REPLY when all 64 slots are taken.
  return connection::open_device(deviceType, host, port);
}

int32_t vornOpenDeviceBySocket(int32_t deviceType, int32_t socket) {
  // The caller's socket is never closed by a failed open here, since the prepared record does not
  // own it.
  return connection::open_device_by_socket(deviceType, socket);
}

int32_t vornOpenDeviceBySocketI(int32_t socket) {
  // Asks the terminal for its type over the socket before taking a slot; a model row with
  // queried_opens_as set opens under that type instead.
  return connection::open_device_by_socket_querying_type(socket);
}

int32_t vornCloseDevice(int32_t handle) {
  // A handle outside the table counts as closed. close_device blocks for at least 100 ms after the
  // shutdown, and 260 ms more for a model that must drop a client-mode connection itself.
  TerminalSlot* slot = slot_of(handle);
  return slot != nullptr ? connection::close_device(*slot) : VORN_OK;
}

int32_t vornCloseSocketByDevice(int32_t handle) {
  // Returns VORN_OK whenever the request was sent; no answer is awaited.
  return on_slot(handle, connection::close_socket_by_device);
}

int32_t vornCloseSocketByDeviceA(int32_t handle) {
  // Waits up to 2000 ms for a one-byte acknowledgement; with none, the result is VORN_NO_REPLY.
  return on_slot(handle, connection::close_socket_by_device_acknowledged);
}

int32_t vornGetType(int32_t handle) {
  // The type the slot was opened with, read atomically; no traffic.
  return read_slot(handle, [](const TerminalSlot& s) { return s.type(); });
}

// Asks the terminal itself: early-firmware codes are mapped to a type, an answer of 101 or more is
// the type, anything else reads as VORN_SEND_FAILED.
int32_t vornGetDeviceType(int32_t handle) { return on_slot(handle, connection::get_device_type); }

int32_t vornGetTypeDevice(int32_t handle, unsigned char* out) {
  // `out` is zeroed before the query, so it reads 0 after any failure; a failed send is reported
  // as VORN_NOT_SUPPORTED.
  return on_slot_with(handle, out,
                      [&](TerminalSlot& s) { return connection::get_type_byte(s, out); });
}

int32_t vornGetTypeChannel(int32_t handle, unsigned char* out) {
  // Same as the type byte, with the two-byte query of the channel.
  return on_slot_with(handle, out,
                      [&](TerminalSlot& s) { return connection::get_channel_type_byte(s, out); });
}

int32_t vornStartActive(int32_t deviceType, const char* host, int32_t port) {
  // Needs no handle: opens a connection of its own, sends the K command with 1, and closes it. The
  // result is the open's error, VORN_SEND_FAILED if the command was not sent, or else the close's
  // result.
  return connection::set_active(deviceType, host, port, true);
}

int32_t vornStopActive(int32_t deviceType, const char* host, int32_t port) {
  // As vornStartActive with the argument 0.
  return connection::set_active(deviceType, host, port, false);
}

// ---- Identity and configuration block ----

int32_t vornGetVersion(int32_t handle, unsigned char* version) {
  return on_slot_with(handle, version,
                      [&](TerminalSlot& s) { return identity::get_version(s, version); });
}

int32_t vornGetParam(int32_t handle, unsigned char* params) {
  // The buffer pointer is passed on as given; its size is left to the operation.
  return on_slot_with(handle, params,
                      [&](TerminalSlot& s) { return identity::get_param(s, params); });
}

int32_t vornSetParam(int32_t handle, const unsigned char* params) {
  return on_slot_with(handle, params,
                      [&](TerminalSlot& s) { return identity::set_param(s, params); });
}

int32_t vornReadConfiguration(int32_t handle) {
  // The network getters and setters below work on the fields of the block this read loads into the
  // slot's configBlock; each open starts with configLoaded at -1.
  return on_slot(handle, identity::read_configuration);
}

int32_t vornWriteConfiguration(int32_t handle) {
  // Sends the slot's configBlock, not its imageBuffer, so an image fetched in between cannot be
  // written back as parameters.
  return on_slot(handle, identity::write_configuration);
}

int32_t vornReboot(int32_t handle) { return on_slot(handle, identity::reboot); }

// ---- Network settings and activity watchdog ----

int32_t vornSetIPaddress(int32_t handle, const char* text) {
  // One of the twelve network-field operations; the setting enum picks the field, and the text is
  // handed on as a C string.
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::set_address(s, network::Setting::Address, text);
  });
}

int32_t vornSetIPGetway(int32_t handle, const char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::set_address(s, network::Setting::Gateway, text);
  });
}

int32_t vornSetMask(int32_t handle, const char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::set_address(s, network::Setting::Mask, text);
  });
}

int32_t vornSetIPServerAddress(int32_t handle, const char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::set_address(s, network::Setting::ServerAddress, text);
  });
}

int32_t vornGetIPaddress(int32_t handle, char* text) {
  // Fills the caller's text buffer; its size is not passed, so it must fit whatever the operation
  // writes.
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::get_address(s, network::Setting::Address, text);
  });
}

int32_t vornGetIPGetway(int32_t handle, char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::get_address(s, network::Setting::Gateway, text);
  });
}

int32_t vornGetMask(int32_t handle, char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::get_address(s, network::Setting::Mask, text);
  });
}

int32_t vornGetIPServerAddress(int32_t handle, char* text) {
  return on_slot_with(handle, text, [&](TerminalSlot& s) {
    return network::get_address(s, network::Setting::ServerAddress, text);
  });
}

int32_t vornSetPort(int32_t handle, int32_t port) {
  // The port goes on as a full 32-bit value; no truncation is done here.
  return on_slot(
      handle, [&](TerminalSlot& s) { return network::set_port(s, network::Setting::Port, port); });
}

int32_t vornSetPortServer(int32_t handle, int32_t port) {
  return on_slot(handle, [&](TerminalSlot& s) {
    return network::set_port(s, network::Setting::ServerPort, port);
  });
}

int32_t vornGetPort(int32_t handle, uint16_t* port) {
  // The port is written as 16 bits into the caller's uint16_t.
  return on_slot_with(handle, port, [&](TerminalSlot& s) {
    return network::get_port(s, network::Setting::Port, port);
  });
}

int32_t vornGetPortServer(int32_t handle, uint16_t* port) {
  return on_slot_with(handle, port, [&](TerminalSlot& s) {
    return network::get_port(s, network::Setting::ServerPort, port);
  });
}

int32_t vornSetActivityWatchdog(int32_t handle, int32_t value) {
  // Only the low byte of the value is sent: 300 becomes 44.
  return on_slot(
      handle, [&](TerminalSlot& s) { return network::set_activity_watchdog(s, low_byte(value)); });
}

int32_t vornResetActivityWatchdog(int32_t handle) {
  // Takes no argument beyond the handle.
  return on_slot(handle, network::reset_activity_watchdog);
}

int32_t vornGetStatusActivityWatchdog(int32_t handle) {
  return on_slot(handle, network::get_status_activity_watchdog);
}

// ---- Indicators and outputs ----

int32_t vornLedON(int32_t handle, int32_t code) {
  // The code is truncated to its low byte, as for every LED call here.
  return on_slot(handle, [&](TerminalSlot& s) { return outputs::led_on(s, low_byte(code)); });
}

int32_t vornLedOFF(int32_t handle, int32_t code) {
  return on_slot(handle, [&](TerminalSlot& s) { return outputs::led_off(s, low_byte(code)); });
}

int32_t vornLedTimer(int32_t handle, int32_t code, int32_t value) {
  // Both the code and the value are truncated to one byte each.
  return on_slot(handle, [&](TerminalSlot& s) {
    return outputs::led_timer(s, low_byte(code), low_byte(value));
  });
}

int32_t vornFlashLED(int32_t handle, int32_t type, int32_t milliseconds) {
  // Unlike the LED calls, type and milliseconds go on untruncated.
  return on_slot(handle,
                 [&](TerminalSlot& s) { return outputs::flash_led(s, type, milliseconds); });
}

// Read by every later open and close of a model with the yellow LED, which then skip the on or off
// command; a slot already open keeps the state its LED is in.
void vornDisableYellowLED(void) { library().yellowLedDisabled = true; }

void vornEnableYellowLED(void) { library().yellowLedDisabled = false; }

int32_t vornRelay(int32_t handle, int32_t milliseconds) {
  // Milliseconds go on as a full 32-bit value.
  return on_slot(handle, [&](TerminalSlot& s) { return outputs::relay(s, milliseconds); });
}

int32_t vornRelayON(int32_t handle) { return on_slot(handle, outputs::relay_on); }

int32_t vornRelayOFF(int32_t handle) { return on_slot(handle, outputs::relay_off); }

int32_t vornRelayTimer(int32_t handle) { return on_slot(handle, outputs::relay_timer); }

int32_t vornFlashOn(int32_t handle, int32_t value, int32_t milliseconds) {
  // The value is truncated to one byte; milliseconds are not.
  return on_slot(
      handle, [&](TerminalSlot& s) { return outputs::flash_on(s, low_byte(value), milliseconds); });
}

int32_t vornFlashOff(int32_t handle, int32_t value) {
  return on_slot(handle, [&](TerminalSlot& s) { return outputs::flash_off(s, low_byte(value)); });
}

int32_t vornSendToSerial(int32_t handle, const unsigned char* data, int32_t size) {
  // A null pointer passes the check only when the low byte of size is 0, as with size 0. Only the
  // slot's socket is handed on, so the same routine serves the client-mode variant.
  if (data == nullptr && low_byte(size) != 0) return VORN_NO_REPLY;
  return on_slot(handle,
                 [&](TerminalSlot& s) { return outputs::send_to_serial(s.socket, data, size); });
}

int32_t vornGetTemp(int32_t handle, unsigned char* out) {
  // The caller's buffer is filled by the operation; its length is not passed.
  return on_slot_with(handle, out, [&](TerminalSlot& s) { return outputs::get_temp(s, out); });
}

int32_t vornGetMsgErrors(int32_t handle, unsigned char* out) {
  return on_slot_with(handle, out,
                      [&](TerminalSlot& s) { return outputs::get_msg_errors(s, out); });
}

int32_t vornCloseConnection(int32_t deviceType, int32_t socket) {
  // Works on the caller's socket by device type; no slot or handle is involved.
  return outputs::close_connection(deviceType, socket);
}

// Client mode: only the socket is needed, so the table is not consulted.
int32_t vornFlashGreenLedON(int32_t socket) { return outputs::flash_green_led(socket, true); }

int32_t vornFlashGreenLedOFF(int32_t socket) { return outputs::flash_green_led(socket, false); }

int32_t vornClientLedON(int32_t socket, int32_t code) {
  // The code is truncated to its low byte before it is sent on the socket.
  return outputs::client_led(socket, true, low_byte(code));
}

int32_t vornClientLedOFF(int32_t socket, int32_t code) {
  return outputs::client_led(socket, false, low_byte(code));
}

int32_t vornClientSendToSerial(int32_t socket, const unsigned char* data, int32_t size) {
  // The same null check as vornSendToSerial, without any table lookup.
  if (data == nullptr && low_byte(size) != 0) return VORN_NO_REPLY;
  return outputs::send_to_serial(socket, data, size);
}

// ---- User and template store ----

int32_t vornSendCommand(int32_t handle, int32_t command, int32_t value) {
  // Both command and value go on as single bytes.
  return on_slot(handle, [&](TerminalSlot& s) {
    return store::send_command(s, low_byte(command), low_byte(value));
  });
}

int32_t vornWriteTemplateToNESK(int32_t handle, const unsigned char* data, int32_t size) {
  // A negative size is refused before the handle is looked up; size 0 goes through.
  if (size < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, data,
                      [&](TerminalSlot& s) { return store::write_template(s, data, size); });
}

int32_t vornReadTemplateFromNESK(int32_t handle, unsigned char* buffer, int32_t size) {
  if (size < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, buffer, [&](TerminalSlot& s) {
    // The false flag picks the stored template; the memory variant below passes true.
    return store::read_template(s, buffer, size, false);
  });
}

int32_t vornReadTemplateFromMemoryNESK(int32_t handle, unsigned char* buffer, int32_t size) {
  if (size < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, buffer,
                      [&](TerminalSlot& s) { return store::read_template(s, buffer, size, true); });
}

int32_t vornDeleteTemplateInNESK(int32_t handle) { return on_slot(handle, store::delete_template); }

int32_t vornLoadDataFromFlashInNESK(int32_t handle) {
  return on_slot(handle, store::load_from_flash);
}

int32_t vornSaveDataToFlashInNESK(int32_t handle) { return on_slot(handle, store::save_to_flash); }

int32_t vornCreateUserInNESK(int32_t handle, unsigned char* userNumber, const char* name1,
                             const char* name2) {
  // Both names are checked before the handle, and the userNumber buffer after them; put_user gets
  // false for create and true for modify.
  if (name1 == nullptr || name2 == nullptr) return VORN_NO_REPLY;
  return on_slot_with(handle, userNumber, [&](TerminalSlot& s) {
    return store::put_user(s, false, userNumber, name1, name2);
  });
}

int32_t vornModifyUserInNESK(int32_t handle, unsigned char* userNumber, const char* name1,
                             const char* name2) {
  if (name1 == nullptr || name2 == nullptr) return VORN_NO_REPLY;
  return on_slot_with(handle, userNumber, [&](TerminalSlot& s) {
    return store::put_user(s, true, userNumber, name1, name2);
  });
}

int32_t vornDeleteUserInNESK(int32_t handle, int32_t userNumber) {
  // The user number is truncated to one byte: 257 becomes 1.
  return on_slot(handle,
                 [&](TerminalSlot& s) { return store::delete_user(s, low_byte(userNumber)); });
}

int32_t vornDeleteTemplatesOfUserInNESK(int32_t handle, int32_t userNumber) {
  return on_slot(handle, [&](TerminalSlot& s) {
    return store::delete_templates_of_user(s, low_byte(userNumber));
  });
}

int32_t vornCreateTemplateInNESK(int32_t handle, int32_t value) {
  // The value is truncated to its low byte.
  return on_slot(handle,
                 [&](TerminalSlot& s) { return store::create_template(s, low_byte(value)); });
}

int32_t vornStopCreateTemplateInNESK(int32_t handle) {
  return on_slot(handle, store::stop_create_template);
}

int32_t vornGetRecognitionID(int32_t handle, unsigned char* buffer) {
  return on_slot_with(handle, buffer,
                      [&](TerminalSlot& s) { return store::get_recognition_id(s, buffer); });
}

int32_t vornGetFPCode(int32_t handle, unsigned char* code) {
  return on_slot_with(handle, code, [&](TerminalSlot& s) { return store::get_fp_code(s, code); });
}

// ---- Relay-board commands ----

int tamrRelayOn(int handle, int mask) {
  // The mask goes on as a full int.
  return on_slot(handle, [&](TerminalSlot& s) {
    return relay_board::send_order(s, relay_board::Order::RelayOn, mask);
  });
}

int tamrRelayOff(int handle, int mask) {
  return on_slot(handle, [&](TerminalSlot& s) {
    return relay_board::send_order(s, relay_board::Order::RelayOff, mask);
  });
}

int tamrAllRelayOff(int handle) {
  // Orders that carry no mask pass 0.
  return on_slot(handle, [&](TerminalSlot& s) {
    return relay_board::send_order(s, relay_board::Order::AllRelayOff, 0);
  });
}

int tamrSendInputStatusOn(int handle) {
  return on_slot(handle, [&](TerminalSlot& s) {
    return relay_board::send_order(s, relay_board::Order::InputStatusOn, 0);
  });
}

int tamrSendInputStatusOff(int handle) {
  return on_slot(handle, [&](TerminalSlot& s) {
    return relay_board::send_order(s, relay_board::Order::InputStatusOff, 0);
  });
}

int tamrGetStatusRelay(int handle, unsigned char* status) {
  // The status byte is written into the caller's buffer.
  return on_slot_with(handle, status, [&](TerminalSlot& s) {
    return relay_board::read_status(s, relay_board::Status::Relay, status);
  });
}

int tamrGetStatusInput(int handle, unsigned char* status) {
  return on_slot_with(handle, status, [&](TerminalSlot& s) {
    return relay_board::read_status(s, relay_board::Status::Input, status);
  });
}

int tamrGetAnswer(int handle, unsigned char* status) {
  return on_slot_with(handle, status,
                      [&](TerminalSlot& s) { return relay_board::read_answer(s, status); });
}

// ---- Sensor, finger detection and image geometry ----

int32_t vornStartupSensor(int32_t handle) { return on_slot(handle, detection::startup_sensor); }

int32_t vornIsFingerPresent(int32_t handle) {
  // The V2 variant below is a separate operation in the dispatch table, with its own cells.
  return on_slot(handle, detection::is_finger_present);
}

int32_t vornIsFingerPresentV2(int32_t handle) {
  return on_slot(handle, detection::is_finger_present_v2);
}

int32_t vornGetWidth(int32_t handle) {
  // Copied from the model row when the slot was opened; no traffic.
  return read_slot(handle, [](const TerminalSlot& s) { return s.imageWidth; });
}

int32_t vornGetHeight(int32_t handle) {
  return read_slot(handle, [](const TerminalSlot& s) { return s.imageHeight; });
}

int32_t vornSetDetectLevel(int32_t level) {
  // Library-wide, default 3000; every slot's detection reads the same value, and it is not
  // range-checked.
  library().detectLevel = level;
  return level;
}

int32_t vornInitConfiguration(int32_t handle) {
  return on_slot(handle, detection::init_configuration);
}

// ---- Image transfer ----

int32_t vornGetImage(int32_t handle, unsigned char* image) {
  // The caller's buffer must hold the slot's imageSize bytes; the slot's own image buffer keeps
  // the image as well.
  return on_slot_with(handle, image,
                      [&](TerminalSlot& s) { return transfer::get_image(s, image); });
}

int32_t vornGetImageV2(int32_t handle, unsigned char* image) {
  return on_slot_with(handle, image,
                      [&](TerminalSlot& s) { return transfer::get_image_v2(s, image); });
}

int32_t vornGetImageFromClient(uint32_t deviceType, int32_t socket) {
  // The device type comes in unsigned here, unlike the open calls.
  return transfer::get_image_from_client(deviceType, socket);
}

int32_t vornTransmitImage(uint32_t deviceType, int32_t socket, unsigned char* image) {
  // Only the image pointer is checked; the socket is handed on as given.
  if (image == nullptr) return VORN_NO_REPLY;
  return transfer::transmit_image(deviceType, socket, image);
}

// ---- Bitmaps ----

int32_t vornGetLengthBmp8(int32_t handle) {
  // Read from the slot alone; a handle outside the table gives 0.
  return read_slot(
      handle, [](const TerminalSlot& s) { return bitmap::length(s, bitmap_file::Depth::Grey8); });
}

int32_t vornGetLengthBmp24(int32_t handle) {
  return read_slot(
      handle, [](const TerminalSlot& s) { return bitmap::length(s, bitmap_file::Depth::True24); });
}

int32_t vornConvertToBmp8(int32_t handle, unsigned char* bitmap) {
  // A null bitmap gives VORN_NO_REPLY, but a handle outside the table gives 0 without writing
  // anything.
  if (bitmap == nullptr) return VORN_NO_REPLY;
  return read_slot(handle, [&](const TerminalSlot& s) {
    return bitmap::convert(s, bitmap_file::Depth::Grey8, bitmap);
  });
}

int32_t vornConvertToBmp24(int32_t handle, unsigned char* bitmap) {
  if (bitmap == nullptr) return VORN_NO_REPLY;
  return read_slot(handle, [&](const TerminalSlot& s) {
    return bitmap::convert(s, bitmap_file::Depth::True24, bitmap);
  });
}

int32_t vornConvertToBmp24V2(int32_t handle, unsigned char* bitmap) {
  // convert_fresh_24 needs a mutable slot, so it goes through on_slot_with, and a handle outside
  // the table gives VORN_SEND_FAILED rather than 0.
  return on_slot_with(handle, bitmap,
                      [&](TerminalSlot& s) { return bitmap::convert_fresh_24(s, bitmap); });
}

// ---- Firmware and web-content update ----

int32_t vornUpdateFirmware(int32_t handle, const unsigned char* image) {
  // Only the pointer is passed; no length accompanies the image.
  return on_slot_with(handle, image,
                      [&](TerminalSlot& s) { return firmware::update_firmware(s, image); });
}

int32_t vornUpdateWEB(int32_t handle, const unsigned char* content, int32_t length) {
  // A negative length is refused here, since its conversion to size_t below would give a huge
  // span.
  if (length < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, content, [&](TerminalSlot& s) {
    return firmware::update_web(s, {content, static_cast<std::size_t>(length)});
  });
}

int32_t vornUpdateFirmwareM4(int32_t handle, const unsigned char* image, int32_t length) {
  // The same sign check as vornUpdateWEB.
  if (length < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, image, [&](TerminalSlot& s) {
    return firmware::update_firmware_m4(s, {image, static_cast<std::size_t>(length)});
  });
}

int32_t vornUpdateWebM4(int32_t handle, const unsigned char* content, int32_t length) {
  // The same sign check, for web content on the M4.
  if (length < 0) return VORN_NO_REPLY;
  return on_slot_with(handle, content, [&](TerminalSlot& s) {
    return firmware::update_web_m4(s, {content, static_cast<std::size_t>(length)});
  });
}

int32_t vornUpdateFirmwareM3(int32_t handle, const unsigned char* image, uint32_t length) {
  // The length is unsigned, so there is no sign check; the full value becomes the span's size.
  return on_slot_with(handle, image, [&](TerminalSlot& s) {
    return firmware::update_firmware_m3(s, {image, static_cast<std::size_t>(length)});
  });
}

// ---- Data flash and sensor registers ----

int32_t vorn_DF_ReadStatusM3(int32_t handle, unsigned char* status) {
  return on_slot_with(handle, status, [&](TerminalSlot& s) {
    // Both data-flash queries share one routine and differ only in the Query value; the status
    // byte lands in the caller's buffer.
    return data_flash::query(s, data_flash::Query::ReadStatus, status);
  });
}

int32_t vorn_DF_SetPowerOf2M3(int32_t handle, unsigned char* status) {
  return on_slot_with(handle, status, [&](TerminalSlot& s) {
    return data_flash::query(s, data_flash::Query::SetPowerOf2, status);
  });
}

int32_t vornSetRegParamVORN321(int32_t handle, int32_t first, int32_t second, int32_t third) {
  return on_slot(handle, [&](TerminalSlot& s) {
    // Running sets the registers in use, the flash variant below uses Stored; the three values go
    // on untruncated.
    return data_flash::set_registers(s, data_flash::Registers::Running, first, second, third);
  });
}

int32_t vornSetRegParamToFlashVORN321(int32_t handle, int32_t first, int32_t second,
                                      int32_t third) {
  return on_slot(handle, [&](TerminalSlot& s) {
    // The same registers as above, with Stored selected.
    return data_flash::set_registers(s, data_flash::Registers::Stored, first, second, third);
  });
}

}  // extern "C"
