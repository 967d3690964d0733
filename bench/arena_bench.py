"""Steps per second through the real stack: gymnasium.make_vec's native
vector env on one batch, a single env's step(), and Gymnasium's own
AsyncVectorEnv over the single env, in one run. Then, on one CPU and one
thread, interleaved: make_vec against velkor.Batch driven by hand doing
the same work, and make_vec against Gymnasium's NumPy CartPole vector env.
Prints the figures as JSON, which scripts/bench.sh keeps as
bench/results/arena.json for bench/write_table.py.

Usage: arena_bench.py [--envs 1024] [--async-envs N] [--seconds S]
                      [--rounds R] [--cpu C]
"""

import argparse
import json
import os
import platform
import sys
import time

import gymnasium
import numpy as np

import velkor.gym  # noqa: F401  (registers velkor/Arena-v0)
from velkor import Batch


def rate(step, actions, seconds, per_call):
    """Calls of step() per second times per_call, over at least `seconds`
    (after a short warm-up)."""
    for a in actions[:3]:
        step(a)
    calls, start = 0, time.perf_counter()
    while True:
        for a in actions:
            step(a)
        calls += len(actions)
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return calls * per_call / elapsed


def actions_for(space, count, seed):
    space.seed(seed)
    return [space.sample() for _ in range(count)]


def native(envs_count, seconds):
    envs = gymnasium.make_vec("velkor/Arena-v0", num_envs=envs_count)
    envs.reset(seed=0)
    result = rate(envs.step, actions_for(envs.action_space, 64, 1), seconds,
                  envs_count)
    threads = envs.unwrapped.threads
    envs.close()
    return result, threads


def single(seconds):
    env = gymnasium.make("velkor/Arena-v0")
    env.reset(seed=0)
    result = rate(env.step, actions_for(env.action_space, 256, 2), seconds, 1)
    env.close()
    return result


def asynchronous(envs_count, seconds):
    envs = gymnasium.vector.AsyncVectorEnv(
        [lambda: gymnasium.make("velkor/Arena-v0")] * envs_count,
        context="fork")
    envs.reset(seed=0)
    result = rate(envs.step, actions_for(envs.action_space, 16, 3), seconds,
                  envs_count)
    envs.close()
    return result


# The thin vector layer against what it stands on, and against Gymnasium's
# own native vector env. Each side plays bursts of the same calls in turn
# (which goes first alternates), so that both see the machine alike; the
# figure is the median over the rounds, of the rates and of the ratio
# within each round.

RUN = 3000  # turns a run lasts before it stands still
SIDE_BY_SIDE = (16, 256, 1024, 4096)
CARTPOLE_ENVS = 4096


class VectorSide:
    """make_vec("velkor/Arena-v0"), one thread, random actions; every run
    restarted (untimed) before it would end, so that no burst steps games
    standing still."""

    def __init__(self, envs_count, actions):
        self.envs = gymnasium.make_vec("velkor/Arena-v0", num_envs=envs_count,
                                       threads=1)
        self.actions, self.turn = actions, RUN
        self.per_call = envs_count

    def restart(self):
        self.envs.reset(seed=0)

    def burst(self, calls):
        if self.turn + calls > RUN:
            self.restart()
            self.turn = 0
        self.turn += calls
        step, actions = self.envs.step, self.actions
        start = time.perf_counter()
        for i in range(calls):
            step(actions[i % len(actions)])
        return time.perf_counter() - start

    def close(self):
        self.envs.close()


class BatchSide(VectorSide):
    """velkor.Batch by hand, the same work as the vector env's step:
    steer, step, count the turn, observe; the same games (game i seed i,
    as make_vec's reset(seed=0)) with the same actions."""

    def __init__(self, envs_count, actions):
        self.batch = Batch(envs_count, threads=1)
        self.out = self.batch.observe()
        self.actions = [a.reshape(envs_count, 4, 3) for a in actions]
        self.turn, self.per_call = RUN, envs_count

    def restart(self):
        for game in range(self.batch.games):
            self.batch.reset(game, game)

    def burst(self, calls):
        if self.turn + calls > RUN:
            self.restart()
            self.turn = 0
        self.turn += calls
        b, out, actions = self.batch, self.out, self.actions
        start = time.perf_counter()
        for i in range(calls):
            b.steer(actions[i % len(actions)])
            b.step(1)
            b.count_turn()
            b.observe(out=out)
        return time.perf_counter() - start

    def close(self):
        self.batch.close()


