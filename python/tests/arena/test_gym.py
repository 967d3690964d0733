"""velkor.gym against Gymnasium's own checks and its documented behaviour."""

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import velkor.gym  # noqa: F401  (registers velkor/Arena-v0)
from velkor.arena import SCORE, TURN, TURNS
from velkor.gym import ArenaEnv, ArenaVectorEnv, NormalizedActions

CLIMB = np.array([128, 128, 255] * 4, np.float32)  # every drone up at once


def random_actions(count, seed, size=12):
    """Controls all over 0..255, with some out of range and NaN mixed in."""
    rng = np.random.default_rng(seed)
    actions = rng.uniform(0, 255, (count, size)).astype(np.float32)
    odd = rng.random((count, size))
    actions[odd < 0.03] = np.nan
    actions[(odd > 0.03) & (odd < 0.06)] = 300
    return actions


def trajectory(env, actions):
    return np.array([env.step(a)[0] for a in actions])


MODES = ArenaEnv.metadata["render_modes"]


@pytest.mark.parametrize("make", [
    lambda mode: ArenaEnv(render_mode=mode),
    lambda mode: gymnasium.make("velkor/Arena-v0", render_mode=mode).unwrapped,
    lambda mode: gymnasium.make("velkor/Arena-v0", render_mode=mode),
], ids=["ArenaEnv", "made-unwrapped", "made"])
@pytest.mark.parametrize("mode", MODES)
def test_check_env_passes_with_the_render_check(make, mode, display):
    # Made through gymnasium.make, with its registration, the checker also
    # renders every other declared mode.
    env = make(mode)
    check_env(env, skip_render_check=False)
    env.close()


def test_spaces_hold_every_observation_of_wild_runs():
    env = ArenaEnv()
    for seed in (0, 1):
        observation, _ = env.reset(seed=seed)
        assert observation in env.observation_space
        terminated, steps = False, 0
        for action in random_actions(TURNS, seed):
            observation, reward, terminated, truncated, info = env.step(
                action)
            steps += 1
            assert observation in env.observation_space, observation
            assert not truncated
            assert info["points"].sum(dtype=np.float32) == observation[SCORE]
            if terminated:
                break
        assert terminated and steps == TURNS and observation[TURN] == -1


def test_rewards_add_up_to_the_score_and_the_run_stands_still_at_its_end():
    env = ArenaEnv(steps_per_turn=3)
    env.reset()
    total, terminated = 0.0, False
    while not terminated:
        observation, reward, terminated, _, _ = env.step(CLIMB)
        total += reward
    assert total == pytest.approx(float(observation[SCORE]))
    again = env.step(CLIMB)
    assert again[1] == 0 and again[2] and np.array_equal(again[0],
                                                         observation)


def batch_trajectory(seed, actions):
    """The same actions on a game of the batch engine itself."""
    from velkor import Batch

    batch, rows = Batch(1, threads=1), []
    batch.reset(0, seed)
    for action in actions:
        batch.steer(action.reshape(1, 4, 3))
        batch.step()
        batch.count_turn()
        states, _ = batch.drones()
        rows.append(np.concatenate([batch.observe()[0], states[0]]))
    return np.array(rows, np.float32)


def test_seeds_follow_gymnasium():
    actions = random_actions(200, 7)
    env, other = ArenaEnv(), ArenaEnv()
    other.reset(seed=0)  # exactly the module's own run
    zero = trajectory(other, actions)
    assert np.array_equal(zero, batch_trajectory(0, actions))
    assert other.np_random_seed == 0
    env.reset(seed=2 ** 32)  # the noise seed is taken modulo 2^32
    assert np.array_equal(trajectory(env, actions), zero)
    env.reset(seed=5)
    five = trajectory(env, actions)
    assert not np.array_equal(five, zero)  # the noise moved the drones
    env.reset()
    after_five = trajectory(env, actions)
    assert env.np_random_seed == 5
    other.reset(seed=5)
    other.reset()  # the next seed of the generator seeded with 5
    assert np.array_equal(trajectory(other, actions), after_five)
    assert not np.array_equal(after_five, five)
    # Without a seed, entropy: fresh envs run different games.
    runs = []
    for _ in range(3):
        fresh = ArenaEnv()
        fresh.reset()
        runs.append(trajectory(fresh, actions))
        assert fresh.np_random_seed not in (None, 0)
    assert not np.array_equal(runs[0], runs[1])
    assert not np.array_equal(runs[1], runs[2])


def test_bad_actions():
    env = ArenaEnv()
    with pytest.raises(RuntimeError):
        env.step(CLIMB)
    env.reset()
    for bad in (np.zeros(11), np.zeros((2, 12)), [1, 2, 3]):
        with pytest.raises(ValueError):
            env.step(bad)
    with pytest.raises(ValueError):
        ArenaEnv(render_mode="ansi")
    for steps in (0, -1, 1.5, 2 ** 31, "2", True):
        with pytest.raises(ValueError):
            ArenaEnv(steps_per_turn=steps)


def test_values_outside_the_range_leave_the_controls_as_they_were():
    held, kept = ArenaEnv(), ArenaEnv()
    held.reset(seed=0), kept.reset(seed=0)
    first = random_actions(1, 3)[0]
    first[~np.isfinite(first) | (first > 255)] = 100
    for env in (held, kept):
        env.step(first)
    junk = np.array([np.nan, -1, 256, 1e30] * 3, np.float32)
    for _ in range(20):
        assert np.array_equal(held.step(junk)[0], kept.step(first)[0])


