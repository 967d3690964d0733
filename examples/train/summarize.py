"""Joins the results of training runs into the baselines' table rows and
one learning-curve figure per method.

    python examples/train/summarize.py --pilot 123009.89 \\
        --bc run-bc-0 run-bc-1 run-bc-2 --ppo run-ppo-0 run-ppo-1 \\
        --finetune run-ft-0 run-ft-1 --figures docs

Each folder is one run's --out (results.json inside). Prints Markdown rows:
mean over the training seeds of the held-out mean, the spread across
seeds (s.d. of their means) and within runs (mean s.d. over the held-out
runs), the wall time, the machine and the share of the pilot's score."""

import argparse
import json
from pathlib import Path

import numpy as np


def load(folders):
    return [json.loads((Path(f) / "results.json").read_text())
            for f in folders]


def score_of(result, method):
    return result["ppo"] if method == "ppo" else result["held_out"]


def row(name, results, method, pilot):
    means = np.array([score_of(r, method)[0] for r in results])
    within = np.mean([score_of(r, method)[1] for r in results])
    seconds = [r["training_seconds"] for r in results]
    cpus = sorted({len(r["cpus"]) for r in results})
    machine = results[0]["machine"]
    spread = f" ± {means.std():,.1f}" if len(means) > 1 else ""
    return (f"| {name} | {means.mean():,.1f}{spread} (runs ± {within:,.1f}) "
            f"| {len(results)} | {min(seconds)}–{max(seconds)} s on "
            f"{'/'.join(map(str, cpus))} cores | {machine} | "
            f"{means.mean() / pilot:.1%} |")


def figure(groups, method, path, pilot):
    """groups: (name, results) pairs, one line style each."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(figsize=(8, 4.5))
    for (group, results), style in zip(groups, ("o-", "s--")):
        for r in results:
            if method == "finetune":
                x = [c["steps"] for c in r["curve"]]
                y = [c["validation_mean"] for c in r["curve"]]
                axes.set_xlabel("drone-steps (4 per game step)")
            elif method == "bc":
                x = [c["seconds"] for c in r["curve"]]
                y = [c["validation_mean"] for c in r["curve"]]
                axes.set_xlabel("training seconds (2 cores)")
            else:
                x = [c[0] for c in r["curve"]]
                y = [c[1] for c in r["curve"]]
                axes.set_xlabel("environment steps")
            line, = axes.plot(x, y, style, label=f"{group}seed {r['seed']}")
            if method == "finetune":  # where it started, on the same runs
                axes.axhline(y[0], linestyle=":", color=line.get_color())
    axes.axhline(pilot, color="green", linestyle="--", label="the pilot")
    if method != "finetune":  # its changes are a few hundred points
        axes.axhline(pilot / 4, color="grey", linestyle=":",
                     label="a quarter of the pilot")
    axes.set_ylabel("final score of a run (16 evaluation runs)")
    axes.set_title({"bc": "Behaviour cloning from the pilot",
                    "ppo": "PPO (Stable-Baselines3)",
                    "finetune": "PPO fine-tuning of the cloned network "
                                "(dotted: each seed's clone)"}[method])
    axes.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def argument_parser():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pilot", type=float, required=True,
                        help="the pilot's mean score on the held-out runs, "
                             "for the share column")
    parser.add_argument("--bc", nargs="*", default=[], metavar="FOLDER",
                        help="train_bc.py runs' --out folders")
    parser.add_argument("--ppo", nargs="*", default=[], metavar="FOLDER",
                        help="train_ppo.py runs' --out folders")
    parser.add_argument("--ppo-scaled", nargs="*", default=[],
                        metavar="FOLDER",
                        help="train_ppo.py --observation scaled runs' "
                             "folders")
    parser.add_argument("--finetune", nargs="*", default=[],
                        metavar="FOLDER",
                        help="finetune_ppo.py runs' --out folders")
    parser.add_argument("--figures", type=Path, metavar="FOLDER",
                        help="where to write baselines-<method>.png "
                             "(default: no figures)")
    return parser


def main(argv=None):
    args = argument_parser().parse_args(argv)
    groups = {"bc": [], "ppo": [], "finetune": []}
    for method, folders, name in (
            ("bc", args.bc, "behaviour cloning"), ("ppo", args.ppo, "PPO"),
            ("ppo", args.ppo_scaled, "PPO, scaled observation"),
            ("finetune", args.finetune, "PPO fine-tuning of the clone")):
        if not folders:
            continue
        results = load(folders)
        for r, f in zip(results, folders):
            # Older runs did not record their seed: the folder's last digits.
            r.setdefault("seed", Path(f).name.rsplit("seed", 1)[-1])
        print(row(name, results, method, args.pilot))
        label = "scaled, " if "scaled" in name else ""
        groups[method].append((label, results))
    for method, found in groups.items():
        if args.figures and found:
            figure(found, method, args.figures / f"baselines-{method}.png",
                   args.pilot)


if __name__ == "__main__":
    main()
