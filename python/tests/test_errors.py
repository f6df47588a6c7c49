"""Every failure is an exception of its own type with its reason: databases
that do not open, files that cannot be read, package names that cannot be
read, wrong arguments and a closed database."""

from __future__ import annotations

import errno
import json
import os
import struct
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest
from conftest import PYTHON_DIRECTORY, Known, run_tool

import quillon


def patched(data: bytes, offset: int, new: bytes) -> bytes:
    return data[:offset] + new + data[offset + len(new) :]


# Each case turns the bytes of a valid database into a file that the library
# refuses.
UNUSABLE = {
    "empty": lambda data: b"",
    "short header": lambda data: data[:10],
    "bad magic": lambda data: patched(data, 0, b"KFIY"),
    "no name keys": lambda data: patched(data, 4, struct.pack("<I", 0)),
    "no records": lambda data: patched(data, 8, struct.pack("<I", 0)),
    "no packages": lambda data: patched(data, 12, struct.pack("<I", 0)),
    "counts past 32 bits": lambda data: patched(data, 4, struct.pack("<I", 0xFFFFFFFF)),
    "cut key table": lambda data: data[:20],
    "cut record table": lambda data: data[: 16 + 5 * struct.unpack_from("<I", data, 4)[0] + 5],
    "no name area": lambda data: data[: name_area_offset(data)],
}


def name_area_offset(data: bytes) -> int:
    keys, records, packages = struct.unpack_from("<III", data, 4)
    return 16 + 5 * keys + 11 * records + 4 * packages


@pytest.mark.parametrize("case", sorted(UNUSABLE))
def test_a_file_that_is_no_database_gives_the_tools_reason(known: Known, tmp_path: Path, case: str) -> None:
    path = tmp_path / "broken.kfix"
    path.write_bytes(UNUSABLE[case](known.path.read_bytes()))
    info = json.loads(run_tool("info", "--json", path, check=False).stdout)
    assert info["opens"] is False
    with pytest.raises(quillon.DatabaseError) as raised:
        quillon.open(path)
    assert raised.value.reason == info["reason"]
    assert raised.value.filename == str(path)
    assert info["reason"] in str(raised.value)


@pytest.mark.parametrize(
    ("make", "error"),
    [
        (lambda directory: directory / "missing.kfix", FileNotFoundError),
        (lambda directory: directory, IsADirectoryError),
        (lambda directory: directory / "missing" / "known.kfix", FileNotFoundError),
    ],
)
def test_opening_what_is_no_file(tmp_path: Path, make: Callable[[Path], Path], error: type) -> None:
    with pytest.raises(error) as raised:
        quillon.open(make(tmp_path))
    assert raised.value.filename == str(make(tmp_path))


def test_opening_a_fifo_neither_blocks_nor_passes(tmp_path: Path) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as raised:
        quillon.open(fifo)
    assert raised.value.errno == errno.EINVAL


def scan_one(db: quillon.Database, path: Path) -> quillon.Record | None:
    result = next(db.scan([path], jobs=1))
    if result.error is not None:
        raise result.error
    return result.record


