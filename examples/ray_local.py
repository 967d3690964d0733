"""velkor.ray's rollouts on this machine alone: a Ray of its own on the
loopback (no dashboard, no usage reports), one actor per CPU this process
may use, and what the run cost: its time, the result's size and the
memory of the driver and of Ray's processes.

    pip install ".[ray]" psutil     # psutil: the memory of Ray's processes
    python examples/ray_local.py --games 256 --steps 3001
    python examples/ray_local.py --keys rewards,terminations   # leave the rest
    python examples/ray_local.py --parts    # the actors' parts, not joined

A run returns 177 bytes a game and step, 120 of them observations: --keys
keeps what is not asked for in the actors, and --parts keeps each actor's
part where Ray's object store holds it instead of copying it into the
driver's arrays.
"""

import argparse
import os
import resource
import sys
import threading
import time

# Nothing leaves the machine: no usage reports, and the loopback's address
# for this host (else Ray takes the address of the route to the outside).
os.environ.setdefault("RAY_USAGE_STATS_ENABLED", "0")
os.environ.setdefault("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER", "0")

import ray  # noqa: E402

from velkor.ray import KEYS, Rollouts  # noqa: E402
from velkor.record import whole  # noqa: E402

MIB = 1 << 20


def usable_cpus():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def key_list(text):
    keys = tuple(k for k in text.split(",") if k)
    if not keys or any(k not in KEYS for k in keys):
        raise argparse.ArgumentTypeError(
            f"{text!r}: a comma-separated list of {', '.join(KEYS)}")
    return keys


def argument_parser():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--actors", type=whole(1), default=usable_cpus(),
                        help="Ray actors, one CPU each (default: the CPUs "
                             "this process may use)")
    parser.add_argument("--games", type=whole(1), default=256,
                        help="games in each actor's batch (default 256)")
    parser.add_argument("--steps", type=whole(1), default=3001,
                        help="steps of every game (default 3001: a whole "
                             "run)")
    parser.add_argument("--seed", type=whole(0), default=0,
                        help="the first game's seed (default 0)")
    parser.add_argument("--keys", type=key_list, default=KEYS,
                        help=f"what comes back to the driver, of "
                             f"{','.join(KEYS)} (default all)")
    parser.add_argument("--parts", action="store_true",
                        help="Rollouts.parts: each actor's part as Ray "
                             "holds it, not copied into joined arrays")
    return parser


class MemorySampler:
    """The largest sum of proportional set sizes (shared pages divided
    among their users: Ray's object store counted once) of this process and
    all its descendants, sampled every 0.2 s. None without psutil."""

    def __init__(self):
        try:
            import psutil
        except ImportError:
            self.peak = None
            return
        self.psutil, self.peak = psutil, 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        me = self.psutil.Process()
        while not self.done.wait(0.2):
            total = 0
            for process in [me, *me.children(recursive=True)]:
                try:
                    total += process.memory_full_info().pss
                except (self.psutil.Error, AttributeError):
                    pass
            self.peak = max(self.peak, total)

    def stop(self):
        if self.peak is not None:
            self.done.set()
            self.thread.join()
        return self.peak


def main(argv=None):
    args = argument_parser().parse_args(argv)
    started = time.perf_counter()
    # "local": a Ray of its own even where another runs on this machine.
    ray.init(address="local", num_cpus=args.actors, include_dashboard=False,
             log_to_driver=False, _node_ip_address="127.0.0.1")
    try:
        sampler = MemorySampler()
        rollouts = Rollouts(actors=args.actors, games=args.games,
                            actor_options={"num_cpus": 1})
        rollouts.run(1, keys=["terminations"])  # every actor up
        ready = time.perf_counter()
        collect = rollouts.parts if args.parts else rollouts.run
        result = collect(args.steps, seed=args.seed, keys=args.keys)
        finished = time.perf_counter()
        peak = sampler.stop()
    finally:
        ray.shutdown()
    games = args.actors * args.games
    parts = result if args.parts else [result]
    sizes = {key: sum(part[key].nbytes for part in parts)
             for key in args.keys}
    print(f"{args.actors} actors x {args.games} games x {args.steps} steps: "
          f"{games * args.steps / (finished - ready):,.0f} game-steps a "
          f"second")
    print(f"Ray and its actors took {ready - started:.1f} s to start; the "
          f"run {finished - ready:.1f} s")
    print(f"result: {sum(sizes.values()) / MIB:,.1f} MiB ("
          + ", ".join(f"{key} {size / MIB:,.1f}" for key, size in
                      sizes.items()) + ")")
    # ru_maxrss is in KiB on Linux.
    driver = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(f"memory: the driver's peak {driver / MIB:,.0f} MiB (resident); "
          + (f"this process and Ray's together {peak / MIB:,.0f} MiB at "
             f"most (proportional)" if peak is not None else
             "Ray's processes not sampled (no psutil)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
