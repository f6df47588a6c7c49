"""The files below a set of paths, in the order the quillon tool takes them.

Each path as given, and inside a directory its entries sorted by the bytes
of their names, each subdirectory walked where it sorts. Symbolic links
inside directories are not followed unless asked, devices, sockets and pipes
inside directories are no files, and a path given is always followed.

What cannot be walked (a path that does not exist, a directory that cannot
be listed, a loop of links) is yielded in its place as its own path, so that
a scan of the walk reports it where the tool reports it, as an error.
"""

from __future__ import annotations

import os
import stat
from collections.abc import Iterable, Iterator

from ._paths import StrPath

PathArgument = StrPath | Iterable[StrPath]


def paths_of(paths: PathArgument, what: str = "paths") -> Iterable[StrPath]:
    """One path (``str``, ``bytes`` or ``os.PathLike``) as one path, never as
    the characters or bytes it is made of; an iterable as its paths, taken
    as they are used; ``TypeError`` for anything else."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        return (paths,)
    if not isinstance(paths, Iterable):
        raise TypeError(f"{what} must be a path or an iterable of paths, not {type(paths).__name__}")
    return paths


def _name_key(entry: os.DirEntry[str] | os.DirEntry[bytes]) -> bytes:
    return os.fsencode(entry.name)


class _Walk:
    def __init__(self, follow_symlinks: bool) -> None:
        self.follow = follow_symlinks
        # With links followed, the directories from the root to the one
        # being walked, by identity: entering one of them again would loop.
        self.ancestors: list[tuple[int, int]] = []

    def root(self, root: str | bytes) -> Iterator[str | bytes]:
        try:
            status = os.stat(root)
        except OSError:
            yield root
            return
        if stat.S_ISDIR(status.st_mode):
            yield from self.directory(root, status)
        else:
            yield root  # a regular file, or a path that is no file: the scan says which

    def directory(self, directory: str | bytes, status: os.stat_result | None = None) -> Iterator[str | bytes]:
        if self.follow:
            try:
                status = status or os.stat(directory)
            except OSError:
                yield directory
                return
            identity = (status.st_dev, status.st_ino)
            if identity in self.ancestors:
                yield directory
                return
            self.ancestors.append(identity)
        try:
            yield from self.entries(directory)
        finally:
            if self.follow:
                self.ancestors.pop()

    def entries(self, directory: str | bytes) -> Iterator[str | bytes]:
        for is_directory, path in self.level(directory):
            if is_directory:
                yield from self.directory(path)
            else:
                yield path

    def level(self, directory: str | bytes) -> Iterator[tuple[bool, str | bytes]]:
        """The entries of one directory in the walk's order: (True, path) for
        a subdirectory to walk, (False, path) for a file or a place that
        cannot be walked."""
        try:
            with os.scandir(directory) as listing:
                entries = sorted(listing, key=_name_key)
        except OSError:
            yield False, directory
            return
        for entry in entries:
            try:
                is_directory = entry.is_dir(follow_symlinks=self.follow)
                is_file = not is_directory and entry.is_file(follow_symlinks=self.follow)
            except OSError:
                yield False, entry.path
                continue
            if is_directory or is_file:
                yield is_directory, entry.path


def walk(roots: PathArgument, *, follow_symlinks: bool = False) -> Iterator[str | bytes]:
    """Yields the files below ``roots`` in the order of ``quillon scan``, so
    that ``db.scan(quillon.walk(roots))`` gives the tool's rows.

    ``roots`` is one path or an iterable of paths; paths come back as
    ``bytes`` for a ``bytes`` root and as ``str`` otherwise (with the lone
    surrogates of ``os.fsdecode`` for bytes that are not UTF-8). A place that
    cannot be walked is yielded as its own path, where the tool reports it.
    """
    listed = paths_of(roots, "roots")  # a wrong argument fails here, not at the first path
    return _walk_all(listed, _Walk(follow_symlinks))


def _walk_all(roots: Iterable[StrPath], walker: _Walk) -> Iterator[str | bytes]:
    for root in roots:
        yield from walker.root(os.fspath(root))
