"""Hostile arguments: every wrapper refuses a value its parameter cannot take, with TypeError
or ValueError naming the argument, and the device sees nothing of it (the emulators trace
every connection, command and reply, and trace nothing). Before these checks ctypes cut
such values silently: set_port(2**70) set port 0, RelayController(0, ...) took a slot with
the free slot's mark."""

import datetime
import os
import re

import pytest

from access_control import tamr11xc, vornc

from conftest import Emulator, path_from

HUGE = 2**70
WHEN = datetime.datetime(2025, 8, 13, 9, 5, 7)


@pytest.fixture(scope="module")
def terminal_site():
    """A type 321 vorn-sim that traces, for the whole module."""
    scans = os.path.join(path_from("SCANS_DIR"), "fvc2002-db3b")
    site = Emulator(path_from("VORN_SIM"), ["--model", "321", "--images", scans], traced=True)
    yield site
    site.stop()


@pytest.fixture(scope="module")
def controller_site():
    site = Emulator(path_from("TAMR_SIM"), [], traced=True)
    yield site
    site.stop()


@pytest.fixture(scope="module")
def terminal(terminal_site):
    vornc.set_open_timeout(0)
    with vornc.Terminal(321, terminal_site.host, terminal_site.port) as opened:
        yield opened


@pytest.fixture(scope="module")
def controller(controller_site):
    tamr11xc.set_open_timeout(0)
    with tamr11xc.RelayController(tamr11xc.DEFAULT_TYPE, controller_site.host,
                                  controller_site.port) as opened:
        yield opened


def refused(site, call, error, name):
    """`call()` raises `error` naming `name`, and the device saw nothing."""
    site.trace()  # what came before is not this call's
    with pytest.raises(error, match=rf"\b{re.escape(name)}\b"):
        call()
    assert site.trace() == []


TERMINAL_CASES = {
    "set_port beyond every int": (lambda t: t.set_port(HUGE), ValueError, "port"),
    "set_port beyond 16 bits": (lambda t: t.set_port(65536), ValueError, "port"),
    "set_port negative": (lambda t: t.set_port(-1), ValueError, "port"),
    "set_port float": (lambda t: t.set_port(5000.0), TypeError, "port"),
    "set_port text": (lambda t: t.set_port("5000"), TypeError, "port"),
    "set_port bool": (lambda t: t.set_port(True), TypeError, "port"),
    "set_server_port None": (lambda t: t.set_server_port(None), TypeError, "port"),
    "led_on beyond a byte": (lambda t: t.led_on(256), ValueError, "code"),
    "led_off negative": (lambda t: t.led_off(-1), ValueError, "code"),
    "led_timer value": (lambda t: t.led_timer(vornc.LED_GREEN, 256), ValueError, "value"),
    "flash_led negative pause": (lambda t: t.flash_led(2, -5), ValueError, "milliseconds"),
    "relay beyond int32": (lambda t: t.relay(2**31), ValueError, "milliseconds"),
    "flash_on beyond its seconds byte":
        (lambda t: t.flash_on(3, 256_000), ValueError, "milliseconds"),
    "flash_on output": (lambda t: t.flash_on(256, 10), ValueError, "value"),
    "flash_off float": (lambda t: t.flash_off(1.5), TypeError, "value"),
    "watchdog beyond a byte": (lambda t: t.set_activity_watchdog(256), ValueError, "value"),
    "send_command command": (lambda t: t.send_command(256), ValueError, "command"),
    "send_command value": (lambda t: t.send_command(1, 300), ValueError, "value"),
    "create_user number": (lambda t: t.create_user(256, "Ann"), ValueError, "number"),
    "create_user zero byte": (lambda t: t.create_user(7, "Ann\0x"), ValueError, "name1"),
    "create_user not ASCII": (lambda t: t.create_user(7, "\u00c5sa"), ValueError, "name1"),
    "create_user int name": (lambda t: t.create_user(7, 5), TypeError, "name1"),
    "modify_user zero byte": (lambda t: t.modify_user(7, "Ann", b"x\0"), ValueError, "name2"),
    "delete_user negative": (lambda t: t.delete_user(-1), ValueError, "number"),
    "delete_templates_of_user huge":
        (lambda t: t.delete_templates_of_user(HUGE), ValueError, "number"),
    "create_template_on_device": (lambda t: t.create_template_on_device(999), ValueError, "value"),
    "read_template negative": (lambda t: t.read_template(-1), ValueError, "size"),
    "read_template beyond int32 (no buffer made)":
        (lambda t: t.read_template(2**40), ValueError, "size"),
    "read_template_from_memory text":
        (lambda t: t.read_template_from_memory("1"), TypeError, "size"),
    "write_template int (bytes(5) would be five zeros)":
        (lambda t: t.write_template(5), TypeError, "data"),
    "send_to_serial str": (lambda t: t.send_to_serial("text"), TypeError, "data"),
    "set_params int": (lambda t: t.set_params(128), TypeError, "block"),
    "set_ip_address None": (lambda t: t.set_ip_address(None), TypeError, "text"),
    "set_ip_address zero byte": (lambda t: t.set_ip_address("10.0.0.1\0"), ValueError, "text"),
    "board_relay_on beyond a byte": (lambda t: t.board_relay_on(256), ValueError, "mask"),
    "set_sensor_registers first": (lambda t: t.set_sensor_registers(300, 0, 0), ValueError,
                                   "first"),
    "set_sensor_registers_to_flash third":
        (lambda t: t.set_sensor_registers_to_flash(0, 0, -1), ValueError, "third"),
    "update_firmware_m4 int": (lambda t: t.update_firmware_m4(42), TypeError, "image"),
    "update_web str": (lambda t: t.update_web("x"), TypeError, "content"),
}


