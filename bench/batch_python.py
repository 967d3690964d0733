#!/usr/bin/env python3
"""Game-steps per second from Python: velkor.Batch beside VelkorVectorEnv.

A game-step is what one game does in a turn of a learner's loop: its
controls set, one step, the turn counted and its observation read. The
batch does it for all games with four calls (steer, step, count_turn,
observe into one array); the vector environment with one worker process per
run.

Usage: batch_python.py BATCH_LIBRARY MODULE > figures.json
"""
import json
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

import numpy as np  # noqa: E402

import velkor  # noqa: E402

GAMES = 1024
TURNS_PER_RESET = 256


def batch_rate(library, seconds=3.0, repetitions=5):
    """The median over repetitions of game-steps per second, 1024 games on
    the calling thread, with the drones flying as in velkor_batch_bench."""
    batch = velkor.Batch(GAMES, threads=1, library=library)
    climb = np.full((GAMES, 4, 3), 128, np.float32)
    climb[:, :, 2] = 129
    neutral = np.full((GAMES, 4, 3), 128, np.float32)
    observations = np.empty((GAMES, 26), np.float32)
    rates = []
    for _ in range(repetitions):
        turns = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            for turn in range(TURNS_PER_RESET):
                if turn == 0:
                    batch.reset()
                batch.steer(climb if turn == 0 else neutral)
                batch.step()
                batch.count_turn()
                batch.observe(out=observations)
            turns += TURNS_PER_RESET
        rates.append(turns * GAMES / (time.perf_counter() - start))
    batch.close()
    return sorted(rates)[len(rates) // 2]


def vector_env_rate(module, workers, turns=600):
    """Env steps per second of VelkorVectorEnv with `workers` runs."""
    env = velkor.VelkorVectorEnv(workers, module=module)
    env.reset()
    action = [128.0, 128.0, 129.0] * 4
    start = time.perf_counter()
    for _ in range(turns):
        env.step([action] * workers)
    elapsed = time.perf_counter() - start
    env.close()
    return turns * workers / elapsed


def main():
    library, module = sys.argv[1], sys.argv[2]
    os.environ.pop("DISPLAY", None)  # the environments' windows off-screen
    workers = max(1, (os.cpu_count() or 2) - 1)
    figures = {
        "batch_games": GAMES,
        "batch_game_steps_per_s": batch_rate(library),
        "vector_env_workers": workers,
        "vector_env_steps_per_s": vector_env_rate(module, workers),
        "vector_env_one_worker_steps_per_s": vector_env_rate(module, 1),
        "numpy": np.__version__,
        "python": sys.version.split()[0],
    }
    json.dump(figures, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
