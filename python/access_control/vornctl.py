"""vornctl: a fingerprint terminal from the command line.

    vornctl --host 192.168.100.2 --model 321 version
    vornctl --host 192.168.100.2 image get finger.bmp
    vornctl --host 192.168.100.2 led green on
    vornctl --host 192.168.100.2 params get > block.bin
    vornctl --host 192.168.100.2 params set < block.bin
    vornctl --host 192.168.100.2 firmware vorn321.bin

Every command connects, does its work and disconnects. Exit codes: 0 done, 1 the terminal
or the library failed (the message names the call, the result and the terminal), 2 the
command line or its input was wrong.
"""

import argparse
import sys

from . import _cli, _progress, vornc

PROGRAM = "vornctl"
MODELS = (120, 121, 122, 130, 131, 220, 320, 321)
# The pause after an open that the terminal configuration program uses (the library's own
# default is a second).
DEFAULT_OPEN_PAUSE_MS = 100


def _connect(arguments):
    vornc.set_open_timeout(arguments.open_pause)
    return vornc.Terminal(arguments.model, arguments.host, arguments.port)


def _version(arguments):
    with _connect(arguments) as terminal:
        version = terminal.version()
    print(f"{_cli.version_text(version)}  {version.hex(' ')}")


def _image_get(arguments):
    with _connect(arguments) as terminal:
        image = terminal.get_image_v2()
        bitmap = terminal.to_bmp24() if arguments.bits == 24 else terminal.to_bmp8()
    _cli.write_file(arguments.file, bitmap)
    if arguments.file != "-":
        print(f"{image.width} x {image.height} image written to {arguments.file} "
              f"({arguments.bits}-bit bitmap, {len(bitmap)} bytes)")


def _led_code(text):
    if text in vornc.LEDS:
        return vornc.LEDS[text]
    try:
        code = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text} is no LED: green, red, yellow or a code 0..255") from None
    if not 0 <= code <= 255:
        raise argparse.ArgumentTypeError(f"LED code {code} is not a byte")
    return code


def _led(arguments):
    with _connect(arguments) as terminal:
        if arguments.state == "on":
            terminal.led_on(arguments.led)
        else:
            terminal.led_off(vornc.led_off_code(arguments.led))


def _params_get(arguments):
    with _connect(arguments) as terminal:
        block = terminal.get_params()
    _cli.write_block(block, arguments.hex)


def _params_set(arguments):
    block = _cli.read_block(vornc.PARAM_SIZE, PROGRAM, "params set")
    with _connect(arguments) as terminal:
        terminal.set_params(block)


def _firmware(arguments):
    image = _cli.read_file(arguments.file, "firmware file")
    model = arguments.model
    if model == 321:
        if not 1 <= len(image) <= vornc.FIRMWARE_M3_MAX:
            raise _cli.UsageError(f"a type 321 firmware image has 1 to {vornc.FIRMWARE_M3_MAX} "
                                  f"bytes, {arguments.file} has {len(image)}")
        expected = _progress.m3_update_traffic(len(image))
    else:
        if len(image) != vornc.FIRMWARE_SIZE:
            raise _cli.UsageError(f"a type {model} firmware image has {vornc.FIRMWARE_SIZE} "
                                  f"bytes, {arguments.file} has {len(image)}")
        expected = _progress.terminal_update_traffic(model, len(image))
    progress = _cli.show_progress(arguments.progress)
    before = _progress.open_sockets() if progress else set()
    with _connect(arguments) as terminal:
        if model == 321:
            def update():
                terminal.update_firmware_m3(image)
        else:
            def update():
                terminal.update_firmware(image)
        if progress:
            meter = _progress.TrafficMeter.of_new_socket(before, arguments.host, arguments.port)
            bar = _progress.ProgressBar(sys.stderr, f"firmware {arguments.file}", len(image))
            try:
                _progress.run_with_progress(update, meter, expected, bar)
            finally:
                if meter is not None:
                    meter.close()
        else:
            update()
    print(f"firmware {arguments.file} ({len(image)} bytes) loaded into terminal {model} at "
          f"{arguments.host}:{arguments.port}")


