"""Fingerprint terminals, through the terminal client library (libvornc).

A :class:`Terminal` is one open connection (one handle of the library); use it as a context
manager, or call :meth:`Terminal.close`. Every method is one library call, named in its
first line, with the call's exact behaviour; a result the library's header names a failure
raises :class:`TerminalError` with the result code and its name. One terminal must be used
by one thread at a time (the terminal matches replies to commands by their order alone);
different terminals may be used from different threads, and every call releases the
interpreter lock while it waits on the network.

Functions of this module cover the library-wide settings and the operations on a socket of
the caller's (a terminal in client mode connects to the application, which accepts it).
"""

import ctypes
import functools

from . import _arguments, _loader, _result_codes
from ._arguments import Buffer, Integer, Text
from ._device import HandleDevice
from ._errors import DeviceError, TerminalError, names_by_number, receive_outcome_name
from ._image import Image

__all__ = [
    "Terminal", "TerminalError", "DeviceError", "Image", "RESULT_NAMES", "DEFAULT_PORT",
    "LED_YELLOW", "LED_RED", "LED_GREEN", "LED_P", "LED_Q", "LEDS", "led_off_code",
    "sdk_version", "set_open_timeout", "set_detect_level", "disable_yellow_led",
    "enable_yellow_led", "start_active", "stop_active", "close_connection",
    "flash_green_led_on", "flash_green_led_off", "client_led_on", "client_led_off",
    "client_send_to_serial", "get_image_from_client", "transmit_image", "client_image_geometry",
]

# The port the terminals listen on from the factory.
DEFAULT_PORT = 5000

# Results (vornc.h), one meaning each throughout the library.
RESULT_NAMES = names_by_number(_result_codes.VORNC)

# LED codes: 2 is the yellow LED (lit while a connection is open), 16 and 32 the other two,
# which applications use as red and green; an LED is switched off with the complement of
# its code. 'P' and 'Q' are understood by some models.
LED_YELLOW = 2
LED_RED = 16
LED_GREEN = 32
LED_P = ord("P")
LED_Q = ord("Q")
LEDS = {"yellow": LED_YELLOW, "red": LED_RED, "green": LED_GREEN}


def led_off_code(code):
    """The code that switches LED `code` off: the complement of 2, 16 and 32; others as they
    are."""
    return 255 - code if code in (LED_YELLOW, LED_RED, LED_GREEN) else code


# Sizes of the caller's buffers.
VERSION_SIZE = 8
PARAM_SIZE = 128
FIRMWARE_SIZE = 524288
FIRMWARE_M3_MAX = 128000
ADDRESS_TEXT_SIZE = 16
TEMPERATURE_SIZE = 3
ERROR_MESSAGES_SIZE = 10
RECOGNITION_ID_SIZE = 128
FP_CODE_SIZE = 2048
STATUS_SIZE = 8

# Client mode: the image a terminal of each type sends on the application's socket, as
# (width, height) of the library's device table.
_CLIENT_GEOMETRY = {120: (280, 440), 220: (256, 384), 320: (256, 300), 321: (256, 300)}

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_int = ctypes.c_int
_BYTE = (0, 255)

# The parameters of the library's exports, named as the methods take them, with the values
# each may take: what its C type holds, narrowed where the terminal takes fewer (a byte, a
# 16-bit port) or where a value makes no sense (a negative pause, device type 0).
_HANDLE = Integer("handle", _i32)
_MODEL = Integer("model", _i32, excluded=(0, "the mark of a free slot"))
_ANY_MODEL = Integer("model", _i32)
_CLIENT_MODEL = Integer("model", _u32)
_HOST = Text("host")
_PORT = Integer("port", _i32, 0, 65535)
_SOCKET = Integer("sock", _i32, 0)
_MILLISECONDS = Integer("milliseconds", _i32, 0)
_LEVEL = Integer("level", _i32)
_ADDRESS = Text("text")
_LED = Integer("code", _i32, *_BYTE)
# A byte the terminal takes as it comes: a watchdog's, an LED timer's, an output's, a store
# command's.
_VALUE = Integer("value", _i32, *_BYTE)
_FLASH_KIND = Integer("kind", _i32)
# Sent as seconds and three decimal digits, the seconds in a byte.
_FLASH_MILLISECONDS = Integer("milliseconds", _i32, 0, 255_999)
_SIZE = Integer("size", _i32, 0)
_LENGTH = Integer("length", _i32, 0)
_COMMAND = Integer("command", _i32, *_BYTE)
_USER_NUMBER = Integer("number", _i32, *_BYTE)
_MASK = Integer("mask", _int, *_BYTE)
_REGISTERS = [Integer(name, _i32, *_BYTE) for name in ("first", "second", "third")]
_OUT = Buffer("out")


