"""Steps per second through the real stack: gymnasium.make_vec's native
vector env on one batch, a single env's step(), and Gymnasium's own
AsyncVectorEnv over the single env, in one run. Prints the figures as
JSON, which scripts/bench.sh keeps as bench/results/arena.json for
bench/write_table.py.

Usage: arena_bench.py [--envs 1024] [--async-envs N] [--seconds S]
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
    figures["load_average"] = os.getloadavg()[0]
    json.dump(figures, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
