"""Databases and lookups over the library's eight functions.

The library says only 1 or 0. When a call gives 0, the package finds the
reason afterwards, as the ``quillon`` tool does. A file the content lookup
missed is not opened again: a readable regular file is one that the library
hashed (or that has no hash) and is not listed, a path that ``stat`` refuses
gives its errno, and only what is neither (a directory, a FIFO, a file that
cannot be read) is opened by Python's own file functions to say why. For a
database the package reads the bytes that the library's checks reach. A
call that succeeds costs one call of the library and nothing more.

The lookups run in the extension ``quillon._lookups`` where it is built
(one release of the GIL a call, or a scan's batch), else through ctypes
(:class:`_PureLookups`); both give the same answers, and the extension hands
what it does not settle itself to the same Python (the codes below).
``QUILLON_PURE_PYTHON=1`` in the environment makes a database opened from
then on use ctypes alone.
"""

from __future__ import annotations

import collections
import ctypes
import errno
import operator
import os
import stat
import threading
import weakref
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from typing import NamedTuple, overload

from . import _format
from ._library import ASK_FILE_SYSTEM_SIZE, NO_TAG, Library, library
from ._paths import LibraryPath, StrPath, library_path
from ._walk import paths_of

_SIZE_MASK = 0xFFFFFFFF  # sizes are 32 bits wide in the database, as in the library
_OPEN_FLAGS = (
    os.O_RDONLY
    | getattr(os, "O_NONBLOCK", 0)  # a FIFO must not block the check, as it does not block the library
    | getattr(os, "O_CLOEXEC", 0)
    | getattr(os, "O_NOCTTY", 0)
    | getattr(os, "O_BINARY", 0)
)
_PROC_FD = "/proc/self/fd"
# Paths a scan's thread takes at once: the GIL is released once a batch.
_SCAN_BATCH = 64
# What a fast lookup leaves to the package's Python (as quillon._lookups
# says them): the path needs the Python conversion (or is none); the record
# was found but its package name cannot be read; a miss on what is not a
# readable regular file, whose reason only an open tells.
_SLOW, _NAME_FAILED, _UNSETTLED = 1, 2, 3
_EFFECTIVE_IDS = os.access in os.supports_effective_ids
# A buffer that takes the longest package name whole.
_NameBuffer = ctypes.c_uint16 * _format.PACKAGE_NAME_CAPACITY


class DatabaseError(Exception):
    """A file that the library cannot use as a database, or a database whose
    package name cannot be read.

    ``reason`` is what ``quillon verify`` says of the fault, ``offset`` where
    in the file it lies (None when unknown), ``filename`` the database.
    """

    def __init__(self, reason: str, filename: str | bytes, offset: int | None = None) -> None:
        super().__init__(reason, filename, offset)
        self.reason = reason
        self.filename = filename
        self.offset = offset

    def __str__(self) -> str:
        return f"{os.fsdecode(self.filename)}: {self.reason}"


class UnsupportedNameError(OSError):
    """The library refused a file name that is not valid UTF-8 (errno EILSEQ).

    Raised only where the library in use does not yet map such names back to
    their bytes, so that a name it cannot take is never a silent miss.
    """


class Record(NamedTuple):
    """A file record found by content: its tag and its package's name."""

    tag: int
    package: str


class ScanResult(NamedTuple):
    """The answer for one path of :meth:`Database.scan`, as ``quillon scan``
    gives it.

    ``status`` is the tool's: ``"content"`` (a record has the file's content
    hash: ``record`` holds it), ``"name"`` (no record has its content, or
    the file has no content hash, but its name and size are listed),
    ``"unknown"``, or ``"error"`` (``error`` holds why the file could not be
    looked up). A record found whose package name cannot be read is
    ``"content"`` with ``record`` None and the :class:`DatabaseError` in
    ``error``, as the tool counts it by content.
    """

    path: StrPath
    status: str
    record: Record | None = None
    error: OSError | DatabaseError | None = None


def _system_error(code: int, filename: str | bytes, message: str | None = None) -> OSError:
    # OSError picks the subclass for the code (FileNotFoundError, ...).
    return OSError(code, message or os.strerror(code), filename)


