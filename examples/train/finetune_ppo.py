"""PPO fine-tuning of the cloned network (train_bc.py's model.pt): the
network becomes the mean of a Stable-Baselines3 PPO actor of the same
shape, one shared by the four drones as in cloning, with a small initial
log-std (a unit of control noise already costs the pilot a quarter of its
score), a critic warmed up first with the actor frozen, then PPO on
BatchVecEnv's games split into one sub-env per drone. Not part of CI
beyond a few thousand steps.

    pip install ".[sb3,record]"
    python examples/train/train_bc.py --seed 0 --out bc-run
    python examples/train/finetune_ppo.py --bc bc-run --seed 0 --out my-run

Hyperparameters: finetune.json beside this file (--config another).
Writes model.pt, model.npz (train_bc.py's forms), results.json and
learning_curve.png into --out (by default a new folder under the system's
temporary folder). The cloned network and the fine-tuned one are both
scored deterministically on the same held-out runs (seeds from 10,000);
the curve's points on validation runs (from 20,000).
"""

import argparse
import json
import math
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import train_bc  # noqa: E402  (the network, its features and its scoring)


def drone_envs(games, seed):
    """BatchVecEnv's `games` games as 4 x games sub-envs, one per drone:
    its features (train_bc.features of velkor.views.drone_views) as the
    observation, its 3 controls in its own frame as the action in [-1, 1]
    ((control - 128) / 128, the cloned network's output), its own points
    as the reward."""
    import torch
    from gymnasium import spaces
    from stable_baselines3.common.vec_env import VecEnvWrapper

    from velkor import views as V
    from velkor.sb3 import BatchVecEnv

    def observe(observations):
        views = V.drone_views(observations).reshape(-1, V.DRONE_VIEW)
        with torch.no_grad():
            return train_bc.features(views).numpy()

    class Drones(VecEnvWrapper):
        def __init__(self, venv):
            self.games = venv.num_envs
            VecEnvWrapper.__init__(
                self, venv, observation_space=spaces.Box(
                    -np.inf, np.inf, (13,), np.float32),
                action_space=spaces.Box(-1, 1, (3,), np.float32))
            self.num_envs = 4 * self.games
            self.points = np.zeros((self.games, 4), np.float64)

        def reset(self):
            self.points[:] = 0
            return observe(self.venv.reset())

        def step_async(self, actions):
            a = np.clip(np.asarray(actions, np.float32), -1, 1)
            views = np.clip(np.rint(128 + 128 * a), 0, 255)
            self.venv.step_async(
                V.controls_of_views(views.reshape(self.games, 4, 3)))

        def step_wait(self):
            observations, team, dones, infos = self.venv.step_wait()
            points = np.array([i["points"] for i in infos], np.float64)
            rewards = points - self.points
            # A run that ended this step is already reset, its points
            # cleared: its last step's reward is shared out evenly.
            rewards[dones] = team[dones, None] / 4
            self.points = points
            drone_infos = []
            for game, info in enumerate(infos):
                for _ in range(4):
                    drone_infos.append({})
                if dones[game]:
                    last = observe(info["terminal_observation"][None])
                    for d in range(4):
                        drone_infos[4 * game + d] = {
                            "terminal_observation": last[d],
                            "TimeLimit.truncated":
                                info.get("TimeLimit.truncated", False)}
            return (observe(observations), rewards.reshape(-1)
                    .astype(np.float32), np.repeat(dones, 4), drone_infos)

    envs = BatchVecEnv(games, threads=1)
    envs.seed(seed)
    return Drones(envs)


def linear_layers(module):
    from torch import nn

    return [m for m in module.modules() if isinstance(m, nn.Linear)]


