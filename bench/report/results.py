"""Reading a run's raw results, and the formatting every section shares."""

import json
from pathlib import Path

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(path):
    with open(path) as f:
        return json.load(f)


class Results:
    """One Google Benchmark output, per benchmark (by run name): its median,
    or its one run."""

    def __init__(self, data):
        self.context = data["context"]
        self.runs = {}
        self.times = {}  # seconds of each repetition, by run name
        for b in data["benchmarks"]:
            name = b["run_name"]
            ok = not b.get("error_occurred")
            if b.get("run_type") == "iteration" and ok:
                self.times.setdefault(name, []).append(
                    b["real_time"] * SCALE[b["time_unit"]])
            if b.get("error_occurred"):
                self.runs.setdefault(name, None)
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    self.runs[name] = b
            elif self.runs.get(name) is None:
                self.runs[name] = b

    def find(self, prefix):
        for name, b in self.runs.items():
            if name == prefix or name.startswith(prefix + "/"):
                return b
        return None

    def best(self, prefix, unit):
        """The fastest repetition, in `unit`; None when skipped."""
        for name, times in self.times.items():
            if name == prefix or name.startswith(prefix + "/"):
                return min(times) / SCALE[unit]
        return None

    def repetitions(self, prefix):
        for name, times in self.times.items():
            if name == prefix or name.startswith(prefix + "/"):
                return len(times)
        return 0

    def get(self, prefix, counter=None, unit=None):
        """A benchmark's time (in `unit`) or counter; None when skipped."""
        b = self.find(prefix)
        if b is None:
            return None
        if counter is not None:
            return b.get(counter)
        return b["real_time"] * SCALE[b["time_unit"]] / SCALE[unit]


class Run:
    """The raw results of one benchmark run, as kept in a folder: each file
    is optional but velkor_bench.json, and a section whose file is missing
    is left out."""

    def __init__(self, folder):
        self.folder = Path(folder)

    def raw(self, name):
        path = self.folder / name
        return load(path) if path.exists() else None

    def bench(self, name):
        data = self.raw(name)
        return None if data is None else Results(data)


def fmt(value, digits=1, missing="not measured (no display)"):
    if value is None:
        return missing
    return f"{value:,.{digits}f}"


def ratio(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def verdict(ok):
    if ok is None:
        return "not measured"
    return "met" if ok else "**missed**"


def load_average(values):
    return ", ".join(f"{x:.2f}" for x in values)