class _OpenedFile:
    """The examined file, opened by Python as the library opens it: read-only,
    regular files only, without blocking on a FIFO."""

    def __init__(self, path: LibraryPath) -> None:
        try:
            self.fd = os.open(path.system, _OPEN_FLAGS)
        except OSError as error:
            raise _system_error(error.errno, path.given, error.strerror) from None
        try:
            status = os.fstat(self.fd)
            if stat.S_ISDIR(status.st_mode):
                raise _system_error(errno.EISDIR, path.given)
            if not stat.S_ISREG(status.st_mode):
                raise _system_error(errno.EINVAL, path.given, "Not a regular file")
        except BaseException:
            os.close(self.fd)
            raise
        self.size = status.st_size & _SIZE_MASK  # what the library takes as the size

    def __enter__(self) -> _OpenedFile:
        return self

    def __exit__(self, *exc: object) -> None:
        os.close(self.fd)

    def descriptor_path(self) -> bytes | None:
        """A path of the same open file whose name the library takes, where
        the system has one."""
        path = f"{_PROC_FD}/{self.fd}"
        return (path.encode("utf-16-le") + b"\0\0") if os.path.exists(path) else None

    def read_failure(self, path: LibraryPath) -> OSError:
        """The error of reading the file as the library reads a small file."""
        try:
            done = 0
            while done <= self.size:
                piece = os.pread(self.fd, self.size + 1 - done, done)
                if not piece:
                    break
                done += len(piece)
        except OSError as error:
            return _system_error(error.errno, path.given, error.strerror)
        return _system_error(errno.EIO, path.given, "the library could not read the file")


def _unsupported_name(path: LibraryPath) -> UnsupportedNameError:
    return UnsupportedNameError(
        errno.EILSEQ,
        "the quillon library in use cannot take a file name that is not valid UTF-8",
        path.given,
    )


def _hash_of(lib: Library, units: bytes) -> int | None:
    value = ctypes.c_uint64()
    return value.value if lib.FileToHash(units, ctypes.byref(value)) == 1 else None


def _explain_missing_hash(lib: Library, path: LibraryPath) -> None:
    """Raises why ``FileToHash`` failed on ``path``, unless the reason is that
    the file has no content hash (over 16 KiB and not an executable)."""
    with _OpenedFile(path) as opened:
        if path.escaped:
            # The same file under a name the library takes tells whether it
            # was the name that the library refused.
            other = opened.descriptor_path()
            if other is None or _hash_of(lib, other) is not None:
                raise _unsupported_name(path)
        if opened.size <= _format.WHOLE_FILE_MAX_SIZE:
            raise opened.read_failure(path)


def _miss_verdict(target: LibraryPath) -> int | None:
    """What a content lookup's miss on ``target`` means, without opening the
    file: None (not listed, or no content hash) for a readable regular file,
    ``_UNSETTLED`` for anything else that is there; raises the ``OSError`` of
    a path that ``stat`` refuses. The owner's read bit decides for the owner
    (no access list overrides it); for anyone else the system is asked. A
    file whose blocks hold none of its size is unsettled too: the files of
    /sys give a size they do not hold, and the library's read of them fails."""
    try:
        status = os.stat(target.system)
    except OSError as error:
        raise _system_error(error.errno, target.given, error.strerror) from None
    if not stat.S_ISREG(status.st_mode):
        return _UNSETTLED
    if status.st_size > 0 and getattr(status, "st_blocks", 1) == 0:
        return _UNSETTLED
    if status.st_uid == os.geteuid() and status.st_mode & stat.S_IRUSR:
        return None
    return None if os.access(target.system, os.R_OK, effective_ids=_EFFECTIVE_IDS) else _UNSETTLED


def content_hash(path: StrPath) -> int | None:
    """The content hash of the file at ``path``: a CRC-64 of the whole file up
    to 16 KiB, or of a fixed sample of a larger Windows executable.

    Returns None for a file that has no content hash (over 16 KiB and not an
    executable). Raises ``OSError`` (with its errno) for a file that cannot be
    read: ``FileNotFoundError``, ``IsADirectoryError``, ``PermissionError``.
    """
    lib = library()
    target = library_path(path)
    found = _hash_of(lib, target.units)
    if found is not None:
        return found
    _explain_missing_hash(lib, target)
    return None


def _open_failure(lib: Library, target: LibraryPath) -> Exception:
    """Why the library did not open the database at ``target``."""
    with _OpenedFile(target) as opened:
        data = _format.DataBaseFile(opened.fd)
        findings = _format.layout_findings(data.header, data.size)
        if findings:
            return DatabaseError(findings[0].text, target.given, findings[0].offset)
        if target.escaped:
            other = opened.descriptor_path()
            probe = lib.OpenDiskDataBase(other) if other is not None else None
            if other is None or probe:
                lib.CloseDiskDataBase(probe)
                return _unsupported_name(target)
    return DatabaseError("the library cannot open it", target.given)


