"""Scans, listings, audits and inventories spread over a Dask cluster.

Dask's ``distributed`` runs the scheduler and the worker processes (``dask
scheduler`` on one machine, ``dask worker tcp://HOST:8786`` on each of the
others, or a ``LocalCluster`` on one); this module only cuts the work into
tasks and puts the answers back together in the tool's order::

    from distributed import Client
    import quillon.distributed as qd

    with Client("tcp://scheduler:8786") as client:
        rows = qd.scan(client, "/shared/known.kfix", ["/shared/trees/host1"])

The database, the roots, the images and the output directories are paths
that every worker reads (and writes) under the same names: shared storage.
A worker that cannot read one fails the call with :class:`WorkerPathError`,
which names the worker and the path. A worker that dies costs its tasks a
retry on another (the scheduler's), never a row: every task's answer
depends only on its paths, and a shard is written under its final name only
when whole.

The work is cut by subtree: the first levels of each root's directories are
listed (on a worker) until there are a few tasks for every worker thread;
each task then walks its subtree, or takes its run of files, exactly as the
tool's walk does (:func:`quillon.walk`), and the answers are joined in the
tasks' order. Each worker process opens a database once and keeps it open
for every later task (a cache by path, renewed when the file changes). Disk
images are one task each, done by the quillon tool on the worker
(``QUILLON_TOOL`` names it, else ``quillon`` on the PATH).

Listing shards are the tool's own lines, joined in order. The tool is given
each task's paths as the walk from the roots reaches them (a relative root
stays relative, to the worker's working directory), so that a shard names
its files as ``quillon hash --listing roots`` does. The tool starts a
listing with a header line (``#quillon listing 2`` and the columns); each
shard keeps it at its top, as the tool writes it, and the joined form has
the first shard's once (:func:`join_listings`).
"""

from __future__ import annotations

import collections
import errno
import json
import os
import shutil
import stat
import subprocess
import tempfile
import threading
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NamedTuple

try:
    import distributed
except ImportError as error:  # pragma: no cover - depends on the system
    raise ImportError(
        "quillon.distributed needs Dask's distributed (Debian: apt-get install python3-distributed)"
    ) from error

from . import _format
from ._database import Database, DatabaseError, Record, ScanResult, classify, content_hash
from ._database import open as open_data_base
from ._paths import StrPath
from ._walk import PathArgument, _Walk, paths_of

__all__ = [
    "AuditResult",
    "AuditRow",
    "InventoryResult",
    "PackageCount",
    "ToolError",
    "WorkerPathError",
    "audit",
    "hash_listing",
    "inventory",
    "join_listings",
    "scan",
]

TOOL_VARIABLE = "QUILLON_TOOL"
# Tasks a worker thread gets at least, when the tree has that many subtrees:
# enough that a slow subtree or a lost worker does not leave the others idle.
TASKS_PER_THREAD = 4
# How many directory levels below a root the work is cut at, at most.
SPLIT_DEPTH = 3
# Files of one directory that one task takes at most.
FILES_PER_TASK = 2048
# Listing lines that start with this are no entries (comments and headers).
HEADER_MARK = b"#"


class WorkerPathError(Exception):
    """A worker could not read a path that every worker must read."""

    def __init__(self, worker: str, path: str, reason: str) -> None:
        super().__init__(worker, path, reason)
        self.worker = worker
        self.path = path
        self.reason = reason

    def __str__(self) -> str:
        return f"worker {self.worker}: cannot read {self.path}: {self.reason}"


class ToolError(Exception):
    """The quillon tool, run by a worker, failed or complained."""

    def __init__(self, worker: str, command: str, message: str) -> None:
        super().__init__(worker, command, message)
        self.worker = worker
        self.command = command
        self.message = message

    def __str__(self) -> str:
        return f"worker {self.worker}: {self.command}: {self.message}"


# ---- Where the work runs ---------------------------------------------------


def _worker_name() -> str:
    try:
        return str(distributed.get_worker().address)
    except ValueError:  # not on a worker: the client's own process
        return "local"


def _tool() -> str:
    named = os.environ.get(TOOL_VARIABLE)
    found = named or shutil.which("quillon")
    if not found:
        reason = f"no quillon tool: {TOOL_VARIABLE} is not set and none is on the PATH"
        raise ToolError(_worker_name(), "quillon", reason)
    return found


