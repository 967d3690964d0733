"""Behaviour cloning from the pilot in plain PyTorch: one network shared by
the four drones (velkor.views.drone_views: each drone in its own frame), a
regression of each axis's control, trained on the pilot's
runs and then, round by round, on the states the network itself visits,
labelled by the pilot (velkor.pilot on the same batch: DAgger). Not part of
CI beyond a few thousand steps.

    pip install ".[sb3,record]"      # PyTorch, NumPy, Matplotlib
    python examples/train/train_bc.py --seed 0 --out my-run

Hyperparameters: bc.json beside this file (--config another). Writes
model.pt, results.json and learning_curve.png into --out (by default a new
folder under the system's temporary folder). Held-out runs start from seed
10,000, validation runs (that pick the round kept) from 20,000; no
training run uses either.
"""

import argparse
import copy
import json
import os
import platform
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
TURNS = 3001


def usable_cpus():
    """The CPUs this process may run on (its affinity)."""
    if hasattr(os, "sched_getaffinity"):
        return sorted(os.sched_getaffinity(0))
    return list(range(os.cpu_count() or 1))


def processor():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


# Views to arena units (distances and speeds per step), where the pilot's
# decisions lie within a few units of the edge; and to about unit size.
UNITS = (100.0, 32, 100, 32, 100, 32)
COARSE = (5.0, 10, 5, 10, 1, 10, 1)


def features(views):
    """(n, 7) drone views to the network's input: the values that the
    stepping turns on (distance from the edge, speeds, height) in arena
    units, clipped to +-3, and the views magnified to about unit size."""
    import torch

    v = torch.as_tensor(views)
    fine = torch.clamp(v[:, :6] * torch.tensor(UNITS), -3, 3)
    return torch.cat([v * torch.tensor(COARSE), fine], 1)


class Network:
    """An MLP from a drone's features to its 3 controls, regressed as
    (control - 128) / 128 and rounded: neighbouring controls are near in
    effect, which a regression knows and a classifier must learn."""

    def __init__(self, hidden, seed):
        import torch
        from torch import nn

        torch.manual_seed(seed)
        layers, width = [], 13
        for h in hidden:
            layers += [nn.Linear(width, h), nn.ReLU()]
            width = h
        layers.append(nn.Linear(width, 3))
        self.model = nn.Sequential(*layers)

    def outputs(self, views):
        return self.model(features(views))

    def controls(self, views):
        """(..., 7) views to (..., 3) controls in the drones' frames."""
        import torch

        flat = np.asarray(views, np.float32).reshape(-1, 7)
        with torch.no_grad():
            out = self.outputs(flat).numpy()
        best = np.clip(np.rint(128 + 128 * out), 0, 255).astype(np.float32)
        return best.reshape(views.shape[:-1] + (3,))


def save_arrays(network, path):
    """The weights as w0, b0, w1, b1, ... for velkor.dataset.ViewNetwork,
    which runs them with NumPy alone."""
    from torch import nn

    linear = [m for m in network.model if isinstance(m, nn.Linear)]
    arrays = {}
    for i, layer in enumerate(linear):
        arrays[f"w{i}"] = layer.weight.detach().numpy().astype(np.float32)
        arrays[f"b{i}"] = layer.bias.detach().numpy().astype(np.float32)
    np.savez_compressed(path, **arrays)


def rollout(network, pilot, games, seeds, learner_share, rng, library=None):
    """One whole run of `games` games: the pilot's controls as labels of
    every drone's view on the way; each game flown by the network (a share
    `learner_share` of them) or by the pilot. Returns the views, the labels
    (view-frame controls 0..255) and the final scores."""
    import velkor
    from velkor import views as V

    batch = velkor.Batch(games, threads=1, library=library)
    for g, seed in enumerate(seeds):
        batch.reset(g, int(seed))
    by_network = rng.random(games) < learner_share
    xs, ys = [], []
    for _ in range(TURNS):
        observation = batch.observe()
        view = V.drone_views(observation)
        labels = pilot(batch)
        label_views = np.clip(V.views_of_controls(labels), 0, 255)
        xs.append(view.reshape(-1, 7))
        ys.append(label_views.reshape(-1, 3))
        controls = labels.copy()
        if by_network.any():
            mine = V.controls_of_views(network.controls(view[by_network]))
            controls[by_network] = mine
        batch.steer(controls.reshape(games, 4, 3))
        batch.step()
        batch.count_turn()
    scores = batch.observe()[:, 25].astype(np.float64)
    batch.close()
    return (np.concatenate(xs), np.concatenate(ys).astype(np.float32),
            scores)


def evaluate(network, pilot, runs, seed, library=None):
    """Mean and s.d. of the final score of `runs` whole runs flown by the
    network alone, seeds seed..seed+runs-1."""
    _, _, scores = rollout(network, pilot, runs, range(seed, seed + runs),
                           1.0, np.random.default_rng(0), library)
    return float(scores.mean()), float(scores.std())


def train(network, optimizer, xs, ys, epochs, batch_size, rng):
    import torch
    from torch.nn import functional as F

    n = len(xs)
    for _ in range(epochs):
        order = rng.permutation(n)
        for start in range(0, n, batch_size):
            pick = order[start:start + batch_size]
            out = network.outputs(xs[pick])
            target = (torch.as_tensor(ys[pick], dtype=torch.float32)
                      - 128) / 128
            loss = F.mse_loss(out, target)
            optimizer.zero_grad()
            loss.backward()
            optimizer.step()
    return float(loss.item())


