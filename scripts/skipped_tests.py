#!/usr/bin/env python3
"""Lists the tests that ctest skipped, each with the reason it printed.

    ctest --test-dir build --output-junit ctest.xml ...
    python3 scripts/skipped_tests.py build/ctest.xml

ctest names skipped tests but shows none of their output, not even with
--output-on-failure; its JUnit file keeps the output. The reason is what
the test printed for it: GoogleTest's message after "Skipped", pytest's
"SKIPPED [n] file:line: reason" lines (-rs), a line that starts with
"skipped:" or "left out", else the output's last line. Prints nothing when
nothing was skipped; exit status 2 when the file cannot be read.
"""

from __future__ import annotations

import re
import sys
import xml.etree.ElementTree as ElementTree
from typing import Iterator

GTEST_SKIP = re.compile(r"^.+:\d+: Skipped$")  # a path may hold spaces
PYTEST_SKIP = re.compile(r"^SKIPPED \[\d+\] (.*)$")
OWN_LINE = re.compile(r"^(skipped:|left out)", re.IGNORECASE)


def reasons(output: str) -> list[str]:
    """The reasons a test's output gives for its skip, in order."""
    lines = [line.rstrip() for line in output.splitlines()]
    found: list[str] = []
    for at, line in enumerate(lines):
        if GTEST_SKIP.match(line):
            message = []
            for following in lines[at + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following)
            found.append(" ".join(m for m in message if m)
                         or "no reason given")
        elif PYTEST_SKIP.match(line):
            # "file:line: reason"; cases skipped for the same reason once.
            where_why = line.split("] ", 1)[1]
            why = where_why.split(": ", 1)[-1]
            if not any(f.split(": ", 1)[-1] == why for f in found):
                found.append(where_why)
        elif OWN_LINE.match(line):
            found.append(line)
    if not found:
        last = [line for line in lines if line.strip()]
        found.append(last[-1] if last else "printed nothing")
    return found


def skipped(junit: str) -> Iterator[tuple[str, list[str]]]:
    """(test name, reasons) of each skipped test in ctest's JUnit file."""
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        out = case.find("system-out")
        text = out.text if out is not None and out.text else ""
        yield case.get("name", "?"), reasons(text)


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print("usage: skipped_tests.py CTEST_JUNIT_FILE", file=sys.stderr)
        return 2
    try:
        found = list(skipped(argv[0]))
    except (OSError, ElementTree.ParseError) as error:
        print(f"skipped_tests.py: {argv[0]}: {error}", file=sys.stderr)
        return 2
    if found:
        print(f"Skipped, {len(found)} test(s):")
    for name, why in found:
        # A suite that skipped several cases: each reason once.
        first, *more = dict.fromkeys(why)
        print(f"  {name}: {first}")
        for reason in more:
            print(f"  {' ' * len(name)}  {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
