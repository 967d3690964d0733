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


@pytest.fixture
def concat_envs():
    """Makes SuperSuit's vector envs of COPIES copies of parallel_env(), and
    closes them however the test ends: a worker process left running keeps
    the test run from exiting."""
    made = []

    def make(num_cpus, base_class="gymnasium"):
        markov = ss.pettingzoo_env_to_vec_env_v1(parallel_env())
        envs = ss.concat_vec_envs_v1(markov, COPIES, num_cpus=num_cpus,
                                     base_class=base_class)
        made.append(envs)
        return envs

    yield make
    for envs in made:
        envs.close()


def play(envs, controls):
    """Every observation and reward of a run from reset(seed=SEED) with the
    given controls (one row of three a sub-env each turn)."""
    observations, _ = envs.reset(seed=SEED)
    seen, rewards = [observations], []
    for action in controls:
        observations, reward, _, _, _ = envs.step(action)
        seen.append(observations)
        rewards.append(reward)
    return np.array(seen), np.array(rewards)


def play_unwrapped(seed, controls):
    """The observations of one game as parallel_env() plays it itself, a
    new run following the end of one as SuperSuit starts it: reset()."""
    env = parallel_env()
    observations, _ = env.reset(seed=seed)
    seen = [np.stack([observations[agent] for agent in AGENTS])]
    for action in controls:
        observations, _, terminations, truncations, _ = env.step(
            dict(zip(AGENTS, action)))
        if all(terminations.values()) or all(truncations.values()):
            observations, _ = env.reset()
        seen.append(np.stack([observations[agent] for agent in AGENTS]))
    env.close()
    return np.array(seen)


def test_copies_play_as_the_original_would_in_process_and_in_workers(
        concat_envs):
    # Past the end of a run, so that the copies' own generators carry on.
    steps, agents = TURNS + 20, len(AGENTS)
    count = COPIES * agents
    controls = random_actions(steps * count, 4, size=3).reshape(
        steps, count, 3)
    in_process = play(concat_envs(0), controls)
    in_workers = play(concat_envs(2), controls)
    for here, there in zip(in_process, in_workers):
        assert np.array_equal(here, there)
    observations = in_process[0]
    assert observations.shape[:2] == (steps + 1, count)
    # SuperSuit seeds copy i with SEED + i.
    for i in range(COPIES):
        game = slice(i * agents, (i + 1) * agents)
        expected = play_unwrapped(SEED + i, controls[:, game])
        assert np.array_equal(observations[:, game], expected), i
    assert not np.array_equal(observations[:, :agents],
                              observations[:, agents:])


@pytest.mark.parametrize("num_cpus", [0, 2])
def test_ppo_learns_for_a_few_hundred_steps(concat_envs, num_cpus):
    torch.set_num_threads(1)  # a small network: threads only cost here
    envs = concat_envs(num_cpus, base_class="stable_baselines3")
    count = COPIES * len(AGENTS)
    assert envs.num_envs == count
    # No seed for PPO: it would call the wrapper's seed(), which SuperSuit
    # 3.11 leaves pointing at a method its vector envs no longer have.
    model = PPO("MlpPolicy", envs, n_steps=32, batch_size=64, n_epochs=1,
                device="cpu")
    model.learn(total_timesteps=2 * 32 * count)
    assert model.num_timesteps >= 2 * 32 * count
    action, _ = model.predict(envs.reset(), deterministic=True)
    assert action.shape == (count, 3)
