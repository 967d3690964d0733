"""velkor.multi through SuperSuit into Stable-Baselines3, the usual road from
PettingZoo to SB3. SuperSuit copies the environment by pickling it, for
worker processes and in process alike."""

import numpy as np
import pytest
import supersuit as ss
import torch
from stable_baselines3 import PPO

from velkor.arena import TURNS
from velkor.multi import AGENTS, parallel_env

from test_gym import random_actions

COPIES = 2
SEED = 11


def concat_envs(num_cpus, base_class="gymnasium"):
    markov = ss.pettingzoo_env_to_vec_env_v1(parallel_env())
    return ss.concat_vec_envs_v1(markov, COPIES, num_cpus=num_cpus,
                                 base_class=base_class)


def play(envs, controls):
    """Every observation and reward of a seeded run with the given controls
    (one row of three a sub-env each turn)."""
    observations, _ = envs.reset(seed=SEED)
    seen, rewards = [observations], []
    for action in controls:
        observations, reward, _, _, _ = envs.step(action)
        seen.append(observations)
        rewards.append(reward)
    envs.close()
    return np.array(seen), np.array(rewards)


def test_copies_in_worker_processes_play_as_copies_in_process():
    # Past the end of a run, so that the copies' own generators carry on.
    steps, count = TURNS + 20, COPIES * len(AGENTS)
    controls = random_actions(steps * count, 4, size=3).reshape(
        steps, count, 3)
    in_process = play(concat_envs(0), controls)
    in_workers = play(concat_envs(2), controls)
    for here, there in zip(in_process, in_workers):
        assert np.array_equal(here, there)
    observations = in_process[0]
    agents = len(AGENTS)
    assert observations.shape[:2] == (steps + 1, count)
    # Each copy plays a game of its own.
    assert not np.array_equal(observations[:, :agents],
                              observations[:, agents:])


@pytest.mark.parametrize("num_cpus", [0, 2])
def test_ppo_learns_for_a_few_hundred_steps(num_cpus):
    torch.set_num_threads(1)  # a small network: threads only cost here
    envs = concat_envs(num_cpus, base_class="stable_baselines3")
    count = COPIES * len(AGENTS)
    assert envs.num_envs == count
    model = PPO("MlpPolicy", envs, n_steps=32, batch_size=64, n_epochs=1,
                seed=0, device="cpu")
    model.learn(total_timesteps=2 * 32 * count)
    assert model.num_timesteps >= 2 * 32 * count
    action, _ = model.predict(envs.reset(), deterministic=True)
    assert action.shape == (count, 3)
    envs.close()
