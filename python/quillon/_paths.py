"""Paths in the library's form: NUL-terminated UTF-16LE.

On Linux a file name is bytes, and not every name is valid UTF-8. Such a
name is handled as Python handles it (``os.fsdecode``): each byte that is
not part of valid UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80),
which reaches the library as that one UTF-16 unit; the library maps it back
to the byte. Its name key takes the unit's low byte, as for the same Latin-1
name on Windows.
"""

from __future__ import annotations

import os
import sys
from typing import NamedTuple, Union

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_POSIX = sys.platform != "win32"
_TERMINATOR = b"\0\0"


class LibraryPath(NamedTuple):
    """A path as the caller gave it, in the library's form."""

    given: str | bytes
    units: bytes  # UTF-16LE with the terminator
    escaped: bool  # holds bytes that are not valid UTF-8, as lone surrogates

    @property
    def system(self) -> str | bytes:
        """The path for Python's own file functions: the same bytes that the
        library opens."""
        if _POSIX and isinstance(self.given, str) and self.escaped:
            return self.given.encode("utf-8", "surrogateescape")
        return self.given


def library_path(path: StrPath) -> LibraryPath:
    """The path in the library's form.

    Raises ``TypeError`` for what is no path, ``ValueError`` for a path with a
    NUL character, and ``UnicodeEncodeError`` for a ``str`` holding a lone
    surrogate that stands for no byte (as ``os.fsencode`` does).
    """
    given = os.fspath(path)
    if isinstance(given, bytes):
        text = given.decode("utf-8", "surrogateescape") if _POSIX else os.fsdecode(given)
    elif isinstance(given, str):
        text = given
    else:
        raise TypeError(f"expected str, bytes or os.PathLike, not {type(path).__name__}")
    if "\0" in text:
        raise ValueError("embedded null character in path")
    try:
        return LibraryPath(given, text.encode("utf-16-le") + _TERMINATOR, False)
    except UnicodeEncodeError:
        pass
    if _POSIX:
        text.encode("utf-8", "surrogateescape")  # a surrogate that stands for no byte raises here
    return LibraryPath(given, text.encode("utf-16-le", "surrogatepass") + _TERMINATOR, True)
