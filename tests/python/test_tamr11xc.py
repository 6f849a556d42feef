"""access_control.tamr11xc against tamr-sim: every RelayController method and module
function, the failures the library reports (negative codes and receive outcomes) as
exceptions."""

import datetime
import time

import pytest

from access_control import ControllerError, DeviceError, tamr11xc

from conftest import closed_port

EMULATOR_VERSION = bytes([0x01, 0x02, 0x00, 0x04, 0x0D, 0x0C, 0x14, 0x1A])


def open_controller(site):
    return tamr11xc.RelayController(tamr11xc.DEFAULT_TYPE, site.host, site.port)


def state_line(site, prefix):
    for line in site.control("state"):
        if line.startswith(prefix):
            return line
    raise AssertionError(f"no {prefix!r} line in the state")


def test_library_settings():
    assert tamr11xc.sdk_version() == "Version 1.01.03 tamr11xc.dll 14/02/20011"
    assert tamr11xc.set_open_timeout(0) == 0


def test_a_controller_is_a_context_manager_that_gives_its_handle_back(controller_site):
    with open_controller(controller_site) as controller:
        assert controller.version() == EMULATOR_VERSION
        handle = controller.handle
    assert controller.closed
    with pytest.raises(ValueError, match="closed"):
        controller.version()
    with open_controller(controller_site) as again:
        assert again.handle == handle


def test_an_unreachable_controller_raises_with_its_address():
    port = closed_port()
    with pytest.raises(ControllerError) as failure:
        tamr11xc.RelayController(1112, "127.0.0.1", port)
    error = failure.value
    assert isinstance(error, DeviceError)
    assert (error.call, error.code, error.name) == ("tamrOpenDevice", -6, "TAMR_ERR_CONNECT")
    assert str(error) == (f"tamrOpenDevice failed with relay controller at 127.0.0.1:{port}: "
                          "TAMR_ERR_CONNECT (-6)")


# ---- Relays and inputs ------------------------------------------------------------------------


def test_relays_switch_and_read_back(controller_site):
    with open_controller(controller_site) as controller:
        assert controller.relay_on(0x05) == 0x05
        assert controller.relay_off(0x01) == 0x04
        assert controller.relay_on_timer(0x02, 0) == 0x06  # time 0 keeps it on
        assert controller.relay_status() == 0x06
        controller.all_relays_off()
        assert controller.relay_switch_byte(0x81) == 0x81
        assert controller.relay_status() == 0x81
        controller.all_relays_off()
        controller.relay_on_e16(0x0102)
        assert controller.relay_status_e16() == 0x0102
        controller.relay_off_e16(0x0100)
        controller.relay_on_timer_e16(0x8000, 0)
        assert controller.relay_status_e16() == 0x8002
    assert state_line(controller_site, "relays").startswith("relays 0x8002")


def test_inputs_are_read_and_reported(controller_site):
    with open_controller(controller_site) as controller:
        controller_site.control("input 2 on")
        assert controller.input_status() == 0x02
        controller.input_reports_on()
        controller_site.control("input 3 on")
        assert controller.answer() == 0x06
        controller.input_reports_off()
        controller_site.control("input 3 off")
        started = time.monotonic()
        assert controller.answer() is None  # nothing came within the library's 2000 ms
        assert time.monotonic() - started >= 2.0


@pytest.mark.parametrize("fault, call, code, name", [
    # A controller that closes the connection instead of answering: the receive outcome 0,
    # which a relay-on command can never give as a state.
    ("fault once close RelayOn", lambda c: c.relay_on(0x01), 0, "connection closed"),
    # A reply cut short: the recorded wait fails.
    ("fault once short Version", lambda c: c.version(), -1, "TAMR_ERR_REPLY"),
    ("fault once short GetParamX", lambda c: c.get_params_x(), -1, "TAMR_ERR_REPLY"),
    # The sixteen-relay command passes the byte count through: 1 of 2 bytes.
    ("fault once short RelayOnE16", lambda c: c.relay_on_e16(0x0001), 1, "short reply"),
])
def test_a_controller_that_misbehaves_raises_the_library_result(controller_site, fault, call,
                                                                code, name):
    with open_controller(controller_site) as controller:
        controller_site.control(fault)
        with pytest.raises(ControllerError) as failure:
            call(controller)
    assert (failure.value.code, failure.value.name) == (code, name)
    assert failure.value.device == "relay controller"


def test_refused_arguments_raise_before_anything_is_sent(controller_site):
    with open_controller(controller_site) as controller:
        with pytest.raises(ControllerError) as failure:
            controller.df_write(0, bytes(tamr11xc.DF_WRITE_MAX + 1))
        assert failure.value.code == -1
        with pytest.raises(ValueError, match="512 bytes"):
            controller.set_params_x(bytes(511))


# ---- Clock, calendar, calibration, temperature, I2C ---------------------------------------


def assert_close_to(reading, expected):
    assert expected <= reading <= expected + datetime.timedelta(seconds=3)


