"""velkor.sb3 with Stable-Baselines3 itself."""

import copy
import gc
import os
import pickle

import cloudpickle
import numpy as np
import pytest
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.env_checker import check_env

from velkor.arena import TURNS
from velkor.gym import ArenaEnv, NormalizedActions
from velkor.sb3 import BatchVecEnv

from test_gym import random_actions


@pytest.mark.parametrize("wrap", [lambda env: env, NormalizedActions])
def test_sb3_check_env_passes_on_arena_env(wrap):
    check_env(wrap(ArenaEnv()), warn=True)


def test_sub_env_i_runs_as_an_arena_env_with_seed_s_plus_i_across_its_end():
    count, steps = 2, TURNS + 50
    envs = BatchVecEnv(count, threads=2)
    envs.seed(21)
    observations = envs.reset()
    singles = [ArenaEnv() for _ in range(count)]
    for i, single in enumerate(singles):
        assert np.array_equal(single.reset(seed=21 + i)[0], observations[i])
    actions = random_actions(steps * count, 6).reshape(steps, count, 12)
    for t in range(steps):
        envs.step_async(actions[t])
        observations, rewards, dones, infos = envs.step_wait()
        for i, single in enumerate(singles):
            expected, reward, terminated, _, _ = single.step(actions[t, i])
            assert rewards[i] == np.float32(reward) and dones[i] == terminated
            if terminated:
                assert t == TURNS - 1
                assert np.array_equal(infos[i]["terminal_observation"],
                                      expected)
                expected, _ = single.reset()
            assert np.array_equal(observations[i], expected), (t, i)


def test_ppo_learns_for_a_few_thousand_steps():
    torch.set_num_threads(1)  # a small network: threads only cost here
    envs = BatchVecEnv(8, threads=1)
    model = PPO("MlpPolicy", envs, n_steps=256, batch_size=256, n_epochs=2,
                seed=0, device="cpu")
    model.learn(total_timesteps=4096)
    assert model.num_timesteps >= 4096
    action, _ = model.predict(envs.reset(), deterministic=True)
    assert action.shape == (8, 12)


def test_normalized_actions_are_mapped_as_normalized_actions_maps_them():
    normalized, raw = BatchVecEnv(2, normalized=True), BatchVecEnv(2)
    assert normalized.action_space.low.min() == -1
    normalized.seed(4), raw.seed(4)
    normalized.reset(), raw.reset()
    rng = np.random.default_rng(3)
    wrapper = NormalizedActions(ArenaEnv())
    for _ in range(50):
        action = rng.uniform(-1.5, 1.5, (2, 12)).astype(np.float32)
        normalized.step_async(action)
        raw.step_async(np.array([wrapper.action(a) for a in action]))
        assert np.array_equal(normalized.step_wait()[0], raw.step_wait()[0])


def test_bad_actions():
    envs = BatchVecEnv(3)
    envs.reset()
    with pytest.raises(ValueError):
        envs.step_async(np.zeros((2, 12)))


@pytest.mark.parametrize("copier", [
    lambda env: pickle.loads(pickle.dumps(env)), copy.deepcopy,
    lambda env: cloudpickle.loads(cloudpickle.dumps(env))],
    ids=["pickle", "deepcopy", "cloudpickle"])
def test_copies_go_on_bit_for_bit_across_the_end_of_a_run(copier):
    envs = BatchVecEnv(2, threads=2, normalized=True)
    envs.seed(3)
    envs.reset()
    actions = random_actions(2 * (TURNS + 40), 1).reshape(-1, 2, 12) / 128 - 1
    for a in actions[:2900]:
        envs.step(a)
    copied = copier(envs)
    assert copied.normalized and copied.num_envs == 2
    for t, a in enumerate(actions[2900:]):
        mine, theirs = envs.step(a), copied.step(a)
        assert repr(mine) == repr(theirs), t
    assert np.array_equal(envs.reset(), copied.reset())  # unseeded


def test_without_a_seed_the_sub_envs_run_different_games():
    envs = BatchVecEnv(2, threads=1)
    observations = envs.reset()
    for a in random_actions(30, 2):
        observations, *_ = envs.step(np.tile(a, (2, 1)))
    assert not np.array_equal(observations[0], observations[1])


def test_close_joins_the_threads_and_frees_the_batch():
    gc.collect()
    before = len(os.listdir("/proc/self/task"))
    envs = BatchVecEnv(4, threads=4)
    assert len(os.listdir("/proc/self/task")) == before + 3
    envs.close()
    assert len(os.listdir("/proc/self/task")) == before
    with pytest.raises(ValueError, match="closed"):
        envs.reset()
