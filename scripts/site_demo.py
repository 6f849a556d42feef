#!/usr/bin/env python3
"""The site demo: accessd runs an emulated site of two doors, and everything is set up and
done through its HTTP API, as the console and accessctl do it.

    scripts/site_demo.py --build build [--users N] [--visitors N] [--serve] [--port N]

Each door has a fingerprint terminal and a relay controller of its own, emulated by
vorn-sim and tamr-sim on free loopback ports: the front door a type 321 terminal, the side
door a series 120 terminal that sends strip streams. The demo adds the devices, the doors,
the users and their rights through the API (with the admin token accessd writes at its
first start), enrols a synthetic finger of each user, a door's terminal asking for each
image, then visitors present enrolled and unknown fingers at both doors in turn. It prints
one line per event and a summary, with the console's address and where the administrator's
password is; then it stops everything it started, or with --serve keeps the site running
until Ctrl-C.

Exit codes: 0 every visitor judged as expected, 1 otherwise (a stranger let in, a user
refused, an event failed or missing, a door that did not show itself open), 2 a wrong
command line.
"""

import argparse
import os
import re
import signal
import shutil
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
from access_control.accessctl import ApiError, Client  # noqa: E402  (the path first)

# The doors: their names, and the model of each one's terminal.
DOORS = (("front door", 321), ("side door", 120))
CONTROLLER_MODEL = 1112  # the relay controller tamr-sim emulates
DOOR_RELAY = 1
OPEN_MS = 3000
LABEL = "right index"
# Synthetic fingers: user N's is finger N; a stranger's is beyond every user's.
STRANGER_FINGERS = 1000
MOST_DEFAULT_VISITORS = 20

# Waits, in seconds. A program says where it listens within START_LIMIT; devices come
# online within ONLINE_LIMIT; a finger on the sensor is taken within TOUCH_LIMIT, or lifted
# and placed again (a light impression the detection missed), TOUCHES times at most.
START_LIMIT = 30
ONLINE_LIMIT = 30
TOUCH_LIMIT = 10
TOUCHES = 3
ENROLMENT_LIMIT = 120
STOP_LIMIT = 10
POLL = 0.1
SERVE_POLL = 0.5
# The hand leaving the sensor: the door loop looks several times a second, and sees the
# sensor bare before the next finger comes.
LIFT_PAUSE = 0.5
CONTROL_LIMIT = 60  # a synthetic finger's first impression takes a moment to make

MARKER = ".site-demo"  # a data folder the demo made, and may clear


class DemoError(Exception):
    """The demo cannot go on; the message says why."""


class Stopped(Exception):
    """SIGTERM: stop as on Ctrl-C."""


