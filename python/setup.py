"""The build steps that pyproject.toml cannot say: the wheel carries the
Linux library that CMake built, as ``quillon/libquillon.so.1`` whatever the
build named it, and is tagged for the platform. The lookups' extension
``quillon._lookups`` (src/lookups.c) is built where a C compiler and
Python's headers are there; without it the package runs on ctypes alone,
with the same answers. It calls the library that the package loads, by the
addresses ctypes gives, so it links no copy of it.

The library is taken from, in this order: the file that the environment
variable ``QUILLON_LIBRARY`` names; the native CMake build of the
repository this directory is in (build/native/frame); the copy that a
source distribution made by this file carries.
"""

import atexit
import os
import shutil
import tempfile
from pathlib import Path

from setuptools import Distribution, Extension, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
LIBRARY_VARIABLE = "QUILLON_LIBRARY"
BUNDLED_NAME = "libquillon.so.1"
BUILD_DIRECTORY = HERE.parent / "build" / "native" / "frame"
# The SONAME's link, then the plain name of a build without one.
BUILD_NAMES = ("libquillon.so.1", "libquillon.so")


def library_to_bundle() -> Path:
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        path = Path(named)
        if not path.is_file():
            raise SystemExit(f"quillon: {LIBRARY_VARIABLE}={named} names no file")
        return path
    looked = [f"{LIBRARY_VARIABLE} (not set)"]
    for candidate in [BUILD_DIRECTORY / name for name in BUILD_NAMES] + [HERE / "quillon" / BUNDLED_NAME]:
        if candidate.is_file():
            return candidate
        looked.append(str(candidate))
    raise SystemExit(
        "quillon: no library to bundle; build it first (cmake --preset native && cmake --build --preset native) "
        "or name it in " + LIBRARY_VARIABLE + ". Looked at: " + ", ".join(looked)
    )


def copy_library(directory: Path) -> None:
    source = library_to_bundle()
    target = directory / "quillon" / BUNDLED_NAME
    if source.resolve() == target.resolve():
        return
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)  # follows the links to the library itself
    target.chmod(0o755)


class BuildWithLibrary(build_py):
    def run(self) -> None:
        super().run()
        copy_library(Path(self.build_lib))


class SdistWithLibrary(sdist):
    def make_release_tree(self, base_dir, files) -> None:
        super().make_release_tree(base_dir, files)
        copy_library(Path(base_dir))


# The warnings the project's C and C++ code is built with (CMakeLists.txt).
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion"]

lookups = Extension(
    "quillon._lookups",
    sources=["src/lookups.c"],
    extra_compile_args=["-std=c11", *WARNINGS],
    optional=True,  # a build without a compiler or Python's headers gives the pure package
)


class LibraryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True  # the shared library makes the wheel a platform's


commands = {"build_py": BuildWithLibrary, "sdist": SdistWithLibrary}

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # without the wheel package there is no wheel to tag
    pass
else:

    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel

# The build's own files (build/, quillon.egg-info) go to a directory of
# their own, so that building or installing from this directory leaves
# nothing in it.
scratch = tempfile.mkdtemp(prefix="quillon-build-")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)

setup(
    ext_modules=[lookups],
    cmdclass=commands,
    distclass=LibraryDistribution,
    options={"build": {"build_base": os.path.join(scratch, "build")}, "egg_info": {"egg_base": scratch}},
)