# Every export of the library with its result type and parameters (vornc.h).
PROTOTYPES = {
    "vornGetSDKVersion": (ctypes.c_char_p, []),
    "vornSetOpenTimeout": (_i32, [_MILLISECONDS]),
    "vornOpenDevice": (_i32, [_MODEL, _HOST, _PORT]),
    "vornOpenDeviceBySocket": (_i32, [_MODEL, _SOCKET]),
    "vornOpenDeviceBySocketI": (_i32, [_SOCKET]),
    "vornCloseDevice": (_i32, [_HANDLE]),
    "vornCloseSocketByDevice": (_i32, [_HANDLE]),
    "vornCloseSocketByDeviceA": (_i32, [_HANDLE]),
    "vornGetType": (_i32, [_HANDLE]),
    "vornGetDeviceType": (_i32, [_HANDLE]),
    "vornGetTypeDevice": (_i32, [_HANDLE, _OUT]),
    "vornGetTypeChannel": (_i32, [_HANDLE, _OUT]),
    "vornStartActive": (_i32, [_MODEL, _HOST, _PORT]),
    "vornStopActive": (_i32, [_MODEL, _HOST, _PORT]),
    "vornGetVersion": (_i32, [_HANDLE, _OUT]),
    "vornGetParam": (_i32, [_HANDLE, _OUT]),
    "vornSetParam": (_i32, [_HANDLE, Buffer("block")]),
    "vornReadConfiguration": (_i32, [_HANDLE]),
    "vornWriteConfiguration": (_i32, [_HANDLE]),
    "vornReboot": (_i32, [_HANDLE]),
    "vornSetIPaddress": (_i32, [_HANDLE, _ADDRESS]),
    "vornSetIPGetway": (_i32, [_HANDLE, _ADDRESS]),
    "vornSetMask": (_i32, [_HANDLE, _ADDRESS]),
    "vornSetIPServerAddress": (_i32, [_HANDLE, _ADDRESS]),
    "vornGetIPaddress": (_i32, [_HANDLE, _OUT]),
    "vornGetIPGetway": (_i32, [_HANDLE, _OUT]),
    "vornGetMask": (_i32, [_HANDLE, _OUT]),
    "vornGetIPServerAddress": (_i32, [_HANDLE, _OUT]),
    "vornSetPort": (_i32, [_HANDLE, _PORT]),
    "vornSetPortServer": (_i32, [_HANDLE, _PORT]),
    "vornGetPort": (_i32, [_HANDLE, _OUT]),
    "vornGetPortServer": (_i32, [_HANDLE, _OUT]),
    "vornSetActivityWatchdog": (_i32, [_HANDLE, _VALUE]),
    "vornResetActivityWatchdog": (_i32, [_HANDLE]),
    "vornGetStatusActivityWatchdog": (_i32, [_HANDLE]),
    "vornLedON": (_i32, [_HANDLE, _LED]),
    "vornLedOFF": (_i32, [_HANDLE, _LED]),
    "vornLedTimer": (_i32, [_HANDLE, _LED, _VALUE]),
    "vornFlashLED": (_i32, [_HANDLE, _FLASH_KIND, _MILLISECONDS]),
    "vornDisableYellowLED": (None, []),
    "vornEnableYellowLED": (None, []),
    "vornRelay": (_i32, [_HANDLE, _MILLISECONDS]),
    "vornRelayON": (_i32, [_HANDLE]),
    "vornRelayOFF": (_i32, [_HANDLE]),
    "vornRelayTimer": (_i32, [_HANDLE]),
    "vornFlashOn": (_i32, [_HANDLE, _VALUE, _FLASH_MILLISECONDS]),
    "vornFlashOff": (_i32, [_HANDLE, _VALUE]),
    "vornSendToSerial": (_i32, [_HANDLE, Buffer("data"), _SIZE]),
    "vornGetTemp": (_i32, [_HANDLE, _OUT]),
    "vornGetMsgErrors": (_i32, [_HANDLE, _OUT]),
    "vornCloseConnection": (_i32, [_ANY_MODEL, _SOCKET]),
    "vornFlashGreenLedON": (_i32, [_SOCKET]),
    "vornFlashGreenLedOFF": (_i32, [_SOCKET]),
    "vornClientLedON": (_i32, [_SOCKET, _LED]),
    "vornClientLedOFF": (_i32, [_SOCKET, _LED]),
    "vornClientSendToSerial": (_i32, [_SOCKET, Buffer("data"), _SIZE]),
    "vornSendCommand": (_i32, [_HANDLE, _COMMAND, _VALUE]),
    "vornWriteTemplateToNESK": (_i32, [_HANDLE, Buffer("data"), _SIZE]),
    "vornReadTemplateFromNESK": (_i32, [_HANDLE, _OUT, _SIZE]),
    "vornReadTemplateFromMemoryNESK": (_i32, [_HANDLE, _OUT, _SIZE]),
    "vornDeleteTemplateInNESK": (_i32, [_HANDLE]),
    "vornLoadDataFromFlashInNESK": (_i32, [_HANDLE]),
    "vornSaveDataToFlashInNESK": (_i32, [_HANDLE]),
    "vornCreateUserInNESK": (_i32, [_HANDLE, Buffer("number"), Text("name1"), Text("name2")]),
    "vornModifyUserInNESK": (_i32, [_HANDLE, Buffer("number"), Text("name1"), Text("name2")]),
    "vornDeleteUserInNESK": (_i32, [_HANDLE, _USER_NUMBER]),
    "vornDeleteTemplatesOfUserInNESK": (_i32, [_HANDLE, _USER_NUMBER]),
    "vornCreateTemplateInNESK": (_i32, [_HANDLE, _VALUE]),
    "vornStopCreateTemplateInNESK": (_i32, [_HANDLE]),
    "vornGetRecognitionID": (_i32, [_HANDLE, _OUT]),
    "vornGetFPCode": (_i32, [_HANDLE, _OUT]),
    "tamrRelayOn": (_int, [_HANDLE, _MASK]),
    "tamrRelayOff": (_int, [_HANDLE, _MASK]),
    "tamrAllRelayOff": (_int, [_HANDLE]),
    "tamrSendInputStatusOn": (_int, [_HANDLE]),
    "tamrSendInputStatusOff": (_int, [_HANDLE]),
    "tamrGetStatusRelay": (_int, [_HANDLE, _OUT]),
    "tamrGetStatusInput": (_int, [_HANDLE, _OUT]),
    "tamrGetAnswer": (_int, [_HANDLE, _OUT]),
    "vornStartupSensor": (_i32, [_HANDLE]),
    "vornIsFingerPresent": (_i32, [_HANDLE]),
    "vornIsFingerPresentV2": (_i32, [_HANDLE]),
    "vornGetWidth": (_i32, [_HANDLE]),
    "vornGetHeight": (_i32, [_HANDLE]),
    "vornSetDetectLevel": (_i32, [_LEVEL]),
    "vornInitConfiguration": (_i32, [_HANDLE]),
    "vornGetImage": (_i32, [_HANDLE, _OUT]),
    "vornGetImageV2": (_i32, [_HANDLE, _OUT]),
    "vornGetImageFromClient": (_i32, [_CLIENT_MODEL, _SOCKET]),
    "vornTransmitImage": (_i32, [_CLIENT_MODEL, _SOCKET, _OUT]),
    "vornGetLengthBmp8": (_i32, [_HANDLE]),
    "vornGetLengthBmp24": (_i32, [_HANDLE]),
    "vornConvertToBmp8": (_i32, [_HANDLE, _OUT]),
    "vornConvertToBmp24": (_i32, [_HANDLE, _OUT]),
    "vornConvertToBmp24V2": (_i32, [_HANDLE, _OUT]),
    "vornUpdateFirmware": (_i32, [_HANDLE, Buffer("image")]),
    "vornUpdateWEB": (_i32, [_HANDLE, Buffer("content"), _LENGTH]),
    "vornUpdateFirmwareM4": (_i32, [_HANDLE, Buffer("image"), _LENGTH]),
    "vornUpdateWebM4": (_i32, [_HANDLE, Buffer("content"), _LENGTH]),
    "vornUpdateFirmwareM3": (_i32, [_HANDLE, Buffer("image"), Integer("length", _u32)]),
    "vorn_DF_ReadStatusM3": (_i32, [_HANDLE, _OUT]),
    "vorn_DF_SetPowerOf2M3": (_i32, [_HANDLE, _OUT]),
    "vornSetRegParamVORN321": (_i32, [_HANDLE, *_REGISTERS]),
    "vornSetRegParamToFlashVORN321": (_i32, [_HANDLE, *_REGISTERS]),
}


