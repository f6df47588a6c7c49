"""Lookups on a database that the tool built: by content, by name and size,
the content hash, the counts and the package names."""

from __future__ import annotations

import json
import os
import threading
from pathlib import Path

import pytest
from conftest import Known, build_data_base, run_tool

import quillon


def tool_hash(path: Path) -> int | None:
    result = run_tool("hash", "--json", path, check=False)
    line = result.stdout.strip().splitlines()[-1]
    value = json.loads(line)["hash"]
    return None if value is None else int(value, 16)


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("small.txt", quillon.Record(1, "vendor-tools")),
        ("tool.exe", quillon.Record(1, "vendor-tools")),  # over 16 KiB, hashed by its sample
        ("empty.txt", quillon.Record(1, "vendor-tools")),
        ("driver.sys", quillon.Record(7, "drivers \u03a9")),  # a wide package name
        ("other.txt", None),  # not listed
        ("big.bin", None),  # no content hash: listed by name and size only
    ],
)
def test_find(db: quillon.Database, known: Known, name: str, expected: quillon.Record | None) -> None:
    assert db.find(known.files[name]) == expected


@pytest.mark.parametrize("kind", [str, bytes, Path])
def test_paths_of_every_kind_find_the_same(db: quillon.Database, known: Known, kind: type) -> None:
    path = known.files["driver.sys"]
    given = os.fsencode(path) if kind is bytes else kind(path)
    assert db.find(given) == quillon.Record(7, "drivers \u03a9")
    assert db.exists(given)
    assert quillon.content_hash(given) == tool_hash(path)


@pytest.mark.parametrize(
    ("path", "size", "expected"),
    [
        ("small.txt", None, True),  # the size from the file system
        ("big.bin", None, True),  # known by name and size although it has no hash
        ("other.txt", None, False),
        ("small.txt", 3, True),
        ("small.txt", 4, False),
        ("SMALL.TXT", 3, True),  # ASCII case is folded
        ("/nowhere/at/all/small.txt", 3, True),  # an explicit size needs no file
        ("C:\\Windows\\small.txt", 3, True),  # the name starts after the last separator
        ("small.txt", 3 + (1 << 32), True),  # the low 32 bits of the size
        ("caf\u00e9.txt", len("caf\u00e9 on Linux".encode()), True),
        ("x" * 300, 1, False),  # too long for a name key
    ],
)
def test_exists(db: quillon.Database, known: Known, path: str, size: int | None, expected: bool) -> None:
    # Without a size the path is one of the fixture's files.
    assert db.exists(known.files[path] if size is None else path, size) is expected


def test_content_hash_agrees_with_the_tool(known: Known) -> None:
    for name in ("small.txt", "tool.exe", "empty.txt", "big.bin"):
        assert quillon.content_hash(known.files[name]) == tool_hash(known.files[name]), name
    assert quillon.content_hash(known.files["small.txt"]) == 0x6C065769A1B6A38F  # "abc"
    assert quillon.content_hash(known.files["big.bin"]) is None


def test_counts_and_packages(db: quillon.Database) -> None:
    assert db.files_count == 6  # big.bin has no record
    assert len(db.packages) == 2
    assert list(db.packages) == ["vendor-tools", "drivers \u03a9"]
    assert db.packages[-1] == "drivers \u03a9"
    assert db.packages[0:5] == ["vendor-tools", "drivers \u03a9"]
    assert "drivers \u03a9" in db.packages
    with pytest.raises(IndexError):
        db.packages[2]
    with pytest.raises(IndexError):
        db.packages[-3]


def package_names() -> list[str]:
    """A name of every length the format stores: 0 to 255 characters in the
    8-bit form, 1 to 127 UTF-16 units in the wide form (with characters
    outside the BMP, two units each), each one different."""
    narrow = [(f"{n}-" + "\u00e4" * 255)[:n] for n in range(1, 256)]
    wide = [(f"\u03a9{n}-" + "\u03c9" * 127)[:n] for n in range(1, 128)]
    return ["", *narrow, *wide, "\U0001f600" * 63 + "\u03a9", "\U0001f600" * 63]


def test_package_names_of_every_length_come_back_whole(tmp_path: Path) -> None:
    names = package_names()
    groups = []
    for index, name in enumerate(names):
        file = tmp_path / f"f{index}"
        file.write_text(f"file of package {index}")
        groups.append((name, index % 256, [file]))
    path = build_data_base(tmp_path / "names.kfix", groups)
    with quillon.open(path) as db:
        assert sorted(db.packages) == sorted(names)
        for index, name in enumerate(names):
            assert db.find(tmp_path / f"f{index}") == quillon.Record(index % 256, name)


def test_threads_share_one_handle(db: quillon.Database, known: Known) -> None:
    expected = {
        known.files["small.txt"]: quillon.Record(1, "vendor-tools"),
        known.files["driver.sys"]: quillon.Record(7, "drivers \u03a9"),
        known.files["other.txt"]: None,
        known.files["big.bin"]: None,
    }
    failures: list[str] = []
    start = threading.Barrier(8)

    def work() -> None:
        start.wait()
        for _ in range(200):
            for path, record in expected.items():
                if db.find(path) != record:
                    failures.append(f"find {path}")
                if not db.exists(path) and path != known.files["other.txt"]:
                    failures.append(f"exists {path}")
            if db.packages[1] != "drivers \u03a9":
                failures.append("package name")

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize("jobs", [1, 4])
def test_scan_keeps_the_input_order(db: quillon.Database, known: Known, jobs: int) -> None:
    names = ["small.txt", "other.txt", "missing", "driver.sys", "big.bin"] * 20
    paths = [known.files.get(name, known.directory / name) for name in names]
    results = list(db.scan(iter(paths), jobs=jobs))
    assert [result.path for result in results] == paths
    for name, result in zip(names, results):
        if name == "missing":
            assert isinstance(result.error, FileNotFoundError) and result.record is None
        else:
            assert result.error is None and result.record == db.find(known.files[name])


def test_scan_refuses_no_threads(db: quillon.Database) -> None:
    with pytest.raises(ValueError):
        db.scan([], jobs=0)


def test_the_closing_waits_for_running_lookups(db: quillon.Database, known: Known) -> None:
    # Lookups on other threads while the database closes: each either
    # answers or is refused, and the handle is freed only after them.
    outcomes: list[object] = []
    running = threading.Event()

    def work() -> None:
        running.set()
        for _ in range(2000):
            try:
                outcomes.append(db.find(known.files["small.txt"]))
            except ValueError:
                outcomes.append("closed")
                return

    thread = threading.Thread(target=work)
    thread.start()
    running.wait()
    db.close()
    thread.join()
    assert outcomes[-1] in ("closed", quillon.Record(1, "vendor-tools"))
    assert set(outcomes) <= {"closed", quillon.Record(1, "vendor-tools")}
