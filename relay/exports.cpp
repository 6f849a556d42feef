// The exported C entry points: find the handle's open slot, hand over to the family.
#include <cstdint>

#include "relay/clock_i2c.h"
#include "relay/data_flash.h"
#include "relay/device_table.h"
#include "relay/library.h"
#include "relay/link.h"
#include "relay/parameters.h"
#include "relay/relays_inputs.h"
#include "tamr11xc.h"

namespace {

using namespace tamr11xc;

// A handle outside the table or without a connection goes no further than the table.
template <typename Operation, typename... Args>
int on_open_slot(int handle, Operation operation, Args... args) {
  // Handles outside 0..63 and slots whose socket is kNoSocket both give nullptr here, so a closed
  // handle fails like an unknown one.
  device_table::RelaySlot* slot = device_table::open_slot(handle);
  // The operation never runs for such a handle, so its pointer arguments are not touched; the
  // arguments are forwarded by value exactly as given.
  return slot != nullptr ? operation(*slot, args...) : TAMR_ERR_SEND;
}

}  // namespace

extern "C" {

// ---- Link

int tamrOpenDevice(int device_type, const char* host, int port) {
  // Returns the new handle, which is 0 or greater, or a negative error. A failed connect leaves
  // the table unchanged. The openTimeoutMs pause comes after the connect whether or not it
  // succeeded.
  return link::open_device(device_type, host, port);
}
// Takes no lock. Returns TAMR_OK for any handle in 0..63, even one already closed; only an
// out-of-range handle gives TAMR_ERR_SEND.
int tamrCloseDevice(int handle) { return link::close_device(handle); }
int tamrSetOpenTimeout(int milliseconds) {
  // Checks nothing and applies to every later open in this process; the value is echoed back as
  // the result.
  library::state().openTimeoutMs = milliseconds;
  return milliseconds;
}
// Points at a constant string that lives as long as the library; callers must not free or change
// it.
const char* tamrGetSDKVersion(void) { return library::kSdkVersion; }

// ---- Relays and inputs

int tamrRelayOn(int handle, int mask) {
  // Every switch goes through one function with one argument list, so the variants without a timer
  // pass 0 for the time.
  return on_open_slot(handle, relays::switch_relays, relays::Switch::On, mask, 0);
}
int tamrRelayOff(int handle, int mask) {
  return on_open_slot(handle, relays::switch_relays, relays::Switch::Off, mask, 0);
}
int tamrRelayOnTimer(int handle, int mask, int time) {
  return on_open_slot(handle, relays::switch_relays, relays::Switch::OnTimer, mask, time);
}
int tamrAllRelayOff(int handle) {
  // Switching everything off needs no mask, so both mask and time go as 0.
  return on_open_slot(handle, relays::switch_relays, relays::Switch::AllOff, 0, 0);
}
int tamrRelayOnE16(int handle, int mask) {
  return on_open_slot(handle, relays::switch_relays, relays::Switch::OnE16, mask, 0);
}
int tamrRelayOffE16(int handle, int mask) {
  return on_open_slot(handle, relays::switch_relays, relays::Switch::OffE16, mask, 0);
}
int tamrRelayOnTimerE16(int handle, int mask, int time) {
  return on_open_slot(handle, relays::switch_relays, relays::Switch::OnTimerE16, mask, time);
}
int tamrRelaySwitchByte(int handle, int value) {
  // A whole byte of relay states rather than an on or off mask.
  return on_open_slot(handle, relays::switch_byte, value);
}
int tamrSendInputStatusOn(int handle) {
  // Reports On and Off share one function and differ only in the Report value.
  return on_open_slot(handle, relays::input_reports, relays::Report::On);
}
int tamrSendInputStatusOff(int handle) {
  return on_open_slot(handle, relays::input_reports, relays::Report::Off);
}
int tamrGetStatusRelay(int handle, unsigned char* status) {
  // All three status reads share read_status; the Status value picks relays, the E16 relays or the
  // inputs.
  return on_open_slot(handle, relays::read_status, relays::Status::Relay, status);
}
int tamrGetStatusRelayE16(int handle, unsigned char* status) {
  return on_open_slot(handle, relays::read_status, relays::Status::RelayE16, status);
}
int tamrGetStatusInput(int handle, unsigned char* status) {
  return on_open_slot(handle, relays::read_status, relays::Status::Input, status);
}
int tamrGetAnswer(int handle, unsigned char* status) {
  return on_open_slot(handle, relays::read_answer, status);
}

// ---- Clock, calendar, calibration, temperature, I2C

int tamrWriteI2C(int handle, int device, int reg, int value) {
  // The pointer arguments below pass through unchanged to parameters of std::uint8_t* or
  // std::uint16_t*. This compiles only where those are unsigned char and unsigned short.
  return on_open_slot(handle, clock_i2c::write_i2c, device, reg, value);
}
int vornReadI2CB(int handle, int device, int reg, unsigned char* value) {
  return on_open_slot(handle, clock_i2c::read_i2c_byte, device, reg, value);
}
int tamrReadI2CW(int handle, int device, int reg, unsigned short* value) {
  return on_open_slot(handle, clock_i2c::read_i2c_word, device, reg, value);
}
int tamrSetTime(int handle, int day, int month, int year, int hour, int minute, int second) {
  // set_time and set_time_m3 take the same arguments but reach different clocks; the M3 pair has
  // its own calls.
  return on_open_slot(handle, clock_i2c::set_time, day, month, year, hour, minute, second);
}
int tamrGetTime(int handle, unsigned char* day, unsigned char* month, unsigned char* year,
                unsigned char* hour, unsigned char* minute, unsigned char* second) {
  return on_open_slot(handle, clock_i2c::get_time, day, month, year, hour, minute, second);
}
int tamrGetDOW(int handle, unsigned char* day_of_week) {
  return on_open_slot(handle, clock_i2c::get_day_of_week, day_of_week);
}
int tamrSetTimeM3(int handle, int day, int month, int year, int hour, int minute, int second) {
  // Unlike tamrGetTime, the M3 read returns the year in 16 bits and has one more byte, extra.
  return on_open_slot(handle, clock_i2c::set_time_m3, day, month, year, hour, minute, second);
}
int tamrGetTimeM3(int handle, unsigned char* day, unsigned char* month, unsigned short* year,
                  unsigned char* hour, unsigned char* minute, unsigned char* second,
                  unsigned char* extra) {
  return on_open_slot(handle, clock_i2c::get_time_m3, day, month, year, hour, minute, second,
                      extra);
}
int tamrGetCalibrationM3(int handle, unsigned char* value) {
  return on_open_slot(handle, clock_i2c::get_calibration_m3, value);
}
int tamrSetCalibrationM3(int handle, int value) {
  // Calibration exists only for the M3 clock; the read returns one byte through value.
  return on_open_slot(handle, clock_i2c::set_calibration_m3, value);
}
int tamrGetTemperature(int handle, double* celsius) {
  // The result is a status code; the temperature itself comes back through celsius.
  return on_open_slot(handle, clock_i2c::get_temperature, celsius);
}
int tamrAccessToCalendar(int handle, int value) {
  return on_open_slot(handle, clock_i2c::access_to_calendar, value);
}

// ---- Parameters, version, reboot, inversion masks

int tamrGetParam(int handle, unsigned char* block) {
  // The buffer must hold TAMR_PARAM_SIZE bytes, and TAMR_PARAMX_SIZE for the X variants below; a
  // null buffer gives TAMR_ERR_REPLY.
  return on_open_slot(handle, parameters::get_block, parameters::Block::Small, block);
}
int tamrGetParamX(int handle, unsigned char* block) {
  return on_open_slot(handle, parameters::get_block, parameters::Block::Extended, block);
}
int tamrSetParam(int handle, const unsigned char* block) {
  // TAMR_OK here only means the block was sent; the controller confirms nothing.
  return on_open_slot(handle, parameters::set_block, parameters::Block::Small, block);
}
int tamrSetParamX(int handle, const unsigned char* block) {
  return on_open_slot(handle, parameters::set_block, parameters::Block::Extended, block);
}
int tamrGetVersion(int handle, unsigned char* version) {
  // The buffer must hold TAMR_VERSION_SIZE bytes and is written only when the read succeeds.
  return on_open_slot(handle, parameters::get_version, version);
}
// The controller drops the connection, but the handle stays open until tamrCloseDevice.
int tamrReboot(int handle) { return on_open_slot(handle, parameters::reboot); }
int tamrSetInvertInpMask(int handle, int mask1, int mask2) {
  // The same function sets both masks; InvertMask picks the input or output command.
  return on_open_slot(handle, parameters::set_invert_mask, parameters::InvertMask::Inputs, mask1,
                      mask2);
}
int tamrSetInvertOutMask(int handle, int mask1, int mask2) {
  return on_open_slot(handle, parameters::set_invert_mask, parameters::InvertMask::Outputs, mask1,
                      mask2);
}
int tamrGetInvertOutMask(int handle, unsigned char* mask1, unsigned char* mask2) {
  // Only the output masks can be read back; inputs have no get call.
  return on_open_slot(handle, parameters::get_invert_out_mask, mask1, mask2);
}

// ---- Data flash and firmware update

int tamr_DF_SetPowerOf2(int handle) {
  // On success the result is the controller's reply byte (0..255), so only a negative result is an
  // error.
  return on_open_slot(handle, data_flash::byte_query, data_flash::ByteQuery::SetPowerOf2);
}
int tamr_DF_ReadStatus(int handle) {
  return on_open_slot(handle, data_flash::byte_query, data_flash::ByteQuery::ReadStatus);
}
int tamr_DF_SaveBuftoMain(int handle) {
  return on_open_slot(handle, data_flash::save_buffer_to_main);
}
int tamr_DF_ReadCounter(int handle, int* counter) {
  // The counter comes back as four bytes, high byte first, and is stored only on success; a null
  // pointer gives TAMR_ERR_REPLY.
  return on_open_slot(handle, data_flash::read_counter, counter);
}
int tamr_DF_WriteCounter(int handle, int counter) {
  return on_open_slot(handle, data_flash::write_counter, counter);
}
int tamr_DF_ReadDataFlash(int handle, unsigned int address, int size, unsigned char* buffer) {
  // size must be 0..TAMR_DF_READ_MAX, and buffer may be null only when size is 0; otherwise the
  // result is TAMR_ERR_REPLY before anything is sent.
  return on_open_slot(handle, data_flash::read_block, address, size, buffer);
}
int tamr_DF_WriteDataFlash(int handle, unsigned int address, int size, unsigned char* data) {
  // data is not const because the controller echoes the block and the echo overwrites it. size is
  // bounded by TAMR_DF_WRITE_MAX.
  return on_open_slot(handle, data_flash::write_block, address, size, data);
}
int tamr_DF_ReadStatusReadyM3(int handle, unsigned char* value) {
  // Each M3 query stores the third byte of a three-byte reply into value, and only on success.
  return on_open_slot(handle, data_flash::query_m3, data_flash::QueryM3::ReadStatusReady, value);
}
int tamr_DF_ReadStatusM3(int handle, unsigned char* value) {
  return on_open_slot(handle, data_flash::query_m3, data_flash::QueryM3::ReadStatus, value);
}
int tamr_DF_SetPowerOf2M3(int handle, unsigned char* value) {
  // Unlike tamr_DF_SetPowerOf2, the M3 variant returns its byte through value and a status as the
  // result.
  return on_open_slot(handle, data_flash::query_m3, data_flash::QueryM3::SetPowerOf2, value);
}
int tamr_DF_WriteDataFlashM3(int handle, unsigned int address, int size,
                             const unsigned char* data) {
  // The M3 write leaves data untouched; its two-byte reply goes to a separate buffer. size is
  // bounded by TAMR_DF_WRITE_MAX_M3.
  return on_open_slot(handle, data_flash::write_block_m3, address, size, data);
}
int tamr_DF_ReadDataFlashM3(int handle, unsigned int address, int size, unsigned char* buffer) {
  return on_open_slot(handle, data_flash::read_block_m3, address, size, buffer);
}
// Reports only whether the request went out.
int tamrUpdateStartM3(int handle) { return on_open_slot(handle, data_flash::update_start_m3); }
int tamrUpdateFirmwareM3(int handle, const unsigned char* image, int size) {
  // There are three kinds of result: 1 when the update reports Started, 0 when it ends any other
  // way, or a negative error. Both an empty image and one over TAMR_FIRMWARE_MAX give
  // TAMR_ERR_REPLY.
  return on_open_slot(handle, data_flash::update_firmware_m3, image, size);
}

}  // extern "C"
