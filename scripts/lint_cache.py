#!/usr/bin/env python3
"""Which sources clang-tidy must read again, and which it has found clean before.

A source is clean for a key made of everything its check depends on: clang-tidy's version,
.clang-tidy, the source's compile commands, and the contents of every file the compiler read
for it (from the build's dependency log, system headers included). A key found in the cache
means that exact check passed once, so it is skipped.

  lint_cache.py select BUILD_DIR SOURCE...   prints the sources whose key is not cached
  lint_cache.py record BUILD_DIR SOURCE...   caches the keys of sources found clean
"""
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

CACHE_DIR = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "access-control-lint"
# The precompiled headers are GCC's own rebuild of headers already in the dependency list.
SKIPPED_DEPENDENCY = re.compile(r"cmake_pch\.(hxx|hxx\.gch)$")


def dependency_log(build_dir):
    """Object file -> the files the compiler read for it, as ninja recorded them."""
    out = subprocess.run(["ninja", "-C", str(build_dir), "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


def source_keys(build_dir, sources):
    build_dir = Path(build_dir).resolve()
    root = Path(__file__).resolve().parent.parent
    commands = json.loads((build_dir / "compile_commands.json").read_text())
    deps = dependency_log(build_dir)
    tidy_version = subprocess.run(["clang-tidy", "--version"], check=True,
                                  capture_output=True, text=True).stdout
    common = hashlib.sha256()
    common.update(tidy_version.encode())
    common.update((root / ".clang-tidy").read_bytes())

    file_digests = {}

    def digest(path):
        if path not in file_digests:
            try:
                file_digests[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            except OSError:
                file_digests[path] = "missing"
        return file_digests[path]

    by_source = {}
    for entry in commands:
        by_source.setdefault(str(Path(entry["file"]).resolve()), []).append(entry)

    keys = {}
    for source in sources:
        path = str(Path(source).resolve())
        key = common.copy()
        key.update(path.replace(str(root), ".").encode())
        key.update(digest(path).encode())
        for entry in by_source.get(path, []):
            command = entry["command"].replace(str(root), ".")
            key.update(command.encode())
            output = re.search(r" -o (\S+)", entry["command"])
            for dependency in deps.get(output.group(1), []) if output else []:
                if SKIPPED_DEPENDENCY.search(dependency):
                    continue
                full = (Path(entry["directory"]) / dependency).resolve()
                key.update(str(full).replace(str(root), ".").encode())
                key.update(digest(str(full)).encode())
        keys[source] = key.hexdigest()
    return keys


def main(argv):
    if len(argv) < 3 or argv[1] not in ("select", "record"):
        print(__doc__, file=sys.stderr)
        return 2
    keys = source_keys(argv[2], argv[3:])
    if argv[1] == "select":
        for source, key in keys.items():
            if not (CACHE_DIR / key).exists():
                print(source)
    else:
        CACHE_DIR.mkdir(parents=True, exist_ok=True)
        for source, key in keys.items():
            (CACHE_DIR / key).write_text(source + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
