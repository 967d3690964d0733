"""The pool against independent processes, from velkor_scaling_bench's
output: per games, steps and threads, the median over the repetitions of
the processes' time over the pool's."""

import statistics

from .results import load_average

SCALING_TARGET = 0.9


def section(data, machine):
    """velkor_scaling_bench's figures: per games, steps and threads, the
    median over the repetitions of the processes' time over the pool's."""
    ctx = data["context"]
    cells = {}  # (games, steps, threads): [ratio of each repetition]
    rates = {}  # (games, steps, threads): [pool game-steps per second]
    for run in data["runs"]:
        key = (run["games"], run["steps"], run["threads"])
        cells.setdefault(key, []).append(run["pool_per_processes"])
        rates.setdefault(key, []).append(
            run["games"] * run["steps"] * run["turns"] / run["pool_s"])
    threads = sorted({t for (_, _, t) in cells})
    rows = sorted({(g, s) for (g, s, _) in cells}, key=lambda r: (-r[0], r[1]))
    model = machine.get("model", "unknown")
    load_avg = load_average
    pinned = ("each thread count pinned to that many CPUs" if ctx["pinned"]
              else "not pinned")
    out = ["## The pool against independent processes", ""]
    w = out.append
    w(f"`velkor_scaling_bench` ({model}, {ctx['usable_cpus']} usable CPUs, "
      f"{pinned}; "
      f"load average {load_avg(ctx['load_avg_start'])} at the start, "
      f"{load_avg(data['load_avg_end'])} at the end). Each turn is a "
      "learner's, one `velkor_batch_play_turn` call: steer every game, step "
      "it, count the turn and read it in one pass over the games. "
      "The pool is one batch of N threads over all the games; against it, N "
      "processes started together each step their 1/N share of the games "
      "in a batch of one thread, sharing and waiting for nothing. Both run "
      f"the same game-steps ({ctx['game_steps_per_run']:,.0f} a run, after "
      "a few untimed turns), one after the other in each repetition, the "
      "order alternating. A cell is the processes' time over the pool's "
      "(above 1: the pool is faster), the median of the repetitions' "
      f"ratios over {ctx['repetitions']} repetitions, with the lowest and "
      "the highest.")
    w("")
    w("| Games | Steps per call | " + " | ".join(
        f"{t} threads" for t in threads) + " |")
    w("|---:|---:|" + "---:|" * len(threads))
    for g, st in rows:
        line = []
        for t in threads:
            v = cells.get((g, st, t))
            line.append("–" if not v else
                        f"**{statistics.median(v):.2f}** "
                        f"({min(v):.2f}–{max(v):.2f})")
        w(f"| {g} | {st} | " + " | ".join(line) + " |")
    w("")
    w("The pool's own rate in those runs, million game-steps per second "
      "(medians):")
    w("")
    w("| Games | Steps per call | " + " | ".join(
        f"{t} threads" for t in threads) + " |")
    w("|---:|---:|" + "---:|" * len(threads))
    for g, st in rows:
        line = [("–" if not rates.get((g, st, t)) else
                 f"{statistics.median(rates[(g, st, t)]) / 1e6:.1f}")
                for t in threads]
        w(f"| {g} | {st} | " + " | ".join(line) + " |")
    w("")
    calls = {}  # threads: [(pool µs, one thread's µs)]
    for c in data.get("calls", []):
        calls.setdefault(c["threads"], []).append(
            (c["pool_us"], c["one_thread_us"]))
    if calls:
        w("What one call costs beyond its work: one step of 16 games per "
          "thread, on the pool and on one thread (medians, µs; the work per "
          "thread is about one thread's time over the thread count, the rest "
          "is handing out, collecting, and waiting for the slowest thread):")
        w("")
        w("| | " + " | ".join(f"{t} threads" for t in sorted(calls)) + " |")
        w("|---|" + "---:|" * len(calls))
        pool_us = {t: statistics.median(p for p, _ in v)
                   for t, v in calls.items()}
        one_us = {t: statistics.median(o for _, o in v)
                  for t, v in calls.items()}
        w("| The pool | " + " | ".join(
            f"{pool_us[t]:.1f}" for t in sorted(calls)) + " |")
        w("| One thread's time over the threads | " + " | ".join(
            f"{one_us[t] / t:.1f}" for t in sorted(calls)) + " |")
        w("")
    speeds = ctx.get("cpu_step_us") or []
    if speeds:
        w(f"The same one-thread step of 16 games, timed on each CPU in turn "
          f"at the start, took {min(speeds):.2f} to {max(speeds):.2f} µs "
          f"(median {statistics.median(speeds):.2f}): the virtual CPUs ran "
          "at different speeds.")
        w("")
    medians = {k: statistics.median(v) for k, v in cells.items()}
    missed = sorted(k for k, v in medians.items() if v < SCALING_TARGET)
    if not medians:
        verdict_text = "not measured"
    elif not missed:
        verdict_text = "met in every cell"
    else:
        verdict_text = "**missed** at " + ", ".join(
            f"{g} games, {st} step{'s' if st > 1 else ''}, {t} threads "
            f"({medians[(g, st, t)]:.2f})" for g, st, t in missed)
    w(f"Target: the pool at 2 or more threads at least {SCALING_TARGET} × "
      f"independent processes: {verdict_text}.")
    w("")
    w("- Each thread owns a share of the games, the same one in every call "
      "whatever the call, so that a game stays in one core's cache from "
      "steering to stepping to observing; it takes its share in chunks of a "
      "few microseconds from the front, and when it is done takes what is "
      "left of the others' from their back, so that a thread the system "
      "holds back, or one that starts late, leaves its games to the "
      "others. Between calls the workers watch for the next one, each on "
      "a cache line of its own, for 200 µs before they sleep.")
    w("- What the pool cannot hide: a call lasts until its slowest thread "
      "has finished its last chunk. On this shared machine the virtual CPUs "
      "run at different speeds at the same moment (see above), and a "
      "thread that the system deschedules while it is in a chunk holds up "
      "the whole call, where an independent process only falls behind by "
      "itself. The threads that finish first take over what is left of the "
      "slow ones' shares, but games that change threads come with cache "
      "misses.")
    w("- Every call also costs its hand-out and collection against its "
      "work: a turn is one call, and with one step per turn at 1024 games "
      "on many threads that call is only a few microseconds of work per "
      "thread (the table above). Eight steps per turn leave that cost to "
      "more work. A call of less than a quarter of a chunk's work (a few "
      "games) runs on the calling thread alone.")
    w("")
    return out


