"""python -m velkor COMMAND: `record` (see python -m velkor record --help)."""

from __future__ import annotations

import sys
from typing import Sequence

COMMANDS = {"record": "velkor.record"}


def main(argv: Sequence[str]) -> int:
    if not argv or argv[0] in ("-h", "--help") or argv[0] not in COMMANDS:
        print("usage: python -m velkor record [--help] ...\n\n"
              "  record   fly a run and write it as a video and a plot",
              file=sys.stdout if argv[:1] in (["-h"], ["--help"]) else
              sys.stderr)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    import importlib

    command = importlib.import_module(COMMANDS[argv[0]])
    return int(command.main(list(argv[1:])))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