def copy_weights(source, target):
    """Linear layers of `source` onto those of `target`, in order."""
    import torch

    from_layers, to_layers = linear_layers(source), linear_layers(target)
    if [m.weight.shape for m in from_layers] != \
            [m.weight.shape for m in to_layers]:
        raise ValueError("networks of different shapes")
    with torch.no_grad():
        for a, b in zip(from_layers, to_layers):
            b.weight.copy_(a.weight)
            b.bias.copy_(a.bias)


def actor_of(model):
    """The PPO actor's mean network as one Sequential, sharing its layers."""
    from torch import nn

    return nn.Sequential(model.policy.mlp_extractor.policy_net,
                         model.policy.action_net)


def std_units(model):
    """The actor's mean exploration noise, in control units."""
    return float(128 * model.policy.log_std.detach().exp().mean())


def set_actor_trainable(model, trainable):
    for p in actor_of(model).parameters():
        p.requires_grad_(trainable)
    model.policy.log_std.requires_grad_(trainable)


def curve_callback(base, network, model, pilot, config):
    class Curve(base):
        """Every `eval_every` steps the actor's mean, flown alone over the
        validation runs."""

        def __init__(self):
            super().__init__()
            self.points, self._next = [], 0
            self.start = time.time()

        def record(self, steps):
            copy_weights(actor_of(model), network.model)
            mean, sd = train_bc.evaluate(network, pilot, config["curve_runs"],
                                         config["validation_seed"])
            self.points.append({
                "steps": int(steps),
                "seconds": round(time.time() - self.start, 1),
                "std_units": std_units(model),
                "validation_mean": mean, "validation_sd": sd})
            print(json.dumps(self.points[-1]), flush=True)

        def _on_rollout_end(self):
            if self.num_timesteps >= self._next:
                self._next = self.num_timesteps + config["eval_every"]
                self.record(self.num_timesteps)

        def _on_step(self):
            return True

    return Curve()


def argument_parser():
    whole = train_bc.whole
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bc", type=Path, required=True,
                        help="train_bc.py's --out folder (its model.pt)")
    parser.add_argument("--config", type=Path,
                        default=HERE / "finetune.json",
                        help="the hyperparameters (default finetune.json "
                             "here)")
    parser.add_argument("--seed", type=whole(0), default=0,
                        help="seed of the learner and of its training runs "
                             "(default 0)")
    parser.add_argument("--steps", type=whole(1),
                        help="drone-steps of PPO after the critic's warm-up "
                             "(the config's by default)")
    parser.add_argument("--warmup-steps", type=whole(0),
                        help="drone-steps that train the critic alone "
                             "(the config's by default)")
    parser.add_argument("--games", type=whole(1),
                        help="games stepped together (the config's)")
    parser.add_argument("--eval-runs", type=whole(1),
                        help="held-out runs of the final score (config's)")
    parser.add_argument("--curve-runs", type=whole(1),
                        help="validation runs of each curve point "
                             "(config's)")
    parser.add_argument("--turns", type=whole(1), default=train_bc.TURNS,
                        help="turns of each scored run (default the whole "
                             "3001; fewer only to try the script)")
    parser.add_argument("--torch-threads", type=whole(1), default=2,
                        help="PyTorch's threads (default 2)")
    parser.add_argument("--out", type=Path,
                        help="the folder for model.pt, results.json and "
                             "learning_curve.png (default: a new folder "
                             "under the temporary folder)")
    return parser