@functools.lru_cache(maxsize=None)
def library():
    """The loaded terminal library, its functions typed (loaded at the first call)."""
    return _loader.bind(_loader.load("vornc"), PROTOTYPES)


def result_name(code):
    """The header's name of a result, or what a positive failure result means."""
    if code in RESULT_NAMES:
        return RESULT_NAMES[code]
    if code > 0:
        return receive_outcome_name(code)
    return "unknown result"


def _negative(result):
    return result < 0


def _raise(call, result, device, host=None, port=None):
    raise TerminalError(call, result, result_name(result), device, host, port)


def _call(call, *arguments, failed=_negative, device="terminal", host=None, port=None):
    result = getattr(library(), call)(*arguments)
    if failed(result):
        _raise(call, result, device, host, port)
    return result


def _socket_number(sock):
    """A socket's descriptor; anything else as it is, for the argument check to judge."""
    return sock.fileno() if hasattr(sock, "fileno") else sock


def _peer(sock):
    """(host, port) of a socket's peer for messages, or (None, None)."""
    try:
        host, port = sock.getpeername()[:2]
        return host, port
    except (AttributeError, OSError):
        return None, None


# ---- Library-wide settings --------------------------------------------------------------


def sdk_version():
    """vornGetSDKVersion: the library's version text."""
    return library().vornGetSDKVersion().decode("ascii", "replace")


