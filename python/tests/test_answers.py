"""The package answers as the tool does: one path is one path, the scan's
statuses are the tool's, the walk is the tool's order, the version and
``python -m quillon scan``'s exit status."""

from __future__ import annotations

import collections
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PYTHON_DIRECTORY, Known, build_data_base, run_tool, unhashable_bytes

import quillon


def tool_rows(*arguments: str | os.PathLike[str]) -> list[tuple[str, str, int | None, str | None]]:
    """The (path, status, tag, package) rows of ``quillon scan --json``."""
    output = run_tool("scan", *arguments, "--json", "-q", check=False).stdout
    rows = []
    for line in output.splitlines():
        row = json.loads(line)
        path = os.fsdecode(bytes.fromhex(row["path_bytes"])) if "path_bytes" in row else row["path"]
        rows.append((path, row["status"], row["tag"], row["package"]))
    return rows


def package_rows(results: list[quillon.ScanResult]) -> list[tuple[str, str, int | None, str | None]]:
    return [
        (os.fsdecode(r.path), r.status, r.record.tag if r.record else None, r.record.package if r.record else None)
        for r in results
    ]


@pytest.fixture(scope="module")
def tree(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    """A tree with every status and every kind of entry the walk meets, and
    a database of part of it."""
    root = tmp_path_factory.mktemp("tree")
    (root / "b" / "deep").mkdir(parents=True)
    (root / "B").mkdir()
    (root / "a.txt").write_bytes(b"listed by content")
    (root / "b" / "deep" / "z").write_bytes(b"listed too")
    (root / "B" / "other").write_bytes(b"not listed")
    (root / "big.bin").write_bytes(unhashable_bytes())  # no content hash, listed by name and size
    (root / "-").write_bytes(b"a name like standard input")
    (root / "new\nline").write_bytes(b"a name with a newline")
    (root / "back\\slash").write_bytes(b"a name with a backslash")
    (root / "Z-same name").write_bytes(b"12345")
    (root / "link").symlink_to("b")  # not followed
    (root / "dangling").symlink_to("nowhere")
    os.mkfifo(root / "fifo")  # no file to scan
    listed = root.parent / "listed"
    listed.mkdir(exist_ok=True)
    (listed / "z-same name").write_bytes(b"54321")  # the same name and size, another content
    database = build_data_base(
        root.parent / "tree.kfix",
        [("pkg", 4, [root / "a.txt", root / "b" / "deep" / "z", root / "big.bin", listed / "z-same name"])],
    )
    return root, database


def test_a_scan_of_the_walk_gives_the_tools_rows(tree: tuple[Path, Path], tmp_path: Path) -> None:
    root, database = tree
    missing = tmp_path / "missing"
    with quillon.open(database) as db:
        results = list(db.scan(quillon.walk([root, missing, root / "a.txt"])))
    assert package_rows(results) == tool_rows(database, root, missing, root / "a.txt")
    statuses = collections.Counter(r.status for r in results)
    assert statuses == {"content": 3, "name": 2, "unknown": 4, "error": 1}
    assert isinstance(results[-2].error, FileNotFoundError)


@pytest.mark.parametrize("kind", [str, bytes, Path])
def test_one_path_is_one_path(db: quillon.Database, known: Known, kind: type) -> None:
    path = known.files["small.txt"]
    given = os.fsencode(path) if kind is bytes else kind(path)
    (result,) = db.scan(given)
    assert result == quillon.ScanResult(given, "content", quillon.Record(1, "vendor-tools"))
    assert list(quillon.walk(given)) == [os.fspath(given)]


@pytest.mark.parametrize("wrong", [3, None, 2.5])
def test_what_is_no_path_is_a_type_error(db: quillon.Database, wrong: object) -> None:
    with pytest.raises(TypeError):
        db.scan(wrong)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        quillon.walk(wrong)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        list(db.scan([wrong]))  # type: ignore[list-item]


def test_statuses_tell_unknown_from_no_hash_and_name(db: quillon.Database, known: Known) -> None:
    names = ["small.txt", "big.bin", "other.txt", "missing"]
    paths = [known.files.get(name, known.directory / name) for name in names]
    assert [r.status for r in db.scan(paths)] == ["content", "name", "unknown", "error"]


def test_a_size_the_blocks_do_not_hold_is_read_to_find_out(db: quillon.Database, tmp_path: Path) -> None:
    # A file of holes reads as zeros, whose hash is the empty file's (listed
    # here); a file of /sys gives a size it does not hold, and its read
    # fails. Each answer is the tool's.
    holes = tmp_path / "holes.bin"
    with holes.open("wb") as file:
        file.truncate(8192)
    if os.stat(holes).st_blocks != 0:
        pytest.skip("this file system gives a file of holes blocks")
    pseudo = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    paths = [holes]
    if pseudo.exists() and os.stat(pseudo).st_size > 0 and os.stat(pseudo).st_blocks == 0:
        paths.append(pseudo)
    rows = run_tool("scan", "--csv", "-q", db.filename, *paths, check=False).stdout.splitlines()[1:]
    assert [row.split(",")[1] for row in rows] == ["content", "error"][: len(paths)]
    assert [r.status for r in db.scan(paths)] == ["content", "error"][: len(paths)]
    assert db.find(holes) is not None
    if len(paths) > 1:
        with pytest.raises(OSError):
            db.find(pseudo)


def test_bytes_roots_walk_as_bytes_in_the_same_order(tree: tuple[Path, Path]) -> None:
    root, _ = tree
    as_text = list(quillon.walk(root))
    as_bytes = list(quillon.walk(os.fsencode(root)))
    assert as_bytes == [os.fsencode(path) for path in as_text]


def test_the_walk_follows_links_when_asked_and_stops_at_loops(tmp_path: Path) -> None:
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f").write_bytes(b"f")
    (tmp_path / "d" / "up").symlink_to("..")  # a loop
    (tmp_path / "e").symlink_to("d")
    walked = [os.path.relpath(path, tmp_path) for path in quillon.walk(tmp_path, follow_symlinks=True)]
    assert walked == ["d/f", "d/up", "e/f", "e/up"]  # each loop in its place, reported once
    assert [os.path.relpath(path, tmp_path) for path in quillon.walk(tmp_path)] == ["d/f"]


def python_scan(*arguments: str | os.PathLike[str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "quillon", "scan", *map(str, arguments)],
        capture_output=True,
        text=True,
        cwd=PYTHON_DIRECTORY,
        check=False,
    )


@pytest.mark.parametrize(
    "arguments",
    [
        lambda root, db, tmp: [db, root / "a.txt"],  # 0: done
        lambda root, db, tmp: ["--known", db, root / "B"],  # 1: nothing listed
        lambda root, db, tmp: ["--unknown", db, root / "a.txt"],  # 1
        lambda root, db, tmp: [db, root / "a.txt", tmp / "missing"],  # 2: a file could not be read
        lambda root, db, tmp: [tmp / "missing.kfix", root],  # 2: no database
        lambda root, db, tmp: ["--known", db, root],  # 0: something listed
    ],
)
def test_python_m_quillon_scan_exits_as_the_tool(tree: tuple[Path, Path], tmp_path: Path, arguments) -> None:
    root, database = tree
    given = arguments(root, database, tmp_path)
    ours = python_scan(*given)
    tools = run_tool("scan", *given, "-q", check=False)
    assert ours.returncode == tools.returncode, ours.stderr
    assert len(ours.stdout.splitlines()) == len(tools.stdout.splitlines())
