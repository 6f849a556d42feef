"""Relay controllers, through the relay controller client library (libtamr11xc).

A :class:`RelayController` is one open connection (one handle of the library); use it as a
context manager, or call :meth:`RelayController.close`. Every method is one library call,
named in its first line, with the call's exact behaviour, pauses included (a switching
command takes at least 250 ms, a status read 100 ms); a result the library's header names a
failure raises :class:`ControllerError` with the result code and its name. Several calls
hand back a receive outcome where a value was expected: 0 (the controller closed the
connection), a short byte count, TAMR_WOULD_BLOCK (10035: no reply within the limit) or
another socket error code; these raise too. One controller must be used by one thread at a
time; every call releases the interpreter lock while it waits.
"""

import ctypes
import datetime
import functools

from . import _arguments, _loader, _result_codes
from ._arguments import Buffer, Integer, Text
from ._device import HandleDevice
from ._errors import ControllerError, DeviceError, names_by_number, receive_outcome_name

__all__ = [
    "RelayController", "ControllerError", "DeviceError", "RESULT_NAMES", "DEFAULT_PORT",
    "DEFAULT_TYPE", "sdk_version", "set_open_timeout",
]

# The controllers' port from the factory, and the device type the configuration program
# opens them with (the library only stores it; 0 would mark the slot free).
DEFAULT_PORT = 5000
DEFAULT_TYPE = 1112

# Results (tamr11xc.h). -1 is TAMR_ERR_NO_SLOT for an open, TAMR_ERR_REPLY otherwise.
RESULT_NAMES = names_by_number(_result_codes.TAMR11XC)
_RESULT_NUMBERS = dict(_result_codes.TAMR11XC)

STATUS_SIZE = 8
VERSION_SIZE = 8
PARAM_SIZE = 128
PARAMX_SIZE = 512
DF_WRITE_MAX = 1015
DF_WRITE_MAX_M3 = 1016
DF_READ_MAX = 32767
FIRMWARE_MAX = 128000
CLOCK_CHIP = 0x68

_i = ctypes.c_int
_u = ctypes.c_uint
_BYTE = (0, 255)

# The parameters of the library's exports, named as the methods take them, with the values
# each may take: what its C type holds, narrowed where the controller takes fewer (a byte,
# a 16-bit mask or port) or where a value makes no sense (a negative pause or size, device
# type 0).
_HANDLE = Integer("handle", _i)
_DEVICE_TYPE = Integer("device_type", _i, excluded=(0, "the mark of a free slot"))
_PORT = Integer("port", _i, 0, 65535)
_MILLISECONDS = Integer("milliseconds", _i, 0)
_MASK = Integer("mask", _i, *_BYTE)
_MASK_E16 = Integer("mask", _i, 0, 0xFFFF)
_TIME = Integer("time", _i, *_BYTE)
_VALUE = Integer("value", _i, *_BYTE)
_I2C = [Integer("device", _i, *_BYTE), Integer("register", _i, *_BYTE)]
_CLOCK = [Integer(name, _i) for name in ("day", "month", "year", "hour", "minute", "second")]
_ADDRESS = Integer("address", _u)
_READ_SIZE = Integer("size", _i, 0, DF_READ_MAX)
_SIZE = Integer("size", _i, 0)
_MASKS = [Integer("mask1", _i, *_BYTE), Integer("mask2", _i, *_BYTE)]
_OUT = Buffer("out")