def _run_tool(arguments: Sequence[str | bytes], **options: Any) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([_tool(), *arguments], capture_output=True, check=False, **options)


# Each worker process's open databases, by path: opened by the first task
# that needs one and kept for the tasks after it.
_open_lock = threading.Lock()
_open_data_bases: dict[bytes, tuple[tuple[int, int, int, int], Database]] = {}


def _data_base(path: StrPath) -> Database:
    key = os.fsencode(os.path.abspath(os.fspath(path)))
    try:
        status = os.stat(path)
    except OSError as error:
        raise WorkerPathError(_worker_name(), os.fsdecode(path), error.strerror or str(error)) from None
    identity = (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)
    with _open_lock:
        cached = _open_data_bases.get(key)
        if cached is not None and cached[0] == identity:
            return cached[1]
        try:
            opened = open_data_base(path)
        except (OSError, DatabaseError) as error:
            reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
            raise WorkerPathError(_worker_name(), os.fsdecode(path), reason) from None
        if cached is not None:
            cached[1].close()  # the file changed: the new one answers from here on
        _open_data_bases[key] = (identity, opened)
        return opened


# ---- Cutting the work by subtree -------------------------------------------


@dataclass(frozen=True)
class _Piece:
    """A task's part of the walk: a directory walked whole (``tree``), or a
    run of paths taken as they are (``files``), each named as the walk from
    the path given reaches it."""

    tree: str | bytes | None = None
    files: tuple[str | bytes, ...] = ()

    def paths(self) -> Iterable[str | bytes]:
        if self.tree is not None:
            return _Walk(False).directory(self.tree)
        return self.files

    def given(self) -> tuple[str | bytes, ...]:
        """What the tool is given for the piece: the directory, which it walks
        as the walk of the whole does, or the run of paths."""
        return (self.tree,) if self.tree is not None else self.files


def _split(piece: _Piece) -> list[_Piece]:
    assert piece.tree is not None
    parts: list[_Piece] = []
    for is_directory, path in _Walk(False).level(piece.tree):
        if is_directory:
            parts.append(_Piece(tree=path))
        elif parts and parts[-1].tree is None and len(parts[-1].files) < FILES_PER_TASK:
            parts[-1] = _Piece(files=(*parts[-1].files, path))
        else:
            parts.append(_Piece(files=(path,)))
    return parts


def _plan(roots: Sequence[str | bytes], wanted: int) -> list[_Piece]:
    """The pieces of the walk of ``roots``, in its order: directories are cut
    into their entries, level by level, until there are ``wanted`` pieces."""
    pieces = []
    for root in roots:
        try:
            directory = stat.S_ISDIR(os.stat(root).st_mode)
        except OSError:
            directory = False  # the walk reports it in its place
        pieces.append(_Piece(tree=root) if directory else _Piece(files=(root,)))
    for _ in range(SPLIT_DEPTH):
        if len(pieces) >= wanted or all(piece.tree is None for piece in pieces):
            break
        pieces = [part for piece in pieces for part in (_split(piece) if piece.tree is not None else [piece])]
    return pieces


def _roots(roots: PathArgument) -> list[str | bytes]:
    return [os.fspath(root) for root in paths_of(roots, "roots")]


def _threads(client: distributed.Client) -> int:
    return max(1, sum(client.nthreads().values()))


def _pieces(client: distributed.Client, roots: list[str | bytes], tasks: int | None) -> list[_Piece]:
    wanted = tasks if tasks is not None else TASKS_PER_THREAD * _threads(client)
    return client.submit(_plan, roots, wanted, pure=False).result()  # type: ignore[no-any-return]


def _map(client: distributed.Client, function: Any, items: Sequence[Any], *arguments: Any) -> list[Any]:
    """``function(item, *arguments)`` for every item, on the cluster, the
    answers in the items' order."""
    futures = client.map(function, items, *[[argument] * len(items) for argument in arguments], pure=False)
    return client.gather(futures)  # type: ignore[no-any-return]


# ---- scan ----------------------------------------------------------------


def _scan_piece(piece: _Piece, databases: tuple[StrPath, ...]) -> list[ScanResult]:
    opened = [_data_base(path) for path in databases]
    return [classify(opened, path) for path in piece.paths()]


