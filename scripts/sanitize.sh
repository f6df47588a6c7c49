#!/usr/bin/env bash
# Runs the test suites under the dynamic checkers:
#
#   asan      every test (library, tool) built with clang, AddressSanitizer and
#             UndefinedBehaviorSanitizer, any report fatal (build/asan)
#   valgrind  the library's test suite of the native build under valgrind
#             memcheck: no error and no leak (build/native)
#   tsan      every test built with ThreadSanitizer, but the allocation count,
#             whose operator new would clash with its own (build/tsan)
#
#   scripts/sanitize.sh              all three
#   scripts/sanitize.sh tsan asan    only those named
#
# Missing Debian packages (clang, libclang-rt-14-dev, valgrind, ...) are
# installed with apt-get when run as root. Every check runs even after a
# failure; the status is 0 only when all of them passed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2

checks=("$@")
if [ ${#checks[@]} -eq 0 ]; then
  checks=(asan valgrind tsan)
fi

packages=(cmake ninja-build g++ clang libclang-rt-14-dev valgrind googletest libgtest-dev
          libcli11-dev nlohmann-json3-dev
          libtsk-dev libssl-dev e2fsprogs dosfstools mtools ntfs-3g xorriso fdisk ewf-tools qemu-utils)
. "$root/scripts/packages.sh"
require_packages sanitize.sh "${packages[@]}"
offer_packages sanitize.sh "${image_test_packages[@]}"

jobs="$(nproc 2>/dev/null || echo 2)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

build_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

run_asan() {
  build_preset asan && ctest --preset asan --parallel "$jobs" --timeout 900
}

run_valgrind() {
  build_preset native || return 1
  # Children of the tests (none in this suite) are not followed; a leak of
  # any kind but "still reachable" fails the run.
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-fds=no --quiet \
    build/native/tests/quillon_tests --gtest_brief=1
}

run_tsan() {
  build_preset tsan && ctest --preset tsan --parallel "$jobs" --timeout 900
}

declare -A result
for check in "${checks[@]}"; do
  echo
  echo "==== $check"
  begin=$SECONDS
  case "$check" in
    asan) run_asan ;;
    valgrind) run_valgrind ;;
    tsan) run_tsan ;;
    *) echo "sanitize.sh: unknown check $check (asan, valgrind, tsan)" >&2; false ;;
  esac
  status=$?
  if [ $status -eq 0 ]; then
    result[$check]="passed ($((SECONDS - begin)) s)"
  else
    result[$check]="FAILED, status $status ($((SECONDS - begin)) s)"
  fi
done

echo
echo "==== Results"
status=0
for check in "${checks[@]}"; do
  printf '  %-9s %s\n' "$check" "${result[$check]}"
  [[ "${result[$check]}" == passed* ]] || status=1
done
exit $status