# Every export of the library with its result type and parameters (tamr11xc.h).
PROTOTYPES = {
    "tamrOpenDevice": (_i, [_DEVICE_TYPE, Text("host"), _PORT]),
    "tamrCloseDevice": (_i, [_HANDLE]),
    "tamrSetOpenTimeout": (_i, [_MILLISECONDS]),
    "tamrGetSDKVersion": (ctypes.c_char_p, []),
    "tamrRelayOn": (_i, [_HANDLE, _MASK]),
    "tamrRelayOff": (_i, [_HANDLE, _MASK]),
    "tamrRelayOnTimer": (_i, [_HANDLE, _MASK, _TIME]),
    "tamrAllRelayOff": (_i, [_HANDLE]),
    "tamrRelayOnE16": (_i, [_HANDLE, _MASK_E16]),
    "tamrRelayOffE16": (_i, [_HANDLE, _MASK_E16]),
    "tamrRelayOnTimerE16": (_i, [_HANDLE, _MASK_E16, _TIME]),
    "tamrRelaySwitchByte": (_i, [_HANDLE, _VALUE]),
    "tamrSendInputStatusOn": (_i, [_HANDLE]),
    "tamrSendInputStatusOff": (_i, [_HANDLE]),
    "tamrGetStatusRelay": (_i, [_HANDLE, _OUT]),
    "tamrGetStatusRelayE16": (_i, [_HANDLE, _OUT]),
    "tamrGetStatusInput": (_i, [_HANDLE, _OUT]),
    "tamrGetAnswer": (_i, [_HANDLE, _OUT]),
    "tamrWriteI2C": (_i, [_HANDLE, *_I2C, _VALUE]),
    "vornReadI2CB": (_i, [_HANDLE, *_I2C, _OUT]),
    "tamrReadI2CW": (_i, [_HANDLE, *_I2C, _OUT]),
    "tamrSetTime": (_i, [_HANDLE, *_CLOCK]),
    "tamrGetTime": (_i, [_HANDLE, *[_OUT] * 6]),
    "tamrGetDOW": (_i, [_HANDLE, _OUT]),
    "tamrSetTimeM3": (_i, [_HANDLE, *_CLOCK]),
    "tamrGetTimeM3": (_i, [_HANDLE, *[_OUT] * 7]),
    "tamrGetCalibrationM3": (_i, [_HANDLE, _OUT]),
    "tamrSetCalibrationM3": (_i, [_HANDLE, _VALUE]),
    "tamrGetTemperature": (_i, [_HANDLE, _OUT]),
    "tamrAccessToCalendar": (_i, [_HANDLE, _VALUE]),
    "tamrGetParam": (_i, [_HANDLE, _OUT]),
    "tamrGetParamX": (_i, [_HANDLE, _OUT]),
    "tamrSetParam": (_i, [_HANDLE, Buffer("block")]),
    "tamrSetParamX": (_i, [_HANDLE, Buffer("block")]),
    "tamrGetVersion": (_i, [_HANDLE, _OUT]),
    "tamrReboot": (_i, [_HANDLE]),
    "tamrSetInvertInpMask": (_i, [_HANDLE, *_MASKS]),
    "tamrSetInvertOutMask": (_i, [_HANDLE, *_MASKS]),
    "tamrGetInvertOutMask": (_i, [_HANDLE, _OUT, _OUT]),
    "tamr_DF_SetPowerOf2": (_i, [_HANDLE]),
    "tamr_DF_ReadStatus": (_i, [_HANDLE]),
    "tamr_DF_SaveBuftoMain": (_i, [_HANDLE]),
    "tamr_DF_ReadCounter": (_i, [_HANDLE, _OUT]),
    "tamr_DF_WriteCounter": (_i, [_HANDLE, Integer("counter", _i)]),
    "tamr_DF_ReadDataFlash": (_i, [_HANDLE, _ADDRESS, _READ_SIZE, _OUT]),
    "tamr_DF_WriteDataFlash": (_i, [_HANDLE, _ADDRESS, _SIZE, Buffer("data")]),
    "tamr_DF_ReadStatusReadyM3": (_i, [_HANDLE, _OUT]),
    "tamr_DF_ReadStatusM3": (_i, [_HANDLE, _OUT]),
    "tamr_DF_SetPowerOf2M3": (_i, [_HANDLE, _OUT]),
    "tamr_DF_WriteDataFlashM3": (_i, [_HANDLE, _ADDRESS, _SIZE, Buffer("data")]),
    "tamr_DF_ReadDataFlashM3": (_i, [_HANDLE, _ADDRESS, _READ_SIZE, _OUT]),
    "tamrUpdateStartM3": (_i, [_HANDLE]),
    "tamrUpdateFirmwareM3": (_i, [_HANDLE, Buffer("image"), _SIZE]),
}


