"""quillon: look files up in a database of known files.

A thin, typed layer over the quillon shared library (``libquillon.so.1``),
through ctypes::

    import quillon

    with quillon.open("known.kfix") as db:
        record = db.find("/usr/bin/tool")          # Record(tag, package) or None
        listed = db.exists("/usr/bin/tool")         # by name and size
        print(db.files_count, list(db.packages))
        for result in db.scan(paths, jobs=8):       # in input order
            ...

Paths may be ``str``, ``bytes`` or ``os.PathLike``. Errors are exceptions
with reasons: ``OSError`` (with its errno) for a file that cannot be read,
:class:`DatabaseError` for a file that is no usable database.
"""

from ._database import (
    Database,
    DatabaseError,
    Packages,
    Record,
    ScanResult,
    UnsupportedNameError,
    content_hash,
    open,
)
from ._format import PACKAGE_NAME_CAPACITY
from ._library import LibraryNotFoundError

__all__ = [
    "Database",
    "DatabaseError",
    "LibraryNotFoundError",
    "PACKAGE_NAME_CAPACITY",
    "Packages",
    "Record",
    "ScanResult",
    "UnsupportedNameError",
    "content_hash",
    "open",
]
