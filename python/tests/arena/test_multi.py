"""velkor.multi against PettingZoo's own tests and the game it wraps."""

import copy
import gc
import pickle
import weakref

import cloudpickle
import numpy as np
import pytest
from pettingzoo.test import parallel_api_test, parallel_seed_test

from velkor.arena import TURNS
from velkor.gym import ArenaEnv
from velkor.multi import AGENTS, parallel_env

from test_gym import random_actions


def test_parallel_api_test_passes_over_whole_runs():
    # Long enough for two whole runs, so the end of a run is checked too.
    parallel_api_test(parallel_env(), num_cycles=TURNS + 10)


def test_parallel_seed_test_passes():
    parallel_seed_test(lambda: parallel_env(steps_per_turn=2))


def test_agents_see_their_slot_and_neighbours_of_the_same_game():
    """The agents' observations, rewards and ends, against ArenaEnv stepped
    with the same twelve controls and seed."""
    env, single = parallel_env(), ArenaEnv()
    assert env.observation_space("drone_1") is env.observation_space(
        "drone_4")
    observations, infos = env.reset(seed=3)
    game, _ = single.reset(seed=3)
    steps, ended = 0, False
    for controls in random_actions(TURNS, 2):
        actions = {a: controls[3 * s:3 * s + 3] for s, a in enumerate(AGENTS)}
        observations, rewards, terminations, truncations, infos = env.step(
            actions)
        game, reward, terminated, _, info = single.step(controls)
        steps += 1
        for s, agent in enumerate(AGENTS):
            before, after = (s - 1) % 4, (s + 1) % 4
            expected = np.concatenate([
                game[6 * s:6 * s + 6], [game[26 + s]],
                game[6 * before:6 * before + 3],
                game[6 * after:6 * after + 3], [game[24]]]).astype(np.float32)
            assert np.array_equal(observations[agent], expected)
            assert observations[agent] in env.observation_space(agent)
            assert infos[agent]["points"] == info["points"][s]
            assert terminations[agent] == terminated and not truncations[agent]
        assert sum(rewards.values()) == pytest.approx(reward, abs=1e-3)
        if terminated:
            ended = True
            break
    assert ended and steps == TURNS and env.agents == []


def test_an_agent_without_an_action_keeps_its_controls():
    partial, full = parallel_env(), parallel_env()
    partial.reset(seed=1), full.reset(seed=1)
    climb = np.array([130, 126, 255], np.float32)
    everyone = {a: climb for a in AGENTS}
    partial.step(everyone), full.step(everyone)
    for _ in range(50):
        a = partial.step({"drone_2": climb})[0]
        b = full.step(everyone)[0]
        assert all(np.array_equal(a[k], b[k]) for k in AGENTS)


def test_bad_actions_and_steps_after_the_end():
    env = parallel_env()
    with pytest.raises(RuntimeError):
        env.step({})
    env.reset()
    with pytest.raises(ValueError):
        env.step({"drone_1": np.zeros(4)})


def test_state_is_the_whole_game_and_unknown_agents_are_refused():
    env, single = parallel_env(), ArenaEnv()
    env.reset(seed=6), single.reset(seed=6)
    controls = random_actions(1, 4)[0]
    env.step({a: controls[3 * s:3 * s + 3] for s, a in enumerate(AGENTS)})
    game = single.step(controls)[0]
    assert np.array_equal(env.state(), game)
    assert env.state() in env.state_space
    for bad in ({"drone_5": np.zeros(3)}, {"drone_1": np.zeros(3), 1: 0}):
        with pytest.raises(ValueError, match="no agents"):
            env.step(bad)


def test_np_random_draws_the_next_seeds_and_can_be_set():
    env, other = parallel_env(), parallel_env()
    env.reset(seed=4)
    assert env.np_random_seed == 4
    other.np_random = np.random.default_rng(4)
    assert other.np_random_seed == -1
    assert repr(env.reset()) == repr(other.reset())  # the same next seed


def test_envs_are_freed_once_their_spaces_were_asked_for():
    env = parallel_env()
    env.observation_space("drone_1"), env.action_space("drone_2")
    gone = weakref.ref(env)
    del env
    gc.collect()
    assert gone() is None


COPIERS = [lambda env: pickle.loads(pickle.dumps(env)), copy.deepcopy,
           lambda env: cloudpickle.loads(cloudpickle.dumps(env))]


@pytest.mark.parametrize("copier", COPIERS,
                         ids=["pickle", "deepcopy", "cloudpickle"])
def test_copies_go_on_bit_for_bit(copier):
    env = parallel_env(steps_per_turn=2)
    env.reset(seed=2)
    actions = random_actions(TURNS + 10, 5)
    for controls in actions[:500]:
        env.step({a: controls[3 * s:3 * s + 3] for s, a in enumerate(AGENTS)})
    copied = copier(env)
    for controls in actions[500:]:
        if not env.agents:
            a, b = env.reset(), copied.reset()  # unseeded: the generator's
        else:
            step = {agent: controls[3 * s:3 * s + 3]
                    for s, agent in enumerate(AGENTS[:3])}
            a, b = env.step(step), copied.step(step)
        assert repr(a) == repr(b)
        assert env.agents == copied.agents


def test_render_test_passes_with_every_mode(display):
    from pettingzoo.test import render_test
    from pettingzoo.utils.conversions import parallel_to_aec

    render_test(lambda render_mode=None: parallel_to_aec(
        parallel_env(render_mode=render_mode)))


def test_human_without_a_display_fails_when_made(monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    with pytest.raises(RuntimeError, match="window"):
        parallel_env(render_mode="human")
