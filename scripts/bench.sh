#!/usr/bin/env bash
# The benchmarks against their baselines, all in one run, and the table of
# their figures in docs/benchmarks.md.
#
#   scripts/bench.sh
#   scripts/bench.sh --build-only   builds what the measurements run, and stops
#
# Builds the release preset's benchmarks, tool and library (build/release),
# makes the data set once in build/release/bench-data (a second run reuses it), then
# measures side by side in the same run: the library's figures next to their
# baselines (bench/, Google Benchmark), the same lookups through the Python
# package (python/bench/lookup_rate.py), hfind's batch lookups on the same
# hashes, `quillon scan` against `hashdeep -m` on the same tree with the
# same thread counts, and `quillon scan --image` on an ext4 image of that
# tree against the scan of the tree and `fls -r` of the image. Every figure is compared with a baseline measured in
# this run only, because the machines are shared and noisy.
#
# Settings from the environment:
#   QUILLON_BENCH_REPETITIONS  repetitions of each measurement (median; 5)
#   QUILLON_BENCH_SCAN_REPETITIONS  repetitions of each scan, which are short (9)
#   QUILLON_BENCH_JOBS         thread counts of the scans and builds ("1 4" and nproc;
#                              the tree's scan beside its loop on 8 too, unless set)
#   QUILLON_BENCH_UPKEEP_REPETITIONS  repetitions of the listing build, merge
#                              and diff of 10 million records, which are long (3)
#   QUILLON_BENCH_OUTPUT       the table's file (docs/benchmarks.md)
#
# Missing Debian packages are installed with apt-get when run as root;
# otherwise the script names them and exits with status 2.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

repetitions="${QUILLON_BENCH_REPETITIONS:-5}"
scan_repetitions="${QUILLON_BENCH_SCAN_REPETITIONS:-9}"
scan_jobs="${QUILLON_BENCH_JOBS:-1 4 $(nproc)}"
# The tree scan beside its plain loop also runs on 8 threads, where the
# machine has more cores, for the speed-up's middle step.
speedup_jobs="$scan_jobs"
if [ -z "${QUILLON_BENCH_JOBS:-}" ] && [ "$(nproc)" -gt 8 ]; then speedup_jobs="1 4 8 $(nproc)"; fi
upkeep_repetitions="${QUILLON_BENCH_UPKEEP_REPETITIONS:-3}"
output="${QUILLON_BENCH_OUTPUT:-docs/benchmarks.md}"

# ---- Packages ---------------------------------------------------------------
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
          libsqlite3-dev sleuthkit hashdeep strace python3 libtsk-dev libssl-dev e2fsprogs time)

. "$root/scripts/packages.sh"
require_packages bench.sh "${packages[@]}"

# ---- Build ------------------------------------------------------------------
start=$SECONDS
build=build/release
echo "==== Build ($build)"
cmake --preset release >/dev/null
# What the measurements run: the benchmarks, the tool and the library.
cmake --build "$build" --target quillon_bench quillon_bench_data quillon_scan_loop quillon_digest_bench quillon_walk_tree \
  quillon_cli quillon

if [ "${1:-}" = --build-only ]; then
  echo "==== Built ($((SECONDS - start)) s)"
  exit 0
fi

# ---- Data set ---------------------------------------------------------------
data="$build/bench-data"
results="$build/bench-results"
# The last run's results go; the data set stays.
rm -rf "$results"
mkdir -p "$data" "$results"

echo "==== Data set ($data; kept for the next run)"
"$build/bench/quillon_bench_data" "$data"

# hfind's index of the md5sum listing; hfind names it after the listing.
if ! ls "$data"/known.md5-md5*.idx >/dev/null 2>&1; then
  echo "==== hfind -i md5sum"
  hfind -i md5sum "$data/known.md5"
fi