def test_the_clock_chip_is_set_and_read(controller_site):
    when = datetime.datetime(2025, 8, 13, 9, 5, 7)  # a Wednesday
    with open_controller(controller_site) as controller:
        controller.set_time(when)
        assert_close_to(controller.get_time(), when)
        assert controller.day_of_week() == 4  # 1 = Sunday
        with pytest.raises(ValueError, match="2000 to 2099"):
            controller.set_time(datetime.datetime(2100, 1, 1))


def test_the_m3_clock_and_its_calibration(controller_site):
    when = datetime.datetime(2031, 2, 28, 23, 59, 30)
    with open_controller(controller_site) as controller:
        controller.set_time_m3(when)
        reading, extra = controller.get_time_m3()
        assert_close_to(reading, when)
        assert 1 <= extra <= 7  # the emulator's extra byte: the day of the week
        controller.set_calibration_m3(0x2A)
        assert controller.calibration_m3() == 0x2A


def test_i2c_registers_temperature_and_calendar_access(controller_site):
    with open_controller(controller_site) as controller:
        controller.write_i2c(tamr11xc.CLOCK_CHIP, 8, 0x42)  # the clock chip's RAM
        controller.write_i2c(tamr11xc.CLOCK_CHIP, 9, 0x17)
        assert controller.read_i2c_byte(tamr11xc.CLOCK_CHIP, 8) == 0x42
        assert controller.read_i2c_word(tamr11xc.CLOCK_CHIP, 8) == 0x1742
        assert controller.temperature() == pytest.approx(21.49, abs=0.01)
        controller_site.control("temperature none")
        assert controller.temperature() is None
        controller.access_to_calendar(1)
    assert "held" in state_line(controller_site, "block")


# ---- Blocks, version, reboot, inversion masks ---------------------------------------------------


def test_both_blocks_are_written_and_read_back(controller_site):
    with open_controller(controller_site) as controller:
        assert controller.get_params_x() == b"\xff" * 512  # an unconfigured controller
        block = bytes([26]) + bytes(range(1, 256)) + bytes(256)
        controller.set_params_x(block)
        assert controller.get_params_x() == block
        short = bytes(range(128))
        controller.set_params(short)
        assert controller.get_params() == short


def test_inversion_masks(controller_site):
    with open_controller(controller_site) as controller:
        controller.set_invert_input_mask(0x01, 0x00)
        controller.set_invert_output_mask(0x0F, 0xF0)
        assert controller.invert_output_mask() == (0x0F, 0xF0)
    assert "outputs 0x0F 0xF0" in state_line(controller_site, "invert")


def test_a_rebooted_controller_takes_connections_again(controller_site):
    with open_controller(controller_site) as controller:
        controller.reboot()
    deadline = time.monotonic() + 3
    while True:  # refused for 500 ms after the restart
        try:
            with open_controller(controller_site) as controller:
                assert controller.version() == EMULATOR_VERSION
            break
        except ControllerError:
            assert time.monotonic() < deadline
            time.sleep(0.1)
    assert state_line(controller_site, "reboots") == "reboots 1"


# ---- Data flash and firmware -----------------------------------------------------------------


def test_the_data_flash_in_both_command_families(controller_site):
    with open_controller(controller_site) as controller:
        assert controller.df_read_status() == 0xA4
        controller.df_set_power_of_2()
        assert controller.df_read_status() == 0xA5
        controller.df_save_buffer_to_main()
        controller.df_write_counter(0x01020304)
        assert controller.df_read_counter() == 0x01020304
        data = bytes(range(200))
        assert controller.df_write(0x1000, data) == data  # the controller sends it back
        assert controller.df_read(0x1000, len(data)) == data
        controller.df_write_m3(0x2000, b"M3 family")
        assert controller.df_read_m3(0x2000, 9) == b"M3 family"
        assert controller.df_read(0x2000, 9) == b"M3 family"  # one flash for both families
        assert controller.df_read_status_ready_m3() == 0x80
        assert controller.df_read_status_m3() == 0xA5
        assert controller.df_set_power_of_2_m3() == 0xA5


def test_firmware_is_stored_verified_and_started(controller_site):
    image = bytes(range(256)) * 4 + b"tail"
    with open_controller(controller_site) as controller:
        controller.update_firmware_m3(image)
    assert "firmware updates 1 size 1028" in state_line(controller_site, "firmware")


def test_firmware_that_reads_back_different_is_not_started(controller_site):
    with open_controller(controller_site) as controller:
        controller_site.control("fault once short DF_ReadM3")
        with pytest.raises(ControllerError) as failure:
            controller.update_firmware_m3(b"F" * 600)
        assert (failure.value.code, failure.value.name) == (0, "not verified")
        assert "firmware updates 0" in state_line(controller_site, "firmware")
        # The image and its size header are in the flash all the same: told to, the
        # controller takes them.
        controller.update_start_m3()
    assert "firmware updates 1 size 600" in state_line(controller_site, "firmware")
