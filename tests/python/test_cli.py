"""vornctl and tamrctl as installed (the console scripts, run as programs) against the
emulators: outputs, exit codes, messages, --help on every command, the progress bar and
bash completion."""

import argparse
import io
import os
import re
import subprocess
import time

import pytest

from access_control import _progress, tamrctl, vornc, vornctl

from conftest import closed_port


def run(program, *arguments, stdin=None):
    """Runs a console script; (exit code, stdout bytes, stderr text)."""
    path = os.path.join(os.environ["PYTHON_BIN_DIR"], program)
    done = subprocess.run([path, *arguments], input=stdin, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr.decode()


def vornctl_at(site, *arguments, stdin=None):
    return run("vornctl", "--host", site.host, "--port", str(site.port), "--open-pause", "0",
               *arguments, stdin=stdin)


def tamrctl_at(site, *arguments, stdin=None):
    return run("tamrctl", "--host", site.host, "--port", str(site.port), "--open-pause", "0",
               *arguments, stdin=stdin)


def state_line(site, prefix):
    for line in site.control("state"):
        if line.startswith(prefix):
            return line
    raise AssertionError(f"no {prefix!r} line in the state")


# ---- vornctl ---------------------------------------------------------------------------------


def test_vornctl_prints_the_version_as_the_configuration_program_does(terminal_site):
    code, out, err = vornctl_at(terminal_site, "--model", "321", "version")
    assert (code, err) == (0, "")
    assert out.decode() == "ver:01050203/6/1/2014  01 05 02 03 06 01 14 0e\n"


@pytest.mark.parametrize("bits, mode", [(8, "L"), (24, "RGB")])
def test_vornctl_writes_the_image_as_the_librarys_bitmap(terminal_site, tmp_path, bits, mode):
    pil = pytest.importorskip("PIL.Image")
    terminal_site.control("finger place 1")
    path = tmp_path / "finger.bmp"
    code, out, err = vornctl_at(terminal_site, "image", "get", str(path), "--bits", str(bits))
    assert (code, err) == (0, "")
    assert out.decode().startswith("256 x 300 image written to")
    with pil.open(path) as picture:
        assert (picture.size, picture.mode) == ((256, 300), mode)


def test_vornctl_switches_leds(terminal_site):
    assert vornctl_at(terminal_site, "led", "green", "on")[0] == 0
    assert vornctl_at(terminal_site, "led", "16", "on")[0] == 0
    assert "LED 16 on, LED 32 on" in state_line(terminal_site, "leds")
    assert vornctl_at(terminal_site, "led", "green", "off")[0] == 0
    assert "LED 16 on, LED 32 off" in state_line(terminal_site, "leds")


def test_vornctl_moves_the_parameter_block_through_the_standard_streams(terminal_site):
    code, block, _ = vornctl_at(terminal_site, "params", "get")
    assert code == 0 and len(block) == 128 and block[0] == 26
    changed = block[:50] + b"\x7e" + block[51:]
    assert vornctl_at(terminal_site, "params", "set", stdin=changed)[0] == 0
    assert vornctl_at(terminal_site, "params", "get")[1] == changed
    code, dump, _ = vornctl_at(terminal_site, "params", "get", "--hex")
    assert dump.decode().splitlines()[3].startswith("0030  ")
    code, _, err = vornctl_at(terminal_site, "params", "set", stdin=b"short")
    assert code == 2 and "128 bytes" in err


def test_vornctl_loads_firmware_with_a_progress_bar(terminal_site, tmp_path):
    firmware = tmp_path / "vorn321.bin"
    firmware.write_bytes(b"FW-2.0.1" + bytes(range(256)) * 40)
    code, out, err = vornctl_at(terminal_site, "firmware", str(firmware), "--progress")
    assert code == 0, err
    assert out.decode().startswith(f"firmware {firmware} (10248 bytes) loaded")
    assert re.search(r"\[#{30}\] 100%  10248/10248 bytes", err)


@pytest.mark.parametrize("arguments, code, message", [
    (["firmware", "{missing}"], 2, "cannot read firmware file"),
    (["firmware", "{empty}"], 2, "1 to 128000 bytes"),
    (["--model", "121", "firmware", "{empty}"], 2, "524288 bytes"),
    (["led", "purple", "on"], 2, "is no LED"),
    (["--model", "999", "version"], 2, "invalid choice"),
    (["frobnicate"], 2, "invalid choice"),
    (["image"], 2, "required"),
])
def test_vornctl_refuses_wrong_usage_with_exit_code_2(terminal_site, tmp_path, arguments, code,
                                                      message):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    arguments = [a.format(missing=tmp_path / "none.bin", empty=empty) for a in arguments]
    result = vornctl_at(terminal_site, *arguments)
    assert (result[0], message in result[2]) == (code, True), result[2]


def test_vornctl_says_what_failed_where(terminal_site):
    port = closed_port()
    code, out, err = run("vornctl", "--host", "127.0.0.1", "--port", str(port), "--open-pause",
                         "0", "version")
    assert (code, out) == (1, b"")
    assert err == (f"vornctl: vornOpenDevice failed with terminal 321 at 127.0.0.1:{port}: "
                   "VORN_CONNECT_FAILED (-6)\n")
    terminal_site.control("fault once short Version")
    code, _, err = vornctl_at(terminal_site, "version")
    assert code == 1
    assert err == (f"vornctl: vornGetVersion failed with terminal 321 at "
                   f"{terminal_site.address}: VORN_NO_REPLY (-1)\n")
    code, _, err = run("vornctl", "version")
    assert code == 2 and "--host" in err


# ---- tamrctl ---------------------------------------------------------------------------------


def test_tamrctl_switches_relays_and_reads_them(controller_site):
    assert tamrctl_at(controller_site, "relay", "on", "3", "1")[1] == b"relay state 0x05, on: 1 3\n"
    assert tamrctl_at(controller_site, "relay", "off", "3")[1] == b"relay state 0x01, on: 1\n"
    assert tamrctl_at(controller_site, "relay", "status")[1] == b"relay state 0x01, on: 1\n"
    assert tamrctl_at(controller_site, "relay", "off", "all")[1] == b"relay state 0x00, on: none\n"
    code, out, _ = tamrctl_at(controller_site, "--e16", "relay", "on", "12", "--time", "0")
    assert (code, out) == (0, b"relay state 0x0800, on: 12\n")
    code, _, err = tamrctl_at(controller_site, "relay", "on", "12")
    assert code == 2 and "relays 9 to 16: --e16" in err
    controller_site.control("input 5 on")
    assert tamrctl_at(controller_site, "input", "status")[1] == b"input state 0x10, on: 5\n"


def test_tamrctl_sets_and_reads_the_clock(controller_site):
    code, out, _ = tamrctl_at(controller_site, "clock", "set", "2025-08-13 09:05:07")
    assert (code, out) == (0, b"clock set to 2025-08-13 09:05:07\n")
    code, out, _ = tamrctl_at(controller_site, "clock", "get")
    assert code == 0 and out.startswith(b"2025-08-13 09:05:")
    assert tamrctl_at(controller_site, "clock", "set", "now", "--m3")[0] == 0
    code, out, _ = tamrctl_at(controller_site, "clock", "get", "--m3")
    assert code == 0 and out.decode().startswith(time.strftime("%Y-%m-%d"))
    assert tamrctl_at(controller_site, "clock", "set", "yesterday")[0] == 2


def test_tamrctl_moves_the_configuration_block(controller_site):
    code, block, _ = tamrctl_at(controller_site, "params", "get")
    assert (code, block) == (0, b"\xff" * 512)
    block = bytes([26]) + bytes(511)
    assert tamrctl_at(controller_site, "params", "set", stdin=block)[0] == 0
    assert tamrctl_at(controller_site, "params", "get")[1] == block
    assert tamrctl_at(controller_site, "params", "get", "--short")[1] == b"\xff" * 128


def test_tamrctl_version_temperature_reboot(controller_site):
    assert tamrctl_at(controller_site, "version")[1].startswith(b"ver:01020004/13/12/2026")
    assert tamrctl_at(controller_site, "temperature")[1] == b"21.49 degrees Celsius\n"
    assert tamrctl_at(controller_site, "reboot")[0] == 0
    assert state_line(controller_site, "reboots") == "reboots 1"


def test_tamrctl_loads_firmware(controller_site, tmp_path):
    firmware = tmp_path / "tamr.bin"
    firmware.write_bytes(bytes(range(256)) * 3)
    code, out, err = tamrctl_at(controller_site, "firmware", str(firmware), "--no-progress")
    assert (code, err) == (0, "")
    assert out.decode() == (f"firmware {firmware} (768 bytes) loaded into the relay controller "
                            f"at {controller_site.address}\n")
    assert "firmware updates 1 size 768" in state_line(controller_site, "firmware")


def test_tamrctl_says_what_failed_where(controller_site):
    controller_site.control("fault once close RelayOn")
    code, _, err = tamrctl_at(controller_site, "relay", "on", "1")
    assert code == 1
    assert err == (f"tamrctl: tamrRelayOn failed with relay controller at "
                   f"{controller_site.address}: connection closed (0)\n")


# ---- --help everywhere ---------------------------------------------------------------------


def command_paths(parser, prefix=()):
    """Every command and subcommand of a parser, as word lists."""
    yield list(prefix)
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                yield from command_paths(sub, (*prefix, name))


@pytest.mark.parametrize("module", [vornctl, tamrctl], ids=["vornctl", "tamrctl"])
def test_every_command_has_help(module, capsys):
    paths = list(command_paths(module.build_parser()))
    assert len(paths) > 8
    for path in paths:
        with pytest.raises(SystemExit) as exit_:
            module.main([*path, "--help"])
        assert exit_.value.code == 0
        out = capsys.readouterr().out
        assert out.startswith(f"usage: {module.PROGRAM}"), path
        assert len(out.splitlines()) > 2, path


@pytest.mark.parametrize("program", ["vornctl", "tamrctl"])
def test_the_installed_programs_answer_help(program):
    code, out, _ = run(program, "--help")
    assert code == 0 and b"Exit codes: 0 done, 1 the" in out


# ---- The progress bar ---------------------------------------------------------------------------


def test_the_traffic_meter_counts_what_the_librarys_connection_carries(terminal_site):
    before = _progress.open_sockets()
    with vornc.Terminal(321, terminal_site.host, terminal_site.port) as terminal:
        meter = _progress.TrafficMeter.of_new_socket(before, terminal_site.host,
                                                     terminal_site.port)
        try:
            first = meter.moved()
            terminal.version()  # 1 byte out, 128 in
            assert meter.moved() - first == 129
        finally:
            meter.close()


def test_the_bar_follows_the_traffic_and_ends_at_the_whole(monkeypatch):
    class Meter:
        count = 0

        def moved(self):
            self.count += 25
            return self.count

    stream = io.StringIO()
    bar = _progress.ProgressBar(stream, "firmware x.bin", 1000)
    monkeypatch.setattr(_progress, "_REFRESH_SECONDS", 0.02)
    assert _progress.run_with_progress(lambda: time.sleep(0.3) or "done", Meter(), 1000,
                                       bar) == "done"
    shown = [int(p) for p in re.findall(r"(\d+)%", stream.getvalue())]
    assert shown == sorted(shown) and len(set(shown)) > 3
    assert shown[-2] <= 99 and shown[-1] == 100
    assert re.search(r"\[#{30}\] 100%  1000/1000 bytes +0\.\d s\n$", stream.getvalue())


def test_the_traffic_of_an_update_is_known_from_its_frames():
    # 600 bytes: pages of 256, 256 and 88, each written (8-byte header, 2-byte answer) and
    # read back (8-byte request), the 4-byte length with its header and answer, '*' 'U'.
    assert _progress.m3_update_traffic(600) == 600 + 3 * 10 + 14 + 3 * 8 + 600 + 2
    assert _progress.terminal_update_traffic(120, 524288) == 2 + 512 * 1026 + 2
    assert _progress.terminal_update_traffic(321, 524288) == 0


# ---- Bash completion -------------------------------------------------------------------------


@pytest.mark.parametrize("program, words, expected", [
    ("vornctl", ["vornctl", ""], {"--host", "version", "image", "led", "params", "firmware"}),
    ("vornctl", ["vornctl", "--host", "h", "--model", "321", "le"], {"led"}),
    ("vornctl", ["vornctl", "--model", ""], {"120", "321"}),
    ("vornctl", ["vornctl", "--host", "h", "led", "green", ""], {"on", "off"}),
    ("vornctl", ["vornctl", "--host", "h", "params", ""], {"get", "set"}),
    ("tamrctl", ["tamrctl", "--host", "h", "relay", ""], {"on", "off", "status"}),
    ("tamrctl", ["tamrctl", "--host", "h", "relay", "off", ""], {"all", "1", "8"}),
    ("tamrctl", ["tamrctl", "--e16", "relay", "on", "1"], {"1", "12", "16"}),
    ("tamrctl", ["tamrctl", "clock", "set", ""], {"now", "--m3"}),
    ("accessctl", ["accessctl", ""], {"--url", "--token-file", "users", "enrol", "events", "doors"}),
    ("accessctl", ["accessctl", "--token-file", "t", "users", ""], {"add", "list"}),
    ("accessctl", ["accessctl", "events", "list", "--door", "hall", "--"],
     {"--from", "--to", "--user", "--csv"}),
    ("accessctl", ["accessctl", "doors", ""], {"list", "open"}),
])
def test_bash_completes_commands_and_their_words(program, words, expected):
    script = os.path.join(os.environ["COMPLETION_DIR"], program)
    words_text = " ".join(f"'{w}'" for w in words)
    command = (f"source {script}; COMP_WORDS=({words_text}); COMP_CWORD={len(words) - 1}; "
               f"_{program}; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                          env=environment, timeout=10)
    offered = set(done.stdout.split())
    assert expected <= offered, done.stderr
    assert all(word.startswith(words[-1]) for word in offered)
