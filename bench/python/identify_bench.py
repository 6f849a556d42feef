#!/usr/bin/python3
"""Identification speed from Python against the C++ loop, in templates per second.

    PYTHONPATH=build/python bench/python/identify_bench.py [--templates N] [--repeat R]
        [--cxx-bench build/bench/recognition/recognition_bench]

Measured, each R times (medians shown):
  C++ loop         IdentifyInit once, then IdentifyFind per template, in one call into the
                   library (what a C++ application's loop costs; timed over the finds only)
  identify, k      access_control.Pendra.identify(image, templates, threads=k), whole:
                   the gallery made of the list, the image processed once, the scoring
                   on k threads, the ranking
  Gallery, k       Pendra.Gallery.identify(image, threads=k) on a gallery enrolled
                   beforehand: the image processed once, the scoring on k threads
With --cxx-bench, the Google Benchmark of the same loop (identify_find of recognition_bench)
is run too, for a figure measured without Python at all.

The gallery is the templates of the fingers of the test scans, enrolled once and repeated
to N; every IdentifyFind costs the same whatever template it is given, so repeating them
does not flatter the figures.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from access_control import Image, Pendra, _pendra

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SCANS = os.path.join(HERE, "..", "..", "tests", "recognition", "data")
WIDTH, HEIGHT = 300, 256


def scan(scans, data_set, finger, number):
    with open(os.path.join(scans, data_set, f"{finger}_{number}.pgm"), "rb") as file:
        return Image.from_pgm(file.read()).centred(WIDTH, HEIGHT)


def gallery(scans):
    templates = []
    proc = Pendra.ProcTemp()
    for data_set in sorted(os.listdir(scans)):
        folder = os.path.join(scans, data_set)
        if not os.path.isdir(folder):
            continue
        names = [name for name in os.listdir(folder) if name.endswith(".pgm")]
        fingers = sorted({name.split("_")[0] for name in names})
        for finger in fingers:
            template, counter = bytearray(Pendra.TEMPLATE_SIZE), 0
            for number in range(1, 9):
                result, counter = proc.create_template(scan(scans, data_set, finger, number),
                                                       template, counter)
                if result == 1:
                    templates.append(bytes(template))
                    break
    return templates


def cxx_loop(image, templates):
    proc = _pendra.ProcTemp(0, 40)
    proc.identify_init(image.pixels, image.width, image.height)
    joined = b"".join(templates)
    started = time.perf_counter()
    proc.identify_find_all(joined)
    return len(templates) / (time.perf_counter() - started)


def python_identify(image, templates, threads):
    started = time.perf_counter()
    Pendra.identify(image, templates, threads=threads, top=1)
    return len(templates) / (time.perf_counter() - started)


def gallery_identify(image, enrolled, threads):
    started = time.perf_counter()
    enrolled.identify(image, top=1, threads=threads)
    return len(enrolled) / (time.perf_counter() - started)


def google_benchmark(path):
    done = subprocess.run([path, "--benchmark_filter=identify_find", "--benchmark_format=json",
                           "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                          capture_output=True, text=True, check=True)
    for run in json.loads(done.stdout)["benchmarks"]:
        if run["name"].endswith("_median"):
            return run["items_per_second"]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--templates", type=int, default=5000, help="gallery size (5000)")
    parser.add_argument("--repeat", type=int, default=7, help="runs of each measurement (7)")
    parser.add_argument("--scans", default=DEFAULT_SCANS, help="the sets of PGM scans")
    parser.add_argument("--cxx-bench", help="recognition_bench, for its identify_find")
    arguments = parser.parse_args()

    enrolled = gallery(arguments.scans)
    templates = (enrolled * (arguments.templates // len(enrolled) + 1))[: arguments.templates]
    image = scan(arguments.scans, "fvc2002-db3b", 101, 7)
    print(f"{len(enrolled)} fingers enrolled, gallery of {len(templates)} templates, "
          f"{os.cpu_count()} cores, Python {sys.version.split()[0]}")

    measurements = [("C++ loop (IdentifyFind)", lambda: cxx_loop(image, templates))]
    for threads in (1, 2):
        measurements.append((f"identify, threads={threads}",
                             lambda t=threads: python_identify(image, templates, t)))
    kept = Pendra.Gallery()
    for number, template in enumerate(templates):
        kept.add(number, template)
    for threads in (1, 2):
        measurements.append((f"Gallery, threads={threads}",
                             lambda t=threads: gallery_identify(image, kept, t)))
    python_identify(image, templates[:50], 2)  # warm up: first thread start, imports
    medians = {}
    for name, measure in measurements:
        medians[name] = statistics.median(measure() for _ in range(arguments.repeat))
    reference = medians["C++ loop (IdentifyFind)"]
    if arguments.cxx_bench:
        medians["Google Benchmark identify_find"] = google_benchmark(arguments.cxx_bench)
    print(f"{'':32} {'templates/s':>12} {'vs C++ loop':>12}")
    for name, value in medians.items():
        print(f"{name:32} {value:12.0f} {value / reference:12.2f}")


if __name__ == "__main__":
    main()
