"""examples/train/train_ppo.py's command line, without PyTorch: it writes
outside the repository unless told where, checks its folder before
training, and records the CPUs it may run on."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[3] / "examples" / "train" / \
    "train_ppo.py"


def load():
    found = importlib.util.spec_from_file_location("train_ppo", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_writes_outside_the_repository_by_default(tmp_path):
    train = load()
    first, second = (train.parse_arguments([]).out for _ in range(2))
    try:
        assert first != second  # a new folder each time
        for out in (first, second):
            assert out.is_dir()
            assert SCRIPT.parents[2] not in out.resolve().parents
    finally:
        first.rmdir()
        second.rmdir()
    assert train.parse_arguments(["--out", str(tmp_path / "a" / "b")]).out \
        == tmp_path / "a" / "b"
    assert (tmp_path / "a" / "b").is_dir()


@pytest.mark.parametrize("args,named", [
    (["--out", "/proc/velkor-train"], "--out"),
    (["--steps", "1e6"], "--steps"),
    (["--envs", "0"], "--envs"),
    (["--seed", "-1"], "--seed"),
    (["--bogus"], "--bogus"),
])
def test_bad_arguments_are_named(args, named):
    done = subprocess.run([sys.executable, str(SCRIPT), *args],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2
    assert named in done.stderr.splitlines()[-1]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"),
                    reason="no CPU affinity here")
def test_counts_the_cpus_it_may_run_on():
    one = sorted(os.sched_getaffinity(0))[0]
    done = subprocess.run(
        [sys.executable, "-c",
         f"import os, sys; os.sched_setaffinity(0, {{{one}}}); "
         f"sys.path.insert(0, {str(SCRIPT.parent)!r}); import train_ppo; "
         "print(train_ppo.usable_cpus())"],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "1"