def _scan_image(image: StrPath, databases: tuple[StrPath, ...], deleted: bool) -> list[ScanResult]:
    arguments: list[str | bytes] = ["scan"]
    for path in databases:
        arguments += ["-d", os.fspath(path)]
    arguments += ["--image", os.fspath(image), "--json", "-q"]
    if deleted:
        arguments.append("--deleted")
    ran = _run_tool(arguments)
    rows = [json.loads(line) for line in ran.stdout.splitlines() if line.strip()]
    # Unreadable files are rows and exit 2; a failure of its own gives none.
    if ran.returncode not in (0, 1) and not rows:
        complaint = ran.stderr.decode(errors="replace").strip()
        raise ToolError(_worker_name(), f"scan --image {os.fsdecode(image)}", complaint)
    return [_tool_row(row) for row in rows]


def _tool_row(row: dict[str, Any]) -> ScanResult:
    path = os.fsdecode(bytes.fromhex(row["path_bytes"])) if "path_bytes" in row else row["path"]
    status = row["status"]
    record = Record(row["tag"], row["package"]) if status == "content" and row["package"] is not None else None
    error = OSError(errno.EIO, row["error"], path) if status == "error" else None
    return ScanResult(path, status, record, error)


def scan(
    client: distributed.Client,
    database: StrPath | Sequence[StrPath],
    roots: PathArgument,
    *,
    images: PathArgument = (),
    deleted: bool = False,
    tasks: int | None = None,
) -> list[ScanResult]:
    """The rows of ``quillon scan database roots --image ...``, in its order:
    the files below ``roots`` (one path or several), then those of each
    image, each a :class:`quillon.ScanResult` (path, status, record, error).

    ``database`` is one database or a sequence of them, looked in in order,
    as the tool's ``-d``. ``deleted`` takes an image's deleted files whose
    content is still there. ``tasks`` is how many pieces the trees are cut
    into at least, where they have that many subtrees (default: four for
    every worker thread).
    """
    databases = _databases(database)
    tree_roots = _roots(roots)
    image_paths = [os.fspath(image) for image in paths_of(images, "images")]
    rows: list[ScanResult] = []
    if tree_roots:
        pieces = _pieces(client, tree_roots, tasks)
        for part in _map(client, _scan_piece, pieces, databases):
            rows.extend(part)
    if image_paths:
        for part in _map(client, _scan_image, image_paths, databases, deleted):
            rows.extend(part)
    return rows


def _databases(database: StrPath | Sequence[StrPath]) -> tuple[StrPath, ...]:
    databases = tuple(paths_of(database, "database"))
    if not databases:
        raise ValueError("no database to look in")
    return databases


# ---- Listings ----------------------------------------------------------


def _listing_of(piece: _Piece, digests: tuple[str, ...] | None = None) -> bytes:
    """The tool's listing of the piece, its header line included: the paths
    as the one listing of the roots names them, since the tool is given them
    as the walk from the roots reaches them (and walks a directory as that
    walk does). ``digests`` are its digest columns (the tool's default when
    None; none but the content hash when empty)."""
    names = b"".join(os.fsencode(path) + b"\0" for path in piece.given())
    columns = [] if digests is None else ["--digest", ",".join(digests) or "crc64"]
    ran = _run_tool(["hash", "--listing", *columns, "-0", "--files-from", "-"], input=names)
    if ran.returncode != 0:
        shown = os.fsdecode(piece.given()[0])
        raise ToolError(_worker_name(), f"hash --listing below {shown}", ran.stderr.decode(errors="replace").strip())
    return ran.stdout


def _write_shard(piece: _Piece, target: str) -> str:
    lines = _listing_of(piece)
    directory = os.path.dirname(target) or "."
    # Whole or not at all: a worker killed while writing leaves only a
    # temporary file, and the retry writes the shard again.
    handle, temporary = tempfile.mkstemp(prefix=".shard-", dir=directory)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(lines)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return target


def hash_listing(
    client: distributed.Client, roots: PathArgument, out_dir: StrPath, *, tasks: int | None = None
) -> list[str]:
    """Writes the listing of ``roots`` (``quillon hash --listing roots``) as
    shards in ``out_dir``, one a task, written by the workers, and returns
    their paths in order: their lines joined are the one listing's, and
    ``quillon build --from-listing S1 --from-listing S2 ...`` of them builds
    the database that the one listing builds, byte for byte.

    A file that cannot be read fails the call with :class:`ToolError` (the
    tool's complaint), as ``hash --listing`` fails.
    """
    directory = Path(out_dir)
    directory.mkdir(parents=True, exist_ok=True)
    pieces = _pieces(client, _roots(roots), tasks)
    targets = [str(directory / f"shard-{index:05d}.listing") for index in range(len(pieces))]
    return client.gather(client.map(_write_shard, pieces, targets, pure=False))  # type: ignore[no-any-return]