# hashdeep's known hashes: those of the small files that the database lists
# (the even ones), in hashdeep's own format and with its default hashes.
if [ ! -s "$data/known.hashdeep" ]; then
  echo "==== hashdeep's known hashes"
  (cd "$data" && hashdeep -r tree/small) |
    awk '/^[%#]/ { print; next } /[02468]\.bin$/ { print }' >"$data/known.hashdeep.partial"
  mv "$data/known.hashdeep.partial" "$data/known.hashdeep"
fi

# Everything the measurements read, into the page cache.
cat "$data"/known.* "$data"/lookups.md5 >/dev/null
find "$data/tree" -type f -exec cat {} + >/dev/null

now_ns() { date +%s%N; }

# time_once NAME COMMAND...: runs the command once and records its
# wall-clock time in seconds, as a "NAME SECONDS" line in times.txt.
time_once() {
  local name="$1" t0 t1
  shift
  t0=$(now_ns)
  "$@" >/dev/null
  t1=$(now_ns)
  echo "$name $(( (t1 - t0) / 1000 ))e-6" >>"$results/times.txt"
}

# time_runs NAME COUNT COMMAND...: the command COUNT times, each recorded.
time_runs() {
  local name="$1" count="$2" i
  shift 2
  for ((i = 0; i < count; i++)); do time_once "$name" "$@"; done
}

