"""Fixtures of the Python package's tests: the emulators on free loopback ports, their
control ports, and the library settings every test starts from.

CTest gives the paths: VORN_SIM and TAMR_SIM (the emulator programs), PYTHON_BIN_DIR (the
console scripts), SCANS_DIR (the real fingerprint scans of tests/recognition/data),
HEADERS_DIR (include/), EXAMPLES_DIR (python/examples) and COMPLETION_DIR; PYTHONPATH
holds the build tree's package.
"""

import os
import re
import selectors
import signal
import socket
import subprocess
import time

import pytest

from access_control import tamr11xc, vornc

READY = re.compile(rb"listening on ([0-9.]+):([0-9]+), control on ([0-9.]+):([0-9]+)")
START_LIMIT = 10.0
STOP_LIMIT = 5.0
ANSWER_LIMIT = 30.0
# The libraries' pause after every open, at load.
DEFAULT_OPEN_PAUSE_MS = 1000


def path_from(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (the tests run under CTest)")
    return value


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


@pytest.fixture
def start_terminal():
    """start_terminal(model=321, *arguments): a vorn-sim, stopped after the test. Its fingers
    are the real scans of fvc2002-db3b (finger 1 is 101_1.pgm, 9 is 102_1.pgm) unless the
    arguments name other --images: a synthetic finger takes the emulator seconds to grow
    under the sanitizers, a scan is only cropped to the sensor's picture."""
    program = path_from("VORN_SIM")
    scans = os.path.join(path_from("SCANS_DIR"), "fvc2002-db3b")
    started = []

    def start(model=321, *arguments):
        if "--images" not in arguments:
            arguments = ("--images", scans, *arguments)
        emulator = Emulator(program, ["--model", str(model), *arguments])
        started.append(emulator)
        return emulator

    yield start
    for emulator in started:
        emulator.stop()


@pytest.fixture
def start_controller():
    """start_controller(*arguments): a tamr-sim, stopped after the test."""
    program = path_from("TAMR_SIM")
    started = []

    def start(*arguments):
        emulator = Emulator(program, list(arguments))
        started.append(emulator)
        return emulator

    yield start
    for emulator in started:
        emulator.stop()


@pytest.fixture
def terminal_site(start_terminal):
    """A type 321 vorn-sim."""
    return start_terminal(321)


@pytest.fixture
def controller_site(start_controller):
    """A tamr-sim."""
    return start_controller()


@pytest.fixture(autouse=True)
def quick_opens():
    """Opens without the libraries' pause of a second, and without the yellow LED that the
    terminal library lights at every open and clears at every close (the series 120, 220
    and 320 take a quarter of a second for each); both are put back afterwards. Tests of
    the yellow LED ask for `yellow_led`."""
    vornc.set_open_timeout(0)
    tamr11xc.set_open_timeout(0)
    vornc.disable_yellow_led()
    yield
    vornc.enable_yellow_led()
    vornc.set_open_timeout(DEFAULT_OPEN_PAUSE_MS)
    tamr11xc.set_open_timeout(DEFAULT_OPEN_PAUSE_MS)


@pytest.fixture
def yellow_led(quick_opens):
    """The terminal library as loaded: the yellow LED lit by opens and cleared by closes."""
    vornc.enable_yellow_led()


def closed_port():
    """A loopback port nothing listens on (just released by this process)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
