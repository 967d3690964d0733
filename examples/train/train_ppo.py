"""Trains PPO (Stable-Baselines3) on the batch engine to fly the four drones
through the scoring window, and compares it with doing nothing and with
random controls over whole runs. Not part of CI.

    pip install ".[sb3,record]"
    python examples/train/train_ppo.py --steps 3000000 --out my-run

Hyperparameters: ppo.json beside this file (--config another). Writes
learning_curve.png and results.json into --out (by default a new
folder under the system's temporary folder: the committed curve and
results beside this file are rewritten only with --out examples/train).
"""

import argparse
import json
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from velkor.arena import TURNS, Arena

HERE = Path(__file__).resolve().parent


def usable_cpus():
    """The CPUs this process may run on (its affinity), which a container
    or taskset can make fewer than the machine's."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count()


def curve_callback(base):
    """The callback class over Stable-Baselines3's BaseCallback, imported
    only once the arguments are read."""

    class Curve(base):
        """The final scores of the runs that end while learning (the policy
        with its exploration noise), and every `every` steps the score of
        the policy itself (deterministic) over `runs` held-out runs."""

        def __init__(self, envs, every, runs, seed):
            super().__init__()
            self.envs, self.every, self.runs = envs, every, runs
            self.seed = seed
            self.training = []  # (timesteps, final score)
            self.evaluated = []  # (timesteps, mean final score)
            self._next = every

        def _on_step(self):
            for info, done in zip(self.locals["infos"],
                                  self.locals["dones"]):
                if done:  # the points are the raw game's, not normalized
                    score = float(info["points"].sum(dtype=np.float32))
                    self.training.append((self.num_timesteps, score))
            if self.num_timesteps >= self._next:
                self._next += self.every
                mean, _ = evaluate(policy_of(self.model, self.envs),
                                   self.runs, self.seed)
                self.evaluated.append((self.num_timesteps, mean))
            return True

    return Curve


def policy_of(model, envs):
    """The trained policy as controls 0..255 for raw observations."""
    view = getattr(envs, "view", None) or (lambda o: o)

    def policy(observation):
        action, _ = model.predict(envs.normalize_obs(view(observation)),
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


def scaled_view():
    from velkor.views import scaled

    return scaled


def scaled_envs(envs):
    """`envs` seeing velkor.views.scaled's observation."""
    from gymnasium import spaces
    from stable_baselines3.common.vec_env import VecEnvWrapper

    from velkor.views import SCALED_SIZE, scaled

    class Scaled(VecEnvWrapper):
        def __init__(self, venv):
            super().__init__(venv, observation_space=spaces.Box(
                -1, 1, (SCALED_SIZE,), np.float32))

        def reset(self):
            return scaled(self.venv.reset())

        def step_wait(self):
            observations, rewards, dones, infos = self.venv.step_wait()
            for info in infos:
                if "terminal_observation" in info:
                    info["terminal_observation"] = scaled(
                        info["terminal_observation"])
            return scaled(observations), rewards, dones, infos

    return Scaled(envs)


def whole(low):
    """An argparse type: a whole number >= low."""
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"{text!r} is not a whole number") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"{text} is not >= {low}")
        return value
    return parse


def argument_parser():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=whole(1), default=3_000_000,
                        help="environment steps to learn from, over all "
                             "games (default 3,000,000)")
    parser.add_argument("--config", type=Path, default=HERE / "ppo.json",
                        help="the hyperparameters (default ppo.json here)")
    parser.add_argument("--envs", type=whole(1),
                        help="games stepped together in the batch "
                             "(default the config's, 64)")
    parser.add_argument("--eval-runs", type=whole(1), default=64,
                        help="held-out whole runs for the final comparison "
                             "(default 64)")
    parser.add_argument("--seed", type=whole(0), default=0,
                        help="seed of the learner and of the games it "
                             "trains on (default 0); held-out runs start "
                             "from seed 10,000")
    parser.add_argument("--observation", choices=("raw", "scaled"),
                        default="raw",
                        help="what the network sees: the raw 30 values "
                             "(default) or velkor.views.scaled's 29, without "
                             "the score")
    parser.add_argument("--torch-threads", type=whole(1), default=2,
                        help="PyTorch's threads (default 2)")
    parser.add_argument("--eval-every", type=whole(1), default=500_000,
                        help="steps between two evaluations of the policy "
                             "on 16 held-out runs, the curve's points "
                             "(default 500,000)")
    parser.add_argument("--out", type=Path,
                        help="the folder for results.json and "
                             "learning_curve.png, made if missing (default: "
                             "a new folder under the temporary folder; "
                             "examples/train rewrites the committed ones)")
    return parser


def parse_arguments(argv=None):
    parser = argument_parser()
    args = parser.parse_args(argv)
    # The folder is checked before hours of training, not after.
    if args.out is None:
        args.out = Path(tempfile.mkdtemp(prefix="velkor-train-"))
    try:
        args.out.mkdir(parents=True, exist_ok=True)
        probe = tempfile.NamedTemporaryFile(dir=args.out)
        probe.close()
    except OSError as error:
        parser.error(f"--out {args.out}: {error.strerror or error}")
    return args


def main():
    args = parse_arguments()
    import torch
    from stable_baselines3 import PPO
    from stable_baselines3.common.callbacks import BaseCallback
    from stable_baselines3.common.vec_env import VecNormalize

    from velkor.sb3 import BatchVecEnv

    sys.path.insert(0, str(HERE.parent.parent / "bench"))
    from arena_bench import processor  # the machine's CPU model

    print(f"writing into {args.out}", flush=True)
    torch.set_num_threads(args.torch_threads)
    config = json.loads(args.config.read_text())
    if args.envs is None:
        args.envs = config["envs"]

    envs = BatchVecEnv(args.envs, threads=1, normalized=True)
    if args.observation == "scaled":
        envs = scaled_envs(envs)
    envs = VecNormalize(envs, **config["vec_normalize"])
    if args.observation == "scaled":
        envs.view = scaled_view()
    envs.seed(args.seed)
    model = PPO("MlpPolicy", envs, seed=args.seed, device="cpu", verbose=0,
                **config["ppo"])
    held_seed = config["held_seed"]  # runs the learner never saw
    curve = curve_callback(BaseCallback)(envs, args.eval_every,
                                         config["curve_runs"], held_seed)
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
        "cores": usable_cpus(),
        "cpus": sorted(os.sched_getaffinity(0)),
        "config": config,
        "torch_threads": args.torch_threads,
        "observation": args.observation,
        "seed": args.seed,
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
    print(f"written: {args.out / 'results.json'}, "
          f"{args.out / 'learning_curve.png'}")


if __name__ == "__main__":
    main()
