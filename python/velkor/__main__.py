"""python -m velkor COMMAND: `record` (see python -m velkor record --help)."""

import sys

COMMANDS = {"record": "velkor.record"}


def main(argv):
    if not argv or argv[0] in ("-h", "--help") or argv[0] not in COMMANDS:
        print("usage: python -m velkor record [--help] ...\n\n"
              "  record   fly a run and write it as a video and a plot",
              file=sys.stdout if argv[:1] in (["-h"], ["--help"]) else
              sys.stderr)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    import importlib

    return importlib.import_module(COMMANDS[argv[0]]).main(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
