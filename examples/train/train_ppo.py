"""Trains PPO (Stable-Baselines3) on the batch engine to fly the four drones
through the scoring window, and compares it with doing nothing and with
random controls over whole runs. Not part of CI.

    pip install ".[sb3,record]"
    python examples/train/train_ppo.py --steps 3000000

Writes learning_curve.png and results.json beside this file (or --out).
"""

import argparse
import json
import os
import sys
import time
from pathlib import Path

import numpy as np
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.callbacks import BaseCallback
from stable_baselines3.common.vec_env import VecNormalize

from velkor.arena import TURNS, Arena
from velkor.sb3 import BatchVecEnv

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "bench"))
from arena_bench import processor  # noqa: E402  (the machine's CPU model)


class Curve(BaseCallback):
    """The final scores of the runs that end while learning (the policy
    with its exploration noise), and every `every` steps the score of the
    policy itself (deterministic) over `runs` held-out runs."""

    def __init__(self, envs, every, runs, seed):
        super().__init__()
        self.envs, self.every, self.runs, self.seed = envs, every, runs, seed
        self.training = []  # (timesteps, final score)
        self.evaluated = []  # (timesteps, mean final score)
        self._next = every

    def _on_step(self):
        for info, done in zip(self.locals["infos"], self.locals["dones"]):
            if done:  # the points are the raw game's, not normalized
                score = float(info["points"].sum(dtype=np.float32))
                self.training.append((self.num_timesteps, score))
        if self.num_timesteps >= self._next:
            self._next += self.every
            mean, _ = evaluate(policy_of(self.model, self.envs), self.runs,
                               self.seed)
            self.evaluated.append((self.num_timesteps, mean))
        return True


def policy_of(model, envs):
    """The trained policy as controls 0..255 for raw observations."""

    def policy(observation):
        action, _ = model.predict(envs.normalize_obs(observation),
                                  deterministic=True)
        return (np.clip(action, -1, 1) + 1) * np.float32(127.5)

    return policy


def evaluate(policy, runs, seed):
    """Mean and standard deviation of the final score of `runs` whole runs
    with seeds seed..seed+runs-1; `policy` maps observations (runs x 30)
    to controls (runs x 12, 0..255)."""
    arena = Arena(runs, threads=0)
    for game in range(runs):
        arena.reset(game, seed + game)
    observation = arena.refresh()
    for _ in range(TURNS):
        arena.steer(policy(observation))
        arena.advance()
        observation = arena.refresh()
    return float(arena.score.mean()), float(arena.score.std())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=3_000_000)
    parser.add_argument("--envs", type=int, default=64)
    parser.add_argument("--eval-runs", type=int, default=64)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--torch-threads", type=int, default=2)
    parser.add_argument("--eval-every", type=int, default=500_000)
    parser.add_argument("--out", type=Path, default=HERE)
    args = parser.parse_args()
    torch.set_num_threads(args.torch_threads)

    envs = VecNormalize(BatchVecEnv(args.envs, threads=1, normalized=True),
                        norm_obs=True, norm_reward=True, gamma=0.995)
    envs.seed(args.seed)
    model = PPO("MlpPolicy", envs, n_steps=512, batch_size=4096,
                n_epochs=5, gamma=0.995, gae_lambda=0.95, learning_rate=3e-4,
                ent_coef=0.0, seed=args.seed, device="cpu", verbose=0)
    held_seed = 10_000  # runs the learner never saw
    curve = Curve(envs, args.eval_every, 16, held_seed)
    start = time.time()
    model.learn(total_timesteps=args.steps, callback=curve)
    seconds = time.time() - start

    envs.training = False
    trained = policy_of(model, envs)
    rng = np.random.default_rng(args.seed + 1)
    results = {
        "timesteps": model.num_timesteps,
        "training_seconds": round(seconds),
        "machine": processor(),
        "cores": os.cpu_count(),
        "torch_threads": args.torch_threads,
        "envs": args.envs,
        "eval_runs": args.eval_runs,
        "do_nothing": evaluate(
            lambda o: np.zeros((len(o), 12), np.float32), args.eval_runs,
            held_seed),
        "random": evaluate(
            lambda o: rng.uniform(0, 255, (len(o), 12)).astype(np.float32),
            args.eval_runs, held_seed),
        "ppo": evaluate(trained, args.eval_runs, held_seed),
        "curve": curve.evaluated,
    }
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "results.json").write_text(json.dumps(results, indent=1))
    print(json.dumps(results, indent=1))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 4.5))
    if curve.training:
        steps, scores = np.array(curve.training).T
        axes.plot(steps, scores, ".", markersize=2, alpha=0.3,
                  label="training runs (with exploration noise)")
    if curve.evaluated:
        steps, scores = np.array(curve.evaluated).T
        axes.plot(steps, scores, "o-", label="the policy, 16 held-out runs")
    for name, colour in (("do_nothing", "grey"), ("random", "red")):
        axes.axhline(results[name][0], color=colour, linestyle="--",
                     label=f"{name.replace('_', ' ')}: "
                           f"{results[name][0]:.1f}")
    axes.set_xlabel("environment steps")
    axes.set_ylabel("final score of a run")
    axes.set_title(f"PPO on the batch engine, {args.envs} games: "
                   f"{results['ppo'][0]:.1f} over {args.eval_runs} held-out "
                   "runs")
    axes.legend(loc="upper left", fontsize="small")
    figure.tight_layout()
    figure.savefig(args.out / "learning_curve.png", dpi=100)


if __name__ == "__main__":
    main()
