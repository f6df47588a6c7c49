"""``python -m quillon``: the command line is the quillon tool's."""

import sys


def main() -> int:
    print("quillon: this is the Python package; for the command line, use the quillon tool (quillon --help)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
