"""tamrctl: a relay controller from the command line.

    tamrctl --host 192.168.100.5 relay on 3
    tamrctl --host 192.168.100.5 relay off 3
    tamrctl --host 192.168.100.5 relay status
    tamrctl --host 192.168.100.5 clock set now
    tamrctl --host 192.168.100.5 clock get
    tamrctl --host 192.168.100.5 params get > block.bin
    tamrctl --host 192.168.100.5 params set < block.bin
    tamrctl --host 192.168.100.5 firmware tamr.bin

Every command connects, does its work and disconnects. Exit codes: 0 done, 1 the controller
or the library failed (the message names the call, the result and the controller), 2 the
command line or its input was wrong.
"""

import argparse
import datetime
import sys

from . import _cli, _progress, tamr11xc

PROGRAM = "tamrctl"


def _connect(arguments):
    tamr11xc.set_open_timeout(arguments.open_pause)
    return tamr11xc.RelayController(arguments.type, arguments.host, arguments.port)


def _relays_text(state, count):
    on = [str(relay) for relay in range(1, count + 1) if state >> (relay - 1) & 1]
    digits = count // 4
    return f"relay state 0x{state:0{digits}x}, on: {' '.join(on) or 'none'}"


def _relay_count(arguments):
    return 16 if arguments.e16 else 8


def _mask(arguments, all_allowed=False):
    count = _relay_count(arguments)
    mask = 0
    for relay in arguments.relays:
        if relay == "all" and all_allowed:
            continue
        try:
            number = int(relay)
        except ValueError:
            raise _cli.UsageError(f"{relay} is no relay number") from None
        if not 1 <= number <= count:
            hint = "" if arguments.e16 else " (relays 9 to 16: --e16)"
            raise _cli.UsageError(f"relay {number} is not one of 1 to {count}{hint}")
        mask |= 1 << (number - 1)
    return mask


def _relay_on(arguments):
    mask = _mask(arguments)
    with _connect(arguments) as controller:
        if arguments.e16:
            if arguments.time is None:
                controller.relay_on_e16(mask)
            else:
                controller.relay_on_timer_e16(mask, arguments.time)
            state = controller.relay_status_e16()
        elif arguments.time is None:
            state = controller.relay_on(mask)
        else:
            state = controller.relay_on_timer(mask, arguments.time)
    print(_relays_text(state, _relay_count(arguments)))


def _relay_off(arguments):
    if "all" in arguments.relays and len(arguments.relays) > 1:
        raise _cli.UsageError("relay off takes relay numbers or all, not both")
    mask = _mask(arguments, all_allowed=True)
    with _connect(arguments) as controller:
        if arguments.relays == ["all"]:
            controller.all_relays_off()
            state = controller.relay_status_e16() if arguments.e16 else controller.relay_status()
        elif arguments.e16:
            controller.relay_off_e16(mask)
            state = controller.relay_status_e16()
        else:
            state = controller.relay_off(mask)
    print(_relays_text(state, _relay_count(arguments)))


def _relay_status(arguments):
    with _connect(arguments) as controller:
        state = controller.relay_status_e16() if arguments.e16 else controller.relay_status()
    print(_relays_text(state, _relay_count(arguments)))


def _input_status(arguments):
    with _connect(arguments) as controller:
        state = controller.input_status()
    on = [str(n) for n in range(1, 9) if state >> (n - 1) & 1]
    print(f"input state 0x{state:02x}, on: {' '.join(on) or 'none'}")


def _clock_time(text):
    if text == "now":
        return text
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is neither now nor a time YYYY-MM-DD HH:MM:SS") from None


def _clock_set(arguments):
    # The controller keeps the local time of its site: "now" is this machine's local time,
    # to the second.
    when = arguments.when
    if when == "now":
        when = datetime.datetime.now().replace(microsecond=0)
    if not arguments.m3 and not 2000 <= when.year <= 2099:
        raise _cli.UsageError(f"the clock chip holds years 2000 to 2099, not {when.year}")
    with _connect(arguments) as controller:
        if arguments.m3:
            controller.set_time_m3(when)
        else:
            controller.set_time(when)
    print(f"clock set to {when:%Y-%m-%d %H:%M:%S}")


def _clock_get(arguments):
    with _connect(arguments) as controller:
        if arguments.m3:
            when, _ = controller.get_time_m3()
        else:
            when = controller.get_time()
    print(f"{when:%Y-%m-%d %H:%M:%S}")


def _block_size(arguments):
    return tamr11xc.PARAM_SIZE if arguments.short else tamr11xc.PARAMX_SIZE


def _params_get(arguments):
    with _connect(arguments) as controller:
        block = controller.get_params() if arguments.short else controller.get_params_x()
    _cli.write_block(block, arguments.hex)


def _params_set(arguments):
    block = _cli.read_block(_block_size(arguments), PROGRAM, "params set")
    with _connect(arguments) as controller:
        if arguments.short:
            controller.set_params(block)
        else:
            controller.set_params_x(block)


def _firmware(arguments):
    image = _cli.read_file(arguments.file, "firmware file")
    if not 1 <= len(image) <= tamr11xc.FIRMWARE_MAX:
        raise _cli.UsageError(f"a firmware image has 1 to {tamr11xc.FIRMWARE_MAX} bytes, "
                              f"{arguments.file} has {len(image)}")
    progress = _cli.show_progress(arguments.progress)
    before = _progress.open_sockets() if progress else set()
    with _connect(arguments) as controller:
        def update():
            controller.update_firmware_m3(image)

        if progress:
            meter = _progress.TrafficMeter.of_new_socket(before, arguments.host, arguments.port)
            bar = _progress.ProgressBar(sys.stderr, f"firmware {arguments.file}", len(image))
            try:
                _progress.run_with_progress(update, meter,
                                            _progress.m3_update_traffic(len(image)), bar)
            finally:
                if meter is not None:
                    meter.close()
        else:
            update()
    print(f"firmware {arguments.file} ({len(image)} bytes) loaded into the relay controller at "
          f"{arguments.host}:{arguments.port}")


