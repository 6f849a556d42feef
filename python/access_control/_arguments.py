"""Arguments checked before they reach a client library.

ctypes converts a Python int that does not fit its C type without a word (2**70 becomes 0
in an int32_t), and a library sends only the low byte of a value the device takes as a
byte: both would put on the wire a number the caller never wrote. So every parameter of
every bound function is described here once, with its name and the values it may take,
and every call into a library passes through :class:`CheckedLibrary`, which refuses an
argument outside them before the library sees it: TypeError for the wrong kind of value,
ValueError for one out of range, each naming the argument and the call.

bool is not taken as an integer: ``led_on(True)`` is more likely a mistake than LED 1.
Any other integer type (an int subclass, a NumPy integer: whatever has ``__index__``) is.
"""

import ctypes
import operator


class ArgumentValueError(ValueError):
    """An argument out of the range its parameter takes."""


class ArgumentTypeError(TypeError):
    """An argument of a kind its parameter does not take."""


def _limits(ctype):
    """(lowest, highest) value of a ctypes integer type."""
    bits = 8 * ctypes.sizeof(ctype)
    if ctype(-1).value == -1:
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


def _where(call):
    return f" ({call})" if call else ""


def integer(value, name, low, high, call="", excluded=None):
    """`value` as an int within low..high (not `excluded`), or TypeError/ValueError naming
    `name`."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise ArgumentTypeError(
            f"{name} must be an integer, not {type(value).__name__}{_where(call)}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ArgumentValueError(f"{name} must be {low}..{high}, got {number}{_where(call)}")
    if excluded is not None and number == excluded[0]:
        raise ArgumentValueError(f"{name} must not be {number} ({excluded[1]}){_where(call)}")
    return number


def instance(value, name, kind):
    """`value`, which must be a `kind`, or ArgumentTypeError naming `name`."""
    if not isinstance(value, kind):
        raise ArgumentTypeError(f"{name} must be a {kind.__module__}.{kind.__name__}, not "
                                f"{type(value).__name__}")
    return value


def data(value, name):
    """Bytes the library reads: bytes, bytearray or memoryview (copied). An int is refused:
    bytes(5) would make five zero bytes of it."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise ArgumentTypeError(f"{name} must be bytes, bytearray or memoryview, not "
                                f"{type(value).__name__}")
    return bytes(value)


class Integer:
    """An integer parameter: its name, its C type, and the values it may take (by default
    whatever the C type holds). `excluded` is (value, why) for one value refused inside
    the range."""

    def __init__(self, name, ctype, low=None, high=None, excluded=None):
        type_low, type_high = _limits(ctype)
        self.name = name
        self.ctype = ctype
        self.low = type_low if low is None else low
        self.high = type_high if high is None else high
        if not type_low <= self.low <= self.high <= type_high:
            raise ValueError(f"{name}: {self.low}..{self.high} does not fit {ctype.__name__}")
        self.excluded = excluded

    def check(self, value, call=""):
        return integer(value, self.name, self.low, self.high, call, self.excluded)


class Text:
    """A zero-terminated text parameter: a str of ASCII characters, or bytes, without a
    zero byte (the library would see the text end there)."""

    ctype = ctypes.c_char_p

    def __init__(self, name):
        self.name = name

    def check(self, value, call=""):
        if isinstance(value, str):
            try:
                value = value.encode("ascii")
            except UnicodeEncodeError:
                raise ArgumentValueError(f"{self.name} must be ASCII text, got {value!r}"
                                 f"{_where(call)}") from None
        if not isinstance(value, bytes):
            raise ArgumentTypeError(f"{self.name} must be a str, not {type(value).__name__}"
                            f"{_where(call)}")
        if b"\0" in value:
            raise ArgumentValueError(f"{self.name} must not hold a zero byte{_where(call)}")
        return value


class Buffer:
    """A pointer parameter: a ctypes buffer or reference, or bytes for the library to read.
    A plain integer is refused: ctypes would take it for an address."""

    ctype = ctypes.c_void_p

    def __init__(self, name):
        self.name = name

    def check(self, value, call=""):
        if value is None or isinstance(value, int):
            raise ArgumentTypeError(f"{self.name} must be a buffer, not {type(value).__name__}"
                            f"{_where(call)}")
        return value


class CheckedLibrary:
    """A loaded library whose functions check their arguments against their parameters
    before the library is called; ``library.name(...)`` as with ctypes."""

    def __init__(self, library, prototypes):
        self._functions = {}
        for name, (restype, parameters) in prototypes.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = [parameter.ctype for parameter in parameters]
            self._functions[name] = _checked(name, function, parameters)

    def __getattr__(self, name):
        try:
            return self.__dict__["_functions"][name]
        except KeyError:
            raise AttributeError(name) from None


def _checked(name, function, parameters):
    def call(*arguments):
        if len(arguments) != len(parameters):
            raise ArgumentTypeError(
                f"{name} takes {len(parameters)} arguments, got {len(arguments)}")
        return function(*(parameter.check(argument, name)
                          for parameter, argument in zip(parameters, arguments)))

    call.__name__ = name
    return call