@functools.lru_cache(maxsize=None)
def library():
    """The loaded relay controller library, its functions typed (loaded at the first call)."""
    return _loader.bind(_loader.load("tamr11xc"), PROTOTYPES)


def result_name(code, call=""):
    """The header's name of a result, or what a receive outcome passed through means."""
    if call == "tamrOpenDevice" and code == _RESULT_NUMBERS["TAMR_ERR_NO_SLOT"]:
        return "TAMR_ERR_NO_SLOT"
    if code in RESULT_NAMES and code != 0:
        return RESULT_NAMES[code]
    if code >= 0:
        return receive_outcome_name(code)
    return "unknown result"


# How each kind of call's result is judged.
def _negative(result):
    return result < 0


def _not_zero(result):
    return result != 0


def _not_a_state(result):
    """Relay states are 0..255; a receive outcome (0 closed, 10035, ...) is not one."""
    return not 0 <= result <= 255


def _not_switched_on(mask):
    """How a switching-on's result is judged. With a relay in the mask, a state of 0 cannot
    pass the library's test: it is the receive outcome of a controller that closed the
    connection. (Judged after the call, when the mask has passed its check.)"""
    return lambda result: _not_a_state(result) or (mask != 0 and result == 0)


def sdk_version():
    """tamrGetSDKVersion: the library's version text."""
    return library().tamrGetSDKVersion().decode("ascii", "replace")


def set_open_timeout(milliseconds):
    """tamrSetOpenTimeout: the pause after every open (1000 ms at load); returns the value."""
    return library().tamrSetOpenTimeout(milliseconds)


def _bcd(byte):
    return (byte >> 4) * 10 + (byte & 0x0F)


def _two_digit_year(when):
    if not 2000 <= when.year <= 2099:
        raise ValueError(f"the controller's clock holds years 2000 to 2099, not {when.year}")
    return when.year - 2000