def _version(arguments):
    with _connect(arguments) as controller:
        version = controller.version()
    print(f"{_cli.version_text(version)}  {version.hex(' ')}")


def _temperature(arguments):
    with _connect(arguments) as controller:
        celsius = controller.temperature()
    print("no valid reading" if celsius is None else f"{celsius:.2f} degrees Celsius")


def _reboot(arguments):
    with _connect(arguments) as controller:
        controller.reboot()


def _relay_time(text):
    value = int(text)
    if not 0 <= value <= 255:
        raise argparse.ArgumentTypeError(f"{text} is not a time byte 0..255")
    return value


def build_parser():
    parser = _cli.parser(
        PROGRAM, "Drive a relay controller: relays, inputs, clock, configuration block, "
        "firmware.",
        "Exit codes: 0 done, 1 the controller or the library failed, 2 wrong usage.\n"
        "Each command has its own --help, e.g. tamrctl relay on --help.")
    parser.add_argument("--host", required=True, help="the controller's address or host name")
    parser.add_argument("--port", type=_cli.port_number, default=tamr11xc.DEFAULT_PORT,
                        help=f"its TCP port (default {tamr11xc.DEFAULT_PORT})")
    parser.add_argument("--type", type=int, default=tamr11xc.DEFAULT_TYPE,
                        help="the device type the library is given (default "
                        f"{tamr11xc.DEFAULT_TYPE}; only stored, not 0)")
    parser.add_argument("--open-pause", type=_cli.milliseconds, default=1000, metavar="MS",
                        help="the library's pause after connecting, in milliseconds "
                        "(default 1000)")
    parser.add_argument("--e16", action="store_true",
                        help="a sixteen-relay board: relays 1 to 16, with the E16 commands")
    commands = _cli.subcommands(parser, "commands")

    relay = _cli.command(commands, "relay", "switch relays or read their state", None)
    relay_commands = _cli.subcommands(relay, "relay commands")
    on = _cli.command(relay_commands, "on", "switch relays on", _relay_on,
                      "Switches the relays given by number on (one command for all of them) "
                      "and prints the relay state the controller answers.")
    on.add_argument("relays", nargs="+", metavar="N", help="relay numbers, 1 to 8 (--e16: 16)")
    on.add_argument("--time", type=_relay_time, metavar="T",
                    help="on for T (one byte, in the controller's unit; 0 keeps them on)")
    off = _cli.command(relay_commands, "off", "switch relays off", _relay_off,
                       "Switches the relays given by number, or all of them, off and prints "
                       "the relay state.")
    off.add_argument("relays", nargs="+", metavar="N", help="relay numbers, or all")
    _cli.command(relay_commands, "status", "print the relay state", _relay_status)

    inputs = _cli.command(commands, "input", "read the inputs", None)
    input_commands = _cli.subcommands(inputs, "input commands")
    _cli.command(input_commands, "status", "print the input state", _input_status)

    clock = _cli.command(commands, "clock", "set or read the controller's clock", None)
    clock_commands = _cli.subcommands(clock, "clock commands")
    clock_set = _cli.command(clock_commands, "set", "set the clock", _clock_set,
                             "Sets the clock chip (or, with --m3, the M3 clock) to this "
                             "machine's local time or to the time given.")
    clock_set.add_argument("when", type=_clock_time, metavar="now|'YYYY-MM-DD HH:MM:SS'")
    clock_set.add_argument("--m3", action="store_true", help="the M3 controllers' clock")
    clock_get = _cli.command(clock_commands, "get", "print the clock's date and time",
                             _clock_get)
    clock_get.add_argument("--m3", action="store_true", help="the M3 controllers' clock")

    params = _cli.command(commands, "params", "read or write the configuration block", None)
    params_commands = _cli.subcommands(params, "params commands")
    params_get = _cli.command(params_commands, "get", "write the block to standard output",
                              _params_get, "Writes the 512-byte configuration block (--short: "
                              "the 128-byte block) to standard output, as a hex dump when that "
                              "is a terminal.")
    params_get.add_argument("--short", action="store_true", help="the 128-byte block")
    params_get.add_argument("--hex", action="store_true", help="a hex dump even into a file")
    params_set = _cli.command(params_commands, "set", "write the block read from standard input",
                              _params_set, "Reads exactly 512 bytes (--short: 128) from "
                              "standard input and writes them as the controller's block.")
    params_set.add_argument("--short", action="store_true", help="the 128-byte block")

    firmware = _cli.command(commands, "firmware", "load new firmware into the controller",
                            _firmware,
                            "Stores the image (1 to 128000 bytes) in the controller's data "
                            "flash, reads it back, compares it and starts the update. On a "
                            "terminal a bar shows the bytes the connection has carried against "
                            "what the update moves in all.")
    firmware.add_argument("file", metavar="FILE", help="the firmware image")
    _cli.add_progress_options(firmware)

    _cli.command(commands, "version", "print the controller's firmware version", _version)
    _cli.command(commands, "temperature", "print the temperature input", _temperature)
    _cli.command(commands, "reboot", "restart the controller", _reboot)
    return parser


def main(argv=None):
    return _cli.run(PROGRAM, build_parser(), argv)


if __name__ == "__main__":
    sys.exit(main())