def set_open_timeout(milliseconds):
    """vornSetOpenTimeout: the pause after every open (1000 ms at load); returns the value."""
    return library().vornSetOpenTimeout(milliseconds)


def set_detect_level(level):
    """vornSetDetectLevel: the dark-pixel count above which types 320 and 321 see a finger
    (3000 at load), for every terminal; returns the value."""
    return library().vornSetDetectLevel(level)


def disable_yellow_led():
    """vornDisableYellowLED: opens no longer light, and closes no longer clear, the yellow LED."""
    library().vornDisableYellowLED()


def enable_yellow_led():
    """vornEnableYellowLED: opens light, and closes clear, the yellow LED again."""
    library().vornEnableYellowLED()


def start_active(model, host, port=DEFAULT_PORT):
    """vornStartActive: opens, switches the terminal's active mode on, closes."""
    _call("vornStartActive", model, host, port,
          device=f"terminal {model}", host=host, port=port)


def stop_active(model, host, port=DEFAULT_PORT):
    """vornStopActive: opens, switches the terminal's active mode off, closes."""
    _call("vornStopActive", model, host, port,
          device=f"terminal {model}", host=host, port=port)


# ---- A socket of the caller's (client mode) ---------------------------------------------


def _socket_call(call, sock, *arguments, model=None):
    host, port = _peer(sock)
    device = f"terminal {model} on socket" if model is not None else "terminal on socket"
    return _call(call, *arguments, device=device, host=host, port=port)


def close_connection(model, sock):
    """vornCloseConnection: ends a client-mode connection on `sock` (a socket or its number)."""
    _socket_call("vornCloseConnection", sock, model, _socket_number(sock), model=model)


def flash_green_led_on(sock):
    """vornFlashGreenLedON: the green LED flashes (terminal on `sock`)."""
    _socket_call("vornFlashGreenLedON", sock, _socket_number(sock))


def flash_green_led_off(sock):
    """vornFlashGreenLedOFF: the green LED stops flashing."""
    _socket_call("vornFlashGreenLedOFF", sock, _socket_number(sock))


def client_led_on(sock, code):
    """vornClientLedON: LED `code` on, on the terminal at `sock`."""
    _socket_call("vornClientLedON", sock, _socket_number(sock), code)


def client_led_off(sock, code):
    """vornClientLedOFF: LED `code` off (the off code, e.g. led_off_code(LED_GREEN))."""
    _socket_call("vornClientLedOFF", sock, _socket_number(sock), code)


def client_send_to_serial(sock, data):
    """vornClientSendToSerial: len(data) modulo 256 bytes of `data` to the serial port."""
    data = _arguments.data(data, "data")
    _socket_call("vornClientSendToSerial", sock, _socket_number(sock), data, len(data))


def get_image_from_client(model, sock):
    """vornGetImageFromClient: makes a type 220, 320 or 321 terminal on `sock` capture."""
    _socket_call("vornGetImageFromClient", sock, model, _socket_number(sock), model=model)


def client_image_geometry(model):
    """(width, height) of the image a terminal of type `model` sends in client mode."""
    if model not in _CLIENT_GEOMETRY:
        raise ValueError(f"terminals of type {model} send no image in client mode")
    return _CLIENT_GEOMETRY[model]


def transmit_image(model, sock):
    """vornTransmitImage: the image the terminal on `sock` captured, as an Image."""
    model = _CLIENT_MODEL.check(model, "vornTransmitImage")  # before it chooses the buffer
    width, height = _CLIENT_GEOMETRY.get(model, (1, 1))
    buffer = ctypes.create_string_buffer(width * height)
    _socket_call("vornTransmitImage", sock, model, _socket_number(sock), buffer, model=model)
    return Image(width, height, buffer.raw)


# ---- A terminal ---------------------------------------------------------------------------


