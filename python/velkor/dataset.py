"""python -m velkor dataset: offline datasets of whole runs in Minari's
format (pip install minari), checked with Minari's own loader.

    python -m velkor dataset --kind expert --episodes 100 --out datasets

--kind expert: the pilot (velkor.pilot.Pilot, 122,992.66 at seed 0);
medium: the behaviour-cloned network shipped in velkor/models/ (NumPy only);
random: controls drawn uniformly from the action space. Episode i is the
run of seed --seed + i (recorded in each episode's metadata by Minari, and
in the dataset's description); a random policy draws from a generator of
the same seed. The dataset is written under --out as Minari's dataset root
(MINARI_DATASETS_PATH), with the id velkor/arena-KIND-v0."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path
from typing import Any, Callable, Optional, Sequence

import numpy as np

KINDS = ("expert", "medium", "random")
MEDIUM_MODEL = Path(__file__).resolve().parent / "models" / "bc_medium.npz"
PROGRAM = "python -m velkor dataset"
# The network's input, as examples/train/train_bc.py forms it.
UNITS = (100.0, 32, 100, 32, 100, 32)
COARSE = (5.0, 10, 5, 10, 1, 10, 1)


def dataset_id(kind: str) -> str:
    return f"velkor/arena-{kind}-v0"


class ViewNetwork:
    """The behaviour-cloned policy of examples/train/train_bc.py from its
    weights saved as arrays (w0, b0, w1, b1, ...): one network for the four
    drones' views, each axis's control regressed and rounded."""

    def __init__(self, path: Path = MEDIUM_MODEL) -> None:
        with np.load(path) as saved:
            count = sum(1 for k in saved.files if k.startswith("w"))
            self.layers = [(saved[f"w{i}"].astype(np.float32),
                            saved[f"b{i}"].astype(np.float32))
                           for i in range(count)]

    def __call__(self, observation: Any) -> Any:
        """(..., 26 or 30) observations to (..., 12) controls."""
        from .views import drone_views

        return self.controls_of(drone_views(observation))

    def controls_of(self, view: Any) -> Any:
        """(..., 4, 7) drone views to (..., 12) controls of the game."""
        from .views import controls_of_views

        view = np.asarray(view, np.float32)
        flat = view.reshape(-1, 7)
        fine = np.clip(flat[:, :6] * np.array(UNITS, np.float32), -3, 3)
        x = np.concatenate([flat * np.array(COARSE, np.float32), fine], 1)
        for i, (w, b) in enumerate(self.layers):
            x = x @ w.T + b
            if i + 1 < len(self.layers):
                x = np.maximum(x, 0)
        best = np.clip(np.rint(128 + 128 * x), 0, 255).astype(np.float32)
        return controls_of_views(best.reshape(view.shape[:-1] + (3,)))


def policy_of(kind: str, env: Any, seed: int) -> Callable[[Any], Any]:
    if kind == "expert":
        from .pilot import Pilot

        return Pilot()
    if kind == "medium":
        return ViewNetwork()
    env.action_space.seed(seed)
    return lambda observation: env.action_space.sample()


def write(kind: str, episodes: int, out: Path, seed: int = 0) -> Any:
    """Writes the dataset and returns it as minari.load_dataset loads it."""
    os.environ["MINARI_DATASETS_PATH"] = str(out.resolve())
    import gymnasium
    import minari

    from .registration import ENV_ID, register

    register()
    env = minari.DataCollector(gymnasium.make(ENV_ID), record_infos=False)
    policy = policy_of(kind, env, seed)
    scores = []
    for episode in range(episodes):
        observation, _ = env.reset(seed=seed + episode)
        done, score = False, 0.0
        while not done:
            action = np.asarray(policy(observation), np.float32)
            observation, reward, terminated, truncated, _ = env.step(action)
            score += float(reward)
            done = terminated or truncated
        scores.append(score)
    seeds = f"{seed}..{seed + episodes - 1}"
    env.create_dataset(
        dataset_id=dataset_id(kind), eval_env=ENV_ID,
        algorithm_name={"expert": "velkor.pilot.Pilot",
                        "medium": "behaviour cloning (velkor/models)",
                        "random": "uniform random controls"}[kind],
        author="velkor", code_permalink="python -m velkor dataset",
        description=(f"{episodes} whole runs of velkor/Arena-v0 flown by the "
                     f"{kind} policy; episode i has the seed {seed} + i "
                     f"({seeds}); mean score {np.mean(scores):.2f}"))
    env.close()
    return minari.load_dataset(dataset_id(kind))


def check(dataset: Any, kind: str, episodes: int, seed: int) -> list[float]:
    """Reads every episode back with Minari's loader: the count, whole runs
    and the recorded seeds; returns the episodes' scores."""
    if dataset.total_episodes != episodes:
        raise RuntimeError(f"{dataset.total_episodes} episodes read back, "
                           f"not {episodes}")
    scores = []
    metadata = list(dataset.storage.get_episode_metadata(range(episodes)))
    for index, episode in enumerate(dataset.iterate_episodes()):
        if not episode.terminations[-1] or len(episode.actions) != 3001:
            raise RuntimeError(f"episode {index} is not a whole run")
        if int(metadata[index].get("seed", -1)) != seed + index:
            raise RuntimeError(f"episode {index}: seed "
                               f"{metadata[index].get('seed')}, not "
                               f"{seed + index}")
        scores.append(float(np.sum(episode.rewards)))
    return scores


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=PROGRAM,
                                description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("--kind", choices=KINDS, required=True,
                   help="expert (the pilot), medium (the shipped network) "
                        "or random")
    p.add_argument("--episodes", type=int, required=True,
                   help="whole runs to record (>= 1)")
    p.add_argument("--out", type=Path, required=True,
                   help="Minari's dataset root to write into")
    p.add_argument("--seed", type=int, default=0,
                   help="the first episode's seed (default 0)")
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parser().parse_args(argv)
    if args.episodes < 1:
        parser().error("--episodes must be at least 1")
    if not 0 <= args.seed <= 2**32 - args.episodes:
        parser().error("--seed and the episodes' seeds must be in 0..2^32-1")
    try:
        import minari  # noqa: F401
    except ImportError:
        print(f"{PROGRAM}: needs Minari (pip install minari)", file=sys.stderr)
        return 2
    dataset = write(args.kind, args.episodes, args.out, args.seed)
    scores = check(dataset, args.kind, args.episodes, args.seed)
    print(f"{dataset_id(args.kind)}: {args.episodes} episodes under "
          f"{args.out}, mean score {np.mean(scores):.2f} "
          f"(s.d. {np.std(scores):.2f}), read back by minari.load_dataset")
    return 0


if __name__ == "__main__":
    sys.exit(main())
