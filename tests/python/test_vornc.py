"""access_control.vornc against vorn-sim: every Terminal method and module function, the
results the library names failures as exceptions, images as Image objects."""

import socket
import threading
import time

import pytest

from access_control import DeviceError, Image, TerminalError, vornc

from conftest import closed_port

EMULATOR_VERSION = bytes([0x01, 0x05, 0x02, 0x03, 0x06, 0x01, 0x14, 0x0E])


def open_terminal(site, model=321):
    return vornc.Terminal(model, site.host, site.port)


def state_line(site, prefix):
    """The line of the emulator's state that starts with `prefix`."""
    for line in site.control("state"):
        if line.startswith(prefix):
            return line
    raise AssertionError(f"no {prefix!r} line in {site.control('state')}")


def eventually(site, prefix, fragment, limit=3.0):
    """Waits for `fragment` in the state line `prefix` (or for `fragment(line)` to hold):
    commands the terminal does not answer are taken in its own time (up to 200 ms while a
    longer command could still follow)."""
    holds = fragment if callable(fragment) else lambda line: fragment in line
    deadline = time.monotonic() + limit
    while not holds(line := state_line(site, prefix)):
        assert time.monotonic() < deadline, f"{fragment!r} does not hold for {line!r}"
        time.sleep(0.02)


# ---- Opening, identity, the parameter block ------------------------------------------------


def test_a_terminal_tells_who_it_is_and_closes_its_handle(terminal_site, yellow_led):
    with open_terminal(terminal_site) as terminal:
        assert terminal.version() == EMULATOR_VERSION
        assert terminal.type == 321
        assert terminal.device_type() == 321
        assert terminal.type_byte() == 2  # the 321's type byte
        assert terminal.channel_type() == 1  # Ethernet
        assert (terminal.width, terminal.height) == (256, 300)
        assert "yellow on" in state_line(terminal_site, "leds")  # lit by the open
        handle = terminal.handle
    assert terminal.closed
    assert "yellow off" in state_line(terminal_site, "leds")  # cleared by the close
    with pytest.raises(ValueError, match="closed"):
        terminal.version()
    # The handle was given back: the next open gets it again.
    with open_terminal(terminal_site) as again:
        assert again.handle == handle


def test_the_parameter_block_goes_and_comes_back_whole(terminal_site):
    with open_terminal(terminal_site) as terminal:
        block = bytearray(terminal.get_params())
        assert len(block) == vornc.PARAM_SIZE and block[0] == 26  # the 321's magic
        block[45:49] = b"\x11\x22\x33\x44"
        terminal.set_params(block)
        assert terminal.get_params() == bytes(block)
        with pytest.raises(ValueError, match="128 bytes"):
            terminal.set_params(bytes(127))


def test_the_yellow_led_of_opens_can_be_left_alone(terminal_site, yellow_led):
    vornc.disable_yellow_led()
    with open_terminal(terminal_site):
        assert "yellow off" in state_line(terminal_site, "leds")
    vornc.enable_yellow_led()
    with open_terminal(terminal_site):
        assert "yellow on" in state_line(terminal_site, "leds")


def test_active_mode_is_switched_by_its_own_connection(terminal_site):
    vornc.start_active(321, terminal_site.host, terminal_site.port)
    assert "active mode on" in state_line(terminal_site, "serial")
    vornc.stop_active(321, terminal_site.host, terminal_site.port)
    assert "active mode off" in state_line(terminal_site, "serial")


def test_library_settings_return_what_they_set():
    assert vornc.sdk_version() == "Version 3.12.08 vornc.dll 15/01/2015"
    assert vornc.set_open_timeout(0) == 0
    assert vornc.set_detect_level(2500) == 2500
    assert vornc.set_detect_level(3000) == 3000  # the level at load


