#!/usr/bin/env bash
# Builds both libraries and runs every test: the native build (libquillon.so,
# the tool and the test suite, with g++) and the Windows build (quillon.dll
# and the same suite cross-compiled with mingw-w64, run under Wine).
#
#   scripts/test.sh              native, then windows
#   scripts/test.sh windows      only the builds named (presets: native, windows, clang)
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
  presets=(native windows)
fi

# ---- Packages ---------------------------------------------------------------
packages=(cmake ninja-build g++ clang googletest libgtest-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev
          libtsk-dev e2fsprogs dosfstools mtools ntfs-3g xorriso fdisk ewf-tools qemu-utils
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)

. "$root/scripts/packages.sh"
require_packages test.sh "${packages[@]}"

# ---- Builds -----------------------------------------------------------------
# No test may hang the run: ctest stops any test after this many seconds.
test_timeout="${QUILLON_TEST_TIMEOUT:-900}"
jobs="$(nproc 2>/dev/null || echo 2)"

declare -A result
run_preset() {
  local preset="$1"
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

start=$SECONDS
for preset in "${presets[@]}"; do
  run_preset "$preset"
done

echo
echo "==== Results ($((SECONDS - start)) s)"
status=0
for preset in "${presets[@]}"; do
  printf '  %-8s %s\n' "$preset" "${result[$preset]}"
  [[ "${result[$preset]}" == passed* ]] || status=1
done
exit $status
