"""Progress of a firmware update while the library call that makes it blocks.

The library says nothing until the update is over, so the progress shown is what can be
observed from outside the call: the bytes the connection has carried, as the kernel counts
them (TCP_INFO: bytes the device acknowledged plus bytes it sent), against what the update
moves in all, known from the image length and the method's frames. Where the kernel does
not count them, the bar shows the elapsed time only.
"""

import os
import socket
import struct
import threading
import time

# struct tcp_info (linux/tcp.h): tcpi_bytes_acked and tcpi_bytes_received, 64-bit, at these
# offsets since Linux 4.1 and 4.2.
_TCP_INFO_SIZE = 256
_BYTES_ACKED = 120
_BYTES_RECEIVED = 128
_REFRESH_SECONDS = 0.1
_BAR_WIDTH = 30


def open_sockets():
    """The descriptors of this process that are sockets."""
    numbers = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{name}").startswith("socket:"):
                numbers.add(int(name))
        except OSError:
            pass  # closed while the folder was read
    return numbers


class TrafficMeter:
    """Bytes moved on a connection the library holds, found as the one socket that an open
    added (the programs are single-threaded while they open)."""

    def __init__(self, descriptor):
        self._socket = socket.fromfd(descriptor, socket.AF_INET, socket.SOCK_STREAM)

    @classmethod
    def of_new_socket(cls, before, host, port):
        """The meter of the socket opened since `before` (a set of descriptors) that is
        connected to port `port` of `host`, or None."""
        for descriptor in sorted(open_sockets() - before):
            meter = cls(descriptor)
            try:
                peer = meter._socket.getpeername()
                if peer[1] == port and (peer[0] == host or _resolves_to(host, peer[0])):
                    return meter
            except OSError:
                pass
            meter.close()
        return None

    def moved(self):
        """Bytes acknowledged by the device plus bytes received from it, or None."""
        try:
            info = self._socket.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, _TCP_INFO_SIZE)
        except OSError:
            return None
        if len(info) < _BYTES_RECEIVED + 8:
            return None
        acked, received = struct.unpack_from("=QQ", info, _BYTES_ACKED)
        return acked + received

    def close(self):
        self._socket.close()


def _resolves_to(host, address):
    try:
        return socket.gethostbyname(host) == address
    except OSError:
        return False


class ProgressBar:
    """One line on a terminal, redrawn: label, bar, percentage, bytes of the image, time."""

    def __init__(self, stream, label, image_bytes):
        self._stream = stream
        self._label = label
        self._image_bytes = image_bytes
        self._start = time.monotonic()

    def draw(self, fraction):
        elapsed = time.monotonic() - self._start
        if fraction is None:
            line = f"{self._label}  {elapsed:5.1f} s"
        else:
            fraction = min(max(fraction, 0.0), 1.0)
            filled = int(fraction * _BAR_WIDTH)
            bar = "#" * filled + "-" * (_BAR_WIDTH - filled)
            done = int(fraction * self._image_bytes)
            line = (f"{self._label} [{bar}] {fraction * 100:3.0f}%  "
                    f"{done}/{self._image_bytes} bytes  {elapsed:5.1f} s")
        self._stream.write("\r" + line)
        self._stream.flush()

    def finish(self, fraction):
        self.draw(fraction)
        self._stream.write("\n")
        self._stream.flush()


def run_with_progress(work, meter, expected, bar):
    """Runs `work()` (a blocking library call) while `bar` shows the traffic `meter` sees
    against `expected` bytes; returns what `work` returns."""
    base = meter.moved() if meter is not None else None
    done = threading.Event()

    def fraction():
        if base is None or expected <= 0:
            return None
        moved = meter.moved()
        # Until the call returns the update is not over, whatever the count says.
        return None if moved is None else min((moved - base) / expected, 0.99)

    def redraw():
        while not done.wait(_REFRESH_SECONDS):
            bar.draw(fraction())

    painter = threading.Thread(target=redraw, daemon=True)
    painter.start()
    succeeded = False
    try:
        result = work()
        succeeded = True
        return result
    finally:
        done.set()
        painter.join()
        final = fraction()
        bar.finish(1.0 if succeeded and final is not None else final)


def m3_update_traffic(length):
    """Bytes an M3 data-flash update moves (terminal type 321 and relay controllers): each
    256-byte page written ('$' 'W', address, count, data; 2-byte answer) and read back
    ('$' 'R', address, count; the data), the length header, then '*' 'U'."""
    pages = -(-length // 256)
    written = length + 8 * pages + 2 * pages
    header = 8 + 4 + 2
    read_back = 8 * pages + length
    return written + header + read_back + 2


def terminal_update_traffic(model, length):
    """Bytes vornUpdateFirmware moves for a terminal type: the 512 chunks streamed (types
    120, 130, 220, 320: 'U', 1024 bytes, a spare byte, between 'F' and 'W' commands) or
    echoed (types 121, 131: 'U' and the chunk, echoed; type 122 in 6-byte CRC frames)."""
    chunks = length // 1024
    if model in (120, 130, 220, 320):
        return 2 + chunks * 1026 + 2
    if model in (121, 131):
        return 1 + chunks * (1025 + 1024) + 1
    if model == 122:
        return 2 * 6 + chunks * 2 * (1024 + 6) + 2 * 6
    return 0
