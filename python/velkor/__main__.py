"""python -m velkor COMMAND: `record` or `replay` (see python -m velkor
COMMAND --help)."""

from __future__ import annotations

import sys
from typing import Sequence

COMMANDS = {"record": "velkor.record", "replay": "velkor.replay",
            "dataset": "velkor.dataset"}
USAGE = ("usage: python -m velkor {record,replay,dataset} [--help] ...\n\n"
         "  record   fly a run and write it as a video and a plot\n"
         "  replay   re-simulate a replay file, check it, write a video and "
         "a plot\n"
         "  dataset  write an offline dataset of whole runs (Minari)")


def main(argv: Sequence[str]) -> int:
    if argv[:1] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    if not argv or argv[0] not in COMMANDS:
        said = f"unknown command {argv[0]!r}" if argv else "no command"
        print(f"python -m velkor: {said}\n{USAGE}", file=sys.stderr)
        return 2
    import importlib

    command = importlib.import_module(COMMANDS[argv[0]])
    return int(command.main(list(argv[1:])))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