def test_a_reboot_drops_the_connection_and_the_terminal_comes_back(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal.reboot()
    assert "reboots 1" in state_line(terminal_site, "reboots")
    deadline = time.monotonic() + 3
    while True:  # the emulator refuses connections for 500 ms after a reboot
        try:
            with open_terminal(terminal_site) as terminal:
                assert terminal.version() == EMULATOR_VERSION
            break
        except TerminalError:
            assert time.monotonic() < deadline
            time.sleep(0.1)


# ---- Failures as exceptions ---------------------------------------------------------------


def test_an_open_that_cannot_connect_names_the_call_the_code_and_the_address():
    port = closed_port()
    with pytest.raises(TerminalError) as failure:
        vornc.Terminal(321, "127.0.0.1", port)
    error = failure.value
    assert isinstance(error, DeviceError)
    assert (error.call, error.code, error.name) == ("vornOpenDevice", -6, "VORN_CONNECT_FAILED")
    assert (error.host, error.port) == ("127.0.0.1", port)
    assert str(error) == (f"vornOpenDevice failed with terminal 321 at 127.0.0.1:{port}: "
                          "VORN_CONNECT_FAILED (-6)")


@pytest.mark.parametrize("model, call, code, name", [
    # Each model's unsupported operation: refused before anything is sent.
    (320, lambda t: t.update_firmware_m3(b"\x00" * 16), -3, "VORN_NOT_SUPPORTED"),
    (321, lambda t: t.to_bmp24_v2(), -3, "VORN_NOT_SUPPORTED"),
    (321, lambda t: t.set_activity_watchdog(5), -4, "VORN_NO_SOCKET"),
    # The network settings need the block read first.
    (121, lambda t: t.get_ip_address(), -30, "VORN_CONFIG_NOT_LOADED"),
])
def test_what_a_model_cannot_do_raises_the_result_the_library_gives(start_terminal, model, call,
                                                                     code, name):
    site = start_terminal(model)
    with open_terminal(site, model) as terminal:
        with pytest.raises(TerminalError) as failure:
            call(terminal)
    assert (failure.value.code, failure.value.name) == (code, name)
    assert failure.value.device == f"terminal {model}"


@pytest.mark.parametrize("model, fault, call, code", [
    (321, "fault once close Version", lambda t: t.version(), -1),  # the terminal hung up
    (321, "fault once short Version", lambda t: t.version(), -1),  # half of it came
])
def test_a_terminal_that_misbehaves_raises_the_library_result(start_terminal, model, fault, call,
                                                              code):
    site = start_terminal(model)
    with open_terminal(site, model) as terminal:
        site.control(fault)
        with pytest.raises(TerminalError) as failure:
            call(terminal)
        assert failure.value.code == code
        assert failure.value.name == vornc.RESULT_NAMES[code]
        assert failure.value.port == site.port


# ---- Network settings and the activity watchdog (type 121) ----------------------------------


def test_network_settings_are_edited_in_the_block_and_written_back(start_terminal):
    site = start_terminal(121)
    with open_terminal(site, 121) as terminal:
        terminal.read_configuration()
        edits = [
            (terminal.set_ip_address, terminal.get_ip_address, "10.1.2.3"),
            (terminal.set_gateway, terminal.get_gateway, "10.1.2.254"),
            (terminal.set_mask, terminal.get_mask, "255.255.255.0"),
            (terminal.set_server_address, terminal.get_server_address, "10.1.2.100"),
        ]
        for set_, get, text in edits:
            set_(text)
            assert get() == text
        terminal.set_port(5100)
        terminal.set_server_port(3100)
        assert (terminal.get_port(), terminal.get_server_port()) == (5100, 3100)
        with pytest.raises(TerminalError) as failure:
            terminal.set_ip_address("1" * 64)  # beyond the library's working buffer
        assert failure.value.name == "VORN_NO_REPLY"
        terminal.write_configuration()
        # The terminal holds the block the library wrote.
        block = terminal.get_params()
        assert block[6:10] == bytes([10, 1, 2, 3])


def test_the_activity_watchdog_is_armed_read_and_reset(start_terminal):
    site = start_terminal(121)
    with open_terminal(site, 121) as terminal:
        assert terminal.activity_watchdog_status() == 0  # off
        terminal.set_activity_watchdog(30)
        assert terminal.activity_watchdog_status() == 1  # running
        terminal.reset_activity_watchdog()
        assert "watchdog 30" in state_line(site, "watchdog")


# ---- Indicators, outputs, serial port, queries ----------------------------------------------


def test_leds_relay_and_outputs_reach_the_terminal(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal.led_on(vornc.LED_GREEN)
        terminal.led_on(vornc.LED_RED)
        assert "LED 16 on, LED 32 on" in state_line(terminal_site, "leds")
        terminal.led_off(vornc.led_off_code(vornc.LED_GREEN))
        assert "LED 16 on, LED 32 off" in state_line(terminal_site, "leds")
        terminal.led_timer(vornc.LED_GREEN, 50)
        assert "LED 32 on" in state_line(terminal_site, "leds")
        terminal.flash_led(2, 10)  # LED 16 on for 10 ms, then off
        assert "LED 16 off" in state_line(terminal_site, "leds")
        terminal.relay_on()
        eventually(terminal_site, "relay", "relay on,")
        terminal.relay_off()
        terminal.relay(10)
        terminal.relay_timer()  # type 321: nothing to send
        eventually(terminal_site, "relay", "relay off,")
        terminal.flash_on(3, 60000)
        eventually(terminal_site, "relay", "outputs on 3")
        terminal.flash_off(3)
        eventually(terminal_site, "relay", lambda line: line.endswith("outputs on"))
        terminal.send_to_serial(b"door 1\r\n")
        eventually(terminal_site, "serial", "serial 8 bytes")


def test_temperature_and_error_bytes_come_as_the_terminal_holds_them(terminal_site):
    terminal_site.control("temp 21 7 0")
    terminal_site.control("errors 1 2 3")
    with open_terminal(terminal_site) as terminal:
        assert terminal.temperature() == bytes([21, 7, 0])
        time.sleep(0.05)  # the library takes the error bytes that arrived within 10 ms
        errors = terminal.error_messages()
        assert len(errors) == vornc.ERROR_MESSAGES_SIZE


# ---- The user and template store (type 321) -------------------------------------------------


def test_users_and_templates_live_in_the_terminals_store(terminal_site):
    template = bytes(range(256)) * 3 + bytes(60)  # 828 bytes
    with open_terminal(terminal_site) as terminal:
        assert terminal.create_user(7, "Ann", "Smith") == 7
        # A number already taken: the terminal gives its lowest free one instead.
        assert terminal.create_user(7, "Bob", "Jones") == 1
        assert terminal.modify_user(7, "Anne", "Smith") == 7
        terminal.write_template(template)
        assert terminal.read_template(len(template)) == template
        terminal.create_template_on_device(1)
        terminal.stop_create_template_on_device()
        made = terminal.read_template_from_memory(len(template))
        assert made != bytes(len(template))
        assert terminal.fp_code()[: len(template)] == made  # the FP code of that template
        terminal.save_store_to_flash()
        terminal.delete_templates_of_user(7)
        terminal.delete_user(7)
        assert "store 1 users" in state_line(terminal_site, "store")
        terminal.load_store_from_flash()
        assert "store 2 users" in state_line(terminal_site, "store")
        terminal_site.control("recognise 7")
        assert terminal.recognition_id()[:2] == bytes([7, 1])
        terminal.delete_template()
        terminal.send_command(4)  # select the stored template, now deleted
        assert "stored template 0 bytes" in state_line(terminal_site, "store")


def test_a_template_block_the_terminal_does_not_echo_raises_its_outcome(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal_site.control("fault once short TemplateBlock")
        with pytest.raises(TerminalError) as failure:
            terminal.write_template(bytes(828))
    # A positive failure: the count that came instead of 1024 bytes.
    assert failure.value.code == 512
    assert failure.value.name == "short reply"


# ---- The relay board behind a terminal --------------------------------------------------------


def test_the_relay_board_answers_over_the_terminal_connection(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal.board_relay_on(0x05)
        assert terminal.board_answer() == 0x05  # the state it answers switching with
        assert terminal.board_relay_status() == 0x05
        terminal.board_relay_off(0x01)
        assert terminal.board_answer() == 0x04
        terminal.board_all_relays_off()
        assert terminal.board_answer() == 0x00
        terminal_site.control("input 3")
        assert terminal.board_input_status() == 0x03
        terminal.board_input_reports_on()
        terminal_site.control("input 6")
        assert terminal.board_answer() == 0x06
        terminal.board_input_reports_off()
        eventually(terminal_site, "board", "reports off")


# ---- Sensor, images, bitmaps ------------------------------------------------------------------


def test_a_finger_on_the_sensor_is_seen_and_its_image_kept(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal.startup_sensor()  # nothing to start on a 321
        terminal.init_configuration()
        assert not terminal.finger_present()
        assert not terminal.finger_present_v2()
        terminal_site.control("finger place 1")
        assert terminal.finger_present_v2()
        assert terminal.finger_present()  # the 321 judges a captured picture, and keeps it
        image = terminal.get_image()
        assert (image.width, image.height) == (256, 300)
        assert min(image.pixels) < 100  # ridges
        bitmap = terminal.to_bmp8()
        assert len(bitmap) == terminal.bmp8_length() == 1078 + 256 * 300
        assert bitmap[:2] == b"BM"
        assert terminal.get_image() == image  # the conversion leaves the image in place
        bitmap24 = terminal.to_bmp24()
        assert len(bitmap24) == terminal.bmp24_length() == 54 + 3 * 256 * 300


@pytest.mark.parametrize("model, width, height", [
    (120, 280, 440), (220, 256, 384), (321, 256, 300),
])
def test_every_model_hands_out_a_fresh_image_of_its_geometry(start_terminal, model, width, height):
    site = start_terminal(model)
    site.control("finger place 2")
    with open_terminal(site, model) as terminal:
        image = terminal.get_image_v2()
    assert (image.width, image.height) == (width, height)
    assert len(image.pixels) == width * height
    assert min(image.pixels) < 100 < max(image.pixels)  # ridges and valleys


def test_the_220_converts_a_fresh_image_to_a_bitmap(start_terminal):
    site = start_terminal(220)
    site.control("finger place 1")
    with open_terminal(site, 220) as terminal:
        bitmap = terminal.to_bmp24_v2()
    assert bitmap[:2] == b"BM" and len(bitmap) == 54 + 3 * 256 * 384


def test_images_convert_to_numpy_and_pil(terminal_site):
    numpy = pytest.importorskip("numpy")
    pil = pytest.importorskip("PIL.Image")
    terminal_site.control("finger place 3")
    with open_terminal(terminal_site) as terminal:
        image = terminal.get_image_v2()
    array = image.to_numpy()
    assert array.shape == (300, 256) and array.dtype == numpy.uint8
    assert array[5, 7] == image.pixels[5 * 256 + 7]
    picture = image.to_pil()
    assert picture.size == (256, 300) and picture.mode == "L"
    assert Image.from_numpy(array) == image == Image.from_pil(picture)
    assert isinstance(picture, pil.Image)


# ---- Firmware, data flash, sensor registers -----------------------------------------------------


def test_type_321_firmware_is_verified_started_and_reports_its_version(terminal_site):
    image = b"NEWFW123" + bytes(range(256)) * 11 + b"end"
    with open_terminal(terminal_site) as terminal:
        terminal.update_firmware_m3(image)
    deadline = time.monotonic() + 3
    while True:  # the terminal restarts into the new firmware
        try:
            with open_terminal(terminal_site) as terminal:
                assert terminal.version() == image[:8]
            break
        except TerminalError:
            assert time.monotonic() < deadline
            time.sleep(0.1)


def test_type_321_firmware_that_reads_back_different_is_not_started(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal_site.control("fault once short FlashRead")
        with pytest.raises(TerminalError) as failure:
            terminal.update_firmware_m3(b"X" * 600)
        assert (failure.value.code, failure.value.name) == (0, "not verified")
        assert terminal.version() == EMULATOR_VERSION  # still the old firmware
        with pytest.raises(TerminalError) as refused:
            terminal.update_firmware_m3(b"")
        assert refused.value.code == -1


def test_echoing_terminals_take_firmware_and_web_content(start_terminal):
    site = start_terminal(121)
    with open_terminal(site, 121) as terminal:
        assert terminal.update_firmware(bytes(range(256)) * 2048) == 1
        assert terminal.update_web(b"<html>" * 400) == 1
        terminal.update_firmware_m4(b"M4" * 1500)
        terminal.update_web_m4(b"web" * 100)
        with pytest.raises(ValueError, match="524288"):
            terminal.update_firmware(bytes(1000))


def test_the_321_data_flash_and_sensor_registers(terminal_site):
    with open_terminal(terminal_site) as terminal:
        assert terminal.df_read_status_m3() == 0x9C
        assert terminal.df_set_power_of_2_m3() == 0x9D
        terminal.set_sensor_registers(1, 2, 3)
        terminal.set_sensor_registers_to_flash(44, 0, 0)
    assert "flash status 157" in state_line(terminal_site, "flash")


# ---- Client mode: the terminal connects to the application ---------------------------------------


@pytest.fixture
def server_socket():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(5)
        yield listener


def client_connection(site, listener):
    site.control(f"client connect 127.0.0.1 {listener.getsockname()[1]}")
    connection, _ = listener.accept()
    return connection


def test_a_client_mode_terminal_sends_its_picture_to_the_application(terminal_site,
                                                                     server_socket):
    terminal_site.control("finger place 4")
    with client_connection(terminal_site, server_socket) as connection:
        vornc.get_image_from_client(321, connection)
        image = vornc.transmit_image(321, connection)
        assert (image.width, image.height) == vornc.client_image_geometry(321) == (256, 300)
        assert min(image.pixels) < 100
        vornc.flash_green_led_on(connection)
        eventually(terminal_site, "leds", "green flashing on")
        vornc.flash_green_led_off(connection)
        eventually(terminal_site, "leds", "green flashing off")
        vornc.client_led_on(connection.fileno(), vornc.LED_RED)
        eventually(terminal_site, "leds", "LED 16 on")
        vornc.client_led_off(connection, vornc.led_off_code(vornc.LED_RED))
        eventually(terminal_site, "leds", "LED 16 off")
        vornc.client_send_to_serial(connection, b"hello")
        eventually(terminal_site, "serial", "serial 5 bytes")
        vornc.close_connection(321, connection)
    # A type without the close: "SS" went out, then the library refuses.
    with socket.create_connection((terminal_site.host, terminal_site.port)) as other:
        with pytest.raises(TerminalError) as failure:
            vornc.close_connection(130, other)
        assert (failure.value.code, failure.value.device) == (-3, "terminal 130 on socket")


@pytest.mark.parametrize("model", [321, None])
def test_a_terminal_is_opened_on_the_applications_socket(terminal_site, server_socket, model):
    connection = client_connection(terminal_site, server_socket)
    terminal = vornc.Terminal.from_socket(connection, model)
    try:
        assert connection.fileno() == -1  # the socket belongs to the terminal now
        assert terminal.type == 321  # given, or answered by the terminal
        assert terminal.version() == EMULATOR_VERSION
        terminal.close_socket_by_device()
    finally:
        terminal.close()


def test_a_terminal_closes_the_connection_from_its_side_on_request(terminal_site):
    with open_terminal(terminal_site) as terminal:
        terminal.close_socket_by_device(acknowledged=True)


# ---- Threads -------------------------------------------------------------------------------------


def test_terminals_on_different_threads_wait_without_holding_up_each_other(start_terminal):
    sites = [start_terminal(321), start_terminal(321)]
    for site in sites:
        site.control("fault once late Version 1000")
    results = {}

    def ask(index):
        with open_terminal(sites[index]) as terminal:
            results[index] = terminal.version()

    started = time.monotonic()
    threads = [threading.Thread(target=ask, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started
    assert results == {0: EMULATOR_VERSION, 1: EMULATOR_VERSION}
    # Two 1000 ms waits side by side, not one after the other (the interpreter lock is
    # released while the library waits).
    assert elapsed < 1.8
