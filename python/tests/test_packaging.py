"""The package as users install it: the wheel and the source distribution
carry the library, a fresh virtual environment installs them offline, and
the manual's example (docs/python.md) runs there."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Any

import pytest
from conftest import PYTHON_DIRECTORY, REPOSITORY, Known

import quillon

BUNDLED = "quillon/libquillon.so.1"


@pytest.fixture(autouse=True)
def lookups() -> str:
    # Once: the builds and installs are the package's, whatever the lookups.
    return "as installed"


def run(*arguments: str | os.PathLike[str], **options: Any) -> subprocess.CompletedProcess[str]:
    result = subprocess.run([*map(str, arguments)], capture_output=True, text=True, **options)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def test_the_version_is_the_librarys() -> None:
    cmake = (REPOSITORY / "CMakeLists.txt").read_text()
    pyproject = (PYTHON_DIRECTORY / "pyproject.toml").read_text()
    library = re.search(r"project\(quillon VERSION ([0-9.]+)", cmake)
    assert library and quillon.__version__ == library.group(1)
    # The distribution's version is the package's, said in one place.
    assert 'version = { attr = "quillon.__version__" }' in pyproject


@pytest.fixture(scope="module")
def source(tmp_path_factory: pytest.TempPathFactory) -> Path:
    # A copy, so that the builds leave nothing in the repository.
    copy = tmp_path_factory.mktemp("source") / "python"
    shutil.copytree(
        PYTHON_DIRECTORY,
        copy,
        ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache", "build", "dist", "*.egg-info", "tests"),
    )
    return copy


@pytest.fixture(scope="module")
def distributions(source: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    out = tmp_path_factory.mktemp("dist")
    built = run(sys.executable, "-m", "build", "--no-isolation", "--outdir", out, source)
    (out / "build.log").write_text(built.stdout + built.stderr)
    assert_nothing_left_in(source)
    return out


def library_bytes() -> bytes:
    return Path(os.environ["QUILLON_LIBRARY"]).read_bytes()


def test_the_wheel_carries_the_library_under_its_soname(distributions: Path) -> None:
    (wheel,) = distributions.glob("*.whl")
    assert wheel.name.endswith("-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        assert "quillon/py.typed" in names
        assert archive.read(BUNDLED) == library_bytes()
    (sdist,) = distributions.glob("*.tar.gz")
    listing = run("tar", "-tzf", sdist).stdout.split()
    assert any(name.endswith("/" + BUNDLED) for name in listing)


def test_the_wheel_carries_the_extension_built_without_warnings(distributions: Path) -> None:
    (wheel,) = distributions.glob("*.whl")
    with zipfile.ZipFile(wheel) as archive:
        assert [name for name in archive.namelist() if name.startswith("quillon/_lookups")] != []
    log = (distributions / "build.log").read_text()
    assert "src/lookups.c" in log  # the compiler's command line: it was compiled here
    assert re.findall(r".*\.[ch]:\d+:\d+: warning:.*", log) == []


def readme_example() -> str:
    page = (REPOSITORY / "docs" / "python.md").read_text()
    return re.search(r"```python\n(.*?)```", page, re.DOTALL).group(1)  # type: ignore[union-attr]


def example_directory(known: Known, directory: Path) -> Path:
    shutil.copyfile(known.path, directory / "known.kfix")
    shutil.copyfile(known.files["small.txt"], directory / "setup.exe")
    return directory


def run_example(python: Path, directory: Path) -> str:
    environment = {key: value for key, value in os.environ.items() if key != "QUILLON_LIBRARY"}
    code = readme_example() + (
        "\nimport quillon._library, quillon._database\nprint(quillon._library.library().path)\n"
        "print(quillon._database._extension() is not None)\n"
    )
    return run(python, "-c", code, cwd=directory, env=environment).stdout


def check_example(output: str, venv: Path) -> None:
    lines = output.splitlines()
    assert lines[0] == "6 file records in 2 packages: ['vendor-tools', 'drivers \u03a9']"
    assert lines[1] == "Record(tag=1, package='vendor-tools')"
    assert Path(lines[2]).is_relative_to(venv)  # the bundled library, not the build's
    assert lines[3] == "True"  # and the extension beside it


def test_a_fresh_virtual_environment_installs_the_wheel(distributions: Path, known: Known, tmp_path: Path) -> None:
    venv = tmp_path / "env"
    run(sys.executable, "-m", "venv", venv)
    (wheel,) = distributions.glob("*.whl")
    run(venv / "bin" / "pip", "install", "--no-index", "--no-cache-dir", wheel)
    check_example(run_example(venv / "bin" / "python", example_directory(known, tmp_path)), venv)


def test_pip_installs_the_source_directory(source: Path, known: Known, tmp_path: Path) -> None:
    # Debian's setuptools and wheel do the build, with no network.
    venv = tmp_path / "env"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    run(venv / "bin" / "pip", "install", "--no-index", "--no-cache-dir", "--no-build-isolation", source)
    check_example(run_example(venv / "bin" / "python", example_directory(known, tmp_path)), venv)
    assert_nothing_left_in(source)


def assert_nothing_left_in(source: Path) -> None:
    # The build's own files went elsewhere: the source tree is as it was.
    left = [path.name for path in source.iterdir() if path.name == "build" or path.name.endswith(".egg-info")]
    assert left == []
