"""quillon.distributed on a LocalCluster of worker processes (loopback
only): the tool's rows, listings, audits and inventories, and a worker
killed mid-run costs a retry, never a row."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path

import pytest
from conftest import PYTHON_DIRECTORY, build_data_base, run_tool, tool_path
from test_answers import package_rows, tool_rows

distributed = pytest.importorskip("distributed", reason="needs Dask's distributed (python3-distributed)")
qd = pytest.importorskip("quillon.distributed")

TREE_FILES = 20_000


@pytest.fixture(autouse=True)
def lookups() -> str:
    # Once: the workers are processes that find the package on their own path.
    return "as installed"


@pytest.fixture(scope="module")
def client() -> Iterator[distributed.Client]:
    # The workers are processes of their own: they find the package and
    # the library as this process does.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PYTHON_DIRECTORY), saved]))
    os.environ.setdefault("QUILLON_TOOL", str(tool_path()))
    cluster = distributed.LocalCluster(
        processes=True, n_workers=4, threads_per_worker=1, dashboard_address=None, host="127.0.0.1"
    )
    try:
        with distributed.Client(cluster) as connected:
            yield connected
    finally:
        cluster.close()
        if saved is None:
            os.environ.pop("PYTHONPATH", None)
        else:
            os.environ["PYTHONPATH"] = saved


class Fleet:
    def __init__(self, base: Path) -> None:
        self.tree = base / "tree"
        self.odd = base / "odd"
        self.database = base / "fleet.kfix"


@pytest.fixture(scope="module")
def fleet(tmp_path_factory: pytest.TempPathFactory) -> Fleet:
    """A tree of 20,000 files in directories of uneven depth, a small tree
    of names that need escaping, and a database of part of them."""
    fleet = Fleet(tmp_path_factory.mktemp("fleet"))
    for n in range(TREE_FILES):
        depth = n % 3
        directory = fleet.tree / f"h{n % 7}" / "/".join(f"l{(n // 7 + k) % 5}" for k in range(depth))
        directory.mkdir(parents=True, exist_ok=True)
        (directory / f"f{n:05d}").write_bytes(f"content {n % 9000}".encode() * (1 + n % 3))
    fleet.odd.mkdir()
    for name in ("-", "new\nline", "back\\slash", "caf\u00e9", "Zed"):
        (fleet.odd / name).write_bytes(name.encode() * 3)
    (fleet.odd / "link").symlink_to(fleet.tree)  # not followed
    build_data_base(
        fleet.database,
        [("host zero", 1, [fleet.tree / "h0"]), ("host one", 2, [fleet.tree / "h1", fleet.odd / "Zed"])],
    )
    return fleet


def test_importing_quillon_needs_no_dask() -> None:
    code = "import sys, quillon\nprint(sorted(m for m in ('dask', 'distributed') if m in sys.modules))"
    ran = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=PYTHON_DIRECTORY, check=True)
    assert ran.stdout.strip() == "[]"


def test_a_cluster_scan_gives_the_tools_rows(client: distributed.Client, fleet: Fleet, tmp_path: Path) -> None:
    missing = tmp_path / "missing"
    roots = [fleet.tree, fleet.odd, missing, fleet.odd / "Zed"]
    rows = qd.scan(client, fleet.database, roots)
    assert package_rows(rows) == tool_rows(fleet.database, *roots)
    assert len(rows) == TREE_FILES + 5 + 1 + 1


def test_a_worker_killed_mid_run_costs_a_retry_never_a_row(client: distributed.Client, fleet: Fleet) -> None:
    expected = tool_rows(fleet.database, fleet.tree)
    answer: list[object] = []
    run = threading.Thread(target=lambda: answer.append(qd.scan(client, fleet.database, fleet.tree, tasks=400)))
    run.start()
    # Kill, with SIGKILL, a worker that holds tasks while the scan runs.
    victim = None
    while victim is None and run.is_alive():
        busy = [address for address, keys in client.processing().items() if keys]
        if busy and any("_scan_piece" in key for keys in client.processing().values() for key in keys):
            victim = busy[0]
        else:
            time.sleep(0.005)
    assert victim is not None, "the scan ended before a worker could be killed"
    pid = client.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)
    was_running = run.is_alive()
    run.join()
    assert was_running
    assert victim not in client.scheduler_info()["workers"] or pid not in client.run(os.getpid).values()
    (rows,) = answer
    assert package_rows(rows) == expected  # type: ignore[arg-type]
    client.wait_for_workers(4)


def test_a_path_a_worker_cannot_read_names_the_worker(client: distributed.Client, fleet: Fleet, tmp_path: Path) -> None:
    missing = tmp_path / "nowhere.kfix"
    with pytest.raises(qd.WorkerPathError) as raised:
        qd.scan(client, missing, fleet.odd)
    message = str(raised.value)
    assert str(missing) in message and "No such file" in message
    assert raised.value.worker in client.scheduler_info()["workers"] and raised.value.worker in message


def test_shards_join_to_the_one_listing_and_build_the_same_database(
    client: distributed.Client, fleet: Fleet, tmp_path: Path
) -> None:
    roots = [fleet.tree, fleet.odd, fleet.odd / "Zed"]
    shards = qd.hash_listing(client, roots, tmp_path / "shards")
    assert len(shards) > 4 and shards == sorted(shards)
    one = run_tool("hash", "--listing", *roots).stdout.encode()
    joined = tmp_path / "joined.listing"
    qd.join_listings(shards, joined)
    assert joined.read_bytes() == one
    (tmp_path / "one.listing").write_bytes(one)
    from_shards = [argument for shard in shards for argument in ("--from-listing", shard)]
    run_tool("build", "-q", "-o", tmp_path / "shards.kfix", "--package", "fleet", *from_shards)
    one_listing = ["--from-listing", tmp_path / "one.listing"]
    run_tool("build", "-q", "-o", tmp_path / "one.kfix", "--package", "fleet", *one_listing)
    assert (tmp_path / "shards.kfix").read_bytes() == (tmp_path / "one.kfix").read_bytes()


def test_shards_name_the_files_as_the_roots_were_given(
    client: distributed.Client, fleet: Fleet, tmp_path: Path
) -> None:
    # The tool names a file as the walk from the path given reaches it: the
    # shards must too, whatever the form of the path.
    small = tmp_path / "small"
    (small / "a" / "b").mkdir(parents=True)
    for name in ("a/one", "a/b/two", "three", "-"):
        (small / name).write_bytes(name.encode())
    roots = [f"{small}/", f"{small}//a", f"{small}/./a/b", f"{small}/a/../three", str(small / "-")]
    shards = qd.hash_listing(client, roots, tmp_path / "shards", tasks=8)
    joined = tmp_path / "joined.listing"
    qd.join_listings(shards, joined)
    assert joined.read_bytes() == run_tool("hash", "--listing", "--", *roots).stdout.encode()


def test_header_lines_are_kept_once_at_the_top() -> None:
    shards = [b"# listing v2\n# columns\na\t1\tx\n", b"# listing v2\n# columns\nb\t2\ty\n#later\n", b"", b"c\t3\tz"]
    assert qd.join_lines(shards) == b"# listing v2\n# columns\na\t1\tx\nb\t2\ty\n#later\nc\t3\tz"
    # The header of the first shard that has a line, when the first has none.
    assert qd.join_lines([b"", b"# h\na\n", b"# h\nb\n"]) == b"# h\na\nb\n"


def decoded_names(row: dict[str, object]) -> dict[str, object]:
    """A JSON row with its names as the module gives them: a name that needs
    escaping comes with its bytes in hex, beside the escaped text."""
    decoded = dict(row)
    for field in ("path", "listed_path"):
        raw = decoded.pop(f"{field}_bytes", None)
        if raw is not None:
            decoded[field] = os.fsdecode(bytes.fromhex(str(raw)))
    return decoded


# The baseline's digest columns: the tool's default (sha256), weaker ones
# only, and the content hash alone; the workers must hash what it compares.
@pytest.mark.parametrize("digests", [None, "md5", "sha1,md5", "crc64"])
def test_a_cluster_audit_gives_the_tools_classes(
    client: distributed.Client, fleet: Fleet, tmp_path: Path, digests: str | None
) -> None:
    # Paths are compared as given: the baseline is made of the tree at the
    # path it is audited at.
    changed = tmp_path / "odd"
    shutil.copytree(fleet.odd, changed, symlinks=True)
    baseline = tmp_path / "baseline.listing"
    columns = [] if digests is None else ["--digest", digests]
    baseline.write_text(run_tool("hash", "--listing", *columns, changed).stdout)
    (changed / "Zed").write_bytes(b"modified")
    (changed / "new file").write_bytes(b"new")
    (changed / "-").rename(changed / "moved")
    (changed / "caf\u00e9").unlink()
    result = qd.audit(client, baseline, changed)
    output = run_tool("audit", baseline, changed, "--json", "-q", check=False).stdout
    tool = [json.loads(line) for line in output.splitlines()]
    assert [(row.status, row.hash, row.listed_hash) for row in result.rows] == [
        (row["status"], row["hash"], row["listed_hash"]) for row in tool
    ]
    assert [row._asdict() for row in result.rows] == [decoded_names(row) for row in tool]
    assert result.counts == {"matched": 2, "modified": 1, "new": 1, "moved": 1, "missing": 1}


def test_a_cluster_inventory_gives_the_tools_counts(client: distributed.Client, fleet: Fleet) -> None:
    roots = [fleet.tree / "h1", fleet.tree / "h2", fleet.odd]
    result = qd.inventory(client, [fleet.database], roots)
    tool = run_tool("inventory", fleet.database, *roots, "--json", check=False)
    assert [row._asdict() for row in result.packages] == [json.loads(line) for line in tool.stdout.splitlines()]
    summary = tool.stderr.split(": ", 1)[1]
    counts = result.counts
    assert f"{counts['content']} known by content, {counts['name']} known by name and size only" in summary
    assert f"{counts['unknown']} unknown, {counts['error']} could not be read" in summary


def test_a_cluster_inventory_gives_the_tools_statuses_and_counts_empty_files_apart(
    client: distributed.Client, tmp_path: Path
) -> None:
    # Every status: all records found, a third found, none found, and none
    # to find (a package of empty files only). The empty file and one of
    # NUL bytes only are in the tree and among the records: evidence of no
    # package, counted apart.
    tree, elsewhere = tmp_path / "tree", tmp_path / "elsewhere"
    tree.mkdir()
    elsewhere.mkdir()
    contents = {"empty": b"", "zeros": b"\0" * 100, "a": b"a", "b": b"b"}
    for name, content in contents.items():
        (tree / name).write_bytes(content)
    for name in ("c", "d", "e"):
        (elsewhere / name).write_bytes(name.encode())
    database = build_data_base(
        tmp_path / "statuses.kfix",
        [
            ("whole", 1, [tree / "a", tree / "empty"]),
            ("third", 2, [tree / "b", elsewhere / "c", elsewhere / "d", tree / "zeros"]),
            ("gone", 3, [elsewhere / "e"]),
            ("empties", 4, [tree / "empty", tree / "zeros"]),
        ],
    )
    result = qd.inventory(client, database, tree)
    tool = run_tool("inventory", database, tree, "--json", check=False)
    assert [row._asdict() for row in result.packages] == [json.loads(line) for line in tool.stdout.splitlines()]
    assert [(row.package, row.status) for row in result.packages] == [
        ("whole", "present"),
        ("third", "partly-present"),
        ("gone", "absent"),
        ("empties", "not-assessable"),
    ]
    assert result.counts == {"content": 2, "empty": 2}
    assert "2 empty or of NUL bytes only" in tool.stderr


def ext2_image(source: Path, image: Path) -> Path:
    mke2fs = shutil.which("mke2fs") or shutil.which("mkfs.ext2")
    if mke2fs is None:
        pytest.skip("needs mke2fs (e2fsprogs)")
    subprocess.run([mke2fs, "-q", "-F", "-t", "ext2", "-d", source, image, "4M"], check=True, capture_output=True)
    return image


def test_a_cluster_scan_of_images_gives_the_tools_rows(
    client: distributed.Client, fleet: Fleet, tmp_path: Path
) -> None:
    images = [ext2_image(fleet.odd, tmp_path / "odd.img"), ext2_image(fleet.tree / "h1" / "l0", tmp_path / "h1.img")]
    probe = run_tool("scan", fleet.database, "--image", images[0], "-q", check=False)
    if "support" in probe.stderr and probe.returncode == 2:
        pytest.skip("the tool reads no disk images: " + probe.stderr.strip())
    rows = qd.scan(client, fleet.database, [fleet.odd], images=images)
    image_arguments = [argument for image in images for argument in ("--image", str(image))]
    assert package_rows(rows) == tool_rows(fleet.database, fleet.odd, *image_arguments)
    assert sum(1 for row in rows if str(images[1]) in os.fsdecode(row.path)) > 0