class Terminal(HandleDevice):
    """An open terminal: ``Terminal(model, host, port)`` calls vornOpenDevice.

    The open pauses for the library's open time-out (:func:`set_open_timeout`), reads the
    parameter block (not types 320, 321, 1000) and lights the yellow LED (not type 1000)
    unless :func:`disable_yellow_led` was called. Closing (vornCloseDevice) clears the LED
    and frees the handle.
    """

    def __init__(self, model, host, port=DEFAULT_PORT):
        super().__init__(host, port)
        self.model = model
        self._handle = _call("vornOpenDevice", model, host, port,
                             device=f"terminal {model}", host=host, port=port)

    @classmethod
    def from_socket(cls, sock, model=None):
        """vornOpenDeviceBySocket (or, without `model`, vornOpenDeviceBySocketI, which asks
        the terminal its type): a terminal on a connected socket of the caller's. On success
        the socket belongs to the terminal (a socket object is detached)."""
        terminal = cls.__new__(cls)
        terminal.host, terminal.port = _peer(sock)
        terminal._handle = None
        number = _socket_number(sock)
        if model is None:
            terminal.model = None
            handle = _call("vornOpenDeviceBySocketI", number, device="terminal on socket",
                           host=terminal.host, port=terminal.port)
            terminal._handle = handle
            terminal.model = library().vornGetType(handle)
        else:
            terminal.model = model
            terminal._handle = _call("vornOpenDeviceBySocket", model, number,
                                     device=f"terminal {model}", host=terminal.host,
                                     port=terminal.port)
        if not isinstance(sock, int):
            sock.detach()
        return terminal

    def _describe(self):
        return f"terminal {self.model}"

    def _free(self, handle):
        """vornCloseDevice: clears the yellow LED, closes the connection, frees the handle."""
        library().vornCloseDevice(handle)

    def _call(self, call, *arguments, failed=_negative):
        return _call(call, self.handle, *arguments, failed=failed,
                     device=f"terminal {self.model}", host=self.host, port=self.port)

    def _fail(self, call, result):
        _raise(call, result, f"terminal {self.model}", self.host, self.port)

    # ---- Connection and identity --------------------------------------------------------

    def close_socket_by_device(self, acknowledged=False):
        """vornCloseSocketByDevice (vornCloseSocketByDeviceA when `acknowledged`: waits for
        the terminal's answer): asks the terminal to close the connection from its side."""
        self._call("vornCloseSocketByDeviceA" if acknowledged else "vornCloseSocketByDevice")

    @property
    def type(self):
        """vornGetType: the device type the handle was opened with."""
        return library().vornGetType(self.handle)

    def device_type(self):
        """vornGetDeviceType: the device type the terminal answers."""
        return self._call("vornGetDeviceType")

    def type_byte(self):
        """vornGetTypeDevice: the terminal's type byte."""
        out = ctypes.c_ubyte()
        self._call("vornGetTypeDevice", ctypes.byref(out))
        return out.value

    def channel_type(self):
        """vornGetTypeChannel: the terminal's channel-type byte."""
        out = ctypes.c_ubyte()
        self._call("vornGetTypeChannel", ctypes.byref(out))
        return out.value

    def version(self):
        """vornGetVersion: the terminal's 8 version bytes."""
        out = ctypes.create_string_buffer(VERSION_SIZE)
        self._call("vornGetVersion", out)
        return out.raw

    def get_params(self):
        """vornGetParam: the 128-byte parameter block. The series-120, 220 and 320
        terminals' read cannot tell silence from success: then 128 zero bytes."""
        out = ctypes.create_string_buffer(PARAM_SIZE)
        self._call("vornGetParam", out)
        return out.raw

    def set_params(self, block):
        """vornSetParam: writes the 128-byte parameter block."""
        block = _arguments.data(block, "block")
        if len(block) != PARAM_SIZE:
            raise ValueError(f"a parameter block has {PARAM_SIZE} bytes, got {len(block)}")
        self._call("vornSetParam", block)

    def read_configuration(self):
        """vornReadConfiguration: reads the block into the handle for the network settings."""
        self._call("vornReadConfiguration")

    def write_configuration(self):
        """vornWriteConfiguration: writes the block held for the handle back."""
        self._call("vornWriteConfiguration")

    def reboot(self):
        """vornReboot: restarts the terminal; close the terminal afterwards."""
        self._call("vornReboot")

    # ---- Network settings and activity watchdog (types 120, 121, 122, 131) ---------------

    def _set_address(self, call, text):
        self._call(call, text)

    def _get_address(self, call):
        out = ctypes.create_string_buffer(ADDRESS_TEXT_SIZE)
        self._call(call, out)
        return out.value.decode("ascii")

    def set_ip_address(self, text):
        """vornSetIPaddress: the terminal's address in the block read by read_configuration."""
        self._set_address("vornSetIPaddress", text)

    def set_gateway(self, text):
        """vornSetIPGetway: the gateway address in the block."""
        self._set_address("vornSetIPGetway", text)

    def set_mask(self, text):
        """vornSetMask: the network mask in the block."""
        self._set_address("vornSetMask", text)

    def set_server_address(self, text):
        """vornSetIPServerAddress: the server address in the block."""
        self._set_address("vornSetIPServerAddress", text)

    def get_ip_address(self):
        """vornGetIPaddress: the terminal's address from the block, as text."""
        return self._get_address("vornGetIPaddress")

    def get_gateway(self):
        """vornGetIPGetway: the gateway address from the block."""
        return self._get_address("vornGetIPGetway")

    def get_mask(self):
        """vornGetMask: the network mask from the block."""
        return self._get_address("vornGetMask")

    def get_server_address(self):
        """vornGetIPServerAddress: the server address from the block."""
        return self._get_address("vornGetIPServerAddress")

    def set_port(self, port):
        """vornSetPort: the terminal's port (low 16 bits) in the block."""
        self._call("vornSetPort", port)

    def set_server_port(self, port):
        """vornSetPortServer: the server's port in the block."""
        self._call("vornSetPortServer", port)

    def get_port(self):
        """vornGetPort: the terminal's port from the block."""
        out = ctypes.c_uint16()
        self._call("vornGetPort", ctypes.byref(out))
        return out.value

    def get_server_port(self):
        """vornGetPortServer: the server's port from the block."""
        out = ctypes.c_uint16()
        self._call("vornGetPortServer", ctypes.byref(out))
        return out.value

    def set_activity_watchdog(self, value):
        """vornSetActivityWatchdog: arms a type 121's watchdog with the low byte of `value`."""
        self._call("vornSetActivityWatchdog", value)

    def reset_activity_watchdog(self):
        """vornResetActivityWatchdog: resets a type 121's watchdog."""
        self._call("vornResetActivityWatchdog")

    def activity_watchdog_status(self):
        """vornGetStatusActivityWatchdog: the watchdog's status byte."""
        return self._call("vornGetStatusActivityWatchdog")

    # ---- Indicators and outputs ----------------------------------------------------------

    def led_on(self, code):
        """vornLedON: LED `code` on (LED_GREEN, LED_RED, LED_YELLOW, ...)."""
        self._call("vornLedON", code)

    def led_off(self, code):
        """vornLedOFF: sends LED `code`; the off codes are the complements (led_off_code)."""
        self._call("vornLedOFF", code)

    def led_timer(self, code, value):
        """vornLedTimer: LED `code` on a timer; `value` goes to the terminal unchanged."""
        self._call("vornLedTimer", code, value)

    def flash_led(self, kind, milliseconds):
        """vornFlashLED: LED 32 (`kind` 2: LED 16) on for `milliseconds`, then off."""
        self._call("vornFlashLED", kind, milliseconds)

    def relay(self, milliseconds):
        """vornRelay: the relay on for `milliseconds`, then off."""
        self._call("vornRelay", milliseconds)

    def relay_on(self):
        """vornRelayON: the relay on."""
        self._call("vornRelayON")

    def relay_off(self):
        """vornRelayOFF: the relay off."""
        self._call("vornRelayOFF")

    def relay_timer(self):
        """vornRelayTimer: the relay on its timer (only type 120 sends it)."""
        self._call("vornRelayTimer")

    def flash_on(self, value, milliseconds):
        """vornFlashOn: timed output `value` on for `milliseconds`."""
        self._call("vornFlashOn", value, milliseconds)

    def flash_off(self, value):
        """vornFlashOff: timed output `value` off."""
        self._call("vornFlashOff", value)

    def send_to_serial(self, data):
        """vornSendToSerial: len(data) modulo 256 bytes of `data` to the serial port."""
        data = _arguments.data(data, "data")
        self._call("vornSendToSerial", data, len(data))

    def temperature(self):
        """vornGetTemp: the 3 temperature bytes (zeros if the terminal was silent)."""
        out = ctypes.create_string_buffer(TEMPERATURE_SIZE)
        self._call("vornGetTemp", out)
        return out.raw

    def error_messages(self):
        """vornGetMsgErrors: the 10 error-message bytes, whatever arrived within 10 ms."""
        out = ctypes.create_string_buffer(ERROR_MESSAGES_SIZE)
        self._call("vornGetMsgErrors", out)
        return out.raw

    # ---- User and template store ---------------------------------------------------------

    def send_command(self, command, value=0):
        """vornSendCommand: a 64-byte store command packet (pauses 300 ms)."""
        self._call("vornSendCommand", command, value)

    def write_template(self, data):
        """vornWriteTemplateToNESK: writes a template in 1024-byte blocks; a block not echoed
        whole raises with its outcome (a byte count, a socket error, 10036 a time-out)."""
        data = _arguments.data(data, "data")
        self._call("vornWriteTemplateToNESK", data, len(data), failed=lambda r: r != 0)

    def _read_template(self, call, size):
        size = _SIZE.check(size, call)  # before a buffer is made of that size
        out = ctypes.create_string_buffer(max(size, 1))
        self._call(call, out, size)
        return out.raw[:size]

    def read_template(self, size):
        """vornReadTemplateFromNESK: `size` bytes of the stored template."""
        return self._read_template("vornReadTemplateFromNESK", size)

    def read_template_from_memory(self, size):
        """vornReadTemplateFromMemoryNESK: `size` bytes of the template in working memory."""
        return self._read_template("vornReadTemplateFromMemoryNESK", size)

    def delete_template(self):
        """vornDeleteTemplateInNESK: deletes the template."""
        self._call("vornDeleteTemplateInNESK")

    def load_store_from_flash(self):
        """vornLoadDataFromFlashInNESK: loads the store from the terminal's flash."""
        self._call("vornLoadDataFromFlashInNESK")

    def save_store_to_flash(self):
        """vornSaveDataToFlashInNESK: saves the store to the terminal's flash."""
        self._call("vornSaveDataToFlashInNESK")

    def _user(self, call, number, name1, name2):
        # The number goes in and comes back through a byte of the caller's.
        out = ctypes.c_ubyte(_USER_NUMBER.check(number, call))
        self._call(call, ctypes.byref(out), name1, name2)
        return out.value

    def create_user(self, number, name1, name2=""):
        """vornCreateUserInNESK: creates a user with two names of up to 15 characters;
        returns the number the terminal assigned."""
        return self._user("vornCreateUserInNESK", number, name1, name2)

    def modify_user(self, number, name1, name2=""):
        """vornModifyUserInNESK: changes a user's names; returns the terminal's number."""
        return self._user("vornModifyUserInNESK", number, name1, name2)

    def delete_user(self, number):
        """vornDeleteUserInNESK: deletes a user."""
        self._call("vornDeleteUserInNESK", number)

    def delete_templates_of_user(self, number):
        """vornDeleteTemplatesOfUserInNESK: deletes all templates of a user."""
        self._call("vornDeleteTemplatesOfUserInNESK", number)

    def create_template_on_device(self, value):
        """vornCreateTemplateInNESK: starts the creation of a template on the terminal."""
        self._call("vornCreateTemplateInNESK", value)

    def stop_create_template_on_device(self):
        """vornStopCreateTemplateInNESK: stops the creation of a template on the terminal."""
        self._call("vornStopCreateTemplateInNESK")

    def recognition_id(self):
        """vornGetRecognitionID: the terminal's 128-byte recognition result."""
        out = ctypes.create_string_buffer(RECOGNITION_ID_SIZE)
        self._call("vornGetRecognitionID", out)
        return out.raw

    def fp_code(self):
        """vornGetFPCode: the terminal's 2048-byte FP code (a half answered with another
        length stays zero)."""
        out = ctypes.create_string_buffer(FP_CODE_SIZE)
        self._call("vornGetFPCode", out)
        return out.raw

    # ---- Relay board behind the terminal (nothing confirmed, no pause) ---------------------

    def board_relay_on(self, mask):
        """tamrRelayOn (terminal library): the relays of the low byte of `mask` on."""
        self._call("tamrRelayOn", mask)

    def board_relay_off(self, mask):
        """tamrRelayOff (terminal library): the relays of `mask` off."""
        self._call("tamrRelayOff", mask)

    def board_all_relays_off(self):
        """tamrAllRelayOff (terminal library): all relays off."""
        self._call("tamrAllRelayOff")

    def board_input_reports_on(self):
        """tamrSendInputStatusOn (terminal library): the board reports its inputs unasked."""
        self._call("tamrSendInputStatusOn")

    def board_input_reports_off(self):
        """tamrSendInputStatusOff (terminal library): the board stops reporting inputs."""
        self._call("tamrSendInputStatusOff")

    def board_relay_status(self):
        """tamrGetStatusRelay (terminal library): the relay state byte (0 from a board that
        closed the connection); no answer in 2000 ms raises WSAEWOULDBLOCK (10035)."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        self._call("tamrGetStatusRelay", status, failed=lambda r: r != 0)
        return status.raw[0]

    def board_input_status(self):
        """tamrGetStatusInput (terminal library): the input state byte (0 also when the
        board did not answer: the library cannot tell)."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        self._call("tamrGetStatusInput", status)
        return status.raw[0]

    def board_answer(self):
        """tamrGetAnswer (terminal library): a byte the board sent unasked (such as the relay
        state it answers a switching command with), or None when none came in 2000 ms."""
        status = ctypes.create_string_buffer(STATUS_SIZE)
        result = self._call("tamrGetAnswer", status, failed=lambda r: r not in (1, 10036))
        return status.raw[0] if result == 1 else None

    # ---- Sensor, finger detection, images --------------------------------------------------

    def startup_sensor(self):
        """vornStartupSensor: starts the sensor (types 220, 320, 321 need no start)."""
        self._call("vornStartupSensor")

    def finger_present(self):
        """vornIsFingerPresent: True when a finger lies on the sensor. Types 220, 320 and 321
        judge a captured image on the host and keep it for get_image."""
        return self._call("vornIsFingerPresent") == 0

    def finger_present_v2(self):
        """vornIsFingerPresentV2: True when a finger lies on the sensor, the terminal
        deciding on every model (no image is kept)."""
        return self._call("vornIsFingerPresentV2") == 0

    @property
    def width(self):
        """vornGetWidth: the width of the terminal's images."""
        return library().vornGetWidth(self.handle)

    @property
    def height(self):
        """vornGetHeight: the height of the terminal's images."""
        return library().vornGetHeight(self.handle)

    def init_configuration(self):
        """vornInitConfiguration: rereads the raw-image flag from the parameter block."""
        self._call("vornInitConfiguration")

    def _image(self, call):
        width, height = self.width, self.height
        out = ctypes.create_string_buffer(max(width * height, 1))
        self._call(call, out)
        return Image(width, height, out.raw[: width * height])

    def get_image(self):
        """vornGetImage: types 120 to 131 fetch an image; 220, 320 and 321 hand out the one
        the last finger_present kept."""
        return self._image("vornGetImage")

    def get_image_v2(self):
        """vornGetImageV2: a fresh image on every model."""
        return self._image("vornGetImageV2")

    def bmp8_length(self):
        """vornGetLengthBmp8: the length of the 8-bit bitmap file of the image."""
        return library().vornGetLengthBmp8(self.handle)

    def bmp24_length(self):
        """vornGetLengthBmp24: the length of the 24-bit bitmap file of the image."""
        return library().vornGetLengthBmp24(self.handle)

    def to_bmp8(self):
        """vornConvertToBmp8: the handle's image as the bytes of an 8-bit grey BMP file."""
        out = ctypes.create_string_buffer(self.bmp8_length())
        length = self._call("vornConvertToBmp8", out)
        return out.raw[:length]

    def to_bmp24(self):
        """vornConvertToBmp24: the handle's image as the bytes of a 24-bit BMP file."""
        out = ctypes.create_string_buffer(self.bmp24_length())
        length = self._call("vornConvertToBmp24", out)
        return out.raw[:length]

    def to_bmp24_v2(self):
        """vornConvertToBmp24V2: types 120 and 220 fetch a new image first, then as
        to_bmp24."""
        out = ctypes.create_string_buffer(self.bmp24_length())
        length = self._call("vornConvertToBmp24V2", out)
        return out.raw[:length]

    # ---- Firmware and web content ----------------------------------------------------------

    def update_firmware(self, image):
        """vornUpdateFirmware: a 524288-byte image; returns 1 (echoed and compared, types
        121, 122, 131) or 0 (streamed; type 321: nothing sent)."""
        image = _arguments.data(image, "image")
        if len(image) != FIRMWARE_SIZE:
            raise ValueError(f"this firmware image has {FIRMWARE_SIZE} bytes, got {len(image)}")
        return self._call("vornUpdateFirmware", image)

    def update_web(self, content):
        """vornUpdateWEB: web content, echoed chunk by chunk (type 121: 1; others 0)."""
        content = _arguments.data(content, "content")
        return self._call("vornUpdateWEB", content, len(content))

    def update_firmware_m4(self, image):
        """vornUpdateFirmwareM4: the echo method over the image, then the M4 end."""
        image = _arguments.data(image, "image")
        self._call("vornUpdateFirmwareM4", image, len(image))

    def update_web_m4(self, content):
        """vornUpdateWebM4: the echo method over the content, then the M4 end."""
        content = _arguments.data(content, "content")
        self._call("vornUpdateWebM4", content, len(content))

    def update_firmware_m3(self, image):
        """vornUpdateFirmwareM3 (type 321): the image (1 to 128000 bytes) written to the data
        flash, read back, compared and started; a read-back that differs raises with code 0
        (the new firmware was not started)."""
        image = _arguments.data(image, "image")
        result = self._call("vornUpdateFirmwareM3", image, len(image))
        if result == 0:
            raise TerminalError("vornUpdateFirmwareM3", 0, "not verified", f"terminal {self.model}",
                                self.host, self.port)

    # ---- Data flash and sensor registers (type 321) ----------------------------------------

    def df_read_status_m3(self):
        """vorn_DF_ReadStatusM3: the data flash's status byte."""
        out = ctypes.c_ubyte()
        self._call("vorn_DF_ReadStatusM3", ctypes.byref(out))
        return out.value

    def df_set_power_of_2_m3(self):
        """vorn_DF_SetPowerOf2M3: switches the data flash to power-of-two pages; its status."""
        out = ctypes.c_ubyte()
        self._call("vorn_DF_SetPowerOf2M3", ctypes.byref(out))
        return out.value

    def set_sensor_registers(self, first, second, third):
        """vornSetRegParamVORN321: three sensor register values for the running terminal."""
        self._call("vornSetRegParamVORN321", first, second, third)

    def set_sensor_registers_to_flash(self, first, second, third):
        """vornSetRegParamToFlashVORN321: the same, also kept in the terminal's flash."""
        self._call("vornSetRegParamToFlashVORN321", first, second, third)