def open(path: StrPath) -> Database:  # noqa: A001 - the package's own open, as in sqlite3 and gzip
    """Opens the database file at ``path``.

    Raises ``FileNotFoundError``, ``IsADirectoryError`` or another ``OSError``
    for a file that cannot be opened, and :class:`DatabaseError`, with the
    reason that ``quillon verify`` gives, for a file that is no usable
    database.
    """
    lib = library()
    target = library_path(path)
    handle = lib.OpenDiskDataBase(target.units)
    if not handle:
        raise _open_failure(lib, target)
    return Database(lib, handle, target.given)


class _Usage:
    """The calls running on one handle, and its retirement: after
    :meth:`retire` no call starts, and it returns once the running ones are
    done (as the extension's ``Lookups`` does it, in C)."""

    def __init__(self, handle: int) -> None:
        self._handle: int | None = handle
        self._users = 0
        self._lock = threading.Lock()
        self._idle = threading.Condition(self._lock)  # the last running call has returned

    @property
    def closed(self) -> bool:
        return self._handle is None

    def enter(self) -> int:
        with self._lock:
            if self._handle is None:
                raise ValueError("operation on a closed database")
            self._users += 1
            return self._handle

    def leave(self) -> None:
        with self._lock:
            self._users -= 1
            if self._users == 0 and self._handle is None:
                self._idle.notify_all()

    def retire(self) -> bool:
        """False when already retired."""
        with self._lock:
            if self._handle is None:
                return False
            self._handle = None  # no call starts from here on
            while self._users > 0:
                self._idle.wait()
        return True


class _PureLookups:
    """The lookups through ctypes; their answers are the extension's: a
    result, or one of the codes for what the package's Python settles."""

    def __init__(self, lib: Library, usage: _Usage) -> None:
        self._lib = lib
        self._usage = usage

    def find(self, path: StrPath) -> Record | int | None:
        target = library_path(path)
        tag = ctypes.c_uint32(NO_TAG)
        name = _NameBuffer()
        handle = self._usage.enter()
        try:
            result = self._lib.FindDiskDataBaseRecord(
                handle, target.units, ctypes.byref(tag), name, _format.PACKAGE_NAME_CAPACITY
            )
        finally:
            self._usage.leave()
        if result == 1:
            return Record(tag.value, _decode_name(name))
        if tag.value != NO_TAG:
            return _NAME_FAILED
        if target.escaped:
            # A library that refuses the name fails as on an unreadable
            # file: hashing it once more tells (such names are rare).
            return None if _hash_of(self._lib, target.units) is not None else _UNSETTLED
        return _miss_verdict(target)

    def exists(self, path: StrPath, asked: int) -> bool:
        target = library_path(path)
        handle = self._usage.enter()
        try:
            if self._lib.FileExistsInDataBase(handle, target.units, asked) == 1:
                return True
            if asked != ASK_FILE_SYSTEM_SIZE:
                return False
            try:
                status = os.stat(target.system)
            except OSError as error:
                raise _system_error(error.errno, target.given, error.strerror) from None
            if target.escaped:
                # Listed with the size the file system gives: then the
                # library refused the name when it asked for the size.
                own = 0 if stat.S_ISDIR(status.st_mode) else status.st_size & _SIZE_MASK
                if own != ASK_FILE_SYSTEM_SIZE and self._lib.FileExistsInDataBase(handle, target.units, own) == 1:
                    raise _unsupported_name(target)
            return False
        finally:
            self._usage.leave()

    def scan(self, paths: list[StrPath]) -> list[ScanResult | None]:
        return [None] * len(paths)  # each one by find and exists


def _extension() -> object | None:
    """The module quillon._lookups, unless it is not built or the
    environment asks for the pure package."""
    if os.environ.get("QUILLON_PURE_PYTHON", "") not in ("", "0"):
        return None
    try:
        from . import _lookups  # type: ignore[attr-defined]
    except ImportError:
        return None
    return _lookups


def _address(function: object) -> int:
    return ctypes.cast(function, ctypes.c_void_p).value or 0


