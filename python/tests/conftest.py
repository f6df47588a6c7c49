"""Fixtures: databases that the quillon tool builds in temporary directories.

The library and the tool come from the environment (QUILLON_LIBRARY,
QUILLON_TOOL), as scripts/test.sh sets them, or else from the repository's
native build.

The package's extension (quillon._lookups) is built into a temporary
directory for the run, and every test runs twice: once with the extension
and once on ctypes alone (``QUILLON_PURE_PYTHON=1``), where a module does
not say otherwise (its own ``lookups`` fixture).
"""

from __future__ import annotations

import atexit
import os
import shutil
import tempfile
import struct
import subprocess
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import pytest

PYTHON_DIRECTORY = Path(__file__).resolve().parent.parent
REPOSITORY = PYTHON_DIRECTORY.parent
NATIVE_BUILD = REPOSITORY / "build" / "native"

sys.path.insert(0, str(PYTHON_DIRECTORY))
os.environ.setdefault("QUILLON_LIBRARY", str(NATIVE_BUILD / "frame" / "libquillon.so"))

import quillon  # noqa: E402
import quillon._database  # noqa: E402


def build_extension() -> Path:
    """Builds quillon._lookups from this source tree into a directory of its
    own, and adds that directory to the package's, so that the tests import
    it as an installed package would."""
    built = Path(tempfile.mkdtemp(prefix="quillon-lookups-"))
    atexit.register(shutil.rmtree, built, ignore_errors=True)
    result = subprocess.run(
        [sys.executable, "setup.py", "-q", "build_ext", "--build-lib", str(built)],
        cwd=PYTHON_DIRECTORY,
        capture_output=True,
        text=True,
    )
    if result.returncode != 0 or not list((built / "quillon").glob("_lookups*.so")):
        raise RuntimeError("the extension quillon._lookups did not build:\n" + result.stdout + result.stderr)
    quillon.__path__.append(str(built / "quillon"))
    return built


EXTENSION_BUILD = build_extension()


@pytest.fixture(autouse=True, params=["extension", "pure"])
def lookups(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> str:
    """The lookups the databases opened in the test use."""
    if request.param == "pure":
        monkeypatch.setenv("QUILLON_PURE_PYTHON", "1")
        assert quillon._database._extension() is None
    else:
        monkeypatch.delenv("QUILLON_PURE_PYTHON", raising=False)
        assert quillon._database._extension() is not None
    return str(request.param)


def tool_path() -> Path:
    return Path(os.environ.get("QUILLON_TOOL", NATIVE_BUILD / "tool" / "quillon"))


def run_tool(*arguments: str | os.PathLike[str], check: bool = True) -> subprocess.CompletedProcess[str]:
    """Runs the quillon tool; its output is text."""
    return subprocess.run([str(tool_path()), *map(str, arguments)], capture_output=True, text=True, check=check)


def build_data_base(output: Path, groups: Sequence[tuple[str, int, Sequence[Path]]]) -> Path:
    """Builds a database of the files of each (package, tag, files) group."""
    arguments: list[str | os.PathLike[str]] = ["build", "-q", "-o", output]
    for package, tag, files in groups:
        arguments += ["--package", package, "--tag", str(tag), *files]
    run_tool(*arguments)
    return output


def executable_image() -> bytes:
    """A 20,000-byte Windows executable (32-bit layout, one section): over
    16 KiB, so only a sample of it is hashed."""
    image = bytearray(k % 251 if k >= 1024 else 0 for k in range(20000))
    e = 128
    struct.pack_into("<H", image, 0, 0x5A4D)  # "MZ"
    struct.pack_into("<I", image, 60, e)
    struct.pack_into("<IHH", image, e, 0x00004550, 0x014C, 1)  # "PE\0\0", machine, one section
    struct.pack_into("<I", image, e + 40, 0x1000)  # entry point
    struct.pack_into("<III", image, e + 248 + 8, 0x3000, 0x1000, 0)  # virtual size and address
    struct.pack_into("<I", image, e + 248 + 20, 0x400)  # raw data
    return bytes(image)


def unhashable_bytes() -> bytes:
    """Over 16 KiB and no executable: no content hash."""
    return bytes(range(256)) * 80


@dataclass
class Known:
    """The shared test database and the files it was built from."""

    path: Path
    directory: Path
    files: dict[str, Path]


@pytest.fixture(scope="session")
def known(tmp_path_factory: pytest.TempPathFactory) -> Known:
    directory = tmp_path_factory.mktemp("known")
    contents = {
        "small.txt": b"abc",
        "tool.exe": executable_image(),
        "big.bin": unhashable_bytes(),
        "empty.txt": b"",
        "caf\u00e9.txt": b"caf\xc3\xa9 on Linux",
        "b\u00e4d\u00ffname": b"the content of a name that is not UTF-8 elsewhere",
        "driver.sys": b"a driver",
    }
    files = {}
    for name, content in contents.items():
        files[name] = directory / name
        files[name].write_bytes(content)
    unlisted = directory / "unlisted"
    unlisted.mkdir()
    files["other.txt"] = unlisted / "other.txt"
    files["other.txt"].write_bytes(b"not listed")
    listed = [files[name] for name in contents if name != "driver.sys"]
    path = build_data_base(
        directory / "known.kfix",
        [("vendor-tools", 1, listed), ("drivers \u03a9", 7, [files["driver.sys"]])],
    )
    return Known(path, directory, files)


@pytest.fixture
def db(known: Known):
    with quillon.open(known.path) as database:
        yield database
