"""The README's Python examples, run as written against the emulators: enrol.py enrols two
fingers, door_loop.py lets them in and refuses a stranger.

The terminal shows real scans (tests/recognition/data) as its fingers: an enrolment takes
impressions 1, 2, ... of a finger, a visitor presents impression 7."""

import os
import selectors
import subprocess
import sys
import time

import pytest

LINE_LIMIT = 30.0


class Program:
    """An example running as its own process, read line by line."""

    def __init__(self, script, *arguments):
        path = os.path.join(os.environ["EXAMPLES_DIR"], script)
        self._process = subprocess.Popen([sys.executable, path, *arguments],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._pending = b""

    def line(self):
        deadline = time.monotonic() + LINE_LIMIT
        descriptor = self._process.stdout.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(descriptor, selectors.EVENT_READ)
            while b"\n" not in self._pending:
                assert time.monotonic() < deadline, "the example said nothing"
                if selector.select(deadline - time.monotonic()):
                    chunk = os.read(descriptor, 4096)
                    assert chunk, self._process.stderr.read().decode()
                    self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def finish(self):
        code = self._process.wait(LINE_LIMIT)
        rest = (self._pending + self._process.stdout.read()).decode()
        errors = self._process.stderr.read().decode()
        self._process.stdout.close()
        self._process.stderr.close()
        assert code == 0, errors
        return rest

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()


def enrol(site, impressions, template_file):
    """Runs enrol.py, presenting the impressions (emulator finger numbers) in turn."""
    program = Program("enrol.py", site.address, str(template_file))
    presented = iter(impressions)
    try:
        while True:
            line = program.line()
            if line.startswith("enrolled from"):
                break
            assert line == "place the finger"
            site.control(f"finger place {next(presented)}")
            assert program.line() == "lift the finger"
            site.control("finger lift")
        assert program.finish() == ""
    finally:
        program.stop()


@pytest.fixture
def scanned_fingers(tmp_path):
    """A folder of scans for the terminal's --images, and the emulator's finger number of
    each (finger, impression): its place in the folder's name order, from 1."""
    folder = tmp_path / "fingers"
    folder.mkdir()
    scans = [(finger, impression) for finger in (101, 102) for impression in range(1, 8)]
    scans.append((103, 7))
    for finger, impression in scans:
        source = os.path.join(os.environ["SCANS_DIR"], "fvc2002-db3b", f"{finger}_{impression}.pgm")
        (folder / f"{finger}_{impression}.pgm").symlink_to(source)
    numbers = {scan: index + 1 for index, scan in enumerate(sorted(scans))}
    return folder, numbers


def test_the_door_opens_for_enrolled_fingers_only(start_terminal, start_controller, tmp_path,
                                                  scanned_fingers):
    folder, number = scanned_fingers
    terminal = start_terminal(321, "--images", str(folder))
    controller = start_controller()
    templates = [tmp_path / "ann.tpl", tmp_path / "bob.tpl"]
    for finger, template in zip((101, 102), templates):
        enrol(terminal, [number[finger, impression] for impression in range(1, 7)], template)
        assert template.stat().st_size == 828

    visitors = [(number[101, 7], f"let in: {templates[0]}"), (number[103, 7], "refused"),
                (number[102, 7], f"let in: {templates[1]}")]
    door = Program("door_loop.py", terminal.address, controller.address, str(len(visitors)),
                   *map(str, templates))
    try:
        for finger, verdict in visitors:
            assert door.line() == "present a finger"
            # The door is shut when the visitor comes (a timer of a second after the last).
            deadline = time.monotonic() + 5
            while not controller.control("state")[0].startswith("relays 0x0000"):
                assert time.monotonic() < deadline, "the door stays open"
                time.sleep(0.05)
            terminal.control(f"finger place {finger}")
            line = door.line()
            assert line.startswith(verdict), line
            # Relay 1 opens the door for those enrolled, and only for them.
            relays = controller.control("state")[0]
            assert relays.startswith("relays 0x0000" if verdict == "refused" else "relays 0x0001")
            terminal.control("finger lift")
        assert door.finish() == ""
    finally:
        door.stop()


def test_the_technicians_shell_session(start_terminal, start_controller, tmp_path):
    terminal = start_terminal(321)
    controller = start_controller()
    environment = dict(os.environ)
    environment["PATH"] = os.environ["PYTHON_BIN_DIR"] + os.pathsep + os.environ["PATH"]
    script = os.path.join(os.environ["EXAMPLES_DIR"], "technician.sh")
    session = subprocess.run(["sh", script, controller.host, str(controller.port), terminal.host,
                              str(terminal.port)], cwd=tmp_path, env=environment,
                             capture_output=True, text=True, timeout=120, check=False)
    assert session.returncode == 0, session.stderr
    # Relay 3 stays on, the block went out and came back unchanged, the picture was kept.
    assert controller.control("state")[0].startswith("relays 0x0004")
    assert (tmp_path / "block.bin").stat().st_size == 512
    assert (tmp_path / "finger.bmp").read_bytes()[:2] == b"BM"
