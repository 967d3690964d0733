"""The batch engine's section, from velkor_batch_bench's output and
batch_python.py's, and the same table of figures for the README."""

import re

from .results import fmt, load_average, ratio, verdict


def figures(b, py, machine):
    """(label, measured, target, verdict) rows, and the figures behind them."""
    cores = (machine.get("cores") or machine.get("logical")
             or machine.get("cpu_count"))
    module = b.get("BM_ModuleGameStep", unit="ns")
    one = b.get("BM_BatchGameStep/1024", unit="ns")
    one = None if one is None else one / 1024
    per_game = None if one is None or module is None else one / module
    rate = lambda name: b.get(name, "items_per_second")  # noqa: E731
    single = {s: rate(f"BM_BatchThreads/steps:{s}/threads:1") for s in (1, 8)}
    all_threads = {s: rate(f"BM_BatchThreads/steps:{s}/threads:{cores}")
                   for s in (1, 8)}
    scaling = {s: None if not single[s] or all_threads[s] is None
               else all_threads[s] / single[s] for s in (1, 8)}
    by_threads = {}  # (benchmark, steps, threads): × one thread
    for name, run in b.runs.items():
        m = re.match(r"(BM_\w+Threads)/steps:(\d+)/threads:(\d+)", name)
        if not m or run is None:
            continue
        one_thread = rate(f"{m.group(1)}/steps:{m.group(2)}/threads:1")
        if one_thread:
            by_threads[(m.group(1), int(m.group(2)), int(m.group(3)))] = (
                run["items_per_second"] / one_thread)
    machine_rate = {s: by_threads.get(("BM_IndependentThreads", s, cores))
                    for s in (1, 8)}
    memory = b.find("BM_BatchMemory") or {}
    games_kib = memory.get("kib_100000_games")
    python_rate = py.get("batch_game_steps_per_s")
    target = 0.75 * cores

    def scaling_row(label, steps, target_text):
        return (label, f"{ratio(scaling[steps], 1)} (independent threads at "
                f"the same time: {ratio(machine_rate[steps], 1)})",
                target_text, verdict(None if scaling[steps] is None
                                     else scaling[steps] >= target))

    rows = [
        ("A game-step in the batch, one thread, × `M_HOD` + `M_OTRIS(2)`",
         f"{ratio(per_game)} ({fmt(one)} ns against {fmt(module)} ns)",
         "≤ 1.2", verdict(None if per_game is None else per_game <= 1.2)),
        scaling_row(f"4096 games, one step per call, {cores} threads × one "
                    "thread", 1, f"≥ {target:.2f} (0.75 × {cores})"),
        scaling_row(f"4096 games, eight steps per call, {cores} threads × "
                    "one thread", 8, f"≥ {target:.2f}"),
        ("From Python, 1024 games, one thread: game-steps per second",
         f"{fmt(python_rate / 1e6 if python_rate else None, 2)} million",
         "≥ 5 million",
         verdict(None if python_rate is None else python_rate >= 5e6)),
        (f"`VelkorVectorEnv` ({py.get('vector_env_workers')} workers) "
         "beside it: env steps per second",
         f"{fmt(py.get('vector_env_steps_per_s'), 0)}", "–", "–"),
        ("Memory per game",
         f"{fmt(memory.get('bytes_per_game'), 0)} bytes", "–", "–"),
        ("Memory for 100,000 games",
         f"{fmt(None if games_kib is None else games_kib / 1024, 1)} MiB",
         "–", "–"),
    ]
    return rows, by_threads


def table(rows):
    return (["| | Measured | Target | |", "|---|---|---|---|"]
            + [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows])


def section(b, py, machine):
    rows, _ = figures(b, py, machine)
    out = [
        "## Batch engine (`velkor_batch`)", "",
        "Measured by `velkor_batch_bench` (not pinned: it uses every core) "
        f"and `bench/batch_python.py` (Python {py.get('python')}, NumPy "
        f"{py.get('numpy')}). A game-step is one game's turn: one step and "
        "the turn counted (from Python also its controls set and its "
        "observation read). Four drones fly in every game. Load average "
        f"during the run: {load_average(b.context.get('load_avg', []))}.", "",
        "| What | Measured | Target | |", "|---|---|---|---|"]
    out += [f"| {a} | {m} | {t} | {v} |" for a, m, t, v in rows]
    out += [
        "",
        "How the pool's threads compare with independent processes over "
        "the same games is in \"The pool against independent processes\" "
        "below.", "",
        "- The thread rows above set the pool against its own one-thread "
        "rate; the independent threads beside them (each a batch of its own "
        "share of the games, with no handing out or collecting) show what "
        "this machine's virtual processors gave the game's x87 code at the "
        "time: where they fall short of the target too, the bound is the "
        "machine, not the pool.",
        "- The single-thread figures are bound by the same x87 chain as "
        "`M_HOD` (see above): the batch engine runs the module's own step, "
        "so it cannot be much faster per game; it saves the calls, and the "
        "process per run.", ""]
    return out
