#!/usr/bin/env bash
# Builds both libraries and runs every test: the native build (libquillon.so,
# the tool and the test suite, with g++), the Windows build (quillon.dll
# and the same suite cross-compiled with mingw-w64, run under Wine), each
# with the consumer tests of its install, and the Debian packages. After
# the native build, the Python package's tests (python/tests, pytest) run
# against its library and tool.
#
#   scripts/test.sh              native, windows, then packages
#   scripts/test.sh windows      only the steps named (presets: native, windows, clang;
#                                packages: tests/consumer/deb_test.sh)
#
# Missing Debian packages are installed with apt-get when run as root;
# otherwise the script names them and exits with status 2. Both builds run
# even when the first fails; the status is 0 only when every build and every
# test passed. Each preset builds in build/<preset>; a second run rebuilds
# only what changed and reuses the Wine prefix in build/windows.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(native windows packages)
fi

# ---- Packages ---------------------------------------------------------------
packages=(cmake ninja-build g++ clang googletest libgtest-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev
          libtsk-dev libssl-dev
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          pkg-config llvm lld dpkg-dev file lintian
          python3-pytest python3-setuptools python3-venv python3-wheel python3-build python3-dev
          python3-distributed python3-dask)

. "$root/scripts/packages.sh"
require_packages test.sh "${packages[@]}"
offer_packages test.sh "${image_test_packages[@]}"
offer_packages test.sh "${browser_test_packages[@]}"

# ---- Builds -----------------------------------------------------------------
# No test may hang the run: ctest stops any test after this many seconds.
test_timeout="${QUILLON_TEST_TIMEOUT:-900}"
jobs="$(nproc 2>/dev/null || echo 2)"

declare -A result
run_packages() {
  local log="build/packages.log"
  mkdir -p build
  echo
  echo "==== packages: the Debian packages, lintian, and an install (tests/consumer/deb_test.sh)"
  if bash tests/consumer/deb_test.sh 2>&1 | tee "$log"; then
    result[packages]="passed"
    grep -q '^deb_test.sh: SKIPPED' "$log" && result[packages]="passed (install skipped: $(sed -n 's/^deb_test.sh: SKIPPED //p' "$log"))"
  else
    result[packages]="FAILED"
  fi
}

run_preset() {
  local preset="$1"
  if [ "$preset" = packages ]; then
    run_packages
    return
  fi
  local log="build/$preset/ctest.log"
  echo
  echo "==== $preset: configure, build, test (build/$preset)"
  if ! cmake --preset "$preset"; then
    result[$preset]="FAILED (configure)"
    return
  fi
  if ! cmake --build --preset "$preset"; then
    result[$preset]="FAILED (build)"
    return
  fi
  echo "==== $preset: ctest"
  if ctest --preset "$preset" --parallel "$jobs" --timeout "$test_timeout" 2>&1 | tee "$log"; then
    result[$preset]="passed"
  else
    result[$preset]="FAILED (tests)"
  fi
  # ctest's own summary line, e.g. "100% tests passed, 0 tests failed out of 5".
  local summary
  summary="$(grep -E 'tests passed, .* failed out of' "$log" | tail -n 1)"
  [ -n "$summary" ] && result[$preset]="${result[$preset]}: $summary"
}

# The Python package over the native build's library and tool, with Debian's
# interpreter, which has Debian's pytest, setuptools and build.
run_python_tests() {
  local log="build/native/pytest.log"
  echo
  echo "==== python: pytest (python/tests, against build/native)"
  if PYTHONDONTWRITEBYTECODE=1 QUILLON_LIBRARY="$root/build/native/frame/libquillon.so" \
     QUILLON_TOOL="$root/build/native/tool/quillon" \
     /usr/bin/python3 -m pytest -q -p no:cacheprovider python 2>&1 | tee "$log"; then
    result[python]="passed"
  else
    result[python]="FAILED (tests)"
  fi
  # pytest's own summary line, e.g. "96 passed, 9 xfailed in 8.1s".
  local summary
  summary="$(grep -E '(passed|failed|error)' "$log" | tail -n 1 | tr -d '=' | sed 's/^ *//; s/ *$//')"
  [ -n "$summary" ] && result[python]="${result[python]}: $summary"
}

start=$SECONDS
reported=()
for preset in "${presets[@]}"; do
  run_preset "$preset"
  reported+=("$preset")
  if [ "$preset" = native ] && [[ "${result[native]}" != "FAILED (configure)" && "${result[native]}" != "FAILED (build)" ]]; then
    run_python_tests
    reported+=(python)
  fi
done

echo
echo "==== Results ($((SECONDS - start)) s)"
status=0
for preset in "${reported[@]}"; do
  printf '  %-8s %s\n' "$preset" "${result[$preset]}"
  [[ "${result[$preset]}" == passed* ]] || status=1
done
exit $status
