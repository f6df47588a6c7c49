"""Seconds for a scan through quillon.distributed on a LocalCluster of
1, 2, 4 and 8 worker processes, beside ``quillon scan -j N`` of the same
tree and images, and the cluster's cost of one task.

    cluster_scan.py DATABASE TREE [IMAGE...]

Each figure is the best of three runs, with the files in the page cache.
QUILLON_LIBRARY and QUILLON_TOOL name the library and the tool.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time
from pathlib import Path

PACKAGE = str(Path(__file__).resolve().parent.parent)
sys.path.insert(0, PACKAGE)
# The workers are processes of their own, which import the package too.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE, os.environ.get("PYTHONPATH")]))

import distributed  # noqa: E402

import quillon.distributed as qd  # noqa: E402

RUNS = 3


def best(function) -> float:
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def tool(database: str, jobs: int, paths: list[str]) -> float:
    command = [os.environ["QUILLON_TOOL"], "scan", "-q", "-j", str(jobs), database, *paths]
    return best(lambda: subprocess.run(command, stdout=subprocess.DEVNULL, check=False))


def nothing(item: int) -> int:
    return item


def main(arguments: list[str]) -> int:
    database, tree, images = arguments[0], arguments[1], arguments[2:]
    image_arguments = [argument for image in images for argument in ("--image", image)]
    print("workers  tree: cluster  tool -j N   images: cluster  tool -j N   task cost")
    for workers in (1, 2, 4, 8):
        with distributed.LocalCluster(
            processes=True, n_workers=workers, threads_per_worker=1, dashboard_address=None, host="127.0.0.1"
        ) as cluster, distributed.Client(cluster) as client:
            qd.scan(client, database, tree)  # the workers open the database once
            on_tree = best(lambda: qd.scan(client, database, tree))
            on_images = best(lambda: qd.scan(client, database, [], images=images)) if images else 0.0
            count = 2000
            cost = best(lambda: client.gather(client.map(nothing, range(count), pure=False))) / count
        print(
            f"{workers:7d}  {on_tree:13.3f}  {tool(database, workers, [tree]):9.3f}"
            f"   {on_images:15.3f}  {tool(database, workers, image_arguments) if images else 0.0:9.3f}"
            f"   {cost * 1e6:7.0f} us"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
