"""velkor.replay's recorders: every run of an ArenaEnv, or of one sub-env
of an ArenaVectorEnv through its autoresets, is kept as a replay that
re-simulates to the game's state, hostile controls by their bits."""

import gymnasium
import numpy as np
import pytest

import velkor.gym  # noqa: F401  (registers velkor/Arena-v0)
from velkor import replay as R
from velkor.arena import TURN, TURNS
from velkor.gym import ArenaEnv, ArenaVectorEnv, NormalizedActions


def hostile_actions(count, seed, size=12):
    """Controls all over 0..255 with NaNs (signalling too), infinities,
    -0 and values just outside mixed in."""
    rng = np.random.default_rng(seed)
    actions = rng.uniform(0, 255, (count, size)).astype(np.float32)
    bits = actions.view(np.uint32)
    odd = rng.random((count, size)) < 0.1
    bits[odd] = rng.choice(np.array(
        [0x7fa00001, 0xffc00000, 0x7f800000, 0x80000000, 0x437f0001],
        np.uint32), odd.sum())
    return actions


@pytest.mark.parametrize("make", [
    lambda: ArenaEnv(),
    lambda: gymnasium.make("velkor/Arena-v0", steps_per_turn=2),
], ids=["ArenaEnv", "made"])
def test_every_run_is_kept_and_replays_to_its_end(make, tmp_path):
    env = R.RecordReplay(make(), path=tmp_path / "run-{episode}.vkr")
    steps = env.unwrapped.steps_per_turn
    actions = hostile_actions(TURNS, 1)
    observation, _ = env.reset(seed=2 ** 32 + 7)
    for action in actions:
        observation, _, terminated, _, _ = env.step(action)
    assert terminated and observation[TURN] == -1
    env.step(actions[0])  # a game whose run is over: nothing kept
    first = env.replay
    assert (first.seed, first.steps_per_turn, first.turns) == (7, steps,
                                                               TURNS)
    np.testing.assert_array_equal(first.controls().view(np.uint32),
                                  actions.view(np.uint32))
    assert R.load(tmp_path / "run-0.vkr") == first
    outcome = R.play(first)
    assert outcome.matches and outcome.score == observation[25]

    # The next run takes its seed from the environment's generator; it is
    # kept at close, 40 turns long.
    observation, _ = env.reset()
    for action in actions[:40]:
        observation = env.step(action)[0]
    assert env.recording.turns == 40
    env.close()
    second = R.load(tmp_path / "run-1.vkr")
    assert second.turns == 40 and second.seed != first.seed
    np.testing.assert_array_equal(
        R.play(second).observations[-1], observation[:26])


def test_one_sub_env_of_the_vector_env_through_its_autoreset(tmp_path):
    envs = R.RecordReplayVector(ArenaVectorEnv(3, threads=2), index=1,
                                path=tmp_path / "sub-{episode}.vkr")
    actions = hostile_actions(TURNS + 30, 3, size=36).reshape(-1, 3, 12)
    envs.reset(seed=10)
    for turn, action in enumerate(actions):
        observations, _, terminations, _, _ = envs.step(action)
        if turn == TURNS - 1:
            assert terminations[1]
    envs.close()
    first, second = (R.load(tmp_path / f"sub-{n}.vkr") for n in (0, 1))
    assert (first.seed, first.turns) == (11, TURNS)
    np.testing.assert_array_equal(first.controls().view(np.uint32),
                                  actions[:TURNS, 1].view(np.uint32))
    assert R.play(first).matches
    # The step after the end reset the game and took no action of it.
    assert second.turns == 29
    np.testing.assert_array_equal(
        second.controls().view(np.uint32),
        actions[TURNS + 1:, 1].view(np.uint32))
    np.testing.assert_array_equal(R.play(second).observations[-1],
                                  observations[1, :26])

    # The same seeds as an ArenaEnv reset with seed 11, then reset().
    env = R.RecordReplay(ArenaEnv())
    env.reset(seed=11)
    env.reset()
    env.step(actions[0, 1])
    env.close()
    assert env.replay.seed == second.seed


def test_a_reset_mask_that_leaves_the_sub_env_keeps_its_run(tmp_path):
    envs = R.RecordReplayVector(ArenaVectorEnv(2), index=0)
    envs.reset(seed=[5, 6])
    actions = hostile_actions(20, 4, size=24).reshape(-1, 2, 12)
    for action in actions[:10]:
        envs.step(action)
    envs.reset(options={"reset_mask": np.array([False, True])})
    for action in actions[10:]:
        observations = envs.step(action)[0]
    envs.close()
    assert (envs.replay.seed, envs.replay.turns) == (5, 20)
    np.testing.assert_array_equal(R.play(envs.replay).observations[-1],
                                  observations[0, :26])


@pytest.mark.parametrize("vector", [False, True])
def test_a_first_reset_without_a_seed(vector):
    # Seed 0 (or i for sub-env i) in older releases, entropy in newer ones:
    # either way the run replays to the game's state.
    if vector:
        env = R.RecordReplayVector(ArenaVectorEnv(2), index=1)
        actions = hostile_actions(80, 7, size=24).reshape(-1, 2, 12)
    else:
        env = R.RecordReplay(ArenaEnv())
        actions = hostile_actions(80, 7)
    env.reset()
    for action in actions:
        observation = env.step(action)[0]
    env.close()
    seen = observation[1] if vector else observation
    np.testing.assert_array_equal(R.play(env.replay).observations[-1],
                                  seen[:26])


def test_wrapped_after_its_first_reset_the_next_seed_is_found():
    inner = ArenaEnv()
    inner.reset(seed=5)
    inner.step(np.full(12, 255, np.float32))
    env = R.RecordReplay(inner)
    env.reset()
    for action in hostile_actions(60, 6):
        observation = env.step(action)[0]
    env.close()
    assert env.replay.seed not in (0, 5)
    np.testing.assert_array_equal(R.play(env.replay).observations[-1],
                                  observation[:26])


def test_misuse_is_named():
    with pytest.raises(ValueError, match="before any action wrapper"):
        R.RecordReplay(NormalizedActions(ArenaEnv()))
    with pytest.raises(ValueError, match="index"):
        R.RecordReplayVector(ArenaVectorEnv(2), index=2)
    # A step that goes round the recorder: the run does not replay, and
    # the recorder says so.
    inner = ArenaEnv()
    env = R.RecordReplay(inner)
    env.reset(seed=1)
    for _ in range(30):
        env.step(np.full(12, 255, np.float32))
    inner.step(np.full(12, 0, np.float32))
    env.step(np.full(12, 255, np.float32))
    with pytest.raises(RuntimeError, match="does not replay"):
        env.close()