@pytest.mark.parametrize("call, error, name", TERMINAL_CASES.values(), ids=TERMINAL_CASES)
def test_a_terminal_refuses_what_its_parameter_cannot_take(terminal_site, terminal, call, error,
                                                           name):
    refused(terminal_site, lambda: call(terminal), error, name)


def terminal_functions(site):
    host, port = site.host, site.port
    return {
        "open device type 0, a free slot's mark":
            (lambda: vornc.Terminal(0, host, port), ValueError, "model"),
        "open device type cut to 321 by 32 bits":
            (lambda: vornc.Terminal(2**32 + 321, host, port), ValueError, "model"),
        "open port beyond 16 bits": (lambda: vornc.Terminal(321, host, port + 65536), ValueError,
                                     "port"),
        "open host int": (lambda: vornc.Terminal(321, 2130706433, port), TypeError, "host"),
        "open host with zero byte":
            (lambda: vornc.Terminal(321, host + "\0x", port), ValueError, "host"),
        "from_socket negative": (lambda: vornc.Terminal.from_socket(-1, 321), ValueError, "sock"),
        "start_active port": (lambda: vornc.start_active(321, host, -1), ValueError, "port"),
        "stop_active type 0": (lambda: vornc.stop_active(0, host, port), ValueError, "model"),
        "open time-out negative": (lambda: vornc.set_open_timeout(-1), ValueError,
                                   "milliseconds"),
        "detect level float": (lambda: vornc.set_detect_level(2.5), TypeError, "level"),
        "client LED socket negative": (lambda: vornc.client_led_on(-5, 32), ValueError, "sock"),
        "client LED socket float": (lambda: vornc.client_led_on(3.0, 32), TypeError, "sock"),
        "client LED code": (lambda: vornc.client_led_off(3, 512), ValueError, "code"),
        "transmit_image model negative": (lambda: vornc.transmit_image(-1, 3), ValueError,
                                          "model"),
        "client serial int": (lambda: vornc.client_send_to_serial(3, 7), TypeError, "data"),
    }


TERMINAL_FUNCTION_NAMES = list(terminal_functions(type("Site", (), {"host": "", "port": 0})))


@pytest.mark.parametrize("case", TERMINAL_FUNCTION_NAMES)
def test_the_terminal_functions_refuse_what_their_parameter_cannot_take(terminal_site, case):
    call, error, name = terminal_functions(terminal_site)[case]
    refused(terminal_site, call, error, name)


