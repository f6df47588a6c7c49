"""Lookups per second through the Python package, on the benchmarks' data
set: the same lookups that quillon_bench makes through C in the same run
(Content/FindDiskDataBaseRecord and Name/FileExistsInDataBase), so that the
two rates side by side give the wrapper's cost.

    lookup_rate.py DATA_DIRECTORY OUTPUT [REPETITIONS]

Writes "NAME LOOKUPS_PER_SECOND" lines to OUTPUT, one a repetition:
python_find (db.find on the 10,000 files of 16 KiB, half of them listed),
python_exists (db.exists with explicit sizes, present and absent names in
turn) and python_scan_jN (files a second of db.scan over the same files
with jobs=N, for each N of QUILLON_BENCH_PYTHON_JOBS, "1 4" by default).
The library is the one QUILLON_LIBRARY names, the package the one in this
directory's parent, with the extension that QUILLON_BENCH_EXTENSION's
directory holds (``setup.py build_ext --build-lib DIRECTORY``); without it,
or with QUILLON_PURE_PYTHON=1, the lookups run through ctypes alone.
"""

from __future__ import annotations

import os
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import TypeVar

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import quillon  # noqa: E402

# The extension built apart from the source tree (setup.py build_ext
# --build-lib DIRECTORY), as scripts/bench.sh builds it.
if os.environ.get("QUILLON_BENCH_EXTENSION"):
    quillon.__path__.append(os.path.join(os.environ["QUILLON_BENCH_EXTENSION"], "quillon"))

# As the data set makes them (bench/bench_data_set.h).
KEY_COUNT = 10_000_000
SMALL_FILE_COUNT = 10_000
SMALL_FILES_PER_DIRECTORY = 100
LOOKUP_COUNT = 200_000
KEY_SIZE_MODULUS = 5_000_000
MASK64 = (1 << 64) - 1
# Each measurement runs at least this long.
MEASURE_SECONDS = 1.0


def mix(index: int) -> int:
    """splitmix64, as the data set mixes its indexes."""
    z = (index * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def small_files(data: Path) -> list[str]:
    return [
        str(data / "tree" / "small" / f"d{i // SMALL_FILES_PER_DIRECTORY:03d}" / f"f{i:05d}.bin")
        for i in range(SMALL_FILE_COUNT)
    ]


def name_lookups() -> list[tuple[str, int]]:
    """The names and sizes of the C benchmark: even lookups a listed key,
    odd ones a key that is not."""
    lookups = []
    for n in range(LOOKUP_COUNT):
        pick = mix(n + (3 << 40)) % KEY_COUNT
        index = pick if n % 2 == 0 else KEY_COUNT + pick
        lookups.append((f"C:\\Windows\\System32\\lib{index}.dll", mix(index) % KEY_SIZE_MODULUS))
    return lookups


Item = TypeVar("Item")


def rate(inputs: Sequence[Item], lookup: Callable[[Item], object]) -> float:
    """Lookups per second, over whole passes through the inputs."""
    done = 0
    start = time.perf_counter()
    while True:
        for item in inputs:
            lookup(item)
        done += len(inputs)
        elapsed = time.perf_counter() - start
        if elapsed >= MEASURE_SECONDS:
            return done / elapsed


def scan_rate(db: quillon.Database, files: list[str], jobs: int) -> float:
    """Files a second of one scan over ``files``, over whole passes."""
    return rate([files], lambda batch: sum(1 for _ in db.scan(batch, jobs=jobs))) * len(files)


def main(arguments: list[str]) -> int:
    if len(arguments) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    data, output = Path(arguments[0]), Path(arguments[1])
    repetitions = int(arguments[2]) if len(arguments) == 3 else 5
    files = small_files(data)
    names = name_lookups()
    jobs = [int(n) for n in os.environ.get("QUILLON_BENCH_PYTHON_JOBS", "1 4").split()]
    with quillon.open(data / "known.kfix") as db:
        found = sum(db.find(path) is not None for path in files)
        listed = sum(db.exists(name, size) for name, size in names)
        # Half the files are listed; half the names, and a few absent ones
        # whose 32-bit keys collide with listed keys.
        if found != SMALL_FILE_COUNT // 2 or not LOOKUP_COUNT // 2 <= listed < LOOKUP_COUNT * 0.51:
            print(f"lookup_rate.py: {found} files and {listed} names found; expected half of each", file=sys.stderr)
            return 1
        with output.open("a") as out:
            for _ in range(repetitions):
                out.write(f"python_find {rate(files, db.find):.1f}\n")
                out.write(f"python_exists {rate(names, lambda item: db.exists(item[0], item[1])):.1f}\n")
                for n in jobs:
                    out.write(f"python_scan_j{n} {scan_rate(db, files, n):.1f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
