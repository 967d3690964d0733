#!/usr/bin/env python3
"""Writes the benchmark report from the raw results of one benchmark run.

Usage: write_table.py [--results DIR] [--root DIR] [--check]
       write_table.py --machine > DIR/machine.json

scripts/bench.sh keeps each benchmark's raw output in bench/results/
(velkor_bench.json, batch_bench.json, batch_python.json, scaling.json,
arena.json, qemu.json, replay_page.json and machine.json); this writes
docs/benchmarks.md from them, whole, and every block of figures in the
README and the docs pages (between `<!-- NAME -->` and `<!-- /NAME -->`).
With --check it writes nothing and exits 1, showing the difference, if a
file is not what the results give: a figure edited by hand, or results
committed without the report.

Every figure is the median over the repetitions of its benchmark; the
ratios come from the side-by-side benchmarks, which time a figure and its
baseline in turn on the same memory.
"""
import argparse
import difflib
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from report import arena, batch, module, qemu, replay_page, scaling, steered  # noqa: E402
from report.machine import describe  # noqa: E402
from report.results import Run  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def marked(name, lines):
    return "\n".join([f"<!-- {name} -->", *lines, f"<!-- /{name} -->"])


def blocks(run):
    """The blocks of figures a run gives, by marker name: each is its lines
    without the markers."""
    machine = run.raw("machine.json") or {}
    out = {}
    r = run.bench("velkor_bench.json")
    b, py = run.bench("batch_bench.json"), run.raw("batch_python.json")
    if r is not None:
        steering = None if b is None else steered.figures(b)
        out["figure key"] = module.key_figures(
            r, machine, [steering] if steering else [])
    if b is not None and py is not None:
        out["figure batch"] = batch.table(batch.figures(b, py, machine)[0])
    figures = run.raw("arena.json")
    if figures is not None:
        out["figure arena"] = arena.section(figures, heading=False)
    return out


def benchmarks_page(run):
    """docs/benchmarks.md, whole."""
    machine = run.raw("machine.json") or {}
    r = run.bench("velkor_bench.json")
    if r is None:
        sys.exit(f"{run.folder}/velkor_bench.json: no such file")
    out = module.sections(r, machine)
    b, py = run.bench("batch_bench.json"), run.raw("batch_python.json")
    if b is not None and py is not None:
        out += batch.section(b, py, machine)
    if b is not None:
        out += steered.section(b)
    scaling_figures = run.raw("scaling.json")
    if scaling_figures is not None:
        out += scaling.section(scaling_figures, machine)
    for name, results, render in (
            ("arena figures", "arena.json", arena.section),
            ("qemu figures", "qemu.json", qemu.section),
            ("replay page", "replay_page.json", replay_page.section)):
        figures = run.raw(results)
        if figures is not None:
            out += [marked(name, render(figures)), ""]
    return "\n".join(out).rstrip("\n") + "\n"


BLOCK = re.compile(r"<!-- ([a-z][a-z0-9 _-]*) -->\n(.*?)<!-- /\1 -->", re.S)


def with_blocks(text, known, path):
    """The text with each known block's lines put in; a block of figures
    that no run writes is an error, so that none is kept by hand."""
    def put(m):
        name = m.group(1)
        if name in known:
            return marked(name, known[name])
        if name.startswith("figure") or name.endswith("figures"):
            sys.exit(f"{path}: the block <!-- {name} --> is not one that "
                     "the benchmark run writes")
        return m.group(0)
    return BLOCK.sub(put, text)


def outputs(run, root):
    """(path, new text) of every file the report writes."""
    yield root / "docs" / "benchmarks.md", benchmarks_page(run)
    known = blocks(run)
    pages = [root / "README.md"] + sorted((root / "docs").glob("**/*.md"))
    for path in pages:
        if path.name == "benchmarks.md" and path.parent == root / "docs":
            continue
        text = path.read_text()
        yield path, with_blocks(text, known, path.relative_to(root))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="See the top of bench/write_table.py for the files it reads.")
    parser.add_argument("--results", default=None,
                        help="the folder of raw results (default: "
                        "bench/results)")
    parser.add_argument("--root", default=str(ROOT),
                        help="the checkout whose README and docs to write")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 if a file differs")
    parser.add_argument("--machine", action="store_true",
                        help="print this machine's description as JSON")
    args = parser.parse_args()
    if args.machine:
        json.dump(describe(), sys.stdout, indent=1)
        print()
        return 0
    root = Path(args.root)
    run = Run(args.results or root / "bench" / "results")
    stale = 0
    for path, new in list(outputs(run, root)):  # all made before any written
        old = path.read_text() if path.exists() else ""
        if old == new:
            continue
        if args.check:
            stale += 1
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True),
                f"{path} (committed)", f"{path} (from the results)"))
        else:
            path.write_text(new)
    if stale:
        print(f"{stale} file(s) differ from what bench/results gives: run "
              "bench/write_table.py (or scripts/bench.sh) and commit",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