def whole(low):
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
    parser.add_argument("--config", type=Path, default=HERE / "bc.json",
                        help="the hyperparameters (default bc.json here)")
    parser.add_argument("--seed", type=whole(0), default=0,
                        help="seed of the network and of its training runs "
                             "(default 0)")
    parser.add_argument("--rounds", type=whole(1),
                        help="rounds of data (the config's by default)")
    parser.add_argument("--games", type=whole(1),
                        help="games per round (the config's by default)")
    parser.add_argument("--turns", type=whole(1), default=TURNS,
                        help="turns of each run (default the whole 3001; "
                             "fewer only to try the script)")
    parser.add_argument("--eval-runs", type=whole(1),
                        help="held-out runs of the final score (config's)")
    parser.add_argument("--torch-threads", type=whole(1), default=2,
                        help="PyTorch's threads (default 2)")
    parser.add_argument("--out", type=Path,
                        help="the folder for model.pt, results.json and "
                             "learning_curve.png (default: a new folder "
                             "under the temporary folder)")
    return parser


def main(argv=None):
    global TURNS
    parser = argument_parser()
    args = parser.parse_args(argv)
    config = json.loads(args.config.read_text())
    for key in ("rounds", "games", "eval_runs"):
        if getattr(args, key) is not None:
            config[key] = getattr(args, key)
    TURNS = args.turns
    if args.out is None:
        args.out = Path(tempfile.mkdtemp(prefix="velkor-bc-"))
    args.out.mkdir(parents=True, exist_ok=True)
    print(f"writing into {args.out}", flush=True)

    import torch

    from velkor.pilot import Pilot

    torch.set_num_threads(args.torch_threads)
    rng = np.random.default_rng(args.seed)
    pilot = Pilot()
    network = Network(config["hidden"], args.seed)
    optimizer = torch.optim.Adam(network.model.parameters(),
                                 lr=config["learning_rate"])
    games = config["games"]
    xs = np.zeros((0, 7), np.float32)
    ys = np.zeros((0, 3), np.float32)
    curve, start, best = [], time.time(), None
    samples = 0
    for r in range(config["rounds"]):
        shares = config["learner_share"]
        share = shares[min(r, len(shares) - 1)]
        # Training seeds below the held-out 10,000, one range per seed.
        seeds = (1_000_000 * (args.seed + 1) + r * games
                 + np.arange(games)) % 2**32
        x, y, flown = rollout(network, pilot, games, seeds, share, rng)
        samples += len(x)
        xs = np.concatenate([xs, x])[-config["keep_samples"]:]
        ys = np.concatenate([ys, y])[-config["keep_samples"]:]
        epochs = config["epochs_first" if r == 0 else "epochs_per_round"]
        loss = train(network, optimizer, xs, ys, epochs,
                     config["batch_size"], rng)
        # Validation runs, neither trained on nor held out: the round that
        # flies them best is kept.
        mean, sd = evaluate(network, pilot, config["curve_runs"],
                            config["validation_seed"])
        if best is None or mean > best[0]:
            best = (mean, r, copy.deepcopy(network.model.state_dict()))
        curve.append({"round": r, "samples": samples,
                      "seconds": round(time.time() - start, 1),
                      "loss": loss, "flown_mean": float(flown.mean()),
                      "validation_mean": mean, "validation_sd": sd})
        print(json.dumps(curve[-1]), flush=True)
    seconds = time.time() - start
    network.model.load_state_dict(best[2])
    torch.save({"hidden": config["hidden"],
                "state_dict": network.model.state_dict()},
               args.out / "model.pt")
    save_arrays(network, args.out / "model.npz")
    final = evaluate(network, pilot, config["eval_runs"], config["held_seed"])
    results = {"method": "behaviour cloning (DAgger rounds), shared per-drone "
                         "network", "seed": args.seed, "config": config,
               "turns": TURNS,
               "training_seconds": round(seconds), "cpus": usable_cpus(),
               "machine": processor(), "torch_threads": args.torch_threads,
               "kept_round": best[1], "held_out": final, "curve": curve}
    (args.out / "results.json").write_text(json.dumps(results, indent=1))
    print(json.dumps({"held_out": final, "seconds": round(seconds)}))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 4.5))
    axes.plot([c["seconds"] for c in curve],
              [c["validation_mean"] for c in curve], "o-",
              label=f"network after each round, {config['curve_runs']} "
                    "validation runs")
    axes.plot([seconds], [final[0]], "s", color="black",
              label=f"kept round, {config['eval_runs']} held-out runs")
    axes.axhline(122992.66, color="green", linestyle="--", label="pilot")
    axes.axhline(0.25 * 122992.66, color="grey", linestyle=":",
                 label="a quarter of the pilot")
    axes.set_xlabel("training seconds")
    axes.set_ylabel("final score of a run")
    axes.set_title(f"Behaviour cloning from the pilot, seed {args.seed}: "
                   f"{final[0]:.0f} over {config['eval_runs']} held-out runs")
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(args.out / "learning_curve.png", dpi=100)


if __name__ == "__main__":
    sys.exit(main())
