"""quillon: look files up in a database of known files.

A thin, typed layer over the quillon shared library (``libquillon.so.1``),
through ctypes::

    import quillon

    with quillon.open("known.kfix") as db:
        record = db.find("/usr/bin/tool")          # Record(tag, package) or None
        listed = db.exists("/usr/bin/tool")         # by name and size
        print(db.files_count, list(db.packages))
        for result in db.scan(quillon.walk("/srv/tree")):   # the tool's order
            print(result.status, result.path)       # content, name, unknown or error

The lookups of a fleet's trees or of many disk images spread over a cluster
with :mod:`quillon.distributed` (it needs Dask's ``distributed``; importing
``quillon`` does not).

Paths may be ``str``, ``bytes`` or ``os.PathLike``. Errors are exceptions
with reasons: ``OSError`` (with its errno) for a file that cannot be read,
:class:`DatabaseError` for a file that is no usable database.
"""

# The package's version is the library's (pyproject.toml takes it from here).
__version__ = "1.0.0.1"

from ._database import (  # noqa: E402
    Database,
    DatabaseError,
    Packages,
    Record,
    ScanResult,
    UnsupportedNameError,
    content_hash,
    open,
)
from ._format import PACKAGE_NAME_CAPACITY  # noqa: E402
from ._library import LibraryNotFoundError  # noqa: E402
from ._walk import walk  # noqa: E402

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
    "walk",
]
