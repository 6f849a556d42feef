#!/usr/bin/python3
"""Opens bitmaps with PIL, a BMP decoder that owes nothing to ours, and compares their
pixels with the grey pictures they were made of.

Usage: bitmap_check.py DIRECTORY

DIRECTORY/manifest.txt has one line per bitmap: its file name, the file name of its
source picture (width x height grey bytes, row 0 first), width, height and bits per
pixel (8 or 24). Every file name is relative to DIRECTORY.

Exit status: 0 every bitmap matches its source, 1 one does not, 2 the check cannot run.
Run it with Debian's /usr/bin/python3, which has PIL (package python3-pil).
"""

import pathlib
import struct
import sys

try:
    from PIL import Image
except ImportError:
    print("bitmap_check: PIL is missing (install python3-pil)", file=sys.stderr)
    sys.exit(2)

# PIL reads an 8-bit file whose palette is the grey ramp as a plain grey picture; any
# other palette would come back as mode "P".
MODE_OF_DEPTH = {8: "L", 24: "RGB"}
FILE_SIZE_FIELD = 2  # offset of the file header's length field


def first_difference(got, expected, width):
    at = next(i for i, (a, b) in enumerate(zip(got, expected)) if a != b)
    return f"row {at // width}, column {at % width}: {got[at]} instead of {expected[at]}"


def problems_of(directory, bitmap_name, source_name, width, height, bits):
    data = (directory / bitmap_name).read_bytes()
    source = (directory / source_name).read_bytes()
    if len(source) != width * height:
        return [f"source holds {len(source)} bytes, not {width} x {height}"]
    problems = []
    (stated_size,) = struct.unpack_from("<I", data, FILE_SIZE_FIELD)
    if stated_size != len(data):
        problems.append(f"header says {stated_size} bytes, file has {len(data)}")
    with Image.open(directory / bitmap_name) as image:
        image.load()
        if image.format != "BMP":
            problems.append(f"read as {image.format}")
        if image.size != (width, height):
            return problems + [f"size {image.size}, expected {(width, height)}"]
        if image.mode != MODE_OF_DEPTH[bits]:
            return problems + [f"mode {image.mode}, expected {MODE_OF_DEPTH[bits]}"]
        # Grey in 24 bits: blue, green and red each carry the grey value.
        for band_name, band in zip(image.getbands(), image.split()):
            got = band.tobytes()
            if got != source:
                problems.append(f"{band_name} differs at " + first_difference(got, source, width))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    directory = pathlib.Path(sys.argv[1])
    lines = (directory / "manifest.txt").read_text().split("\n")
    entries = [line.split() for line in lines if line.strip()]
    if not entries:
        print("bitmap_check: nothing to check", file=sys.stderr)
        return 2
    failed = False
    for bitmap_name, source_name, width, height, bits in entries:
        problems = problems_of(directory, bitmap_name, source_name, int(width), int(height),
                               int(bits))
        for problem in problems:
            print(f"bitmap_check: {bitmap_name}: {problem}", file=sys.stderr)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