class CartPoleSide(VectorSide):
    """Gymnasium's NumPy CartPole vector env, random actions (it restarts
    its own episodes as they end)."""

    def __init__(self, envs_count, seed):
        self.envs = gymnasium.make_vec("CartPole-v1", num_envs=envs_count,
                                       vectorization_mode="vector_entry_point")
        self.envs.reset(seed=0)
        self.actions = actions_for(self.envs.action_space, 64, seed)
        self.turn, self.per_call = 0, envs_count

    def burst(self, calls):
        step, actions = self.envs.step, self.actions
        start = time.perf_counter()
        for i in range(calls):
            step(actions[i % len(actions)])
        return time.perf_counter() - start


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (
        values[middle - 1] + values[middle]) / 2


def side_by_side(ours, theirs, rounds, burst_seconds=0.03):
    """Env steps per second of each (medians over `rounds` rounds of one
    burst each) and the median of the rounds' ratios ours / theirs."""
    calls = []
    for side in (ours, theirs):  # warm-up, and calls for a burst's length
        side.burst(3)
        took = side.burst(8) / 8
        calls.append(max(4, min(RUN // 2, int(burst_seconds / took))))
    count = min(calls)
    rates = ([], [])
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for k in order:
            side = (ours, theirs)[k]
            rates[k].append(count * side.per_call / side.burst(count))
    ratios = [a / b for a, b in zip(*rates)]
    return median(rates[0]), median(rates[1]), median(ratios)


def one_cpu(cpu):
    """Pins this process to `cpu` (None: the first it may run on); returns
    the CPU and the set to go back to."""
    allowed = os.sched_getaffinity(0)
    cpu = min(allowed) if cpu is None else cpu
    os.sched_setaffinity(0, {cpu})
    return cpu, allowed


def comparisons(rounds, cpu):
    """make_vec against velkor.Batch at each of SIDE_BY_SIDE environments,
    and against CartPole's vector env at CARTPOLE_ENVS, on one CPU."""
    cpu, allowed = one_cpu(cpu)
    try:
        rows = []
        for n in SIDE_BY_SIDE:
            space = gymnasium.make_vec("velkor/Arena-v0", num_envs=n,
                                       threads=1)
            actions = actions_for(space.action_space, 64, 4)
            space.close()
            ours, theirs = VectorSide(n, actions), BatchSide(n, actions)
            vector, batch, ratio = side_by_side(ours, theirs, rounds)
            ours.close(), theirs.close()
            rows.append({"envs": n, "make_vec": vector, "batch": batch,
                         "ratio": ratio})
        space = gymnasium.make_vec("velkor/Arena-v0",
                                   num_envs=CARTPOLE_ENVS, threads=1)
        actions = actions_for(space.action_space, 64, 5)
        space.close()
        ours = VectorSide(CARTPOLE_ENVS, actions)
        theirs = CartPoleSide(CARTPOLE_ENVS, 6)
        vector, cartpole, ratio = side_by_side(ours, theirs, rounds)
        ours.close(), theirs.close()
        return {"cpu": cpu, "rounds": rounds, "batch_rows": rows,
                "cartpole": {"envs": CARTPOLE_ENVS, "make_vec": vector,
                             "cartpole": cartpole, "ratio": ratio}}
    finally:
        os.sched_setaffinity(0, allowed)


def processor():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--envs", type=int, default=1024,
                        help="environments of the native vector env")
    parser.add_argument("--async-envs", type=int, default=None,
                        help="AsyncVectorEnv's workers (default: --envs)")
    parser.add_argument("--seconds", type=float, default=3.0,
                        help="seconds each figure is timed for")
    parser.add_argument("--async-note", default="",
                        help="why AsyncVectorEnv ran fewer workers, for "
                        "the report")
    parser.add_argument("--rounds", type=int, default=15,
                        help="rounds of the one-CPU comparisons (0: none)")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU of the one-CPU comparisons (default: "
                        "the first this process may use)")
    args = parser.parse_args()
    async_envs = args.async_envs or args.envs
    figures = {
        "machine": processor(),
        "cores": os.cpu_count(),
        "python": platform.python_version(),
        "gymnasium": gymnasium.__version__, "numpy": np.__version__,
        "native_envs": args.envs, "async_envs": async_envs,
        "async_note": args.async_note,
    }
    figures["native_steps_per_s"], figures["native_threads"] = native(
        args.envs, args.seconds)
    figures["single_steps_per_s"] = single(args.seconds)
    figures["async_steps_per_s"] = asynchronous(async_envs, args.seconds)
    if args.rounds > 0:
        figures["comparisons"] = comparisons(args.rounds, args.cpu)
    figures["load_average"] = os.getloadavg()[0]
    json.dump(figures, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
