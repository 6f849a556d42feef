"""What vornctl and tamrctl share: exit codes, messages, binary input and output."""

import argparse
import os
import sys

from ._arguments import ArgumentTypeError, ArgumentValueError
from ._errors import DeviceError

# Exit codes of both programs.
EXIT_OK = 0
EXIT_FAILED = 1  # a device or library call failed; the message names it
EXIT_USAGE = 2  # the command line or its input was wrong (argparse exits with 2 as well)


class UsageError(Exception):
    """A command that cannot be carried out as given; reported with exit code 2."""


def parser(program, description, epilog):
    return argparse.ArgumentParser(
        prog=program, description=description, epilog=epilog,
        formatter_class=argparse.RawDescriptionHelpFormatter)


def subcommands(parent, title):
    group = parent.add_subparsers(title=title, metavar="COMMAND", dest="command")
    group.required = True
    return group


def command(group, name, help_text, run, description=None):
    """A subcommand whose --help says what it does; `run(arguments)` carries it out."""
    sub = group.add_parser(name, help=help_text, description=description or help_text)
    if run is not None:
        sub.set_defaults(run=run)
    return sub


def run(program, parser_, argv):
    """Parses, runs the command, and turns failures into a message and an exit code."""
    arguments = parser_.parse_args(argv)
    try:
        arguments.run(arguments)
        return EXIT_OK
    except DeviceError as error:
        print(f"{program}: {error}", file=sys.stderr)
        return EXIT_FAILED
    except (UsageError, ArgumentValueError, ArgumentTypeError) as error:
        # A number the device cannot take is the command line's fault, as argparse's are.
        print(f"{program}: {error}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as error:
        # The library could not be loaded, or a file could not be written.
        print(f"{program}: {error}", file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:
        print(f"{program}: interrupted", file=sys.stderr)
        return 130


def version_text(version):
    """Version bytes as the configuration programs show them: ver:01020304/5/6/0708."""
    v = version
    return f"ver:{v[0]:02d}{v[1]:02d}{v[2]:02d}{v[3]:02d}/{v[4]}/{v[5]}/{v[6]:02d}{v[7]:02d}"


def hex_dump(data):
    """Sixteen bytes a line, each line with its offset."""
    return "".join(
        f"{offset:04x}  {data[offset:offset + 16].hex(' ')}\n" for offset in range(0, len(data), 16)
    )


def write_block(data, as_hex):
    """A block to standard output: raw bytes, or a hex dump on a terminal (or with --hex)."""
    if as_hex or sys.stdout.isatty():
        sys.stdout.write(hex_dump(data))
        sys.stdout.flush()
    else:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


def read_block(size, program, command_line):
    """Exactly `size` bytes from standard input."""
    if sys.stdin.isatty():
        raise UsageError(
            f"the block is read from standard input: {program} {command_line} < block.bin")
    data = sys.stdin.buffer.read(size + 1)
    if len(data) != size:
        raise UsageError(f"a block has {size} bytes, standard input gave "
                         f"{len(data) if len(data) <= size else 'more'}")
    return data


def read_file(path, what):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError as error:
        raise UsageError(f"cannot read {what} {path}: {error.strerror}") from None


def write_file(path, data):
    """`data` to `path` ("-": standard output)."""
    if path == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    with open(path, "wb") as file:
        file.write(data)


def show_progress(choice):
    """Whether to draw a progress bar: --progress, --no-progress, or when standard error is a
    terminal."""
    if choice is not None:
        return choice
    return sys.stderr.isatty() and os.environ.get("TERM") != "dumb"


def add_progress_options(sub):
    sub.add_argument("--progress", dest="progress", action="store_true", default=None,
                     help="draw a progress bar on standard error (the default on a terminal)")
    sub.add_argument("--no-progress", dest="progress", action="store_false",
                     help="draw no progress bar")


def port_number(text):
    value = int(text)
    if not 0 < value < 65536:
        raise argparse.ArgumentTypeError(f"{text} is not a TCP port")
    return value


def milliseconds(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text} is not a pause in milliseconds")
    return value
