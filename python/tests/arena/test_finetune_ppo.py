"""examples/train/finetune_ppo.py for a few thousand steps: the cloned
network becomes the PPO actor's mean unchanged, the per-drone envs fly it
as the cloned network flies the batch, and a short run writes its model,
results and curve with the CPUs it ran on; not that it learns."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parents[3] / "examples" / "train"
TURNS = 200


@pytest.fixture(scope="module")
def cloned(tmp_path_factory):
    """A small cloned network (train_bc.py's --out)."""
    out = tmp_path_factory.mktemp("bc")
    done = subprocess.run(
        [sys.executable, str(HERE / "train_bc.py"), "--rounds", "1",
         "--games", "2", "--turns", str(TURNS), "--eval-runs", "2",
         "--out", str(out)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return out


def test_the_drone_envs_fly_the_actor_as_the_network_flies_the_batch(
        cloned):
    import torch
    from stable_baselines3 import PPO

    sys.path.insert(0, str(HERE))
    import finetune_ppo
    import train_bc

    saved = torch.load(cloned / "model.pt")
    network = train_bc.Network(saved["hidden"], 0)
    network.model.load_state_dict(saved["state_dict"])
    envs = finetune_ppo.drone_envs(2, 77)
    model = PPO("MlpPolicy", envs, device="cpu", policy_kwargs={
        "net_arch": {"pi": saved["hidden"], "vf": saved["hidden"]},
        "activation_fn": torch.nn.ReLU})
    finetune_ppo.copy_weights(network.model, finetune_ppo.actor_of(model))

    observation = envs.reset()
    assert observation.shape == (8, 13)
    points = np.zeros(8)
    for _ in range(TURNS):
        action, _ = model.predict(observation, deterministic=True)
        observation, rewards, dones, _ = envs.step(action)
        points += rewards
        assert not dones.any()
    train_bc.TURNS = TURNS
    _, _, scores = train_bc.rollout(network, lambda batch: np.zeros(
        (2, 12), np.float32), 2, [77, 78], 1.0, np.random.default_rng(0))
    assert scores.min() > 0  # the clone flew through the window
    np.testing.assert_allclose(points.reshape(2, 4).sum(1), scores,
                               rtol=1e-4)


def test_a_short_run_writes_model_results_and_curve(cloned, tmp_path):
    done = subprocess.run(
        [sys.executable, str(HERE / "finetune_ppo.py"), "--bc", str(cloned),
         "--games", "2", "--warmup-steps", "2048", "--steps", "2048",
         "--eval-runs", "2", "--curve-runs", "16", "--turns", str(TURNS),
         "--out", str(tmp_path)], capture_output=True, text=True,
        timeout=900)
    assert done.returncode == 0, done.stderr
    results = json.loads((tmp_path / "results.json").read_text())
    assert results["cpus"] == sorted(os.sched_getaffinity(0))
    assert results["timesteps"] == 4096
    curve = results["curve"]
    # The actor starts as the clone (the cloning's own validation score)
    # and stays it while the critic alone learns.
    bc = json.loads((cloned / "results.json").read_text())
    assert curve[0]["validation_mean"] == bc["curve"][0]["validation_mean"]
    assert curve[1]["steps"] == 2048
    assert curve[1]["validation_mean"] == curve[0]["validation_mean"]
    assert curve[0]["std_units"] == pytest.approx(0.5)
    assert len(results["held_out"]) == 2
    for name in ("model.pt", "model.npz", "learning_curve.png"):
        assert (tmp_path / name).stat().st_size > 0


def test_bad_arguments_are_named(tmp_path):
    for args, named in ((["--bc", str(tmp_path)], "model.pt"),
                        (["--bc", str(tmp_path), "--steps", "0"], "--steps")):
        done = subprocess.run(
            [sys.executable, str(HERE / "finetune_ppo.py"), *args, "--out",
             str(tmp_path)], capture_output=True, text=True, timeout=120)
        assert done.returncode == 2 and named in done.stderr, done.stderr