class RelayController(HandleDevice):
    """An open relay controller: ``RelayController(device_type, host, port)`` calls
    tamrOpenDevice (the library pauses for its open time-out after every open, see
    :func:`set_open_timeout`); closing calls tamrCloseDevice."""

    def __init__(self, device_type, host, port=DEFAULT_PORT):
        super().__init__(host, port)
        self.device_type = device_type
        self._handle = self._checked("tamrOpenDevice", library().tamrOpenDevice(
            device_type, host, port), _negative)

    def _describe(self):
        return "relay controller"

    def _free(self, handle):
        """tamrCloseDevice: closes the connection and frees the handle."""
        library().tamrCloseDevice(handle)

    def _checked(self, call, result, failed):
        if failed(result):
            raise ControllerError(call, result, result_name(result, call), "relay controller",
                                  self.host, self.port)
        return result

    def _call(self, call, *arguments, failed=_negative):
        return self._checked(call, getattr(library(), call)(self.handle, *arguments), failed)

    # ---- Relays and inputs ----------------------------------------------------------------

    def relay_on(self, mask):
        """tamrRelayOn: the relays of the low 8 bits of `mask` on; the relay state answered
        (raises TAMR_ERR_REPLY when a relay of `mask` is not on in it)."""
        return self._call("tamrRelayOn", mask, failed=_not_switched_on(mask))

    def relay_off(self, mask):
        """tamrRelayOff: the relays of `mask` off; the relay state answered (0 is also what a
        controller that closed the connection gives)."""
        return self._call("tamrRelayOff", mask, failed=_not_a_state)

    def relay_on_timer(self, mask, time):
        """tamrRelayOnTimer: the relays of `mask` on for `time` (one byte, the controller's
        unit); the relay state answered."""
        return self._call("tamrRelayOnTimer", mask, time, failed=_not_switched_on(mask))

    def all_relays_off(self):
        """tamrAllRelayOff: every relay off."""
        self._call("tamrAllRelayOff", failed=_not_zero)

    def relay_on_e16(self, mask):
        """tamrRelayOnE16: sixteen-relay boards, the relays of the 16-bit `mask` on."""
        self._call("tamrRelayOnE16", mask, failed=_not_zero)

    def relay_off_e16(self, mask):
        """tamrRelayOffE16: the relays of `mask` off (the answer must carry every bit of
        `mask`)."""
        self._call("tamrRelayOffE16", mask, failed=_not_zero)

    def relay_on_timer_e16(self, mask, time):
        """tamrRelayOnTimerE16: the relays of the 16-bit `mask` on for `time`."""
        self._call("tamrRelayOnTimerE16", mask, time, failed=_not_zero)

    def relay_switch_byte(self, value):
        """tamrRelaySwitchByte: sets the whole relay byte; the byte answered."""
        return self._call("tamrRelaySwitchByte", value)

    def input_reports_on(self):
        """tamrSendInputStatusOn: the controller reports input changes by itself (read them
        with answer())."""
        self._call("tamrSendInputStatusOn")

    def input_reports_off(self):
        """tamrSendInputStatusOff: the controller stops reporting input changes."""
        self._call("tamrSendInputStatusOff")

    def relay_status(self):
        """tamrGetStatusRelay: the relay state byte (relays 1 to 8)."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        self._call("tamrGetStatusRelay", status, failed=_not_zero)
        return status.raw[0]

    def relay_status_e16(self):
        """tamrGetStatusRelayE16: the 16-bit relay state of a sixteen-relay board."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        self._call("tamrGetStatusRelayE16", status, failed=_not_zero)
        return status.raw[0] | status.raw[1] << 8

    def input_status(self):
        """tamrGetStatusInput: the input state byte (0 also when the controller did not
        answer: the library cannot tell)."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        self._call("tamrGetStatusInput", status)
        return status.raw[0]

    def answer(self):
        """tamrGetAnswer: a byte the controller sent unasked (an input report), or None when
        none came within 2000 ms."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        timeout = _RESULT_NUMBERS["TAMR_TIMEOUT"]
        result = self._call("tamrGetAnswer", status, failed=lambda r: r not in (1, timeout))
        return status.raw[0] if result == 1 else None

    # ---- Clock, calendar, calibration, temperature, I2C ---------------------------------------

    def write_i2c(self, device, register, value):
        """tamrWriteI2C: writes one register of an I2C device."""
        self._call("tamrWriteI2C", device, register, value)

    def read_i2c_byte(self, device, register):
        """vornReadI2CB: one byte of an I2C device (the library cannot tell whether the
        controller answered: then 0)."""
        out = ctypes.c_ubyte()
        self._call("vornReadI2CB", device, register, ctypes.byref(out))
        return out.value

    def read_i2c_word(self, device, register):
        """tamrReadI2CW: a 16-bit value of an I2C device, low byte first (0 unanswered)."""
        out = ctypes.c_ushort()
        self._call("tamrReadI2CW", device, register, ctypes.byref(out))
        return out.value

    def set_time(self, when):
        """tamrSetTime: sets the clock chip to `when` (a datetime of 2000 to 2099); the
        library computes the day of the week. Takes at least 700 ms."""
        _arguments.instance(when, "when", datetime.datetime)
        self._call("tamrSetTime", when.day, when.month, _two_digit_year(when), when.hour,
                   when.minute, when.second)

    def get_time(self):
        """tamrGetTime: the clock chip's date and time as a datetime. A controller that did
        not answer leaves registers that make no date: that raises (code 0)."""
        fields = [ctypes.c_ubyte(0xFF) for _ in range(6)]
        self._call("tamrGetTime", *(ctypes.byref(f) for f in fields))
        day, month, year, hour, minute, second = (_bcd(f.value) for f in fields)
        try:
            return datetime.datetime(2000 + year, month, day, hour, minute, second)
        except ValueError:
            raise ControllerError("tamrGetTime", 0, "no clock reading", "relay controller",
                                  self.host, self.port) from None

    def day_of_week(self):
        """tamrGetDOW: the clock chip's day of the week, 1 = Sunday to 7 = Saturday."""
        out = ctypes.c_ubyte()
        self._call("tamrGetDOW", ctypes.byref(out))
        return out.value

    def set_time_m3(self, when):
        """tamrSetTimeM3: sets the M3 clock to `when` (a datetime)."""
        _arguments.instance(when, "when", datetime.datetime)
        self._call("tamrSetTimeM3", when.day, when.month, when.year, when.hour, when.minute,
                   when.second, failed=_not_zero)

    def get_time_m3(self):
        """tamrGetTimeM3: the M3 clock as (datetime, the extra byte of the answer)."""
        day, month, hour, minute, second, extra = (ctypes.c_ubyte() for _ in range(6))
        year = ctypes.c_ushort()
        self._call("tamrGetTimeM3", ctypes.byref(day), ctypes.byref(month), ctypes.byref(year),
                   ctypes.byref(hour), ctypes.byref(minute), ctypes.byref(second),
                   ctypes.byref(extra), failed=_not_zero)
        try:
            when = datetime.datetime(year.value, month.value, day.value, hour.value,
                                     minute.value, second.value)
        except ValueError:
            raise ControllerError("tamrGetTimeM3", 0, "no clock reading", "relay controller",
                                  self.host, self.port) from None
        return when, extra.value

    def calibration_m3(self):
        """tamrGetCalibrationM3: the M3 clock's calibration byte."""
        out = ctypes.c_ubyte()
        self._call("tamrGetCalibrationM3", ctypes.byref(out), failed=_not_zero)
        return out.value

    def set_calibration_m3(self, value):
        """tamrSetCalibrationM3: sets the M3 clock's calibration byte."""
        self._call("tamrSetCalibrationM3", value, failed=_not_zero)

    def temperature(self):
        """tamrGetTemperature: degrees Celsius, or None when the controller has no valid
        reading. (The library gives 1 both for a reading and for a reply cut short after one
        byte; the latter reads 0.0.)"""
        out = ctypes.c_double()
        result = self._call("tamrGetTemperature", ctypes.byref(out),
                            failed=lambda r: r not in (0, 1))
        return out.value if result == 1 else None

    def access_to_calendar(self, value):
        """tamrAccessToCalendar: the calendar access command (non-zero holds the calendar on
        the emulator)."""
        self._call("tamrAccessToCalendar", value)

    # ---- Parameters, version, reboot, inversion masks ---------------------------------------

    def get_params(self):
        """tamrGetParam: the 128-byte block."""
        out = ctypes.create_string_buffer(PARAM_SIZE)
        self._call("tamrGetParam", out)
        return out.raw

    def get_params_x(self):
        """tamrGetParamX: the 512-byte configuration block."""
        out = ctypes.create_string_buffer(PARAMX_SIZE)
        self._call("tamrGetParamX", out)
        return out.raw

    def _set_block(self, call, block, size):
        block = _arguments.data(block, "block")
        if len(block) != size:
            raise ValueError(f"this block has {size} bytes, got {len(block)}")
        self._call(call, block)

    def set_params(self, block):
        """tamrSetParam: writes the 128-byte block (unanswered; 500 ms after)."""
        self._set_block("tamrSetParam", block, PARAM_SIZE)

    def set_params_x(self, block):
        """tamrSetParamX: writes the 512-byte configuration block (unanswered; 500 ms after)."""
        self._set_block("tamrSetParamX", block, PARAMX_SIZE)

    def version(self):
        """tamrGetVersion: the controller's 8 version bytes."""
        out = ctypes.create_string_buffer(VERSION_SIZE)
        self._call("tamrGetVersion", out)
        return out.raw

    def reboot(self):
        """tamrReboot: restarts the controller; close the controller afterwards."""
        self._call("tamrReboot")

    def set_invert_input_mask(self, mask1, mask2):
        """tamrSetInvertInpMask: the two input inversion mask bytes."""
        self._call("tamrSetInvertInpMask", mask1, mask2)

    def set_invert_output_mask(self, mask1, mask2):
        """tamrSetInvertOutMask: the two output inversion mask bytes."""
        self._call("tamrSetInvertOutMask", mask1, mask2)

    def invert_output_mask(self):
        """tamrGetInvertOutMask: the two output inversion mask bytes."""
        first, second = ctypes.c_ubyte(), ctypes.c_ubyte()
        self._call("tamrGetInvertOutMask", ctypes.byref(first), ctypes.byref(second))
        return first.value, second.value

    # ---- Data flash and firmware --------------------------------------------------------------

    def df_set_power_of_2(self):
        """tamr_DF_SetPowerOf2: the reply byte."""
        return self._call("tamr_DF_SetPowerOf2")

    def df_read_status(self):
        """tamr_DF_ReadStatus: the data flash's status byte."""
        return self._call("tamr_DF_ReadStatus")

    def df_save_buffer_to_main(self):
        """tamr_DF_SaveBuftoMain: the data flash writes its buffer to main memory."""
        self._call("tamr_DF_SaveBuftoMain")

    def df_read_counter(self):
        """tamr_DF_ReadCounter: the stored 32-bit counter."""
        out = ctypes.c_int()
        self._call("tamr_DF_ReadCounter", ctypes.byref(out))
        return out.value

    def df_write_counter(self, counter):
        """tamr_DF_WriteCounter: stores the 32-bit counter."""
        self._call("tamr_DF_WriteCounter", counter)

    def _df_read(self, call, address, size):
        size = _READ_SIZE.check(size, call)  # before a buffer is made of that size
        out = ctypes.create_string_buffer(max(size, 1))
        self._call(call, address, size, out)
        return out.raw[:size]

    def df_read(self, address, size):
        """tamr_DF_ReadDataFlash: `size` (0..32767) bytes from `address`."""
        return self._df_read("tamr_DF_ReadDataFlash", address, size)

    def df_write(self, address, data):
        """tamr_DF_WriteDataFlash: writes up to 1015 bytes at `address`; returns what the
        controller sent back."""
        data = _arguments.data(data, "data")
        out = ctypes.create_string_buffer(data, max(len(data), 1))
        self._call("tamr_DF_WriteDataFlash", address, len(data), out)
        return out.raw[: len(data)]

    def df_read_status_ready_m3(self):
        """tamr_DF_ReadStatusReadyM3: byte 2 of the controller's answer."""
        out = ctypes.c_ubyte()
        self._call("tamr_DF_ReadStatusReadyM3", ctypes.byref(out))
        return out.value

    def df_read_status_m3(self):
        """tamr_DF_ReadStatusM3: the data flash's status byte."""
        out = ctypes.c_ubyte()
        self._call("tamr_DF_ReadStatusM3", ctypes.byref(out))
        return out.value

    def df_set_power_of_2_m3(self):
        """tamr_DF_SetPowerOf2M3: power-of-two pages; the status byte answered."""
        out = ctypes.c_ubyte()
        self._call("tamr_DF_SetPowerOf2M3", ctypes.byref(out))
        return out.value

    def df_write_m3(self, address, data):
        """tamr_DF_WriteDataFlashM3: writes up to 1016 bytes at `address`."""
        data = _arguments.data(data, "data")
        self._call("tamr_DF_WriteDataFlashM3", address, len(data), data)

    def df_read_m3(self, address, size):
        """tamr_DF_ReadDataFlashM3: `size` (0..32767) bytes from `address`."""
        return self._df_read("tamr_DF_ReadDataFlashM3", address, size)

    def update_start_m3(self):
        """tamrUpdateStartM3: the controller takes the new firmware from its data flash."""
        self._call("tamrUpdateStartM3")

    def update_firmware_m3(self, image):
        """tamrUpdateFirmwareM3: the image (1 to 128000 bytes) stored in the data flash, read
        back, compared and started; a read-back that differs raises with code 0 (the update
        was not started)."""
        image = _arguments.data(image, "image")
        result = self._call("tamrUpdateFirmwareM3", image, len(image))
        if result == 0:
            raise ControllerError("tamrUpdateFirmwareM3", 0, "not verified", "relay controller",
                                  self.host, self.port)