class Database:
    """An open database; made by :func:`quillon.open`.

    A context manager: the handle is closed when the ``with`` block ends, by
    :meth:`close`, or when the object is collected, and exactly once. Lookups
    may run on several threads at once; :meth:`close` waits until those that
    have started are done, and every later call raises ``ValueError``.
    """

    def __init__(self, lib: Library, handle: int, filename: str | bytes) -> None:
        self._lib = lib
        self.filename = filename
        self._closer = weakref.finalize(self, lib.CloseDiskDataBase, handle)
        extension = _extension()
        if extension is not None:
            fast = extension.Lookups(  # type: ignore[attr-defined]
                handle,
                _address(lib.FindDiskDataBaseRecord),
                _address(lib.FileExistsInDataBase),
                _format.PACKAGE_NAME_CAPACITY,
                Record,
                ScanResult,
            )
            self._usage = fast
            self._pure = _PureLookups(lib, fast)
            self._fast = fast
        else:
            self._usage = _Usage(handle)
            self._pure = _PureLookups(lib, self._usage)
            self._fast = self._pure

    # ---- Use and close --------------------------------------------------

    def close(self) -> None:
        """Closes the database; calling it again does nothing."""
        if self._usage.retire():
            self._closer()

    @property
    def closed(self) -> bool:
        """Whether the database is closed."""
        return bool(self._usage.closed)

    def __enter__(self) -> Database:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<quillon.Database {os.fsdecode(self.filename)!r} {state}>"

    # ---- Counts and names -------------------------------------------------

    @property
    def files_count(self) -> int:
        """The number of file records."""
        handle = self._usage.enter()
        try:
            return int(self._lib.GetFilesCount(handle))
        finally:
            self._usage.leave()

    @property
    def packages(self) -> Packages:
        """The package names, as a sequence: ``len``, indexing, iteration."""
        return Packages(self)

    def _packages_count(self) -> int:
        handle = self._usage.enter()
        try:
            return int(self._lib.GetPackagesCount(handle))
        finally:
            self._usage.leave()

    def _package_name(self, index: int) -> str:
        handle = self._usage.enter()
        try:
            name = _NameBuffer()
            if self._lib.GetPackageName(handle, index, name, _format.PACKAGE_NAME_CAPACITY) == 1:
                return _decode_name(name)
        finally:
            self._usage.leave()
        raise self._name_failure(lambda data: data.name_problem(index))

    def _name_failure(self, problem_of: Callable[[_format.DataBaseFile], str]) -> DatabaseError:
        try:
            with _OpenedFile(library_path(self.filename)) as opened:
                return DatabaseError(problem_of(_format.DataBaseFile(opened.fd)), self.filename)
        except OSError as error:
            reason = f"a package name cannot be read, and the database file no longer opens: {error}"
            return DatabaseError(reason, self.filename)

    # ---- Lookups ----------------------------------------------------------

    def find(self, path: StrPath) -> Record | None:
        """The record of a file with the content of the file at ``path``.

        Returns None when no record has its content hash, or when the file
        has none (over 16 KiB and not an executable). Raises ``OSError`` for a
        file that cannot be read, and :class:`DatabaseError` when the record is
        found but its package name cannot be read.
        """
        found = self._fast.find(path)
        if found is None or found.__class__ is Record:
            return found
        if found == _SLOW:
            found = self._pure.find(path)
            if found is None or found.__class__ is Record:
                return found
        target = library_path(path)
        if found == _NAME_FAILED:
            hashed = _hash_of(self._lib, target.units)
            raise self._name_failure(lambda data: data.record_name_problem(hashed))
        _explain_missing_hash(self._lib, target)  # raises, unless the file has no hash
        return None

    def exists(self, path: StrPath, size: int | None = None) -> bool:
        """Whether a file of this name (the part of ``path`` after its last
        separator) and size is listed.

        ``size`` None asks the file system for the file's size; then a file
        that cannot be found raises ``OSError``. An explicit size needs no
        file; its low 32 bits are used, as the database stores them, and
        4294967295 (0xFFFFFFFF) cannot be given.
        """
        if size is None:
            asked = ASK_FILE_SYSTEM_SIZE
        elif size.__class__ is int and 0 <= size < ASK_FILE_SYSTEM_SIZE:
            asked = size  # the common case, in one test
        else:
            asked = _asked_size(size)
        listed = self._fast.exists(path, asked)
        if listed is True or listed is False:
            return listed
        return self._pure.exists(path, asked)

    def scan(self, paths: StrPath | Iterable[StrPath], jobs: int = 1) -> Iterator[ScanResult]:
        """Classifies every path as ``quillon scan`` does (see
        :class:`ScanResult`) on ``jobs`` threads and yields the results in
        input order; ``collections.Counter(r.status for r in results)`` is
        the tool's summary.

        ``paths`` is one path (``str``, ``bytes`` or ``os.PathLike``) or an
        iterable of them, taken as the work goes, a few batches per thread
        ahead; :func:`quillon.walk` gives a tree's files in the tool's order.
        A file that cannot be looked up gives a result with its error instead
        of ending the scan.

        Each thread takes the paths in batches of 64, and with the package's
        extension (``quillon._lookups``, built with the package) a batch's
        lookups run with the GIL released once, so threads use as many cores,
        on files in the page cache as on a slow disk. Without the extension
        (the lookups through ctypes) the Python work around each lookup holds
        the GIL: threads then help only where files are slow to read, and one
        thread is fastest on cached files.
        """
        if jobs < 1:
            raise ValueError("jobs must be at least 1")
        return self._scan(paths_of(paths), jobs)

    def _scan(self, paths: Iterable[StrPath], workers: int) -> Iterator[ScanResult]:
        batches = _batches(paths, _SCAN_BATCH)
        if workers == 1:
            for batch in batches:
                yield from self._scan_batch(batch)
            return
        with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="quillon-scan") as pool:
            pending: collections.deque[Future[list[ScanResult]]] = collections.deque()
            for batch in batches:
                pending.append(pool.submit(self._scan_batch, batch))
                if len(pending) >= 2 * workers:
                    yield from pending.popleft().result()
            while pending:
                yield from pending.popleft().result()

    def _scan_batch(self, paths: list[StrPath]) -> list[ScanResult]:
        settled = self._fast.scan(paths)
        return [self._scan_one(path) if result is None else result for path, result in zip(paths, settled)]

    def _scan_one(self, path: StrPath) -> ScanResult:
        return classify((self,), path)