def _header_length(lines: list[bytes]) -> int:
    count = 0
    while count < len(lines) and lines[count].startswith(HEADER_MARK):
        count += 1
    return count


def join_lines(shards: Iterable[bytes]) -> bytes:
    """The one listing of listing shards (each a listing's bytes): the header
    lines of the first shard that has a line, once, then every shard's
    entries in order."""
    joined: list[bytes] = []
    for shard in shards:
        lines = shard.splitlines(keepends=True)
        joined += lines[_header_length(lines) :] if joined else lines
    return b"".join(joined)


def join_listings(shards: Iterable[StrPath], out: StrPath) -> None:
    """Writes the one listing of the shard files ``shards`` to ``out``."""
    with open(out, "wb") as target:
        target.write(join_lines(Path(os.fspath(shard)).read_bytes() for shard in shards))


# ---- audit -------------------------------------------------------------


class AuditRow(NamedTuple):
    """A row of ``quillon audit --json``: ``hash`` and ``listed_hash`` are the
    hex of the values compared, of the kind ``digest`` names (the strongest
    digest both sides have: ``sha256``, ``sha1``, ``md5``, or ``crc64``, the
    content hash); None where there is nothing to compare."""

    status: str
    path: str | None
    listed_path: str | None
    hash: str | None
    listed_hash: str | None
    digest: str | None


@dataclass
class AuditResult:
    """The rows of the audit in the tool's order, and how many of each class."""

    rows: list[AuditRow]
    counts: collections.Counter[str]


def _row_path(row: dict[str, Any], field: str) -> str | None:
    if f"{field}_bytes" in row:
        return os.fsdecode(bytes.fromhex(row[f"{field}_bytes"]))
    value: str | None = row[field]
    return value


def _audit_rows(baseline: StrPath, listing: bytes) -> list[dict[str, Any]]:
    """The tool's rows of ``audit baseline -``, the other listing read from
    ``listing``."""
    ran = _run_tool(["audit", os.fspath(baseline), "-", "--json", "-q"], input=listing)
    if ran.returncode not in (0, 1):
        raise ToolError(_worker_name(), f"audit {os.fsdecode(baseline)}", ran.stderr.decode(errors="replace").strip())
    return [json.loads(line) for line in ran.stdout.splitlines()]


# The digests a listing can hold, strongest first (the content hash aside).
_DIGESTS = ("sha256", "sha1", "md5")


def _digests_compared(baseline: StrPath) -> tuple[str, ...]:
    """The digests the baseline's entries are compared by (each entry by its
    strongest), as the tool reads the baseline: against a listing of nothing,
    every entry is missing, and its row names the digest it would be
    compared by."""
    named = {row["digest"] for row in _audit_rows(baseline, b"")}
    return tuple(digest for digest in _DIGESTS if digest in named)


def _audit_listing(baseline: StrPath, listing: bytes) -> list[AuditRow]:
    rows = []
    for row in _audit_rows(baseline, listing):
        rows.append(
            AuditRow(
                row["status"],
                _row_path(row, "path"),
                _row_path(row, "listed_path"),
                row["hash"],
                row["listed_hash"],
                row["digest"],
            )
        )
    return rows


def audit(
    client: distributed.Client, baseline: StrPath, roots: PathArgument, *, tasks: int | None = None
) -> AuditResult:
    """``quillon audit baseline roots``: the workers hash the trees by
    subtree, with the digests the baseline's entries are compared by (each
    by its strongest), and one worker compares the joined listing with
    ``baseline`` (a listing made earlier, a hashdeep or a checksum file,
    naming the paths as the walk from ``roots`` reaches them). The rows and
    classes are the tool's; a file that cannot be read fails the call with
    :class:`ToolError`.
    """
    digests = client.submit(_digests_compared, baseline, pure=False).result()
    pieces = _pieces(client, _roots(roots), tasks)
    shards = _map(client, _listing_of, pieces, digests)
    rows: list[AuditRow] = client.submit(_audit_listing, baseline, join_lines(shards), pure=False).result()
    return AuditResult(rows, collections.Counter(row.status for row in rows))


# ---- inventory ---------------------------------------------------------


