"""The database file format, as far as the package reads it itself.

The library answers only yes or no. When it refuses a file or cannot read a
package name, the package reads the few bytes that the library's checks
reach and says why, in the words of ``quillon verify``. Nothing here runs
when a call succeeds.

    header      16 bytes: Magic "KFIX", NameKeysCount, FilesCount, PackagesCount
    NameKeys    NameKeysCount x 5 bytes
    FileRecords FilesCount x 11 bytes: ContentHash (8), PackageIndex (2), Tag (1)
    packages    PackagesCount x 4 bytes: NameOffset, strictly ascending
    names       one stored name per package, back to back, to the end of the file

Every integer is unsigned and little-endian.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass

MAGIC = b"KFIX"
HEADER_SIZE = 16  # Magic and three counts
OPEN_READ_SIZE = 32  # the open reads eight 32-bit words
NAME_KEYS_OFFSET = HEADER_SIZE
NAME_KEY_SIZE = 5  # NameHash (4) + NameLength (1)
FILE_RECORD_SIZE = 11  # ContentHash (8) + PackageIndex (2) + Tag (1)
FILE_RECORD_KEY_SIZE = 8  # the ContentHash bytes decide the order
FILE_RECORD_PACKAGE_OFFSET = 8
PACKAGE_ENTRY_SIZE = 4  # NameOffset
PACKAGE_ENTRY_READ_SIZE = 2 * PACKAGE_ENTRY_SIZE  # an entry and the word after it
MIN_NAME_AREA_SIZE = PACKAGE_ENTRY_SIZE  # read with the last package entry
MAX_PACKAGE_NAME_BYTES = 256  # the most of a stored name that is read
READ_POSITION_LIMIT = 0x80000000  # no read starts at 2 GiB or beyond
OFFSET_LIMIT = 1 << 32

# The longest name the library hands out is 256 one-byte characters (a
# stored name is read up to MAX_PACKAGE_NAME_BYTES); with its terminator it
# needs 257 UTF-16 units. A wide name of 127 units needs 256.
PACKAGE_NAME_CAPACITY = MAX_PACKAGE_NAME_BYTES + 1

# A file of at most this many bytes (the low 32 bits of its size) is hashed
# whole; a larger one only when it is a Windows executable.
WHOLE_FILE_MAX_SIZE = 16384


def decode_fixed16(data: bytes, offset: int = 0) -> int:
    """The unsigned little-endian 16-bit value at ``offset``."""
    value: int = struct.unpack_from("<H", data, offset)[0]
    return value


def decode_fixed32(data: bytes, offset: int = 0) -> int:
    """The unsigned little-endian 32-bit value at ``offset``."""
    value: int = struct.unpack_from("<I", data, offset)[0]
    return value


def encode_fixed64(value: int) -> bytes:
    """The 8 little-endian bytes of an unsigned 64-bit value."""
    return struct.pack("<Q", value)


@dataclass(frozen=True)
class Finding:
    """One fault of a database file: where it lies and what it is."""

    offset: int
    message: str

    @property
    def text(self) -> str:
        """The finding as the tool tells it: "offset 21 (0x15): ..."."""
        return f"offset {self.offset} (0x{self.offset:x}): {self.message}"


@dataclass(frozen=True)
class Layout:
    """The header's counts and the offsets of the areas that follow from them."""

    name_keys_count: int
    files_count: int
    packages_count: int

    @property
    def file_records_offset(self) -> int:
        return NAME_KEYS_OFFSET + NAME_KEY_SIZE * self.name_keys_count

    @property
    def package_table_offset(self) -> int:
        return self.file_records_offset + FILE_RECORD_SIZE * self.files_count

    @property
    def package_names_offset(self) -> int:
        return self.package_table_offset + PACKAGE_ENTRY_SIZE * self.packages_count


def layout_findings(header: bytes, size: int) -> list[Finding]:
    """The faults of the header and of where the areas lie, in the order
    ``quillon verify`` reports them: those that keep the library from opening
    a file. ``header`` is the file's first bytes (up to 16), ``size`` its size.
    """
    if len(header) < HEADER_SIZE:
        return [Finding(0, f"truncated: the header needs {HEADER_SIZE} bytes, the file has {size}")]
    if header[:4] != MAGIC:
        return [Finding(0, "not a quillon database: bad magic")]
    layout = Layout(decode_fixed32(header, 4), decode_fixed32(header, 8), decode_fixed32(header, 12))
    found = [
        Finding(offset, f"{name} is 0: every table needs at least one entry, or the file does not open")
        for offset, name, count in (
            (4, "NameKeysCount", layout.name_keys_count),
            (8, "FilesCount", layout.files_count),
            (12, "PackagesCount", layout.packages_count),
        )
        if count == 0
    ]
    names_offset = layout.package_names_offset
    if names_offset >= OFFSET_LIMIT:
        found.append(Finding(4, f"the counts put the name area at {names_offset}, beyond what a 32-bit offset reaches"))
        return found
    if size < OPEN_READ_SIZE:
        found.append(Finding(size, f"truncated: the file has {size} bytes; the open reads the first {OPEN_READ_SIZE}"))
    areas = (
        (NAME_KEYS_OFFSET, layout.file_records_offset, "name key table"),
        (layout.file_records_offset, layout.package_table_offset, "file record table"),
        (layout.package_table_offset, names_offset, "package table"),
    )
    for start, end, name in areas:
        if end > size:
            found.append(Finding(start, f"truncated: {name} ends past the end of the file"))
            return found
    if size - names_offset < MIN_NAME_AREA_SIZE:
        found.append(Finding(names_offset, name_area_message(size - names_offset)))
    return found


