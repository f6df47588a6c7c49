#!/usr/bin/env python3
"""Writes docs/benchmarks.md from what scripts/bench.sh measured.

    bench_report.py RESULTS_DIR OUTPUT

RESULTS_DIR holds bench.json (quillon_bench's medians), bench_100m.json (the content
search on 100 million records), times.txt (the peers'
and the scans' wall-clock times, one "NAME SECONDS" line a run) and the
counts the script wrote beside them. The machine's description and the run's
settings come from the environment that bench.sh sets.
"""
import datetime
import json
import os
import statistics
import sys

results, output = sys.argv[1], sys.argv[2]
HAND_MARKER = "<!-- Measured by hand below: scripts/bench_report.py keeps what follows. -->"


def read_number(name):
    with open(os.path.join(results, name)) as f:
        return int(f.read().split()[0])


def read_medians(name):
    with open(os.path.join(results, name)) as f:
        bench = json.load(f)
    found = {}
    for entry in bench["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            found[entry["run_name"]] = entry
    return found


medians = read_medians("bench.json")
with open(os.path.join(results, "bench.json")) as f:
    bench = json.load(f)  # its context: what the processor has
# The content search on 100 million records, under its own names.
for run_name, entry in read_medians("bench_100m.json").items():
    medians["100M/" + run_name] = entry


def figure(name):
    if name not in medians:
        sys.exit(f"bench_report.py: no median for {name} in bench.json")
    entry = medians[name]
    if entry.get("error_occurred"):
        sys.exit(f"bench_report.py: {name} failed: {entry.get('error_message')}")
    return entry


def rate(name):
    return figure(name)["items_per_second"]


def bytes_rate(name):
    return figure(name)["bytes_per_second"]


def seconds(name):
    entry = figure(name)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
    return entry["real_time"] * scale


times = {}
with open(os.path.join(results, "times.txt")) as f:
    for line in f:
        name, value = line.split()
        times.setdefault(name, []).append(float(value))


def median_time(name):
    return statistics.median(times[name])


def per_second(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f} M/s"
    return f"{value / 1e3:.1f} k/s"


def micro(value):
    return f"{value * 1e6:.2f} µs"


def milli(value):
    return f"{value * 1e3:.1f} ms"


def gbytes(value):
    return f"{value / 1e9:.2f} GB/s"


rows = []


def context_of(name):
    return bench.get("context", {}).get(name)



def row(what, measured, baseline, baseline_figure, ratio, target, met):
    mark = "—" if met is None else ("met" if met else "**missed**")
    ratio_text = "—" if ratio is None else f"{ratio:.2f}×"
    rows.append(f"| {what} | {measured} | {baseline} | {baseline_figure} | {ratio_text} | {target} | {mark} |")


# 1. Checksum.
crc = bytes_rate("Checksum/Crc64Update")
loop = bytes_rate("Checksum/ByteLoop")
row("CRC-64 on 16 KiB in cache", gbytes(crc), "byte-at-a-time loop", gbytes(loop), crc / loop,
    "≥ 3 GB/s and ≥ 8×", crc >= 3e9 and crc / loop >= 8)
folding = bytes_rate("Checksum/ByFolding")
wide = bytes_rate("Checksum/ByWideFolding")
if context_of("crc64_wide_folding") == "yes":
    row("CRC-64 by wide folding (AVX-512 and VPCLMULQDQ), 16 KiB in cache", gbytes(wide),
        "the 128-bit folding (AVX2 and PCLMULQDQ)", gbytes(folding), wide / folding, "≥ 1.6×", wide / folding >= 1.6)
tables = bytes_rate("Checksum/ByTables")
row("CRC-64 by the tables alone (processors without AVX2 and PCLMULQDQ)", gbytes(tables),
    "byte-at-a-time loop", gbytes(loop), tables / loop, "—", None)

# 2. FileToHash against the floor of the same system calls (time per file).
small = seconds("FileToHash/Small/FileToHash")
small_floor = seconds("FileToHash/Small/Floor")
row("`FileToHash`, 10,000 page-cached 16 KiB files, per file", micro(small),
    "open, fstat, read 16 KiB, close", micro(small_floor), small / small_floor, "≤ 1.15× the floor",
    small / small_floor <= 1.15)
bound = seconds("FileToHash/Small/FloorAndChecksum")
row("`FileToHash`, same files", micro(small), "the floor, then the CRC-64 of the bytes read", micro(bound),
    small / bound, "—", None)
exe = seconds("FileToHash/Executable/FileToHash")
exe_floor = seconds("FileToHash/Executable/Floor")
row("`FileToHash`, large executables (sampled), per file", micro(exe),
    "open, fstat, read 16 KiB, close", micro(exe_floor), exe / exe_floor, "—", None)

# 3. Content lookups on 10 million records, half present, half absent.
find = rate("Content/FindFileRecord")
hfind_count = read_number("hfind.count")
hfind_time = median_time("hfind_all") - median_time("hfind_one")
hfind = (hfind_count - 1) / hfind_time
sqlite_auto = rate("Content/SqliteAutocommit")
sqlite_one = rate("Content/SqliteOneTransaction")
row("Content search (`FindFileRecord` on hashes), 10 M records", per_second(find),
    "`hfind -f`, md5sum index, batch", per_second(hfind), find / hfind, "≥ 2×", find / hfind >= 2)
row("Content search, same", per_second(find), "SQLite, prepared indexed SELECT, autocommit",
    per_second(sqlite_auto), find / sqlite_auto, "≥ 1.5×", find / sqlite_auto >= 1.5)
row("Content search, same", per_second(find), "SQLite, same SELECT, one transaction",
    per_second(sqlite_one), find / sqlite_one, "> 1× (stretch)", find / sqlite_one > 1)
mapped = rate("Content/MappedSearch")
row("Content search, same", per_second(find), "binary search over a populated memory mapping of the table",
    per_second(mapped), find / mapped, "≥ 0.85×", find / mapped >= 0.85)
find_100m = rate("100M/Content/FindFileRecord")
mapped_100m = rate("100M/Content/MappedSearch")
row("Content search, 100 M records", per_second(find_100m),
    "binary search over a populated memory mapping of the table", per_second(mapped_100m), find_100m / mapped_100m,
    "≥ 0.85×", find_100m / mapped_100m >= 0.85)
fresh = rate("Content/FindFileRecordFreshHandle/iterations:20")
row("Content search, the first 10,000 lookups of a fresh handle", per_second(fresh),
    "the same lookups on a handle that has kept its search levels", per_second(find), fresh / find, "—", None)
find4 = rate("Content/FindFileRecord/real_time/threads:4")
row("Content search, 4 threads on one handle (total)", per_second(find4), "the same on 1 thread",
    per_second(find), find4 / find, "—", None)
whole = rate("Content/FindDiskDataBaseRecord")
hash_only = 1.0 / small
row("`FindDiskDataBaseRecord` on the 16 KiB files (hash + search)", per_second(whole),
    "`FileToHash` alone on the same files", per_second(hash_only), whole / hash_only, "—", None)
mapped_whole = 1.0 / rate("Content/FileToHashThenMappedSearch")
row("`FindDiskDataBaseRecord` with the package name, same files, per file", micro(1.0 / whole),
    "`FileToHash`, then the search and the name read over the memory mapping", micro(mapped_whole),
    (1.0 / whole) / mapped_whole, "≤ 1.0×", (1.0 / whole) / mapped_whole <= 1.0)

# 4. Name lookups and the open.
name = rate("Name/FileExistsInDataBase")
row("`FileExistsInDataBase`, explicit sizes, 10 M keys", per_second(name), "—", "—", None, "≥ 1.5 M/s",
    name >= 1.5e6)
plain_name = rate("Name/PlainSearch")
row("`FileExistsInDataBase`, same lookups", per_second(name),
    "the key, then the plain binary search of the key table in memory", per_second(plain_name),
    name / plain_name, "≥ 1.4×", name / plain_name >= 1.4)
# 5. The same lookups through the Python package.
python_rates = {}
with open(os.path.join(results, "python.txt")) as f:
    for line in f:
        label, value = line.split()
        python_rates.setdefault(label, []).append(float(value))
# The C rates measured beside the Python passes, a run before each.
beside_python = {}
for entry_name in sorted(os.listdir(results)):
    if entry_name.startswith("beside_python_") and entry_name.endswith(".json"):
        with open(os.path.join(results, entry_name)) as f:
            for entry in json.load(f)["benchmarks"]:
                beside_python.setdefault(entry["run_name"], []).append(entry["items_per_second"])
c_find = statistics.median(beside_python["Content/FindDiskDataBaseRecord"])
c_exists = statistics.median(beside_python["Name/FileExistsInDataBase"])
python_find = statistics.median(python_rates["python_find"])
row("`db.find` through Python on the 16 KiB files", per_second(python_find),
    "`FindDiskDataBaseRecord` through C, same files, beside each pass", per_second(c_find), python_find / c_find,
    "≥ 0.8×", python_find / c_find >= 0.8)
python_exists = statistics.median(python_rates["python_exists"])
row("`db.exists` through Python, explicit sizes", per_second(python_exists),
    "`FileExistsInDataBase` through C, same lookups, beside each pass", per_second(c_exists),
    python_exists / c_exists, "≥ 0.5×", python_exists / c_exists >= 0.5)
python_scan_1 = statistics.median(python_rates["python_scan_j1"])
python_scan_4 = statistics.median(python_rates["python_scan_j4"])
row("`db.scan(files, jobs=4)` through Python on the 16 KiB files", per_second(python_scan_4),
    "`db.scan(files, jobs=1)`, same files", per_second(python_scan_1), python_scan_4 / python_scan_1, "≥ 2.5×",
    python_scan_4 / python_scan_1 >= 2.5)

opening = seconds("Open/OpenDiskDataBase")
memcpy = seconds("Open/Memcpy")
malloc_read = seconds("Open/MallocRead")
prefaulted = seconds("Open/PrefaultedRead")
row("`OpenDiskDataBase` + close, 10 M keys (50 MB key table)", milli(opening),
    "one read() of the key table into memory already there", milli(prefaulted), opening / prefaulted, "—", None)
row("`OpenDiskDataBase` + close, same", milli(opening), "memcpy of the key table",
    milli(memcpy), opening / memcpy, "—", None)
# The open reads the key table into fresh memory, in small pages where huge
# pages would stall it: its floor is one read into fresh memory.
row("`OpenDiskDataBase` + close, same", milli(opening), "new[] + one read() of the key table",
    milli(malloc_read), opening / malloc_read, "≤ 1.3×", opening / malloc_read <= 1.3)

# 6. Scans, files per second.
tree_files = read_number("tree.count")
speedup_jobs = os.environ.get("QUILLON_BENCH_SPEEDUP_JOBS_LIST", os.environ.get("QUILLON_BENCH_JOBS_LIST", "1 4"))
for jobs in speedup_jobs.split():
    scan = tree_files / median_time(f"scan_{jobs}")
    hashdeep = tree_files / median_time(f"hashdeep_{jobs}")
    row(f"`quillon scan -j {jobs}`, {tree_files:,} files", per_second(scan).replace("/s", " files/s"),
        f"`hashdeep -r -m -j {jobs}`", per_second(hashdeep).replace("/s", " files/s"), scan / hashdeep,
        "≥ 3×", scan / hashdeep >= 3)

# 6. The scan at the library's cost: against the same library calls in a
# plain loop over the same files, its speed-up over -j 1 against the loop's,
# and its system calls per file.
jobs_list = os.environ.get("QUILLON_BENCH_JOBS_LIST", "1 4").split()
scan_1 = tree_files / median_time("scan_1") if "1" in jobs_list else None
loop_1 = tree_files / median_time("loop_1") if "1" in jobs_list else None
for jobs in speedup_jobs.split():
    scan = tree_files / median_time(f"scan_{jobs}")
    loop = tree_files / median_time(f"loop_{jobs}")
    per_file, loop_per_file = 1e6 / scan, 1e6 / loop
    within = per_file / loop_per_file
    row(f"`quillon scan -j {jobs}`, time per file", f"{per_file:.2f} µs",
        f"the same library calls in a plain loop, {jobs} thread(s)", f"{loop_per_file:.2f} µs", within,
        "≤ 1.10×" if jobs == "1" else "—", within <= 1.10 if jobs == "1" else None)
    if jobs != "1" and scan_1 and loop_1:
        scan_up, loop_up = scan / scan_1, loop / loop_1
        row(f"`quillon scan -j {jobs}`, speed-up over `-j 1`", f"{scan_up:.2f}×",
            f"the plain loop's speed-up, {jobs} threads over 1", f"{loop_up:.2f}×", scan_up / loop_up,
            "≥ 0.9×", scan_up / loop_up >= 0.9)
    calls = read_number(f"syscalls_{jobs}.count") / tree_files
    row(f"`quillon scan -j {jobs}`, system calls per file (strace -c -f)", f"{calls:.2f}", "—", "—", None,
        "≤ 6", calls <= 6)

# The walk alone against find on the same trees, and the tool's start-up
# against a C program's (times: lower is better).
for name, shown in (("tree", f"the data set's tree ({tree_files:,} files)"), ("usr", "/usr")):
    walk, found = median_time(f"walk_{name}"), median_time(f"find_{name}")
    row(f"The tool's walk (`FileWalker`), {shown}", milli(walk), "`find -type f` of the same tree", milli(found),
        walk / found, "≤ 1.2×", walk / found <= 1.2)
start, start_c = median_time("start_quillon"), median_time("start_c")
row("`quillon --version`, whole process", milli(start), "a C program that prints a line, whole process",
    milli(start_c), start / start_c, "≤ 2×", start / start_c <= 2)
start_scan, start_c_again = median_time("start_scan_empty"), median_time("start_c_again")
row("`quillon scan DB EMPTY-DIR` (a database of 3 files), whole process", milli(start_scan),
    "a C program that prints a line, whole process", milli(start_c_again), start_scan / start_c_again, "≤ 2×",
    start_scan / start_c_again <= 2)

# The scan of /usr at nproc threads, against the plain loop over the same
# files and one-thread find (times: lower is better).
usr_files = read_number("usr.count")
usr_jobs = os.environ.get("QUILLON_BENCH_NPROC", "?")
usr_scan, usr_loop, usr_find = median_time("usr_scan"), median_time("usr_loop"), median_time("usr_find")
row(f"`quillon scan --known -q -j {usr_jobs}` of /usr ({usr_files:,} files)", milli(usr_scan),
    f"the plain loop over the same files, {usr_jobs} threads", milli(usr_loop), usr_scan / usr_loop, "≤ 1.3×",
    usr_scan / usr_loop <= 1.3)
row(f"`quillon scan --known -q -j {usr_jobs}` of /usr", milli(usr_scan),
    "one-thread `find /usr -type f -printf '%s\\n'`", milli(usr_find), usr_scan / usr_find, "< 1×",
    usr_scan / usr_find < 1)
usr_scan_1, usr_loop_1 = median_time("usr_scan_1"), median_time("usr_loop_1")
usr_scan_up, usr_loop_up = usr_scan_1 / usr_scan, usr_loop_1 / usr_loop
row(f"`quillon scan -j {usr_jobs}` of /usr, speed-up over `-j 1`", f"{usr_scan_up:.2f}×",
    f"the plain loop's speed-up, {usr_jobs} threads over 1", f"{usr_loop_up:.2f}×", usr_scan_up / usr_loop_up,
    "≥ 0.9×", usr_scan_up / usr_loop_up >= 0.9)

# 7. Disk images: the same tree as an ext4 image.
for jobs in jobs_list:
    image_scan = tree_files / median_time(f"image_scan_{jobs}")
    tree_scan = tree_files / median_time(f"image_tree_scan_{jobs}")
    row(f"`quillon scan --image -j {jobs}`, ext4 image of the {tree_files:,} files",
        per_second(image_scan).replace("/s", " files/s"), f"`quillon scan -j {jobs}` of the tree itself",
        per_second(tree_scan).replace("/s", " files/s"), image_scan / tree_scan, "—", None)
fls_time = median_time("fls")
image_time_1 = median_time(f"image_scan_{jobs_list[0]}")
row(f"`quillon scan --image -j {jobs_list[0]}`, same image, whole run", milli(image_time_1),
    "`fls -r` of the image (the walk alone, no content read)", milli(fls_time), image_time_1 / fls_time, "—", None)

# 8. Upkeep: parallel builds, a build from a listing, merge and diff.
memory = {}
with open(os.path.join(results, "memory.txt")) as f:
    for line in f:
        name, value = line.split()
        memory[name] = int(value) * 1024


def mbytes(value):
    return f"{value / 1e6:.0f} MB"


build_jobs = os.environ.get("QUILLON_BENCH_JOBS_LIST", "1 4").split()
build_one = tree_files / median_time("build_1")
for jobs in build_jobs:
    build = tree_files / median_time(f"build_{jobs}")
    hashdeep_build = tree_files / median_time(f"hashdeep_build_{jobs}")
    row(f"`quillon build -j {jobs}`, {tree_files:,} files", per_second(build).replace("/s", " files/s"),
        f"`hashdeep -r -j {jobs}`", per_second(hashdeep_build).replace("/s", " files/s"), build / hashdeep_build,
        "—", None)
    if jobs != "1":
        row(f"`quillon build -j {jobs}`, same", per_second(build).replace("/s", " files/s"), "`quillon build -j 1`",
            per_second(build_one).replace("/s", " files/s"), build / build_one, "—", None)
listed = read_number("listing.count")
from_listing = median_time("from_listing")
sort_listing = median_time("sort_listing")
row(f"`build --from-listing`, {listed:,} files (time)", f"{from_listing:.2f} s", "`LC_ALL=C sort` of the listing",
    f"{sort_listing:.2f} s", from_listing / sort_listing, "≤ 2×", from_listing / sort_listing <= 2)
per_file = memory["from_listing"] / listed
row(f"`build --from-listing`, same (peak memory)", f"{mbytes(memory['from_listing'])}, {per_file:.1f} B a file",
    "`sort`", mbytes(memory["sort_listing"]), None, "< 40 B a file", per_file < 40)
# The listing build on each thread count, in rounds with sort(1); the target
# is for every core, the default.
sort_rounds = median_time("sort_listing_rounds")
for jobs in jobs_list:
    taken = median_time(f"from_listing_j{jobs}")
    every_core = jobs == os.environ.get("QUILLON_BENCH_NPROC")
    row(f"`build --from-listing -j {jobs}`, {listed:,} files (time)", f"{taken:.2f} s",
        "`LC_ALL=C sort` of the listing, same rounds", f"{sort_rounds:.2f} s", taken / sort_rounds,
        "≤ 0.75×" if every_core else "—", taken / sort_rounds <= 0.75 if every_core else None)
    per_file = memory[f"from_listing_j{jobs}"] / listed
    row(f"`build --from-listing -j {jobs}`, same (peak memory)",
        f"{mbytes(memory[f'from_listing_j{jobs}'])}, {per_file:.1f} B a file", "`sort`",
        mbytes(memory["sort_listing"]), None, "≤ 31 B a file", per_file <= 31)
cmp_time = median_time("cmp")
for name in ("merge", "diff"):
    taken = median_time(name)
    row(f"`quillon {name}` of two 10 M-record databases (time)", f"{taken:.2f} s", "`cmp` of two equal files of that size",
        f"{cmp_time:.2f} s", taken / cmp_time, "—", None)
    row(f"`quillon {name}`, same (peak memory)", mbytes(memory[name]), "`cmp`", mbytes(memory["cmp"]),
        memory[name] / memory["cmp"], "does not grow with the records", None)

# 8b. merge of shards of a million records against sort -m of their listings.
per_record = {}
for count in (2, 8, 32):
    merged = median_time(f"merge_shards_{count}")
    sorted_m = median_time(f"sort_shards_{count}")
    per_record[count] = merged / (count * 1_000_000)
    row(f"`quillon merge` of {count} shards of 1 M records (time)", f"{merged:.2f} s",
        "`LC_ALL=C sort -m` of their listings", f"{sorted_m:.2f} s", merged / sorted_m,
        "≤ 1.5×" if count == 32 else "—", merged / sorted_m <= 1.5 if count == 32 else None)
row("`quillon merge` of 32 shards, cost a record", f"{per_record[32] * 1e9:.0f} ns", "the same of 2 shards",
    f"{per_record[2] * 1e9:.0f} ns", per_record[32] / per_record[2], "—", None)

# 9. Inventory against scan, and audit against hashdeep's audit.
for jobs in build_jobs:
    inventory = tree_files / median_time(f"inventory_{jobs}")
    scan = tree_files / median_time(f"inventory_scan_{jobs}")
    row(f"`quillon inventory -j {jobs}`, {tree_files:,} files", per_second(inventory).replace("/s", " files/s"),
        f"`quillon scan --known -j {jobs}`", per_second(scan).replace("/s", " files/s"), inventory / scan, "≥ 0.8×",
        inventory / scan >= 0.8)
audited = read_number("audit.count")
audit_one = median_time("audit_1") if "1" in build_jobs else None
for jobs in build_jobs:
    audit = median_time(f"audit_{jobs}")
    hashdeep_audit = median_time(f"hashdeep_audit_{jobs}")
    # Both hash every file with SHA-256; the ratio is hashdeep's time over quillon's.
    row(f"`quillon audit -j {jobs}`, {audited:,}-line listing with SHA-256, {tree_files:,} files (time)",
        f"{audit:.2f} s", f"`hashdeep -a -k -r -l -j {jobs}`", f"{hashdeep_audit:.2f} s", hashdeep_audit / audit,
        "≥ 3×", hashdeep_audit / audit >= 3)
    if audit_one is not None and jobs != "1":
        # The speed-up of its threads: -j 1's time over this one's.
        target = "≥ 1.8×" if jobs == "4" else "—"
        row(f"`quillon audit -j {jobs}`, same (time)", f"{audit:.2f} s", "`quillon audit -j 1`", f"{audit_one:.2f} s",
            audit_one / audit, target, audit_one / audit >= 1.8 if jobs == "4" else None)
row(f"`quillon audit`, same (peak memory)", mbytes(memory["audit"]), "`hashdeep -a -k`",
    mbytes(memory["hashdeep_audit"]), memory["audit"] / memory["hashdeep_audit"], "≤ 0.1×",
    memory["audit"] / memory["hashdeep_audit"] <= 0.1)

# 10. info and verify of the data set's database: no key table held, so a
# few megabytes above the tool's own start (`quillon --version`).
start_memory = memory["version"]
for name in ("info", "verify"):
    above = memory[name] - start_memory
    row(f"`quillon {name}` of the 10 M-key database (peak memory)", mbytes(memory[name]), "`quillon --version`",
        mbytes(start_memory), memory[name] / start_memory, "≤ 8 MB above", above <= 8e6)
info_time = median_time("info")
row("`quillon info` of the same database (time)", milli(info_time), "`quillon --version`",
    milli(median_time("start_quillon")), info_time / median_time("start_quillon"), "—", None)

# 10. Digests: SHA-256 on one thread beside sha256sum on the same file, and
# hash --digest over the tree beside sha256sum and hashdeep -c sha256.
with open(os.path.join(results, "digest_bench.json")) as f:
    digest_medians = {entry["run_name"]: entry for entry in json.load(f)["benchmarks"]
                      if entry.get("aggregate_name") == "median"}
for algorithm in ("sha256", "sha1", "md5"):
    ours = digest_medians[f"Digest/File/{algorithm}/real_time"]["bytes_per_second"]
    theirs = digest_medians[f"Digest/File/{algorithm}sum/real_time"]["bytes_per_second"]
    target, met = ("≥ 2×", ours / theirs >= 2) if algorithm == "sha256" else ("—", None)
    row(f"{algorithm.upper()} of a page-cached file, one thread (`FileDigester`)", gbytes(ours),
        f"`{algorithm}sum` of the same file", gbytes(theirs), ours / theirs, target, met)
sha256sum_tree = tree_files / median_time("sha256sum_tree")
for jobs in build_jobs:
    digests = tree_files / median_time(f"digest_tree_{jobs}")
    hashdeep_sha256 = tree_files / median_time(f"hashdeep_sha256_{jobs}")
    row(f"`quillon hash --digest sha256 -j {jobs}`, {tree_files:,} files", per_second(digests).replace("/s", " files/s"),
        f"`hashdeep -c sha256 -r -j {jobs}`", per_second(hashdeep_sha256).replace("/s", " files/s"),
        digests / hashdeep_sha256, "—", None)
    if jobs == "1":
        row(f"`quillon hash --digest sha256 -j 1`, same", per_second(digests).replace("/s", " files/s"),
            "`sha256sum` of the same files", per_second(sha256sum_tree).replace("/s", " files/s"),
            digests / sha256sum_tree, "—", None)

large_1, large_8 = median_time("digest_large_1"), median_time("digest_large_8")
row("`quillon hash --digest sha256 -j 8`, 8 files of 64 MiB (time)", milli(large_8),
    "`quillon hash --digest sha256 -j 1` of the same files", milli(large_1), large_8 / large_1, "—", None)

context = bench.get("context", {})
today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
cpu = os.environ.get("QUILLON_BENCH_CPU", "unknown CPU")
nproc = os.environ.get("QUILLON_BENCH_NPROC", "?")
reps = os.environ.get("QUILLON_BENCH_REPS", "?")
scan_reps = os.environ.get("QUILLON_BENCH_SCAN_REPS", "?")
load = context.get("load_avg", [])
load_text = ", ".join(f"{value:.2f}" for value in load) if load else "unknown"

text = f"""# Benchmarks

Measured {today} on {cpu}, `nproc` {nproc} (load average at the start of the
library's figures: {load_text}). Repeat with:

```sh
scripts/bench.sh
```

Every figure stands next to its baseline, measured in the same run on the same
data, because these machines are shared and noisy: compare the ratios, not the
figures of different runs. Each figure is the median of {reps} repetitions
({scan_reps} for the scans, which are short); the library's benchmarks run
their repetitions in one shuffled order, and the timed commands (the scans,
the walks, the starts, the inventory, the image scans) run in rounds of the
figure and its baselines one after another, so that a change of load falls
on a figure and its baseline alike.
The data set (build/release/bench-data) is made by `quillon_bench_data` and
is page-cached before the measurements: a database of 10 million file records
and 10 million name keys in 1,000 packages, the same records in SQLite
(indexed by hash) and as an md5sum listing for `hfind`, and a tree of 10,000
files of 16 KiB (half of them listed) and a few large executables. Lookups
alternate between a present and an absent value.

| Figure | Measured | Baseline (same run) | Baseline figure | Ratio | Target | |
|---|---|---|---|---|---|---|
""" + "\n".join(rows) + f"""

Notes on the baselines:

- Ratios of times (`FileToHash`, the open) are the figure's time over the
  baseline's: lower is better. Every other ratio is figure over baseline in
  lookups or files per second: higher is better.
- `hfind`'s rate is that of its lookups alone: the time of a batch of
  {hfind_count:,} lookups less that of a batch of one (start-up and opening of
  the index); {read_number("hfind.found"):,} of them were found.
- The scans list the known files: `quillon scan --known -q -j N DB tree`
  against `hashdeep -r -m -k known -j N tree`, whose known hashes are those
  of the listed small files in its default MD5 and SHA-256 (quillon
  listed {read_number("scan.found"):,} files, hashdeep {read_number("hashdeep.found"):,}).
  Each time is the whole process, including the open of the database.
- The Python rows make the same lookups through the package `quillon`
  (`python/bench/lookup_rate.py`, Debian's Python 3, with its extension;
  one thread, and the scan on one and on four), each
  figure the median of {reps} passes of at least a second, each pass after
  a run of the same lookups through C (`quillon_bench` of those two
  benchmarks alone), whose median is the baseline; the ratio is the
  share of the C rate that is left after the wrapper's cost per call.
- The scan's plain loop (`quillon_scan_loop`) opens the same database and
  makes, for each file of a list of the tree, the calls a scan makes:
  `FindDiskDataBaseRecord` with the package name, then for a file it does
  not find `FileExistsInDataBase` with the size from the list; on N threads
  that take the next file from one counter, with no walk, no ordering and
  no output (it found {read_number("loop.found"):,} files). Its time, too, is the
  whole process. The system calls per file are the total of `strace -c -f`
  for one scan over the tree's files, start-up and walk included.
- The image rows scan an ext4 image of the same tree (made once with
  `mke2fs -d`, page-cached): `quillon scan --known -q -j N DB --image
  tree.ext4` (it listed {read_number("image_scan.found"):,} files, as the tree's
  scan should) against the scan of the tree in the same rounds, and the whole
  run at the first thread count against `fls -r tree.ext4`
  ({read_number("fls.count"):,} entries), The Sleuth Kit's own walk of the
  image without reading any file's content; the ratio of that row is of
  times, lower is better.


- Builds hash every file of the same tree (`quillon build -q -j N -o
  tree.kfix tree`, `hashdeep -r -j N tree` with its default MD5 and SHA-256,
  printing each). The listing build reads {listed:,} lines of `hash size
  path package tag` made by the script (1,000 packages) and writes the
  database, against `LC_ALL=C sort -o /dev/null` of the same listing; the
  memory figures are the maximum resident set from `/usr/bin/time`. Merge
  and diff take the data set's database and the listing's (10 million
  records and about as many name keys each); `cmp` compares the data set's
  database with a copy of it, a read of both to the end.
- The inventory walks and hashes the tree as the scan does while it reads
  the database's record table once, by ranges of hashes on threads of its
  own, for each package's distinct hashes, then looks the tree's distinct
  hashes up in it; the scan beside it, in the same rounds, lists
  the known files. Eight files of 64 MiB of random bytes are hashed with
  `hash --digest sha256` on one thread and on eight. The
  audit reads a listing of {audited:,} lines, the tree's own and made-up
  ones of files that are gone, four times, parsing its lines on every
  thread, against `hashdeep -a -k` of the same files in its own
  format (MD5 and SHA-256, computed for every file of the tree), run from
  inside the tree with `-l`; both report the made-up files as missing.
- SQLite holds the same 10 million records in one table with an index on the
  hash; the statement is prepared once and reset after each step.
- The CRC-64 folds the bit planes of 128-byte chunks by carry-less
  multiplication: four planes at a time where the processor has AVX-512
  (F, BW, VBMI) and VPCLMULQDQ (this one {"has" if context.get("crc64_wide_folding") == "yes" else "has not"}), else one at a time where it
  has AVX2 and PCLMULQDQ (this one {"has" if context.get("crc64_folding") == "yes" else "has not"}), and takes eight table lookups per
  8 bytes elsewhere and below 1 KiB.
- The plain name search is the name lookup as it was before the name
  index: the same key of the same path and size, then the binary search of
  the whole key table, held in memory as the handle holds it, asking for
  the cache lines of the probes two levels ahead.
- The memory-mapped search maps the whole database file with MAP_POPULATE
  (page-cached) and makes the plain binary search of the format over its
  records; after `FileToHash` it also reads the package name from the
  mapping. It is the bound of a lookup that pays no system call and no page
  fault for the search.
- `FileToHash`'s floor makes the same system calls without hashing. The
  floor followed by the CRC-64 of the bytes it read is the least that any
  `FileToHash` of these files can take; the row after the target compares
  `FileToHash` with it, so what stands between the floor and `FileToHash`
  is, but for that ratio, the checksum.
- The open's time is `OpenDiskDataBase` and `CloseDiskDataBase` of the
  database: the 50 MB key table read into fresh memory, which the kernel
  makes (and clears) as the read fills it; its target is one read into
  fresh memory (`new[]` and a read), since the open takes small pages where
  asking for huge ones stalled a fresh process while the kernel compacted
  memory (up to 136 ms at 10 M keys); the reads into memory already there
  and the memcpy are the bounds no open into fresh memory reaches. The records of the first search levels and the name
  index are filled by the first lookups that need them and then kept by the
  handle; the lookup figures are those of a handle that has kept them.

Measurements behind the constants of the lookups (earlier runs of these
benchmarks; the code keeps the rules, this list what chose them):

- The kept levels of the content search: on 10 million records 14 levels
  leave a range that is read in one piece, where 12 left two probes on the
  file before it, and lookups went about 1.6 times as fast. A large table
  keeps more, in at most 2 MiB: each kept node is the first 4 bytes of its
  record's key in one 32-bit word, laid out so that the 16 nodes four levels
  below a probe share one cache line, which the probe asks for. That keeps
  19 levels (16-byte nodes kept 17), so the range read in one piece at the
  end is about 19 records at 10 million records and about 190 at 100
  million, and the step up above 97.5 million records is gone; a node whose
  word equals the wanted key's is read from the file, so the search stays
  exact. Against the 16-byte nodes on the same data: 0.89 of the mapped
  search (median of 11 processes) where they gave 0.66 at 10 million
  records, and 1.08-1.31 where they gave 0.62-0.82 at 100 million.
- The range of records read in one piece at the end of a content search:
  on 10 million records 8 KiB beat 4 KiB by about a tenth in lookups per
  second, and 32 KiB was slower again.
- The name search asks for the cache lines of the probes two levels below
  the current one: on the 10-million-key benchmark two levels beat one, and
  three or more cost more than they hide.
- The content hash as one definition over any reader (the library's file
  reader and the tool's reader of files inside disk images) left
  `FileToHash` as it was: against the build before it, on the same data,
  three alternating runs of five repetitions each, the medians were 8.49 µs
  against 9.17 µs a small file and 9.29 µs against 9.43 µs an executable,
  within the noise of the machine.
"""

# What was measured by hand (the cluster, the changes measured beside the
# build before them) stays below the generated table, from the marker on.
kept = ""
try:
    with open(output) as f:
        previous = f.read()
    at = previous.find(HAND_MARKER)
    if at >= 0:
        kept = "\n" + previous[at:]
except FileNotFoundError:
    pass

with open(output, "w") as f:
    f.write(text + kept)