class Programs:
    """The programs the demo started, each writing to its own log file; stop_all ends them
    (SIGTERM, then SIGKILL after STOP_LIMIT) in the reverse order of their start."""

    def __init__(self, logs):
        self._logs = logs
        self._running = []

    def start(self, name, arguments):
        log = self._logs / f"{name}.log"
        with open(log, "wb") as output:
            process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self._running.append(process)
        return process, log

    def stop_all(self):
        while self._running:
            process = self._running.pop()
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(STOP_LIMIT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def wait_for_line(process, log, pattern, what):
    """The first match of `pattern` in the program's log, as it writes it."""
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        found = re.search(pattern, log.read_text(errors="replace"))
        if found:
            return found
        if process.poll() is not None:
            raise DemoError(f"{what} ended with {process.returncode}; see {log}")
        time.sleep(POLL)
    raise DemoError(f"{what} did not start within {START_LIMIT} s; see {log}")


class Emulator:
    """An emulated device on a free loopback port, and its control port: the hand that
    places fingers on a terminal's sensor."""

    READY = r"listening on ([0-9.]+):([0-9]+), control on ([0-9.]+):([0-9]+)"

    def __init__(self, programs, name, arguments):
        process, log = programs.start(name, arguments + ["--listen", "127.0.0.1:0",
                                                         "--control", "0"])
        found = wait_for_line(process, log, self.READY, name)
        self.host, self.port = found[1], int(found[2])
        self.control_address = f"{found[3]}:{found[4]}"
        self._control = socket.create_connection((found[3], int(found[4])), CONTROL_LIMIT)
        self._answers = self._control.makefile("r", encoding="utf-8")
        self.name = name

    def command(self, line):
        """Sends a control line; its answer, the lines before "ok"."""
        self._control.sendall((line + "\n").encode())
        answer = []
        for reply in self._answers:
            reply = reply.rstrip("\n")
            if reply == "ok":
                return answer
            if reply.startswith("error:"):
                raise DemoError(f"{self.name}: \"{line}\": {reply}")
            answer.append(reply)
        raise DemoError(f"{self.name} closed its control port")

    def place(self, finger):
        self.command(f"finger place {finger}")

    def lift(self):
        self.command("finger lift")

    def close(self):
        self._answers.close()
        self._control.close()


class Site:
    """The emulated devices, accessd over them, and the API client with the admin token."""

    def __init__(self, programs, build, data, port):
        self.terminals = {}    # door name -> Emulator
        self.controllers = {}  # door name -> Emulator
        for index, (door, model) in enumerate(DOORS, start=1):
            self.terminals[door] = Emulator(
                programs, f"vorn-sim-{index}",
                [str(build / "emulators/terminal/vorn-sim"), "--model", str(model)])
            self.controllers[door] = Emulator(
                programs, f"tamr-sim-{index}", [str(build / "emulators/relay/tamr-sim")])
        accessd, log = programs.start("accessd", [
            str(build / "service/accessd/accessd"), "--data", str(data),
            "--listen", f"127.0.0.1:{port}"])
        self.url = wait_for_line(accessd, log, r"API on (http://[0-9.:]+)/api/v1/", "accessd")[1]
        token_file = data / "admin-token"
        self.client = Client(self.url, token_file.read_text().strip())
        self.token_file = token_file
        self.password_file = data / "admin-password"
        self.doors = {}  # door id -> name
        self.users = {}  # user id -> name

    def close(self):
        for emulator in [*self.terminals.values(), *self.controllers.values()]:
            emulator.close()

    def add_doors(self):
        for door, model in DOORS:
            terminal = self.client.post("/devices", {
                "name": f"{door} terminal", "kind": "terminal", "model": model,
                "host": self.terminals[door].host, "port": self.terminals[door].port})
            controller = self.client.post("/devices", {
                "name": f"{door} relays", "kind": "relay_controller", "model": CONTROLLER_MODEL,
                "host": self.controllers[door].host, "port": self.controllers[door].port})
            made = self.client.post("/doors", {
                "name": door, "terminal": terminal["id"], "controller": controller["id"],
                "relay": DOOR_RELAY, "open_ms": OPEN_MS})
            self.doors[made["id"]] = door
        deadline = time.monotonic() + ONLINE_LIMIT
        while not all(door["state"] and door["state"]["terminal_online"]
                      and door["state"]["controller_online"]
                      for door in self.client.get("/doors")["items"]):
            if time.monotonic() > deadline:
                raise DemoError(f"the devices were not online within {ONLINE_LIMIT} s")
            time.sleep(POLL)
        for door_id, door in self.doors.items():
            model = dict(DOORS)[door]
            terminal, controller = self.terminals[door], self.controllers[door]
            print(f"door {door_id} {door}: terminal {model} at {terminal.host}:{terminal.port} "
                  f"(control {terminal.control_address}), relay controller at "
                  f"{controller.host}:{controller.port}, online")

    def add_user(self, number):
        user = self.client.post("/users", {"name": f"user-{number:04d}"})
        for door_id in self.doors:
            self.client.post("/rights", {"user": user["id"], "door": door_id})
        self.users[user["id"]] = user["name"]
        return user

    def enrol(self, user, door_id, finger):
        """Enrols `finger` for `user` at the door's terminal, placing it when the enrolment
        asks and lifting it when told; the enrolment's last status."""
        hand = self.terminals[self.doors[door_id]]
        status = self.client.post("/enrolments",
                                  {"user": user["id"], "door": door_id, "label": LABEL})
        path = f"/enrolments/{status['id']}"
        deadline = time.monotonic() + ENROLMENT_LIMIT
        placed = None  # (when, images then) while the finger lies on the sensor
        while status["state"] == "waiting_for_finger" and time.monotonic() < deadline:
            # Lifted once its image is taken: the prompt may have gone back to "place"
            # between two looks.
            if placed and (status["prompt"] == "lift_finger" or status["images"] > placed[1]):
                hand.lift()
                placed = None
            elif status["prompt"] == "place_finger":
                if placed is None:
                    hand.place(finger)
                    placed = (time.monotonic(), status["images"])
                elif time.monotonic() - placed[0] > TOUCH_LIMIT:
                    hand.lift()  # not seen: placed again, as a person would
                    placed = None
                    time.sleep(LIFT_PAUSE)
            time.sleep(POLL)
            status = self.client.get(path)
        if placed:
            hand.lift()
        if status["state"] == "waiting_for_finger":
            self.client.request("DELETE", path)
            status = self.client.get(path)
        return status

    def present(self, door_id, finger, after):
        """The finger on the door's sensor until the door judges it; None when no judgement
        came in TOUCHES touches. A device failure meanwhile (a terminal slow to answer on a
        loaded machine) is printed, and the visitor tries again as a person would; the
        last such failure is returned when no touch was judged."""
        hand = self.terminals[self.doors[door_id]]
        failure = None
        for _ in range(TOUCHES):
            hand.place(finger)
            event = self.next_event(door_id, after, TOUCH_LIMIT)
            hand.lift()
            time.sleep(LIFT_PAUSE)
            if event and event["reason"] == "device_failure":
                print(self.event_line(event))
                failure, after = event, event["id"]
                continue
            if event:
                return event
        return failure

    def next_event(self, door_id, after, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            items = self.client.get("/events", door=door_id, after=after, limit=1)["items"]
            if items:
                return items[0]
            time.sleep(POLL)
        return None

    def events_after(self, after):
        return self.client.get("/events", after=after, limit=100)["items"]

    def last_event_id(self):
        items = self.events_after(0)
        while items:
            last = items[-1]["id"]
            items = self.events_after(last)
            if not items:
                return last
        return 0

    def event_line(self, event):
        door = self.doors.get(event["door"], f"door {event['door']}")
        who = self.users.get(event["user"], f"user {event['user']}") if event["user"] else None
        if event["granted"]:
            text = f"{who or 'someone'} let in" if event["reason"] == "accepted" else \
                f"opened ({event['reason']})"
        else:
            text = f"refused ({event['reason']})" + (f", {who}" if who else "")
        text += f", score {event['score']}"
        if event.get("latency_us") is not None:
            text += f", {event['latency_us'] / 1000:.1f} ms finger to relay"
        if event.get("detail"):
            text += f", {event['detail']}"
        return f"event {event['id']}: {door}: {text}"

    def door_open(self, door_id):
        state = self.client.get(f"/doors/{door_id}")["state"]
        return bool(state and state["unlocked"])


class Tally:
    """What the visitors met, as the door demo counts it."""

    def __init__(self):
        self.events = 0
        self.true_accepts = self.false_accepts = 0
        self.false_rejects = self.true_rejects = 0
        self.failed = self.missing = self.door_mismatches = 0
        self.latencies_ms = []

    def count(self, enrolled, event):
        self.events += 1
        if event["reason"] == "device_failure":
            self.failed += 1
        elif event["granted"]:
            if enrolled:
                self.true_accepts += 1
            else:
                self.false_accepts += 1
            if event.get("latency_us") is not None:
                self.latencies_ms.append(event["latency_us"] / 1000)
        elif enrolled:
            self.false_rejects += 1
        else:
            self.true_rejects += 1

    def ok(self):
        return not (self.false_accepts or self.false_rejects or self.failed or self.missing
                    or self.door_mismatches)

    def line(self):
        text = (f"summary: {self.events} events, true accepts {self.true_accepts}, "
                f"false accepts {self.false_accepts}, false rejects {self.false_rejects}, "
                f"true rejects {self.true_rejects}, failed {self.failed}, "
                f"no event {self.missing}, doors not shown open {self.door_mismatches}")
        if self.latencies_ms:
            text += f"; median finger to relay {statistics.median(self.latencies_ms):.1f} ms"
        return text


def shown(path):
    """A path as short as it can be said from here."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def enrolment_door(number):
    """The index in DOORS of the door where user `number` is enrolled: each in turn."""
    return (number - 1) % len(DOORS)


def stranger_door(visitor):
    return (visitor // 2) % len(DOORS)


def make_fingers_ready(site, arguments):
    """Every finger once on the terminal that will see it, before accessd connects: an
    emulated terminal answers nobody while it grows a synthetic finger's print at its
    first placing, and on a busy machine the site would take it for gone."""
    started = time.monotonic()
    for index, (door, _) in enumerate(DOORS):
        hand = site.terminals[door]
        fingers = [n for n in range(1, arguments.users + 1) if enrolment_door(n) == index]
        fingers += [STRANGER_FINGERS + v for v in range(arguments.visitors)
                    if stranger_door(v) == index]
        for finger in fingers:
            hand.place(finger)
            hand.lift()
    print(f"fingers ready on the emulated terminals ({time.monotonic() - started:.1f} s)")


def run(site, arguments):
    make_fingers_ready(site, arguments)
    site.add_doors()
    door_ids = list(site.doors)
    enrolled = []  # (finger, the door it was enrolled at)
    started = time.monotonic()
    for number in range(1, arguments.users + 1):
        user = site.add_user(number)
        door_id = door_ids[enrolment_door(number)]
        status = site.enrol(user, door_id, number)
        if status["state"] != "completed":
            print(f"enrolment of {user['name']} at {site.doors[door_id]} {status['state']}: "
                  f"{status['message']}")
            continue
        enrolled.append((number, door_id))
        finger = site.client.get(f"/users/{user['id']}/fingers")["items"][0]
        print(f"{user['name']} enrolled at {site.doors[door_id]}: {status['images']} of at most "
              f"{status['images_most']} images, quality {finger['quality']}")
    print(f"{len(enrolled)} of {arguments.users} users enrolled "
          f"({time.monotonic() - started:.1f} s)")

    tally = Tally()
    last = site.last_event_id()
    for visitor in range(arguments.visitors):
        # An enrolled finger and a stranger's in turn. A finger is known at the door where
        # it was enrolled: a series 120 sensor's image of it does not match a type 321's
        # template, nor the other way round.
        known = visitor % 2 == 0 and bool(enrolled)
        if known:
            finger, door_id = enrolled[(visitor // 2) % len(enrolled)]
        else:
            finger = STRANGER_FINGERS + visitor
            door_id = door_ids[stranger_door(visitor)]
        event = site.present(door_id, finger, last)
        if event is None:
            tally.missing += 1
            print(f"visitor {visitor + 1} at {site.doors[door_id]}: no event")
            continue
        last = event["id"]
        print(site.event_line(event))
        tally.count(known, event)
        if event["granted"] and not site.door_open(door_id):
            tally.door_mismatches += 1
            print(f"  {site.doors[door_id]} does not show itself open")
    print(tally.line())
    print(f"console: {site.url}/console/ (sign in as admin; the password is in "
          f"{shown(site.password_file)})")
    print(f"API: {site.url}/api/v1/ (admin token in {shown(site.token_file)})")
    if arguments.serve:
        print("serving until Ctrl-C; new events follow")
        sys.stdout.flush()
        while True:
            for event in site.events_after(last):
                last = event["id"]
                print(site.event_line(event), flush=True)
            time.sleep(SERVE_POLL)
    return 0 if tally.ok() else 1


def prepare_data(data):
    """A data folder of the demo's own, emptied: a folder with other things in it is not."""
    if data.exists() and any(data.iterdir()):
        if not (data / MARKER).exists():
            raise DemoError(f"{data} holds files the demo did not make; name another --data")
        shutil.rmtree(data)
    data.mkdir(parents=True, mode=0o700, exist_ok=True)
    (data / MARKER).write_text("made by scripts/site_demo.py; emptied by its next run\n")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="scripts/demo", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build",
                        help="the build folder holding accessd and the emulators")
    parser.add_argument("--data", type=Path, help="accessd's data folder "
                        "(default BUILD/demo-site, emptied first)")
    parser.add_argument("--users", type=int, default=4, help="users to enrol (4)")
    parser.add_argument("--visitors", type=int,
                        help="fingers presented, an enrolled one and a stranger's in turn "
                             f"(default twice the users, at most {MOST_DEFAULT_VISITORS})")
    parser.add_argument("--port", type=int, default=0,
                        help="the API's and console's port on 127.0.0.1 (default: any free)")
    parser.add_argument("--serve", action="store_true",
                        help="keep the site running after the visitors, until Ctrl-C")
    arguments = parser.parse_args(argv)
    if arguments.users < 0 or (arguments.visitors is not None and arguments.visitors < 0):
        parser.error("--users and --visitors count from 0")
    if not 0 <= arguments.port <= 65535:
        parser.error("--port: 0 to 65535")
    if arguments.visitors is None:
        arguments.visitors = min(2 * arguments.users, MOST_DEFAULT_VISITORS)
    if arguments.data is None:
        arguments.data = arguments.build / "demo-site"
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)

    def stop(*_):
        raise Stopped()

    signal.signal(signal.SIGTERM, stop)
    # Ctrl-C ends the demo even when started where SIGINT was ignored (a shell's `&`).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    data = arguments.data.resolve()
    programs = None
    site = None
    try:
        prepare_data(data)
        logs = data / "logs"
        logs.mkdir()
        programs = Programs(logs)
        site = Site(programs, arguments.build.resolve(), data, arguments.port)
        return run(site, arguments)
    except (KeyboardInterrupt, Stopped):
        print("stopped", file=sys.stderr)
        return 0 if arguments.serve else 1
    except (DemoError, ApiError, OSError) as error:
        print(f"demo: {error}", file=sys.stderr)
        return 1
    finally:
        # Ctrl-C once more must not leave the programs running.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if site:
            site.close()
        if programs:
            programs.stop_all()


if __name__ == "__main__":
    sys.exit(main())