UNREADABLE = [
    ("missing", FileNotFoundError, errno.ENOENT),
    ("directory", IsADirectoryError, errno.EISDIR),
    ("fifo", OSError, errno.EINVAL),
    ("under a file", NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize(
    ("lookup", "kind", "error", "code"),
    [
        (lookup, *case)
        for lookup in ("find", "exists", "content_hash", "scan")
        for case in UNREADABLE
        # A name lookup needs only a size, which a directory and a FIFO have.
        if not (lookup == "exists" and case[0] in ("directory", "fifo"))
    ],
)
def test_a_file_that_cannot_be_read(
    db: quillon.Database, known: Known, tmp_path: Path, lookup: str, kind: str, error: type, code: int
) -> None:
    path = {
        "missing": tmp_path / "missing.txt",
        "directory": tmp_path,
        "fifo": tmp_path / "fifo",
        "under a file": known.files["small.txt"] / "inside",
    }[kind]
    if kind == "fifo":
        os.mkfifo(path)
    call = {
        "find": db.find,
        "exists": db.exists,
        "content_hash": quillon.content_hash,
        "scan": lambda path: scan_one(db, path),
    }[lookup]
    with pytest.raises(error) as raised:
        call(path)
    assert raised.value.errno == code
    assert raised.value.filename == str(path)


def test_a_directory_or_fifo_by_name_is_not_listed(db: quillon.Database, tmp_path: Path) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    assert db.exists(tmp_path) is False
    assert db.exists(fifo) is False


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_without_read_permission(db: quillon.Database, tmp_path: Path) -> None:
    path = tmp_path / "secret.txt"
    path.write_bytes(b"abc")
    path.chmod(0)
    for lookup in (db.find, quillon.content_hash):
        with pytest.raises(PermissionError):
            lookup(path)


def small_data_base(package_index: int, names: bytes, offsets: list[int] | None = None) -> bytes:
    """The format's smallest example: one name key, the record of "abc"
    (tag 7) in package ``package_index``, and one-byte names."""
    count = len(names) if offsets is None else len(offsets)
    header = b"KFIX" + struct.pack("<III", 1, 1, count)
    key = bytes.fromhex("cb9dda970f")
    record = struct.pack("<QHB", 0x6C065769A1B6A38F, package_index, 7)
    start = 16 + 5 + 11 + 4 * count
    table = b"".join(struct.pack("<I", offset) for offset in (offsets or range(start, start + count)))
    return header + key + record + table + names


@pytest.mark.parametrize(
    ("data", "index", "reason"),
    [
        (small_data_base(5, b"pqrs"), None, "the record names package 5, but there are only 4 packages"),
        (
            small_data_base(1, b"pqrs", [48, 50, 49, 51]),
            1,
            "package 1's name offset 50 is not below the next one, 49: name offsets must ascend strictly",
        ),
        (
            small_data_base(3, b"pqrs", [48, 49, 50, 60]),
            3,
            "package 3's name offset 60 is not below the end of the file (52)",
        ),
        (
            small_data_base(0, b"pqr", [36]),
            0,
            "package 0's name cannot be read: truncated: the name area holds 3 bytes; at least 4 are needed, "
            "since the last package entry is read with the 4 bytes after it",
        ),
    ],
)
def test_a_package_name_that_cannot_be_read(tmp_path: Path, data: bytes, index: int | None, reason: str) -> None:
    # The record of "abc" is found, its package's name is not.
    path = tmp_path / "names.kfix"
    path.write_bytes(data)
    abc = tmp_path / "abc"
    abc.write_bytes(b"abc")
    with quillon.open(path) as db:
        with pytest.raises(quillon.DatabaseError) as found:
            db.find(abc)
        assert found.value.reason == reason
        if index is not None:
            with pytest.raises(quillon.DatabaseError) as named:
                db.packages[index]
            assert named.value.reason == reason


def test_the_longest_name_the_library_hands_out_comes_whole(tmp_path: Path) -> None:
    # A stored name of 256 bytes or more is read as its first 256 bytes, as
    # stored: 256 characters and the terminator.
    stored = bytes(range(0x41, 0x41 + 26)) * 12
    path = tmp_path / "long.kfix"
    path.write_bytes(small_data_base(0, stored, [36]))
    with quillon.open(path) as db:
        assert db.packages[0] == stored[:256].decode("latin-1")
    assert quillon.PACKAGE_NAME_CAPACITY == 257


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda db: db.find(3), TypeError),
        (lambda db: db.find("a\0b"), ValueError),
        (lambda db: db.find("lone \ud800 surrogate"), UnicodeEncodeError),
        (lambda db: db.exists("x", -1), ValueError),
        (lambda db: db.exists("x", 0xFFFFFFFF), ValueError),
        (lambda db: db.exists("x", 1.5), TypeError),
        (lambda db: db.exists("x", True), TypeError),
        (lambda db: db.packages["0"], TypeError),
        (lambda db: quillon.open(None), TypeError),
    ],
)
def test_wrong_arguments(db: quillon.Database, call: Callable[[quillon.Database], object], error: type) -> None:
    with pytest.raises(error):
        call(db)


@pytest.mark.parametrize(
    "use",
    [
        lambda db, path: db.find(path),
        lambda db, path: db.exists(path),
        lambda db, path: db.exists(path, 3),
        lambda db, path: db.files_count,
        lambda db, path: len(db.packages),
        lambda db, path: db.packages[0],
        lambda db, path: list(db.scan([path])),
    ],
)
def test_a_closed_database_refuses_every_use(known: Known, use: Callable[[quillon.Database, Path], object]) -> None:
    db = quillon.open(known.path)
    with db:
        assert not db.closed
    assert db.closed
    db.close()  # again: nothing happens
    with pytest.raises(ValueError, match="closed database"):
        use(db, known.files["small.txt"])


def test_the_handle_is_closed_once_when_the_object_goes(known: Known) -> None:
    # Under valgrind or ASan a double close would show; here the finalizer
    # must be spent once close() ran.
    db = quillon.open(known.path)
    db.close()
    assert not db._closer.alive


def run_python(code: str, **environment: str) -> subprocess.CompletedProcess[str]:
    env = {**os.environ, **environment}
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=PYTHON_DIRECTORY, check=False
    )


def test_a_missing_library_says_where_it_looked(tmp_path: Path) -> None:
    missing = tmp_path / "libquillon.so.1"
    result = run_python(
        "import quillon\ntry:\n    quillon.content_hash('x')\nexcept quillon.LibraryNotFoundError as e:\n    print(e)",
        QUILLON_LIBRARY=str(missing),
    )
    assert "QUILLON_LIBRARY" in result.stdout and str(missing) in result.stdout, result.stderr


def test_python_m_quillon_points_to_the_tool() -> None:
    result = subprocess.run(
        [sys.executable, "-m", "quillon"], capture_output=True, text=True, cwd=PYTHON_DIRECTORY, check=True
    )
    assert len(result.stdout.splitlines()) == 1 and "quillon tool" in result.stdout
