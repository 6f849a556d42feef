#!/usr/bin/env python3
"""scripts/site_demo.py --serve stopped with Ctrl-C (SIGINT) while it serves: it exits 0,
accessd stopped in order (its log ends with "stopped"), and nothing it started still
listens: the API's port and every emulated device's port refuse connections.

    site_demo_interrupted.py SITE_DEMO BUILD DATA
"""

import re
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

SERVING_LIMIT = 300  # the demo's start, with its builds' programs maybe instrumented
STOP_LIMIT = 60


def refused(host, port):
    try:
        socket.create_connection((host, port), 2).close()
    except ConnectionRefusedError:
        return True
    return False


def main(site_demo, build, data):
    demo = subprocess.Popen([sys.executable, site_demo, "--build", build, "--data", data,
                             "--users", "0", "--serve"],
                            stdout=subprocess.PIPE, text=True)
    output = []
    deadline = time.monotonic() + SERVING_LIMIT
    for line in demo.stdout:
        output.append(line)
        if line.startswith("serving until Ctrl-C") or time.monotonic() > deadline:
            break
    text = "".join(output)
    if not text.endswith("serving until Ctrl-C; new events follow\n"):
        demo.kill()
        sys.exit(f"the demo did not come to serve:\n{text}")
    demo.send_signal(signal.SIGINT)
    try:
        code = demo.wait(STOP_LIMIT)
    except subprocess.TimeoutExpired:
        demo.kill()
        sys.exit("the demo did not stop on SIGINT")
    failures = []
    if code != 0:
        failures.append(f"exit code {code}")
    log = (Path(data) / "logs" / "accessd.log").read_text()
    if not log.rstrip().endswith("stopped"):
        failures.append(f"accessd did not stop in order:\n{log}")
    ports = re.findall(r"(127\.0\.0\.1):([0-9]+)", text)
    # Two doors' devices and their terminals' control ports; the console's and the API's.
    if len(ports) != 2 * 3 + 2:
        failures.append(f"addresses not all shown:\n{text}")
    for host, port in ports:
        if not refused(host, int(port)):
            failures.append(f"{host}:{port} still answers")
    if failures:
        sys.exit("\n".join(failures))
    print(f"stopped on SIGINT; {len(set(ports))} ports closed")


if __name__ == "__main__":
    main(*sys.argv[1:])