def test_normalized_actions_map_minus_one_to_one_onto_the_controls():
    normalized, raw = NormalizedActions(ArenaEnv()), ArenaEnv()
    assert normalized.action_space == gymnasium.spaces.Box(-1, 1, (12,),
                                                           np.float32)
    normalized.reset(seed=3), raw.reset(seed=3)
    rng = np.random.default_rng(4)
    for _ in range(100):
        action = rng.uniform(-1.5, 1.5, 12).astype(np.float32)
        controls = (np.clip(action, -1, 1) + 1) * np.float32(127.5)
        assert np.array_equal(normalized.step(action)[0],
                              raw.step(controls)[0])
    assert list(normalized.action(np.array([-1, 0, 1] * 4))[:3]) == [
        0, 127.5, 255]


def test_rgb_array_is_the_picture():
    env = ArenaEnv(render_mode="rgb_array")
    env.reset()
    frame = env.render()
    assert frame.shape == (800, 800, 3) and frame.dtype == np.uint8
    for _ in range(30):
        env.step(CLIMB)
    assert not np.array_equal(env.render(), frame)  # the drones moved


def test_make_vec_gives_the_native_vector_env():
    envs = gymnasium.make_vec("velkor/Arena-v0", num_envs=5, steps_per_turn=2)
    assert isinstance(envs.unwrapped, ArenaVectorEnv)
    assert envs.metadata["autoreset_mode"] == \
        gymnasium.vector.AutoresetMode.NEXT_STEP
    assert envs.single_observation_space == ArenaEnv(
        steps_per_turn=2).observation_space
    assert envs.observation_space.shape == (5, 30)
    assert envs.action_space.shape == (5, 12)
    observations, infos = envs.reset(seed=9)
    assert observations.shape == (5, 30) and observations.dtype == np.float32
    assert infos["points"].shape == (5, 4)
    envs.close()


def test_vector_autoreset_is_gymnasiums_next_step_and_sub_env_i_is_seed_s_plus_i():
    """Each sub-env steps exactly as its own ArenaEnv: reset with seed
    s + i, reset() after each end of run; the step after an end returns the
    first observation, reward 0 and not terminated, and ignores its action.
    One sub-env is restarted mid-run with reset_mask, so the runs end at
    different steps."""
    count, seed, steps = 3, 11, TURNS + 900
    envs = ArenaVectorEnv(count, threads=2)
    singles = [ArenaEnv() for _ in range(count)]
    actions = random_actions(steps * count, 5).reshape(steps, count, 12)
    observations, _ = envs.reset(seed=seed)
    for i, single in enumerate(singles):
        assert np.array_equal(single.reset(seed=seed + i)[0], observations[i])
    ends, due = [], np.zeros(count, bool)
    for t in range(steps):
        if t == 400:
            mask = np.array([False, True, False])
            observations, _ = envs.reset(seed=[None, 77, None],
                                         options={"reset_mask": mask})
            singles[1].reset(seed=77)
            assert observations[1][TURN] == 0
        observations, rewards, terminations, truncations, infos = envs.step(
            actions[t])
        assert not truncations.any()
        for i, single in enumerate(singles):
            if due[i]:
                expected, reward, terminated = single.reset()[0], 0.0, False
                assert expected[TURN] == 0
            else:
                expected, reward, terminated, _, info = single.step(
                    actions[t, i])
                assert np.array_equal(infos["points"][i], info["points"])
            assert np.array_equal(observations[i], expected), (t, i)
            assert rewards[i] == reward and terminations[i] == terminated
            if terminated:
                ends.append((t, i))
        due = terminations
    assert sorted(i for _, i in ends) == [0, 1, 2]  # each ended once
    assert len({t for t, _ in ends}) == 2  # the restarted one later


def test_vector_seeds_do_not_depend_on_the_number_of_envs_or_threads():
    actions = random_actions(150, 8)
    small = ArenaVectorEnv(2, threads=1)
    large = ArenaVectorEnv(7, threads=3)
    small.reset(seed=40)
    large.reset(seed=[40, 41, 1, 2, 3, 4, 5])
    for action in actions:
        a = small.step(np.tile(action, (2, 1)))[0]
        b = large.step(np.tile(action, (7, 1)))[0]
        assert np.array_equal(a, b[:2])


def test_vector_bad_arguments():
    with pytest.raises(ValueError):
        ArenaVectorEnv(0)
    envs = ArenaVectorEnv(3)
    with pytest.raises(RuntimeError):
        envs.step(np.zeros((3, 12)))
    with pytest.raises(ValueError):
        envs.reset(seed=[1, 2])
    envs.reset()
    with pytest.raises(ValueError):
        envs.step(np.zeros((2, 12)))


def test_record_video_writes_a_short_episode(tmp_path):
    env = gymnasium.make("velkor/Arena-v0", render_mode="rgb_array",
                         max_episode_steps=40)
    env = gymnasium.wrappers.RecordVideo(env, str(tmp_path),
                                         episode_trigger=lambda e: True,
                                         disable_logger=True)
    env.reset(seed=1)
    truncated = terminated = False
    while not (truncated or terminated):
        _, _, terminated, truncated, _ = env.step(CLIMB)
    env.close()
    (video,) = tmp_path.glob("*.mp4")
    assert video.stat().st_size > 1000
