"""python -m velkor COMMAND: `record` or `replay` (see python -m velkor
COMMAND --help)."""

import sys

COMMANDS = {"record": "velkor.record", "replay": "velkor.replay"}


def main(argv):
    if not argv or argv[0] in ("-h", "--help") or argv[0] not in COMMANDS:
        print("usage: python -m velkor {record,replay} [--help] ...\n\n"
              "  record   fly a run and write it as a video and a plot\n"
              "  replay   re-simulate a replay file, check it, write a "
              "video and a plot",
              file=sys.stdout if argv[:1] in (["-h"], ["--help"]) else
              sys.stderr)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    import importlib

    return importlib.import_module(COMMANDS[argv[0]]).main(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
