"""examples/train's scripts for a few thousand steps: that they run and
write their results and curves where told, with the CPUs they ran on, and
that the cloned model's NumPy copy flies as the network does; not that they
learn."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

SCRIPT = Path(__file__).resolve().parents[3] / "examples" / "train" / \
    "train_bc.py"


def test_a_short_run_writes_model_results_and_curve(tmp_path):
    out = tmp_path / "run"
    done = subprocess.run(
        [sys.executable, str(SCRIPT), "--rounds", "2", "--games", "2",
         "--turns", "200", "--eval-runs", "2", "--out", str(out)],
        capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    results = json.loads((out / "results.json").read_text())
    assert results["cpus"] == sorted(os.sched_getaffinity(0))
    assert len(results["curve"]) == 2
    assert results["curve"][-1]["samples"] == 2 * 2 * 200 * 4
    assert len(results["held_out"]) == 2  # mean, s.d.
    assert (out / "learning_curve.png").stat().st_size > 0

    # The NumPy copy that `dataset --kind medium` flies gives the same
    # controls as the network itself.
    import torch

    sys.path.insert(0, str(SCRIPT.parent))
    import train_bc

    from velkor.dataset import ViewNetwork
    from velkor.views import controls_of_views, drone_views

    saved = torch.load(out / "model.pt")
    network = train_bc.Network(saved["hidden"], 0)
    network.model.load_state_dict(saved["state_dict"])
    rng = np.random.default_rng(1)
    observations = rng.uniform(-30, 30, (64, 30)).astype(np.float32)
    np.testing.assert_array_equal(
        ViewNetwork(out / "model.npz")(observations),
        controls_of_views(network.controls(drone_views(observations))))


def test_bad_arguments_are_named(tmp_path):
    for args, named in ((["--rounds", "0"], "--rounds"),
                        (["--seed", "x"], "--seed")):
        done = subprocess.run([sys.executable, str(SCRIPT), *args, "--out",
                               str(tmp_path)], capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 2 and named in done.stderr


@pytest.mark.parametrize("observation", ["raw", "scaled"])
def test_ppo_runs_a_few_thousand_steps(tmp_path, observation):
    script = SCRIPT.parent / "train_ppo.py"
    done = subprocess.run(
        [sys.executable, str(script), "--steps", "2048", "--envs", "4",
         "--eval-runs", "2", "--eval-every", "1024", "--observation",
         observation, "--out", str(tmp_path)],
        capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    results = json.loads((tmp_path / "results.json").read_text())
    assert results["timesteps"] >= 2048
    assert results["cpus"] == sorted(os.sched_getaffinity(0))
    assert results["config"]["ppo"]["n_steps"] == 512
    assert results["observation"] == observation
    assert (tmp_path / "learning_curve.png").stat().st_size > 0
