"""Finding and loading the shared library, and the prototypes of its eight
functions.

The library is looked for, in this order: the file that the environment
variable ``QUILLON_LIBRARY`` names; a copy inside this package (a wheel built
from the repository bundles ``libquillon.so.1``); the system's, by its
SONAME and by ``ctypes.util.find_library``. It is loaded on first use, so
that importing the package works without it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

LIBRARY_VARIABLE = "QUILLON_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAMES: tuple[str, ...] = ("quillon.dll",)
else:
    # The SONAME first, then the development link.
    LIBRARY_NAMES = ("libquillon.so.1", "libquillon.so")

# A file size of 0xFFFFFFFF asks the library to take the size from the file system.
ASK_FILE_SYSTEM_SIZE = 0xFFFFFFFF

# No tag is above 255, so a tag still at this value was never written.
NO_TAG = 0xFFFFFFFF


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded; the message says
    where the package looked."""


HandleType = ctypes.c_void_p
PathType = ctypes.c_char_p  # NUL-terminated UTF-16LE bytes
UnitPointer = ctypes.POINTER(ctypes.c_uint16)


class Library:
    """The loaded library with the prototypes of its functions set."""

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self._dll = dll
        prototypes = {
            "CloseDiskDataBase": (None, [HandleType]),
            "FileExistsInDataBase": (ctypes.c_int32, [HandleType, PathType, ctypes.c_uint32]),
            "FileToHash": (ctypes.c_int32, [PathType, ctypes.POINTER(ctypes.c_uint64)]),
            "FindDiskDataBaseRecord": (
                ctypes.c_int32,
                [HandleType, PathType, ctypes.POINTER(ctypes.c_uint32), UnitPointer, ctypes.c_uint32],
            ),
            "GetFilesCount": (ctypes.c_uint32, [HandleType]),
            "GetPackageName": (ctypes.c_int32, [HandleType, ctypes.c_uint32, UnitPointer, ctypes.c_uint32]),
            "GetPackagesCount": (ctypes.c_uint32, [HandleType]),
            "OpenDiskDataBase": (HandleType, [PathType]),
        }
        for name, (result, arguments) in prototypes.items():
            function = getattr(dll, name)
            function.restype = result
            function.argtypes = arguments
        self.CloseDiskDataBase = dll.CloseDiskDataBase
        self.FileExistsInDataBase = dll.FileExistsInDataBase
        self.FileToHash = dll.FileToHash
        self.FindDiskDataBaseRecord = dll.FindDiskDataBaseRecord
        self.GetFilesCount = dll.GetFilesCount
        self.GetPackageName = dll.GetPackageName
        self.GetPackagesCount = dll.GetPackagesCount
        self.OpenDiskDataBase = dll.OpenDiskDataBase


def _try_load(candidate: str, tried: list[str]) -> Library | None:
    try:
        # CDLL, not PyDLL: every call releases the GIL.
        return Library(ctypes.CDLL(candidate), candidate)
    except (OSError, AttributeError) as error:
        tried.append(f"{candidate} ({error})")
        return None


def find_library() -> Library:
    """Loads the library from the first place that has it."""
    tried: list[str] = []
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        library = _try_load(named, tried)
        if library is None:
            raise LibraryNotFoundError(f"cannot load the quillon library that {LIBRARY_VARIABLE} names: {tried[0]}")
        return library
    tried.append(f"{LIBRARY_VARIABLE} (not set)")
    package = Path(__file__).resolve().parent
    for name in LIBRARY_NAMES:
        bundled = package / name
        if bundled.is_file():
            library = _try_load(str(bundled), tried)
            if library is not None:
                return library
        else:
            tried.append(f"{bundled} (no such file)")
    system = [*LIBRARY_NAMES, ctypes.util.find_library("quillon")]
    for name in dict.fromkeys(n for n in system if n):
        library = _try_load(name, tried)
        if library is not None:
            return library
    raise LibraryNotFoundError("cannot find the quillon library; looked at: " + "; ".join(tried))


_lock = threading.Lock()
_loaded: Library | None = None


def library() -> Library:
    """The library, loaded on the first call."""
    global _loaded
    if _loaded is None:
        with _lock:
            if _loaded is None:
                _loaded = find_library()
    return _loaded
