#!/usr/bin/env python3
"""Several accessd hosts on one PostgreSQL database: what a host pays per leased door when
idle (CPU seconds per minute, resident memory, at 10 and at 60 doors) and how long the
others take to lease a killed host's doors (median of a few kills).

    bench/service/hosts_bench.py BUILD_DIR [--idle-seconds 30] [--kills 3] [--finger-poll MS]

--finger-poll is handed to accessd (its default when not given); --kills 0 measures the
idle cost alone.

A private cluster (initdb into a temporary folder, on loopback; as root it runs as
nobody), the emulators from BUILD_DIR, everything stopped at the end.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin/"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
DOORS_PER_EMULATOR = 50  # an emulator runs at most 64 devices


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] \
            if os.geteuid() == 0 else []
        if os.geteuid() == 0:
            shutil.chown(folder, "nobody", "nogroup")
        data = os.path.join(folder, "data")
        subprocess.run(as_user + [PG_BIN + "initdb", "-D", data, "-U", "postgres", "-A",
                                  "trust", "-E", "UTF8"], check=True, capture_output=True)
        self.server = subprocess.Popen(
            as_user + [PG_BIN + "postgres", "-D", data, "-k", folder, "-h", "127.0.0.1", "-p",
                       str(self.port), "-c", "fsync=off", "-c", "max_connections=300"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if subprocess.run([PG_BIN + "pg_isready", "-h", "127.0.0.1", "-p", str(self.port)],
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the cluster did not start")

    def psql(self, database, sql):
        return subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres",
                               "-d", database, "-Atc", sql], check=True, capture_output=True,
                              text=True).stdout.strip()

    def new_database(self, name):
        self.psql("postgres", "CREATE DATABASE " + name)
        return "postgresql://postgres@127.0.0.1:%d/%s" % (self.port, name)

    def stop(self):
        self.server.send_signal(signal.SIGINT)
        self.server.wait(30)


def start_emulators(build, doors, folder):
    """Terminals and controllers, DOORS_PER_EMULATOR to a process; their ports in order."""
    processes, terminals, controllers = [], [], []
    for first in range(0, doors, DOORS_PER_EMULATOR):
        count = str(min(DOORS_PER_EMULATOR, doors - first))
        for program, ports, extra in (
                ("emulators/terminal/vorn-sim", terminals, ["--model", "321"]),
                ("emulators/relay/tamr-sim", controllers, ["--configured"])):
            process = subprocess.Popen(
                [os.path.join(build, program), "--count", count, "--listen", "127.0.0.1:0"] +
                extra, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            processes.append(process)
            for _ in range(int(count)):
                line = process.stdout.readline()
                ports.append(int(line.split("listening on 127.0.0.1:")[1].split(",")[0]))
    site = os.path.join(folder, "site-%d.toml" % doors)
    with open(site, "w") as out:
        for i in range(doors):
            out.write('[devices.t%d]\nkind = "terminal"\nmodel = 321\nhost = "127.0.0.1"\n'
                      'port = %d\n' % (i, terminals[i]))
            out.write('[devices.c%d]\nkind = "relay_controller"\nmodel = 1112\n'
                      'host = "127.0.0.1"\nport = %d\n' % (i, controllers[i]))
            out.write('[doors.d%d]\nterminal = "t%d"\ncontroller = "c%d"\nrelay = 1\n'
                      'open_ms = 500\n' % (i, i, i))
    return processes, site


def start_host(args, folder, url, name, site=None):
    arguments = [os.path.join(args.build, "service/accessd/accessd"), "--data",
                 os.path.join(folder, "data-" + name), "--database", url, "--listen",
                 "127.0.0.1:0", "--host-id", name]
    if site:
        arguments += ["--site", site]
    if args.finger_poll:
        arguments += ["--finger-poll", str(args.finger_poll)]
    log = open(os.path.join(folder, name + ".log"), "w")
    return subprocess.Popen(arguments, stdout=log, stderr=log)


def leased(cluster, database, host=None, other_than=None):
    where = "unit LIKE 'door:%' AND expires_at > (extract(epoch FROM clock_timestamp()) * 1000)"
    if host:
        where += " AND host = '%s'" % host
    if other_than:
        where += " AND host <> '%s' AND host <> ''" % other_than
    try:
        return int(cluster.psql(database, "SELECT count(*) FROM leases WHERE " + where))
    except subprocess.CalledProcessError:
        return 0  # no host has made the schema yet


def wait_until(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def idle_cost(args, cluster, folder, doors):
    database = "idle%d" % doors
    url = cluster.new_database(database)
    emulators, site = start_emulators(args.build, doors, folder)
    host = start_host(args, folder, url, "idle%d" % doors, site)
    try:
        if not wait_until(lambda: leased(cluster, database) == doors, 60):
            raise RuntimeError("the host did not lease its doors")
        time.sleep(5)  # devices connected, gallery loaded
        before = cpu_seconds(host.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(host.pid) - before
        return used * 60 / args.idle_seconds, resident_mib(host.pid)
    finally:
        host.send_signal(signal.SIGTERM)
        host.wait(30)
        for emulator in emulators:
            emulator.send_signal(signal.SIGTERM)
            emulator.wait(30)


def takeover(args, cluster, folder, doors=10):
    database = "takeover"
    url = cluster.new_database(database)
    emulators, site = start_emulators(args.build, doors, folder)
    hosts = {"a": start_host(args, folder, url, "a", site)}
    times = []
    try:
        wait_until(lambda: leased(cluster, database, "a") == doors, 60)
        names = iter("bcdefgh")
        holder = "a"
        for _ in range(args.kills):
            spare = next(names)
            hosts[spare] = start_host(args, folder, url, spare)
            time.sleep(5)  # started, holding nothing
            hosts[holder].send_signal(signal.SIGKILL)
            hosts[holder].wait()
            killed = time.monotonic()
            if not wait_until(lambda: leased(cluster, database, other_than=holder) == doors, 60):
                raise RuntimeError("the doors were not taken over")
            times.append(time.monotonic() - killed)
            holder = spare
    finally:
        for host in hosts.values():
            if host.poll() is None:
                host.send_signal(signal.SIGTERM)
                host.wait(30)
        for emulator in emulators:
            emulator.send_signal(signal.SIGTERM)
            emulator.wait(30)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--kills", type=int, default=3)
    parser.add_argument("--finger-poll", type=int, metavar="MS")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="hosts-bench-")
    os.chmod(folder, 0o755)
    cluster = Cluster(folder)
    try:
        costs = {doors: idle_cost(args, cluster, folder, doors) for doors in (10, 60)}
        for doors, (cpu, rss) in costs.items():
            print("idle host, %d doors: %.2f CPU s per minute, %.1f MiB resident" %
                  (doors, cpu, rss))
        (cpu10, rss10), (cpu60, rss60) = costs[10], costs[60]
        print("per leased door: %.3f CPU s per minute, %.2f MiB" %
              ((cpu60 - cpu10) / 50, (rss60 - rss10) / 50))
        if args.kills <= 0:
            return 0
        times = takeover(args, cluster, folder)
        print("takeover after SIGKILL: median %.1f s, each %s (stated: lease 10 s + renewal 3 s)"
              % (statistics.median(times), ", ".join("%.1f" % t for t in times)))
    finally:
        cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
