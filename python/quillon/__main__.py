"""``python -m quillon scan DB PATH...``: the tool's scan through the
package, with the tool's verdicts and exit status: 0 done, 1 when
``--known`` or ``--unknown`` lists nothing, 2 when a file could not be read
or the database does not open (and for a wrong command line).

Each row is the status, the tag, the package and the path, tab-separated,
``-`` for what a row does not have. For everything else, use the quillon
tool (quillon --help).
"""

from __future__ import annotations

import argparse
import os
import sys

EXIT_OK, EXIT_NO, EXIT_FAILURE = 0, 1, 2


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m quillon")
    commands = parser.add_subparsers(dest="command")
    scan = commands.add_parser("scan", help="classify the files below the paths, as quillon scan does")
    scan.add_argument("-d", "--database", action="append", default=[], help="a database to look in (repeatable)")
    scan.add_argument("paths", nargs="+", metavar="PATH", help="the database (unless -d), then files and directories")
    scan.add_argument("-j", "--jobs", type=int, default=1, help="threads (default 1)")
    scan.add_argument("-L", "--follow-symlinks", action="store_true", help="follow symbolic links inside directories")
    chosen = scan.add_mutually_exclusive_group()
    chosen.add_argument("--known", action="store_true", help="list only files known by content or name")
    chosen.add_argument("--unknown", action="store_true", help="list only unknown files")
    return parser


def _scan(options: argparse.Namespace) -> int:
    import quillon
    from quillon._database import classify

    names, paths = list(options.database), list(options.paths)
    if not names:
        names.append(paths.pop(0))
    if not paths or options.jobs < 1:
        print("python -m quillon scan: no path to scan" if not paths else "jobs must be at least 1", file=sys.stderr)
        return EXIT_FAILURE
    try:
        databases = [quillon.open(name) for name in names]
    except (OSError, quillon.DatabaseError) as error:
        print(f"quillon: scan: cannot use database: {error}", file=sys.stderr)
        return EXIT_FAILURE
    walked = quillon.walk(paths, follow_symlinks=options.follow_symlinks)
    results = databases[0].scan(walked, jobs=options.jobs) if len(databases) == 1 else (
        classify(databases, path) for path in walked
    )
    unreadable = listed = 0
    for result in results:
        if result.status == "error":
            unreadable += 1
            print(f"quillon: {result.error}", file=sys.stderr)
        if options.known and result.status not in ("content", "name"):
            continue
        if options.unknown and result.status != "unknown":
            continue
        listed += 1
        record = result.record
        tag, package = (str(record.tag), record.package) if record is not None else ("-", "-")
        sys.stdout.write(f"{result.status}\t{tag}\t{package}\t{os.fsdecode(result.path)}\n")
    if unreadable:
        return EXIT_FAILURE
    if (options.known or options.unknown) and listed == 0:
        return EXIT_NO
    return EXIT_OK


def main(arguments: list[str] | None = None) -> int:
    options = _parser().parse_args(arguments)
    if options.command == "scan":
        return _scan(options)
    print("quillon: this is the Python package; for the command line, use the quillon tool (quillon --help)")
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
