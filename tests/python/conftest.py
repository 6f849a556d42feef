"""Fixtures of the Python package's tests: the emulators on free loopback ports, their
control ports, and the library settings every test starts from.

CTest gives the paths: VORN_SIM and TAMR_SIM (the emulator programs), PYTHON_BIN_DIR (the
console scripts), SCANS_DIR (the real fingerprint scans of tests/recognition/data),
HEADERS_DIR (include/), EXAMPLES_DIR (python/examples) and COMPLETION_DIR; PYTHONPATH
holds the build tree's package.
"""

import os
import socket
import sys

import pytest

from access_control import tamr11xc, vornc

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "support"))
from emulator_process import Emulator  # noqa: E402  (after its folder is on the path)

# The libraries' pause after every open, at load.
DEFAULT_OPEN_PAUSE_MS = 1000


def path_from(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (the tests run under CTest)")
    return value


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
