"""The benchmark report against the raw results it is written from: the
committed docs are what bench/results gives, and a figure edited by hand,
a block of figures no run writes, or results without their report are
all caught."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
WRITE_TABLE = ROOT / "bench" / "write_table.py"


def run(root, *args):
    return subprocess.run([sys.executable, str(WRITE_TABLE), "--root",
                           str(root), *args], capture_output=True, text=True)


def test_the_committed_docs_are_what_the_committed_results_give():
    result = run(ROOT, "--check")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture
def checkout(tmp_path):
    """The README, the docs pages and the results, copied."""
    shutil.copy(ROOT / "README.md", tmp_path)
    shutil.copytree(ROOT / "docs", tmp_path / "docs")
    shutil.copytree(ROOT / "bench" / "results", tmp_path / "bench" / "results")
    return tmp_path


def first_figure_line(text, start):
    """The first table row after `start` that holds a digit."""
    lines = text.splitlines(True)
    begin = next(i for i, line in enumerate(lines) if start in line)
    return next(line for line in lines[begin:]
                if line.startswith("| ") and any(c.isdigit() for c in line))


def edit_a_figure(path, start):
    text = path.read_text()
    line = first_figure_line(text, start)
    edited = line.replace("|", "| 1.23", 2).replace("| 1.23", "|", 1)
    path.write_text(text.replace(line, edited, 1))


CASES = {
    "a figure of the benchmarks page edited by hand":
        lambda root: edit_a_figure(root / "docs" / "benchmarks.md",
                                   "## Per frame"),
    "a figure of a docs page's block edited by hand":
        lambda root: edit_a_figure(root / "docs" / "performance.md",
                                   "<!-- figure key -->"),
    "a block of figures that no run writes":
        lambda root: (root / "docs" / "extra.md").write_text(
            "<!-- figure made up -->\n| 1 |\n<!-- /figure made up -->\n"),
    "results committed without the report":
        lambda root: (root / "bench" / "results" / "machine.json").write_text(
            '{"model": "another machine"}\n'),
}


@pytest.mark.parametrize("change", CASES, ids=list(CASES))
def test_a_stale_or_hand_made_figure_fails_the_check(checkout, change):
    CASES[change](checkout)
    result = run(checkout, "--check")
    assert result.returncode != 0, change
    assert result.stdout or result.stderr


def test_writing_puts_the_figures_back(checkout):
    edit_a_figure(checkout / "docs" / "benchmarks.md", "## Per frame")
    edit_a_figure(checkout / "docs" / "performance.md", "<!-- figure key -->")
    assert run(checkout).returncode == 0
    assert run(checkout, "--check").returncode == 0
    for page in ("docs/performance.md", "docs/benchmarks.md"):
        assert (checkout / page).read_text() == (ROOT / page).read_text()