def _asked_size(size: object) -> int:
    """The size that a name lookup asks for, of an explicit ``size``."""
    if isinstance(size, bool) or not isinstance(size, int):
        raise TypeError(f"size must be an int or None, not {type(size).__name__}")
    if size < 0:
        raise ValueError("size must not be negative")
    asked = size & _SIZE_MASK
    if asked == ASK_FILE_SYSTEM_SIZE:
        raise ValueError("a size whose low 32 bits are 0xFFFFFFFF cannot be looked up")
    return asked


def classify(databases: Sequence[Database], path: StrPath) -> ScanResult:
    """The tool's verdict on one file against several databases: known by
    content when any of them lists its content hash (the first that does
    gives the record), else by name when any lists its name and size."""
    try:
        for database in databases:
            record = database.find(path)
            if record is not None:
                return ScanResult(path, "content", record)
        # Not listed by content, or no content hash: the name and size decide.
        named = any(database.exists(path) for database in databases)
        return ScanResult(path, "name" if named else "unknown")
    except DatabaseError as error:
        return ScanResult(path, "content", None, error)  # the record is there, its package name is not
    except OSError as error:
        return ScanResult(path, "error", None, error)


def _batches(items: Iterable[StrPath], size: int) -> Iterator[list[StrPath]]:
    batch: list[StrPath] = []
    for item in items:
        batch.append(item)
        if len(batch) == size:
            yield batch
            batch = []
    if batch:
        yield batch


class Packages(Sequence[str]):
    """The package names of a database, by index."""

    def __init__(self, database: Database) -> None:
        self._database = database

    def __len__(self) -> int:
        return self._database._packages_count()

    @overload
    def __getitem__(self, index: int) -> str: ...

    @overload
    def __getitem__(self, index: slice) -> list[str]: ...

    def __getitem__(self, index: int | slice) -> str | list[str]:
        count = len(self)
        if isinstance(index, slice):
            return [self._database._package_name(i) for i in range(*index.indices(count))]
        position = operator.index(index)
        if position < 0:
            position += count
        if not 0 <= position < count:
            raise IndexError("package index out of range")
        return self._database._package_name(position)

    def __repr__(self) -> str:
        return f"<quillon.Packages of {len(self)}>"


def _decode_name(units: ctypes.Array[ctypes.c_uint16]) -> str:
    # The library ends the name with a 0 unit; a lone surrogate in a badly
    # formed wide name comes back as it is.
    return bytes(units).decode("utf-16-le", "surrogatepass").partition("\0")[0]