# time_together COUNT NAME COMMAND [NAME COMMAND...]: COUNT rounds, each
# running every command (a function or a program without arguments) once in
# turn and recording its time: a figure and its baselines side by side, so
# that a change of the machine's load falls on all of them alike rather
# than on whichever ran in a slow minute.
time_together() {
  local count="$1"
  shift
  local -a named=("$@")
  local i j
  for ((i = 0; i < count; i++)); do
    for ((j = 0; j < ${#named[@]}; j += 2)); do time_once "${named[j]}" "${named[j + 1]}"; done
  done
}

# ---- The library's figures --------------------------------------------------
# The repetitions of all the benchmarks run in one shuffled order, so that a
# change of the machine's load falls on a figure and its baseline alike.
echo "==== quillon_bench ($repetitions repetitions, interleaved, medians)"
QUILLON_BENCH_DATA="$data" "$build/bench/quillon_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json

# ---- The content search on 100 million records ------------------------------
# The same content lookups and the mapped search on a table of 100 million
# records (1.2 GB), made for this section and removed after it.
large_data="$build/bench-data-100m"
echo "==== quillon_bench on 100 million records ($large_data; removed after)"
"$build/bench/quillon_bench_data" "$large_data" 100000000
cat "$large_data/known.kfix" >/dev/null
QUILLON_BENCH_DATA="$large_data" "$build/bench/quillon_bench" \
  --benchmark_filter='^Content/(FindFileRecord|MappedSearch)$' \
  --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench_100m.json" --benchmark_out_format=json
rm -rf "$large_data"

# ---- Through Python ---------------------------------------------------------
# The same content and name lookups through the Python package (ctypes), to
# set beside quillon_bench's figures of the same run: the wrapper's cost.
# The package's extension is built for it apart from the source tree; the
# scans of the same files on 1 and 4 threads show what threads give.
echo "==== python/bench/lookup_rate.py ($repetitions repetitions, medians)"
rm -rf "$build/python-extension"
(cd python && QUILLON_LIBRARY="$root/$build/frame/libquillon.so" \
  /usr/bin/python3 setup.py -q build_ext --build-lib "$root/$build/python-extension")
# Each pass follows a run of the same lookups through C, so that the
# wrapper's share is measured beside the C rate of the same minute.
for ((pass = 0; pass < repetitions; pass++)); do
  QUILLON_BENCH_DATA="$data" "$build/bench/quillon_bench" \
    --benchmark_filter='^(Content/FindDiskDataBaseRecord|Name/FileExistsInDataBase)$' \
    --benchmark_out="$results/beside_python_$pass.json" --benchmark_out_format=json >/dev/null
  QUILLON_LIBRARY="$build/frame/libquillon.so" QUILLON_BENCH_EXTENSION="$build/python-extension" \
    QUILLON_BENCH_PYTHON_JOBS="1 4" \
    /usr/bin/python3 python/bench/lookup_rate.py "$data" "$results/python.txt" 1
done

# ---- hfind ------------------------------------------------------------------
# The batch lookups, and a batch of one: the difference is the lookups'
# time without the start-up and the opening of the index.
echo "==== hfind -f"
head -n 1 "$data/lookups.md5" >"$results/one.md5"
hfind -f "$data/lookups.md5" "$data/known.md5" >"$results/hfind.out"
wc -l <"$data/lookups.md5" >"$results/hfind.count"
grep -vc 'Hash Not Found' "$results/hfind.out" >"$results/hfind.found" || true
time_runs hfind_all "$repetitions" hfind -f "$data/lookups.md5" "$data/known.md5"
time_runs hfind_one "$repetitions" hfind -f "$results/one.md5" "$data/known.md5"

# ---- Scans ------------------------------------------------------------------
echo "==== quillon scan -j N and hashdeep -r -m -j N"
find "$data/tree" -type f | wc -l >"$results/tree.count"
quillon="$root/$build/tool/quillon"
"$quillon" scan --known -q -j 1 "$data/known.kfix" "$data/tree" | wc -l >"$results/scan.found" || true
hashdeep -r -m -k "$data/known.hashdeep" -j 1 "$data/tree" | wc -l >"$results/hashdeep.found"
# The scan's plain-loop baseline: the same library calls over a list of the
# same files, timed beside each scan.
find "$data/tree" -type f -printf '%s\t%p\n' >"$results/tree.list"
scan_loop="$build/bench/quillon_scan_loop"
"$scan_loop" "$data/known.kfix" "$results/tree.list" 1 >"$results/loop.found"
scan_tree() { "$quillon" scan --known -q -j "$jobs" "$data/known.kfix" "$data/tree"; }
loop_tree() { "$scan_loop" "$data/known.kfix" "$results/tree.list" "$jobs"; }
hashdeep_tree() { hashdeep -r -m -k "$data/known.hashdeep" -j "$jobs" "$data/tree"; }
for jobs in $speedup_jobs; do
  time_together "$scan_repetitions" "scan_$jobs" scan_tree "loop_$jobs" loop_tree "hashdeep_$jobs" hashdeep_tree
  # System calls of one scan, every thread counted: the total of strace's summary.
  strace -c -f -o "$results/strace_$jobs.txt" \
    "$quillon" scan --known -q -j "$jobs" "$data/known.kfix" "$data/tree" >/dev/null
  awk '$NF == "total" { print $(NF - 2) ~ /^[0-9]+$/ ? $(NF - 2) : $(NF - 1) }' \
    "$results/strace_$jobs.txt" >"$results/syscalls_$jobs.count"
done

# ---- The walk and the start-up ----------------------------------------------
# The tool's walk alone (quillon_walk_tree) against find on the same trees,
# and `quillon --version` against a C program that prints a line.
echo "==== quillon_walk_tree and find -type f; quillon --version and a C program"
walk_tree="$build/bench/quillon_walk_tree"
walk_of() { "$walk_tree" "$walked"; }
find_of() { find "$walked" -type f; }
for tree in "tree:$data/tree" "usr:/usr"; do
  walked="${tree#*:}"
  time_together "$scan_repetitions" "walk_${tree%%:*}" walk_of "find_${tree%%:*}" find_of
done
printf '#include <stdio.h>\nint main(void) { puts("1"); return 0; }\n' >"$results/hello.c"
cc -O2 -o "$results/hello" "$results/hello.c"
start_quillon() { "$quillon" --version; }
time_together 41 start_quillon start_quillon start_c "$results/hello"
# A scan of an empty directory with a database of three files: the
# start-up, the open and the summary, with no file to classify.
mkdir -p "$results/three" "$results/empty"
for i in 1 2 3; do echo "$i" >"$results/three/$i"; done
"$quillon" build -q -o "$results/three.kfix" "$results/three"
start_scan_empty() { "$quillon" scan "$results/three.kfix" "$results/empty" 2>/dev/null; }
time_together 41 start_scan_empty start_scan_empty start_c_again "$results/hello"

# ---- The scan of /usr -----------------------------------------------------
# A large tree of real files: `quillon scan --known -q -j nproc` of /usr with
# the data set's database, against the plain loop over a list of the same
# files on as many threads and against one-thread `find -printf '%s\n'`.
echo "==== quillon scan of /usr against the plain loop and find -printf"
usr_jobs="$(nproc)"
find /usr -type f -printf '%s\t%p\n' >"$results/usr.list"
wc -l <"$results/usr.list" >"$results/usr.count"
# Exit 1 (no file of /usr known) is an answer, not a failure.
scan_usr() { "$quillon" scan --known -q -j "$usr_jobs" "$data/known.kfix" /usr 2>/dev/null || [ $? -eq 1 ]; }
scan_usr >/dev/null  # into the page cache
loop_usr() { "$scan_loop" "$data/known.kfix" "$results/usr.list" "$usr_jobs"; }
find_usr() { find /usr -type f -printf '%s\n'; }
time_together "$scan_repetitions" usr_scan scan_usr usr_loop loop_usr usr_find find_usr
# And on one thread each, for the scan's speed-up against the loop's.
scan_usr_1() { "$quillon" scan --known -q -j 1 "$data/known.kfix" /usr 2>/dev/null || [ $? -eq 1 ]; }
loop_usr_1() { "$scan_loop" "$data/known.kfix" "$results/usr.list" 1; }
time_together "$scan_repetitions" usr_scan_1 scan_usr_1 usr_loop_1 loop_usr_1

# ---- Images -----------------------------------------------------------------
# scan --image on an ext4 image of the same tree, against the scan of the
# tree itself above and against `fls -r` of the same image: The Sleuth
# Kit's own walk, which reads no file's content.
echo "==== quillon scan --image on an ext4 image of the tree, and fls -r"
image="$data/tree.ext4"
if [ ! -s "$image" ]; then
  # Room for the tree, its metadata and a margin.
  image_kib=$(( $(du -sk "$data/tree" | cut -f1) * 5 / 4 + 65536 ))
  PATH="$PATH:/usr/sbin:/sbin" mke2fs -q -F -t ext4 -d "$data/tree" "$image.partial" "${image_kib}k"
  mv "$image.partial" "$image"
fi
cat "$image" >/dev/null
"$quillon" scan --known -q -j 1 "$data/known.kfix" --image "$image" | wc -l >"$results/image_scan.found" || true
fls -r "$image" | wc -l >"$results/fls.count"
scan_image() { "$quillon" scan --known -q -j "$jobs" "$data/known.kfix" --image "$image"; }
for jobs in $scan_jobs; do
  time_together "$scan_repetitions" "image_scan_$jobs" scan_image "image_tree_scan_$jobs" scan_tree
done
time_runs fls "$scan_repetitions" fls -r "$image"

# ---- Upkeep: build -j, --from-listing, merge, diff ---------------------------
# build -j N against build -j 1 and hashdeep -r -j N (which hashes and prints
# every file, as build hashes every file) on the same tree; a build from a
# listing of 10 million files against sort(1) of that listing; merge and
# diff of two databases of 10 million records against cmp(1) of two equal
# files of that size, which reads both. Peak memory is the maximum resident
# set that /usr/bin/time reports.
echo "==== Upkeep: quillon build -j N, --from-listing, merge, diff"
for jobs in $scan_jobs 1; do
  time_runs "build_$jobs" "$scan_repetitions" "$quillon" build -q -j "$jobs" -o "$results/tree.kfix" "$data/tree"
done
for jobs in $scan_jobs; do
  time_runs "hashdeep_build_$jobs" "$scan_repetitions" hashdeep -r -j "$jobs" "$data/tree"
done

# peak_memory NAME COMMAND...: the command's maximum resident set in KiB, as
# "NAME KIB" in memory.txt.
peak_memory() {
  local name="$1"
  shift
  # diff and the audits exit 1 for the differences they find.
  /usr/bin/time -f "%M" -o "$results/memory.one" "$@" >/dev/null || [ "$name" = diff ] || [[ $name == *audit ]]
  echo "$name $(tail -n 1 "$results/memory.one")" >>"$results/memory.txt"
}

listing="$data/listing-10m.txt"
if [ ! -s "$listing" ]; then
  echo "==== A listing of 10 million files ($listing; kept for the next run)"
  /usr/bin/python3 - "$listing.partial" <<'EOF'
import random, sys
r = random.Random(10)
with open(sys.argv[1], "w") as f:
    for i in range(10_000_000):
        f.write("%016x\t%d\tsrv%d/dir%d/file%d.bin\tpackage %d\t%d\n"
                % (r.getrandbits(64), r.randrange(1, 1 << 24), i % 16, i % 4096, i, i % 1000, i % 256))
EOF
  mv "$listing.partial" "$listing"
fi
cat "$listing" >/dev/null
wc -l <"$listing" >"$results/listing.count"
listed_db="$results/listing.kfix"
time_runs from_listing "$upkeep_repetitions" "$quillon" build -q -o "$listed_db" --from-listing "$listing"
time_runs sort_listing "$upkeep_repetitions" env LC_ALL=C sort -o /dev/null "$listing"
peak_memory from_listing "$quillon" build -q -o "$listed_db" --from-listing "$listing"
peak_memory sort_listing env LC_ALL=C sort -o /dev/null "$listing"
# The listing build on each thread count, every repetition of each beside
# one of sort(1) in the same round, so that a change of the load falls on
# the build and its baseline alike.
for ((round = 0; round < upkeep_repetitions; round++)); do
  for jobs in $scan_jobs; do
    time_runs "from_listing_j$jobs" 1 "$quillon" build -q -j "$jobs" -o "$listed_db" --from-listing "$listing"
  done
  time_runs sort_listing_rounds 1 env LC_ALL=C sort -o /dev/null "$listing"
done
for jobs in $scan_jobs; do
  peak_memory "from_listing_j$jobs" "$quillon" build -q -j "$jobs" -o "$listed_db" --from-listing "$listing"
done

cp "$data/known.kfix" "$results/known-copy.kfix"
cat "$data/known.kfix" "$listed_db" >/dev/null
time_runs merge "$upkeep_repetitions" "$quillon" merge -q -o "$results/merged.kfix" "$data/known.kfix" "$listed_db"
# diff exits 1 when the databases differ, as these do.
quillon_diff() { "$quillon" diff "$@" || [ $? -eq 1 ]; }
time_runs diff "$upkeep_repetitions" quillon_diff "$data/known.kfix" "$listed_db"
time_runs cmp "$upkeep_repetitions" cmp "$data/known.kfix" "$results/known-copy.kfix"
peak_memory merge "$quillon" merge -q -o "$results/merged.kfix" "$data/known.kfix" "$listed_db"
peak_memory diff "$quillon" diff "$data/known.kfix" "$listed_db"
peak_memory cmp cmp "$data/known.kfix" "$results/known-copy.kfix"
rm -f "$results/merged.kfix" "$results/known-copy.kfix" "$results/tree.kfix"

# ---- merge of shards against sort -m of their listings ------------------------
# 32 shards of a million records, each built from a sorted listing; merge of
# 2, 8 and 32 of them against `LC_ALL=C sort -m` of the same listings,
# interleaved. The cost a record should not grow with the shards.
echo "==== merge of 2, 8, 32 shards of 1 M records against sort -m of their listings"
shards="$data/shards"
if [ ! -s "$shards/shard-31.kfix" ]; then
  echo "==== 32 shards of 1 M records ($shards; kept for the next run)"
  mkdir -p "$shards"
  /usr/bin/python3 - "$shards" <<'EOF'
import random, sys
for s in range(32):
    r = random.Random(1000 + s)
    lines = []
    for j in range(1_000_000):
        i = s * 1_000_000 + j
        lines.append("%016x\t%d\tsrv%d/dir%d/file%d.bin\tpackage %d\t%d\n"
                     % (r.getrandbits(64), r.randrange(1, 1 << 24), i % 16, i % 4096, i, i % 1000, i % 256))
    lines.sort()
    with open("%s/shard-%02d.txt" % (sys.argv[1], s), "w") as f:
        f.writelines(lines)
EOF
  for shard_listing in "$shards"/shard-*.txt; do
    "$quillon" build -q -o "${shard_listing%.txt}.part" --from-listing "$shard_listing"
    mv "${shard_listing%.txt}.part" "${shard_listing%.txt}.kfix"
  done
fi
cat "$shards"/shard-*.kfix "$shards"/shard-*.txt >/dev/null
for ((rep = 0; rep < upkeep_repetitions; rep++)); do
  for count in 2 8 32; do
    shard_dbs=()
    shard_listings=()
    for ((s = 0; s < count; s++)); do
      shard_dbs+=("$(printf '%s/shard-%02d.kfix' "$shards" "$s")")
      shard_listings+=("$(printf '%s/shard-%02d.txt' "$shards" "$s")")
    done
    time_runs "merge_shards_$count" 1 "$quillon" merge -q -o "$results/shards.kfix" "${shard_dbs[@]}"
    time_runs "sort_shards_$count" 1 env LC_ALL=C sort -m -o /dev/null "${shard_listings[@]}"
  done
done
rm -f "$results/shards.kfix"

# ---- Inventory and audit ----------------------------------------------------
# inventory against scan on the same tree and database, each -j N: the cost
# of the inventory. audit of a listing of a million lines with SHA-256 (the
# tree's own lines, made inside the tree with ., and made-up ones of files
# that are gone) against hashdeep -a -k of the same known files in its own
# format (its default MD5 and SHA-256), both inside the tree, so that each
# hashes every file with SHA-256. Both audits exit 1, since the made-up
# files are missing.
echo "==== inventory against scan; audit of a 1-million-line listing against hashdeep -a -k"
# inventory exits 1 when no package is present, as none of these is.
quillon_inventory() { "$quillon" inventory "$@" || [ $? -eq 1 ]; }
inventory_tree() { quillon_inventory -q -j "$jobs" "$data/known.kfix" "$data/tree"; }
for jobs in $scan_jobs; do
  time_together "$scan_repetitions" "inventory_$jobs" inventory_tree "inventory_scan_$jobs" scan_tree
done
audit_listing="$root/$results/audit-1m.list"  # read from inside the tree
audit_known="$root/$results/audit-1m.hashdeep"
(cd "$data/tree" && "$quillon" hash --listing .) >"$results/tree-listing.part"
(cd "$data/tree" && hashdeep -r -l .) >"$results/tree-hashdeep.part"
/usr/bin/python3 - "$results/tree-listing.part" "$results/tree-hashdeep.part" "$audit_listing" "$audit_known" <<'EOF'
import random, sys
listing_part, hashdeep_part, listing, known = sys.argv[1:]
own = open(listing_part).read().splitlines()
theirs = [line for line in open(hashdeep_part).read().splitlines() if not line.startswith(("%", "#"))]
extra = 1_000_000 - (len(own) - 1)
r = random.Random(19)
with open(listing, "w") as out:
    for line in own:  # the header first
        out.write(line + "\n")
    for i in range(extra):
        out.write("%016x\t%d\t%064x\t./gone%d/file%d.bin\n"
                  % (r.getrandbits(64), r.randrange(1, 1 << 20), r.getrandbits(256), i % 97, i))
with open(known, "w") as out:
    out.write("%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n")
    for line in theirs:
        out.write(line + "\n")
    for i in range(extra):
        out.write("%d,%032x,%064x,./gone%d/file%d.bin\n"
                  % (r.randrange(1, 1 << 20), r.getrandbits(128), r.getrandbits(256), i % 97, i))
EOF
grep -vc '^#' "$audit_listing" >"$results/audit.count"
cat "$audit_listing" "$audit_known" >/dev/null
quillon_audit() { (cd "$data/tree" && { "$quillon" audit "$@" || [ $? -eq 1 ]; }); }
hashdeep_audit() { (cd "$data/tree" && { hashdeep "$@" || [ $? -eq 1 ]; }); }
for jobs in $scan_jobs; do
  time_runs "audit_$jobs" "$upkeep_repetitions" quillon_audit -q -j "$jobs" "$audit_listing" .
  time_runs "hashdeep_audit_$jobs" "$upkeep_repetitions" hashdeep_audit -a -k "$audit_known" -r -l -j "$jobs" .
done
(cd "$data/tree" && results="$root/$results" && peak_memory audit "$quillon" audit -q "$audit_listing" .)
(cd "$data/tree" && results="$root/$results" && peak_memory hashdeep_audit hashdeep -a -k "$audit_known" -r -l .)
rm -f "$results/tree-listing.part" "$results/tree-hashdeep.part"

# ---- info and verify ----------------------------------------------------------
# Peak memory of info and verify of the data set's database beside the
# tool's own start, and the time of info beside `quillon --version`'s.
echo "==== quillon info and verify: peak memory; info against --version"
peak_memory version "$quillon" --version
peak_memory info "$quillon" info "$data/known.kfix"
peak_memory verify "$quillon" verify -q "$data/known.kfix"
time_runs info 41 "$quillon" info "$data/known.kfix"

# ---- Digests ----------------------------------------------------------------
# SHA-256 (and SHA-1, MD5) on one thread through the tool's engine beside
# sha256sum (sha1sum, md5sum) on the same page-cached file
# (quillon_digest_bench), and hash --digest sha256 -j N of every file of the
# tree beside sha256sum of the same list and hashdeep -c sha256 -r -j N.
echo "==== Digests: quillon_digest_bench; hash --digest sha256 -j N against sha256sum and hashdeep -c sha256"
"$build/bench/quillon_digest_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/digest_bench.json" --benchmark_out_format=json
find "$data/tree" -type f -print0 >"$results/tree.files0"
time_runs sha256sum_tree "$scan_repetitions" xargs -0 -a "$results/tree.files0" sha256sum
for jobs in $scan_jobs; do
  time_runs "digest_tree_$jobs" "$scan_repetitions" "$quillon" hash --digest sha256 -j "$jobs" \
    --files-from "$results/tree.files0" -0
  time_runs "hashdeep_sha256_$jobs" "$scan_repetitions" hashdeep -c sha256 -r -j "$jobs" "$data/tree"
done

# A handful of large files: hash --digest sha256 of eight files of 64 MiB
# on eight threads against one, what a few slow items get of the threads.
large="$results/large"
mkdir -p "$large"
for i in 1 2 3 4 5 6 7 8; do
  [ -s "$large/f$i" ] || head -c 64M /dev/urandom >"$large/f$i"
done
cat "$large"/f* >/dev/null
digest_large_1() { "$quillon" hash --digest sha256 -j 1 "$large"/f*; }
digest_large_8() { "$quillon" hash --digest sha256 -j 8 "$large"/f*; }
time_together "$scan_repetitions" digest_large_1 digest_large_1 digest_large_8 digest_large_8
rm -rf "$large"

# ---- The table --------------------------------------------------------------
echo "==== $output"
mkdir -p "$(dirname "$output")"
cpu="$(grep -m 1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')"
QUILLON_BENCH_CPU="$cpu" QUILLON_BENCH_NPROC="$(nproc)" QUILLON_BENCH_JOBS_LIST="$scan_jobs" \
QUILLON_BENCH_SPEEDUP_JOBS_LIST="$speedup_jobs" \
QUILLON_BENCH_REPS="$repetitions" QUILLON_BENCH_SCAN_REPS="$scan_repetitions" \
QUILLON_BENCH_UPKEEP_REPS="$upkeep_repetitions" QUILLON_BENCH_SECONDS="$((SECONDS - start))" \
  python3 scripts/bench_report.py "$results" "$output"
cat "$output"
echo "==== Done in $((SECONDS - start)) s"