def _reboot(arguments):
    with _connect(arguments) as terminal:
        terminal.reboot()


def build_parser():
    parser = _cli.parser(
        PROGRAM, "Drive a fingerprint terminal: version, images, LEDs, parameter block, firmware.",
        "Exit codes: 0 done, 1 the terminal or the library failed, 2 wrong usage.\n"
        "Each command has its own --help, e.g. vornctl image get --help.")
    parser.add_argument("--host", required=True, help="the terminal's address or host name")
    parser.add_argument("--port", type=_cli.port_number, default=vornc.DEFAULT_PORT,
                        help=f"its TCP port (default {vornc.DEFAULT_PORT})")
    parser.add_argument("--model", type=int, choices=MODELS, default=321, metavar="TYPE",
                        help="the terminal's device type: " + ", ".join(map(str, MODELS)) +
                        " (default 321)")
    parser.add_argument("--open-pause", type=_cli.milliseconds, default=DEFAULT_OPEN_PAUSE_MS,
                        metavar="MS", help="the library's pause after connecting, in "
                        f"milliseconds (default {DEFAULT_OPEN_PAUSE_MS})")
    commands = _cli.subcommands(parser, "commands")

    _cli.command(commands, "version", "print the terminal's firmware version", _version,
                 "Prints the 8 version bytes as the configuration program shows them "
                 "(ver:...), then in hex.")

    image = _cli.command(commands, "image", "fetch a fingerprint image", None)
    image_commands = _cli.subcommands(image, "image commands")
    get = _cli.command(image_commands, "get", "fetch a fresh image into a bitmap file", _image_get,
                       "Fetches a fresh image (vornGetImageV2) and writes it as a BMP file made "
                       "by the library (vornConvertToBmp8, or vornConvertToBmp24 with --bits 24).")
    get.add_argument("file", metavar="FILE", help="the bitmap file to write ('-': standard output)")
    get.add_argument("--bits", type=int, choices=(8, 24), default=8,
                     help="8-bit grey with a palette (default) or 24-bit")

    led = _cli.command(commands, "led", "switch an LED on or off", _led,
                       "Switches an LED: green (code 32), red (16), yellow (2) or a code; off "
                       "sends the complement of the code (223, 239, 253).")
    led.add_argument("led", type=_led_code, metavar="LED", help="green, red, yellow or a code")
    led.add_argument("state", choices=("on", "off"), help="on or off")

    params = _cli.command(commands, "params", "read or write the 128-byte parameter block", None)
    params_commands = _cli.subcommands(params, "params commands")
    params_get = _cli.command(params_commands, "get", "write the block to standard output",
                              _params_get, "Writes the 128-byte parameter block to standard "
                              "output (a hex dump when that is a terminal).")
    params_get.add_argument("--hex", action="store_true", help="a hex dump even into a file")
    _cli.command(params_commands, "set", "write the block read from standard input", _params_set,
                 "Reads exactly 128 bytes from standard input and writes them as the "
                 "terminal's parameter block.")

    firmware = _cli.command(commands, "firmware", "load new firmware into the terminal",
                            _firmware,
                            "Loads a firmware image: type 321 through its data flash, written, "
                            "read back and compared before it is started (1 to 128000 bytes); "
                            "the other types take 524288-byte images. On a terminal a bar shows "
                            "the bytes the connection has carried against what the update "
                            "moves in all.")
    firmware.add_argument("file", metavar="FILE", help="the firmware image")
    _cli.add_progress_options(firmware)

    _cli.command(commands, "reboot", "restart the terminal", _reboot)
    return parser


def main(argv=None):
    return _cli.run(PROGRAM, build_parser(), argv)


if __name__ == "__main__":
    sys.exit(main())