# The content hash of an empty file, and of one of NUL bytes only: every
# such file has it, whichever package it came with, so it is evidence of no
# package (the tool's rule).
EMPTY_FILE_CONTENT_HASH = 0


class PackageCount(NamedTuple):
    """A row of ``quillon inventory --json``: of a package's distinct
    content hashes (``records``, the empty file's left out), how many the
    tree holds (``found``); ``status`` is ``present`` (at least the minimum
    share found), ``partly-present`` (some, fewer), ``absent`` (none) or
    ``not-assessable`` (no record to find: ``share`` and ``present`` are
    None)."""

    package: str
    records: int
    found: int
    share: float | None
    present: bool | None
    status: str


@dataclass
class InventoryResult:
    """The packages in the tool's order (by share, then name; those that
    cannot be assessed last, by name), and the files by status
    (``content``, ``name``, ``unknown``, ``error``, and ``empty``: empty or
    of NUL bytes only, which count for no package)."""

    packages: list[PackageCount]
    counts: collections.Counter[str]


def _inventory_piece(piece: _Piece, databases: tuple[StrPath, ...]) -> tuple[collections.Counter[str], set[int]]:
    opened = [_data_base(path) for path in databases]
    counts: collections.Counter[str] = collections.Counter()
    found: set[int] = set()
    for path in piece.paths():
        status = classify(opened, path).status
        if status != "error":
            try:
                value = content_hash(path)
            except OSError:
                status = "error"  # it went away or changed since
            else:
                if value == EMPTY_FILE_CONTENT_HASH:
                    status = "empty"
                elif status == "content" and value is not None:
                    found.add(value)
        counts[status] += 1
    return counts, found


def _package_hashes(databases: tuple[StrPath, ...]) -> dict[str, set[int]]:
    """Every package's distinct content hashes but the empty file's, over all
    the databases; the packages of the same name are one, in the order first
    met."""
    packages: dict[str, set[int]] = {}
    for path in databases:
        names = list(_data_base(path).packages)
        for name in names:
            packages.setdefault(name, set())
        with open(path, "rb") as file:
            data = _format.DataBaseFile(file.fileno())
            layout = data.layout()
            table = data.read(layout.file_records_offset, _format.FILE_RECORD_SIZE * layout.files_count)
        for offset in range(0, len(table) - _format.FILE_RECORD_SIZE + 1, _format.FILE_RECORD_SIZE):
            value = int.from_bytes(table[offset : offset + 8], "little")
            index = _format.decode_fixed16(table, offset + _format.FILE_RECORD_PACKAGE_OFFSET)
            if index < len(names) and value != EMPTY_FILE_CONTENT_HASH:
                packages[names[index]].add(value)
    return packages


def _package_status(records: int, found: int, min_share: float) -> str:
    """What the tree says of a package, as the tool says it."""
    if records == 0:
        return "not-assessable"
    if found == 0:
        return "absent"
    return "present" if found / records >= min_share else "partly-present"


def _inventory_join(databases: tuple[StrPath, ...], found: set[int], min_share: float) -> list[PackageCount]:
    rows = []
    for name, hashes in _package_hashes(databases).items():
        records, held = len(hashes), len(hashes & found)
        status = _package_status(records, held, min_share)
        if records == 0:
            rows.append(PackageCount(name, records, held, None, None, status))
        else:
            rows.append(PackageCount(name, records, held, held / records, status == "present", status))
    rows.sort(
        key=lambda row: (row.share is None, -(row.share or 0.0), row.package.encode("utf-8", "surrogatepass"))
    )
    return rows


def inventory(
    client: distributed.Client,
    databases: StrPath | Sequence[StrPath],
    roots: PathArgument,
    *,
    min_share: float = 0.5,
    tasks: int | None = None,
) -> InventoryResult:
    """``quillon inventory databases roots``: which packages the trees hold,
    and how completely. The workers classify the files by subtree; one worker
    joins the content hashes found with the databases' records."""
    listed = _databases(databases)
    pieces = _pieces(client, _roots(roots), tasks)
    counts: collections.Counter[str] = collections.Counter()
    found: set[int] = set()
    for piece_counts, piece_found in _map(client, _inventory_piece, pieces, listed):
        counts.update(piece_counts)
        found |= piece_found
    packages = client.submit(_inventory_join, listed, found, min_share, pure=False).result()
    return InventoryResult(packages, counts)