def main(argv=None):
    parser = argument_parser()
    args = parser.parse_args(argv)
    config = json.loads(args.config.read_text())
    for key in ("steps", "warmup_steps", "games", "eval_runs", "curve_runs"):
        if getattr(args, key) is not None:
            config[key] = getattr(args, key)
    if not (args.bc / "model.pt").is_file():
        parser.error(f"--bc {args.bc}: no model.pt (train_bc.py's --out)")
    train_bc.TURNS = args.turns
    if args.out is None:
        args.out = Path(tempfile.mkdtemp(prefix="velkor-finetune-"))
    args.out.mkdir(parents=True, exist_ok=True)
    print(f"writing into {args.out}", flush=True)

    import torch
    from stable_baselines3 import PPO
    from stable_baselines3.common.callbacks import BaseCallback
    from stable_baselines3.common.vec_env import VecNormalize

    from velkor.pilot import Pilot

    torch.set_num_threads(args.torch_threads)
    saved = torch.load(args.bc / "model.pt")
    hidden = saved["hidden"]
    network = train_bc.Network(hidden, args.seed)
    network.model.load_state_dict(saved["state_dict"])
    pilot = Pilot()
    cloned = train_bc.evaluate(network, pilot, config["eval_runs"],
                               config["held_seed"])
    print(json.dumps({"cloned_held_out": cloned}), flush=True)

    # Training seeds above the cloning's, below 2**32.
    seed = 1_000_000 * (args.seed + 1) + 500_000
    envs = VecNormalize(drone_envs(config["games"], seed), norm_obs=False,
                        norm_reward=True, gamma=config["ppo"]["gamma"])
    policy_kwargs = {"net_arch": {"pi": hidden, "vf": hidden},
                     "activation_fn": torch.nn.ReLU,
                     "log_std_init": math.log(config["initial_std_units"]
                                              / 128)}
    model = PPO("MlpPolicy", envs, seed=args.seed, device="cpu", verbose=0,
                policy_kwargs=policy_kwargs, **config["ppo"])
    copy_weights(network.model, actor_of(model))
    curve = curve_callback(BaseCallback, network, model, pilot, config)
    curve.record(0)
    start = time.time()
    if config["warmup_steps"]:
        set_actor_trainable(model, False)
        model.learn(total_timesteps=config["warmup_steps"], callback=curve)
        set_actor_trainable(model, True)
    model.learn(total_timesteps=config["steps"], callback=curve,
                reset_num_timesteps=False)
    seconds = time.time() - start
    curve.record(model.num_timesteps)

    copy_weights(actor_of(model), network.model)
    torch.save({"hidden": hidden, "state_dict": network.model.state_dict()},
               args.out / "model.pt")
    train_bc.save_arrays(network, args.out / "model.npz")
    final = train_bc.evaluate(network, pilot, config["eval_runs"],
                              config["held_seed"])
    results = {"method": "PPO fine-tuning of the cloned network, shared "
                         "per-drone actor", "seed": args.seed,
               "bc": str(args.bc.resolve()), "config": config,
               "turns": args.turns, "timesteps": model.num_timesteps,
               "training_seconds": round(seconds),
               "cpus": train_bc.usable_cpus(), "machine": train_bc.processor(),
               "torch_threads": args.torch_threads,
               "cloned_held_out": cloned, "held_out": final,
               "final_std_units": std_units(model),
               "curve": curve.points}
    (args.out / "results.json").write_text(json.dumps(results, indent=1))
    print(json.dumps({"cloned_held_out": cloned, "held_out": final,
                      "seconds": round(seconds)}))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 4.5))
    axes.plot([c["steps"] for c in curve.points],
              [c["validation_mean"] for c in curve.points], "o-",
              label=f"actor's mean, {config['curve_runs']} validation runs")
    axes.axvline(config["warmup_steps"], color="grey", linestyle="-.",
                 label="end of the critic's warm-up")
    axes.axhline(cloned[0], color="blue", linestyle=":",
                 label=f"cloned network, held out: {cloned[0]:.0f}")
    axes.axhline(122992.66, color="green", linestyle="--", label="pilot")
    axes.set_xlabel("drone-steps (4 per game step)")
    axes.set_ylabel("final score of a run")
    axes.set_title(f"PPO fine-tuning of the cloned network, seed "
                   f"{args.seed}: {final[0]:.0f} over {config['eval_runs']} "
                   "held-out runs")
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(args.out / "learning_curve.png", dpi=100)


if __name__ == "__main__":
    sys.exit(main())
