"""The exceptions of access_control: a failed library result, with its code and its name."""

# Socket errors the client libraries pass through, numbered as Windows Sockets numbers them
# (the libraries' own convention on every platform).
_SOCKET_ERRORS = {
    10004: "WSAEINTR",
    10022: "WSAEINVAL",
    10038: "WSAENOTSOCK",
    10040: "WSAEMSGSIZE",
    10050: "WSAENETDOWN",
    10051: "WSAENETUNREACH",
    10053: "WSAECONNABORTED",
    10054: "WSAECONNRESET",
    10057: "WSAENOTCONN",
    10058: "WSAESHUTDOWN",
    10060: "WSAETIMEDOUT",
    10061: "WSAECONNREFUSED",
    10065: "WSAEHOSTUNREACH",
}


def names_by_number(rows):
    """{number: name} of a header's (name, number) rows (access_control._result_codes); where
    two names share a number, the first."""
    names = {}
    for name, number in rows:
        names.setdefault(number, name)
    return names


def receive_outcome_name(code):
    """The name of a positive result that is a receive's outcome rather than a value."""
    if code == 0:
        return "connection closed"
    if code == 10035:
        return "WSAEWOULDBLOCK"
    if code == 10036:
        return "time-out"
    if code in _SOCKET_ERRORS:
        return _SOCKET_ERRORS[code]
    if code > 10000:
        return "socket error"
    return "short reply"


class DeviceError(Exception):
    """A terminal or relay controller call failed.

    Attributes: ``call`` (the library function), ``code`` (its result), ``name`` (the
    result's name in the library's header, or what the result means where the header
    names none), ``device`` (e.g. "terminal 321"), ``host`` and ``port``.
    """

    def __init__(self, call, code, name, device, host=None, port=None):
        self.call = call
        self.code = code
        self.name = name
        self.device = device
        self.host = host
        self.port = port
        super().__init__(f"{call} failed with {self.where}: {name} ({code})")

    @property
    def where(self):
        """The device and its address, as the messages name them."""
        if self.host is None:
            return self.device
        return f"{self.device} at {self.host}:{self.port}"


class TerminalError(DeviceError):
    """A vornc call failed (``name`` e.g. "VORN_TIMEOUT")."""


class ControllerError(DeviceError):
    """A tamr11xc call failed (``name`` e.g. "TAMR_ERR_REPLY", "TAMR_WOULD_BLOCK")."""


class RecognitionError(Exception):
    """A ProcTemp method returned a failure status.

    Attributes: ``call`` (the method, e.g. "Verify"), ``code`` and ``name`` (the name of
    the ``pendra::Status`` value, e.g. "kTemplateRejected").
    """

    def __init__(self, call, code, name, detail=""):
        self.call = call
        self.code = code
        self.name = name
        super().__init__(f"{call} failed: {name} ({code}){detail}")