def name_area_message(held: int) -> str:
    return (
        f"truncated: the name area holds {held} bytes; at least {MIN_NAME_AREA_SIZE} are needed, "
        "since the last package entry is read with the 4 bytes after it"
    )


class DataBaseFile:
    """An open database file, read by position to explain what the library
    refused. Never trusted: every read may come up short."""

    def __init__(self, fd: int) -> None:
        self._fd = fd
        self.size = os.fstat(fd).st_size
        self.header = self.read(0, HEADER_SIZE)

    def read(self, offset: int, length: int) -> bytes:
        """Up to ``length`` bytes at ``offset``; fewer where the file ends."""
        pieces = []
        while length > 0:
            piece = os.pread(self._fd, length, offset)
            if not piece:
                break
            pieces.append(piece)
            offset += len(piece)
            length -= len(piece)
        return b"".join(pieces)

    def layout(self) -> Layout:
        return Layout(decode_fixed32(self.header, 4), decode_fixed32(self.header, 8), decode_fixed32(self.header, 12))

    def record_package(self, content_hash: int) -> int | None:
        """The PackageIndex of a record with this hash, found by the search
        the library makes (the byte-wise order of the stored hash bytes)."""
        layout = self.layout()
        key = encode_fixed64(content_hash)
        lo, hi = 0, layout.files_count
        while lo < hi:
            mid = (lo + hi) // 2
            record = self.read(layout.file_records_offset + FILE_RECORD_SIZE * mid, FILE_RECORD_SIZE)
            if len(record) < FILE_RECORD_SIZE:
                return None
            stored = record[:FILE_RECORD_KEY_SIZE]
            if stored > key:
                hi = mid
            elif stored < key:
                lo = mid + 1
            else:
                return decode_fixed16(record, FILE_RECORD_PACKAGE_OFFSET)
        return None

    def record_name_problem(self, content_hash: int | None) -> str:
        """Why the library found a record with this hash but could not read
        its package name."""
        index = self.record_package(content_hash) if content_hash is not None else None
        if index is None:
            return "a record of the file was found, but its package name cannot be read"
        return self.name_problem(index)

    def name_problem(self, index: int) -> str:
        """Why the library cannot read the name of package ``index``."""
        layout = self.layout()
        package = f"package {index}"
        if index >= layout.packages_count:
            return f"the record names {package}, but there are only {layout.packages_count} packages"
        entry = layout.package_table_offset + PACKAGE_ENTRY_SIZE * index
        last = index + 1 == layout.packages_count
        if entry >= READ_POSITION_LIMIT:
            return f"{package}'s table entry starts beyond 2 GiB, where the library cannot read"
        words = self.read(entry, PACKAGE_ENTRY_READ_SIZE)
        if len(words) < PACKAGE_ENTRY_READ_SIZE:
            if last:
                held = max(self.size - layout.package_names_offset, 0)
                return f"{package}'s name cannot be read: " + name_area_message(held)
            return f"{package}'s name cannot be read: its table entry lies past the end of the file"
        start, following = decode_fixed32(words, 0), decode_fixed32(words, PACKAGE_ENTRY_SIZE)
        size = self.size % OFFSET_LIMIT  # the library takes the low 32 bits
        end = size if last else following
        if start >= end:
            if last:
                return f"{package}'s name offset {start} is not below the end of the file ({size})"
            return (
                f"{package}'s name offset {start} is not below the next one, {following}: "
                "name offsets must ascend strictly"
            )
        if start >= READ_POSITION_LIMIT:
            return f"{package}'s name starts beyond 2 GiB, where the library cannot read"
        if start + min(end - start, MAX_PACKAGE_NAME_BYTES) > self.size:
            return f"{package}'s name cannot be read: it runs past the end of the file"
        return f"{package}'s name cannot be read, though its bytes lie in the file"
