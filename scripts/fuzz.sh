#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for a fixed time on its
# seed corpus. Fails when a target finds a crash, a leak, a timeout or an
# out-of-memory input, or when an earlier finding kept under
# fuzz/regressions/<target>/ fails again.
#
#   scripts/fuzz.sh [seconds] [target...]
#
#   seconds   time per target, default 20 (what CI runs)
#   target    fuzz_data_base, fuzz_content_hash, fuzz_name_key, fuzz_writer_lookup,
#             fuzz_manifest, fuzz_verifier, fuzz_names, fuzz_listing_audit, fuzz_disk_image;
#             default: every target that the build made (build/fuzz/fuzz/targets.txt)
#
# Long runs take one or two targets at a time, so as to leave the machine's
# other cores alone:
#   scripts/fuzz.sh 600 fuzz_data_base fuzz_content_hash
#   scripts/fuzz.sh 600 fuzz_name_key ...
#
# Each run starts from the seeds alone (build/fuzz/fuzz/corpus/<target>, made by
# the writer at build time) in a fresh working corpus under build/fuzz/work/;
# set QUILLON_FUZZ_KEEP_CORPUS=1 to go on from the previous run's corpus.
# A crash leaves its input in build/fuzz/artifacts/<target>/: reproduce it with
#   build/fuzz/fuzz/<target> build/fuzz/artifacts/<target>/crash-...
# then keep it as a regression case (a test in tests/, and the input itself
# under fuzz/regressions/<target>/, which every run replays first; see
# fuzz/regressions/README.md). A folder there that names no target fails the
# run, so that kept inputs cannot go unreplayed under a misspelt name.
#
# Without clang or libFuzzer the script installs clang and libclang-rt-14-dev
# with apt-get when it runs as root.
set -euo pipefail

seconds="${1:-20}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

have_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/probe.cpp"
  if clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    rm -rf "$probe"
    return 0
  fi
  rm -rf "$probe"
  return 1
}

if ! have_libfuzzer; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "fuzz.sh: installing clang and libclang-rt-14-dev" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
  fi
  have_libfuzzer || { echo "fuzz.sh: clang with libFuzzer (libclang-rt-14-dev) is needed" >&2; exit 1; }
fi

# The tool's libraries need CLI11, nlohmann-json and The Sleuth Kit; the
# seed images of fuzz_disk_image are made with the file system tools.
. "$root/scripts/packages.sh"
require_packages fuzz.sh cmake ninja-build libcli11-dev nlohmann-json3-dev libtsk-dev libssl-dev e2fsprogs dosfstools mtools fdisk

build="$root/build/fuzz"
cmake --preset fuzz >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz/targets.txt"
fi

failed=()
summary=()

# Every folder of kept inputs belongs to a target that the build made.
mapfile -t built <"$build/fuzz/targets.txt"
for folder in "$root"/fuzz/regressions/*/; do
  [ -d "$folder" ] || continue
  name="$(basename "$folder")"
  known=0
  for target in "${built[@]}"; do
    if [ "$target" = "$name" ]; then known=1; fi
  done
  if [ "$known" -ne 1 ]; then
    echo "fuzz.sh: fuzz/regressions/$name names no fuzz target" >&2
    failed+=("regressions/$name")
  fi
done
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: no target $target" >&2
    failed+=("$target")
    continue
  fi
  seeds="$build/fuzz/corpus/$target"
  work="$build/work/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$seeds" "$artifacts" "$(dirname "$log")"
  if [ "${QUILLON_FUZZ_KEEP_CORPUS:-0}" != 1 ]; then rm -rf "$work"; fi
  mkdir -p "$work"

  # The Sleuth Kit allocates, zeroed, what a damaged file system claims
  # (1.6 GB for one 200 KiB ext2 input, 13 s of memset under ASan). For the
  # disk images an allocation above 512 MiB fails, as where memory is short:
  # the walk must then give its error row, which is what is checked.
  environment=()
  [ "$target" = fuzz_disk_image ] &&
    environment=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=512")

  # Earlier findings first: each kept input runs once and must pass.
  regressions="$root/fuzz/regressions/$target"
  kept=()
  if [ -d "$regressions" ]; then
    mapfile -t kept < <(find "$regressions" -maxdepth 1 -type f | sort)
  fi
  if [ "${#kept[@]}" -gt 0 ]; then
    echo "fuzz.sh: $target replays ${#kept[@]} kept inputs"
    if ! env "${environment[@]}" "$binary" "${kept[@]}" >"$build/logs/$target.regressions.log" 2>&1; then
      echo "fuzz.sh: $target fails on a kept regression input; see $build/logs/$target.regressions.log" >&2
      failed+=("$target")
      continue
    fi
  fi

  # Each input has this long before it counts as a hang. A disk image of
  # 200 KiB is walked and read in milliseconds, but the deep seed's 4100
  # directories take about 3 s a walk here (two walks an input), every
  # allocation of The Sleuth Kit being unwound the slow way for the leak
  # check.
  timeout=25
  [ "$target" = fuzz_disk_image ] && timeout=20
  options=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  # Images larger than the deep seed (1.4 MiB of nested directories): the
  # walk's depth and memory are only reached by such inputs.
  [ "$target" = fuzz_disk_image ] && options+=(-max_len=8388608)
  dictionary="$root/fuzz/dict/$target.dict"
  [ -f "$dictionary" ] && options+=(-dict="$dictionary")

  echo "fuzz.sh: $target for ${seconds}s"
  status=0
  env "${environment[@]}" "$binary" "${options[@]}" "$work" "$seeds" >"$log" 2>&1 || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  coverage="$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -n 's/.*cov: \([0-9]*\).*ft: \([0-9]*\).*corp: \([0-9]*\)\/\([^ ]*\).*/cov \1, ft \2, corpus \3 inputs (\4)/p')"
  line="$target: ${executions:-?} executions, ${coverage:-no coverage line}"
  if [ "$status" -ne 0 ]; then
    line+=" -- FAILED (exit $status), see $log"
    failed+=("$target")
    tail -n 40 "$log" >&2
  fi
  echo "  $line"
  summary+=("$line")
done

echo
echo "fuzz.sh: ${seconds}s per target"
printf '  %s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
