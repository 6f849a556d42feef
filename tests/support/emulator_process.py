"""The emulators as the Python tests run them: a program on a free loopback port, its
control port, its trace. Shared by the package's tests and the console's browser tests."""

import os
import re
import selectors
import signal
import socket
import subprocess
import time

READY = re.compile(rb"listening on ([0-9.]+):([0-9]+), control on ([0-9.]+):([0-9]+)")
# Generous: the machine running the tests is loaded.
START_LIMIT = 20.0
STOP_LIMIT = 10.0
ANSWER_LIMIT = 30.0


class Emulator:
    """An emulator program on a free loopback port: `host`, `port`, and `control(line)`,
    which sends one control line and returns the answer's lines (before "ok")."""

    def __init__(self, program, arguments, traced=False):
        """With `traced`, the emulator traces every connection, command and reply, and
        `trace()` gives what it traced since the last look."""
        self._process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--control", "0", *arguments,
             *(["--trace"] if traced else [])],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE if traced else None)
        self._control = None
        self._pending = b""
        match = self._ready_line()
        if match is None:
            self.stop()
            raise RuntimeError(f"{program} did not say where it listens")
        self.host, self.port = match.group(1).decode(), int(match.group(2))
        self.address = f"{self.host}:{self.port}"
        self._control = socket.create_connection((match.group(3).decode(), int(match.group(4))))

    def _ready_line(self):
        deadline = time.monotonic() + START_LIMIT
        output = b""
        descriptor = self._process.stdout.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(descriptor, selectors.EVENT_READ)
            while time.monotonic() < deadline:
                if not selector.select(deadline - time.monotonic()):
                    continue
                chunk = os.read(descriptor, 4096)
                if not chunk:
                    return None
                output += chunk
                match = READY.search(output)
                if match:
                    return match
        return None

    def control(self, line):
        self._control.sendall(line.encode() + b"\n")
        self._control.settimeout(ANSWER_LIMIT)
        answer = []
        while True:
            while b"\n" not in self._pending:
                chunk = self._control.recv(4096)
                if not chunk:
                    raise RuntimeError(f"the control port closed on {line!r}")
                self._pending += chunk
            reply, self._pending = self._pending.split(b"\n", 1)
            reply = reply.decode()
            if reply == "ok":
                return answer
            if reply.startswith("error:"):
                raise RuntimeError(f"emulator: {line!r}: {reply}")
            answer.append(reply)

    def trace(self, settle=0.1):
        """The trace lines written since the last look, waiting `settle` seconds after the
        last one for more."""
        descriptor = self._process.stderr.fileno()
        text = b""
        with selectors.DefaultSelector() as selector:
            selector.register(descriptor, selectors.EVENT_READ)
            while selector.select(settle):
                chunk = os.read(descriptor, 65536)
                if not chunk:
                    break
                text += chunk
        return text.decode(errors="replace").splitlines()

    def state(self):
        """The answer to "state" as one text."""
        return "\n".join(self.control("state"))

    def stop(self):
        if self._control is not None:
            self._control.close()
            self._control = None
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        if self._process.stderr is not None:
            self._process.stderr.close()

    def relays(self):
        """A controller's relay bits, from its state."""
        for line in self.control("state"):
            match = re.match(r"relays (?:0x)?([0-9a-fA-F]+)", line)
            if match:
                return int(match.group(1), 16)
        raise RuntimeError("no relays in the controller's state")
