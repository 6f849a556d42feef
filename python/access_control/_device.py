"""What a terminal and a relay controller have in common: a library handle that is freed by
close(), at the end of a with block, or when the object is collected, as a file is."""


class HandleDevice:
    """A device behind a library handle. A subclass says what it is (_describe) and how the
    library frees its handle (_free)."""

    def __init__(self, host, port):
        self.host = host
        self.port = port
        self._handle = None

    def _describe(self):
        raise NotImplementedError

    def _free(self, handle):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:  # the interpreter may be shutting down
                pass

    def __repr__(self):
        state = "closed" if self._handle is None else f"handle {self._handle}"
        return f"<{self._describe()} at {self.host}:{self.port}, {state}>"

    @property
    def handle(self):
        """The library's handle (0..63); ValueError once closed."""
        if self._handle is None:
            raise ValueError(f"{self._describe()} at {self.host}:{self.port} is closed")
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Closes the connection and frees the handle; again does nothing."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            self._free(handle)