CONTROLLER_CASES = {
    "relay_on beyond every int": (lambda c: c.relay_on(HUGE), ValueError, "mask"),
    "relay_on beyond a byte": (lambda c: c.relay_on(256), ValueError, "mask"),
    "relay_off negative": (lambda c: c.relay_off(-1), ValueError, "mask"),
    "relay_on_timer time": (lambda c: c.relay_on_timer(1, 256), ValueError, "time"),
    "relay_on_e16 beyond 16 bits": (lambda c: c.relay_on_e16(0x10000), ValueError, "mask"),
    "relay_off_e16 float": (lambda c: c.relay_off_e16(1.0), TypeError, "mask"),
    "relay_switch_byte": (lambda c: c.relay_switch_byte(256), ValueError, "value"),
    "write_i2c register": (lambda c: c.write_i2c(0x68, 256, 0), ValueError, "register"),
    "write_i2c value": (lambda c: c.write_i2c(0x68, 8, 0x100), ValueError, "value"),
    "read_i2c_byte device": (lambda c: c.read_i2c_byte(-1, 0), ValueError, "device"),
    "read_i2c_word register text": (lambda c: c.read_i2c_word(0x68, "8"), TypeError, "register"),
    "set_calibration_m3": (lambda c: c.set_calibration_m3(256), ValueError, "value"),
    "access_to_calendar bool": (lambda c: c.access_to_calendar(True), TypeError, "value"),
    "set_invert_input_mask first": (lambda c: c.set_invert_input_mask(256, 0), ValueError,
                                    "mask1"),
    "set_invert_output_mask second": (lambda c: c.set_invert_output_mask(0, -1), ValueError,
                                      "mask2"),
    "df_write_counter beyond int32": (lambda c: c.df_write_counter(2**31), ValueError,
                                      "counter"),
    "df_read address negative": (lambda c: c.df_read(-1, 4), ValueError, "address"),
    "df_read size beyond the read limit":
        (lambda c: c.df_read(0, tamr11xc.DF_READ_MAX + 1), ValueError, "size"),
    "df_read size huge (no buffer made)": (lambda c: c.df_read(0, 2**62), ValueError, "size"),
    "df_read_m3 address beyond 32 bits": (lambda c: c.df_read_m3(2**32, 1), ValueError,
                                          "address"),
    "df_write int": (lambda c: c.df_write(0, 5), TypeError, "data"),
    "df_write_m3 str": (lambda c: c.df_write_m3(0, "x"), TypeError, "data"),
    "set_params int": (lambda c: c.set_params(7), TypeError, "block"),
    "set_time text": (lambda c: c.set_time("2025-08-13"), TypeError, "when"),
    "set_time_m3 None": (lambda c: c.set_time_m3(None), TypeError, "when"),
    "update_firmware_m3 int": (lambda c: c.update_firmware_m3(1000), TypeError, "image"),
}


@pytest.mark.parametrize("call, error, name", CONTROLLER_CASES.values(), ids=CONTROLLER_CASES)
def test_a_controller_refuses_what_its_parameter_cannot_take(controller_site, controller, call,
                                                             error, name):
    refused(controller_site, lambda: call(controller), error, name)


@pytest.mark.parametrize("device_type, host, port, name", [
    (0, "127.0.0.1", None, "device_type"),  # the free slot's mark
    (2**32 + tamr11xc.DEFAULT_TYPE, "127.0.0.1", None, "device_type"),  # cut to 1112
    (tamr11xc.DEFAULT_TYPE, "127.0.0.1", 65536 + 1, "port"),
    (tamr11xc.DEFAULT_TYPE, b"127.0.0.1\0evil", None, "host"),
])
def test_a_controller_open_refuses_what_its_parameter_cannot_take(controller_site, device_type,
                                                                  host, port, name):
    port = controller_site.port if port is None else port
    refused(controller_site, lambda: tamr11xc.RelayController(device_type, host, port),
            ValueError, name)


def test_what_passes_the_checks_reaches_the_device(terminal_site, terminal, controller_site,
                                                   controller):
    """The refusals above are not a trace that stays silent: the edges of each range, and
    integers of other types, go through."""
    numpy = pytest.importorskip("numpy")
    terminal_site.trace()
    terminal.led_on(numpy.uint8(vornc.LED_GREEN))
    terminal.led_off(vornc.led_off_code(vornc.LED_GREEN))
    assert terminal_site.trace() != []
    controller_site.trace()
    assert controller.relay_off(0xFF) == 0
    controller.relay_on_e16(0xFFFF)
    controller.set_time(WHEN)
    assert controller_site.trace() != []


def test_the_cli_reports_a_refused_number_as_a_usage_error(controller_site, capsys):
    from access_control import tamrctl

    status = tamrctl.main(["--host", controller_site.host, "--port", str(controller_site.port),
                           "--type", "0", "--open-pause", "0", "relay", "status"])
    assert status == 2
    assert "device_type" in capsys.readouterr().err
