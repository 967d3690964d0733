"""velkor.gym against Gymnasium's own checks and its documented behaviour."""

import copy
import gc
import os
import pickle
import subprocess
import sys
import time

import cloudpickle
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


def test_vector_autoreset_is_next_step_and_sub_env_i_is_seed_s_plus_i():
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


@pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")
def test_vector_bad_arguments():
    for bad in ({"num_envs": 0}, {"num_envs": 2, "steps_per_turn": 0},
                {"num_envs": 2, "autoreset_mode": "sometimes"}):
        with pytest.raises(ValueError):
            ArenaVectorEnv(**bad)
    gc.collect()  # the half-made envs close without an error
    envs = ArenaVectorEnv(3)
    with pytest.raises(RuntimeError):
        envs.step(np.zeros((3, 12)))
    for bad in ([1, 2], [1, 2, -3], "123", True, 1.5, [0, 1, 2.5]):
        with pytest.raises(ValueError):
            envs.reset(seed=bad)
    assert envs.reset(seed=np.array([4, 5, 6]))[0].shape == (3, 30)
    assert envs.np_random_seed == (4, 5, 6)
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


# The vector env against Gymnasium's own SyncVectorEnv of ArenaEnvs.

AUTORESET_MODES = list(gymnasium.vector.AutoresetMode)


def assert_same(a, b, where=""):
    """Equal bit for bit, through dicts, tuples and object arrays."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and a.keys() == b.keys(), (where, a, b)
        for key in a:
            assert_same(a[key], b[key], f"{where}[{key!r}]")
    elif isinstance(a, np.ndarray) and a.dtype == object:
        assert isinstance(b, np.ndarray) and b.shape == a.shape, where
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{where}[{i}]")
    elif isinstance(a, (tuple, list)):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{where}[{i}]")
    elif a is None or isinstance(a, (bytes, str)):
        assert a == b, where
    else:
        a, b = np.asarray(a), np.asarray(b)
        assert a.dtype == b.dtype and a.shape == b.shape, (where, a, b)
        assert np.array_equal(a, b, equal_nan=True), (where, a, b)


def sync_vector_env(count, mode, max_episode_steps=None):
    def make():
        env = ArenaEnv()
        if max_episode_steps is not None:
            env = gymnasium.wrappers.TimeLimit(env, max_episode_steps)
        return env

    return gymnasium.vector.SyncVectorEnv([make] * count,
                                          autoreset_mode=mode)


@pytest.mark.parametrize("mode", AUTORESET_MODES, ids=lambda m: m.value)
def test_vector_env_equals_sync_vector_env_in_every_autoreset_mode(mode):
    """Observations, rewards, ends and infos, masks included, bit for bit:
    through truncations by the step limit, a masked reset with seeds of
    None, and (with DISABLED) the resets asked for after each end."""
    count, limit, steps = 4, 60, 200
    ours = gymnasium.make_vec("velkor/Arena-v0", num_envs=count,
                              autoreset_mode=mode, max_episode_steps=limit,
                              threads=2)
    theirs = sync_vector_env(count, mode, limit)
    assert ours.metadata["autoreset_mode"] == mode
    actions = random_actions(steps * count, 12).reshape(steps, count, 12)
    assert_same(ours.reset(seed=30), theirs.reset(seed=30), "reset")
    assert ours.unwrapped.np_random_seed == theirs.np_random_seed == (
        30, 31, 32, 33)
    ended = np.zeros(count, bool)
    for t in range(steps):
        if t == 25 or (mode == gymnasium.vector.AutoresetMode.DISABLED
                       and ended.any()):
            mask = ended.copy() if ended.any() else np.array(
                [False, True, False, True])
            seeds = [None, 90, None, None]
            assert_same(ours.reset(seed=seeds, options={"reset_mask": mask}),
                        theirs.reset(seed=seeds,
                                     options={"reset_mask": mask}),
                        f"masked reset at {t}")
        ours_step, theirs_step = ours.step(actions[t]), theirs.step(
            actions[t])
        assert_same(ours_step, theirs_step, f"step {t}")
        ended = ours_step[2] | ours_step[3]
    assert ours.unwrapped.np_random_seed == theirs.np_random_seed
    ours.close(), theirs.close()


def test_make_vec_max_episode_steps_truncates_as_time_limit_does():
    envs = gymnasium.make_vec("velkor/Arena-v0", num_envs=2,
                              max_episode_steps=3)
    single = gymnasium.make("velkor/Arena-v0", max_episode_steps=3)
    envs.reset(seed=1), single.reset(seed=1)
    for t in range(8):
        _, _, terminated, truncated, _ = envs.step(np.tile(CLIMB, (2, 1)))
        due = t % 4 == 3  # the step after a truncation resets
        if due:
            single.reset()
            assert not truncated.any()
        else:
            _, _, single_terminated, single_truncated, _ = single.step(CLIMB)
            assert list(truncated) == [single_truncated] * 2
            assert single_truncated == (t % 4 == 2)
        assert not terminated.any()
    for bad in (0, -1, 2.5, "3"):
        with pytest.raises(ValueError):
            ArenaVectorEnv(2, max_episode_steps=bad)


def test_first_resets_that_used_to_leave_sub_envs_without_a_generator():
    # seed=[None, ...] as the first reset, as SyncVectorEnv takes it.
    envs = ArenaVectorEnv(3, threads=1)
    observations, _ = envs.reset(seed=[None, 4, None])
    assert np.array_equal(observations[1], ArenaEnv().reset(seed=4)[0])
    assert envs.np_random_seed[1] == 4
    # A first reset with a mask: the others still autoreset at their end,
    # from generators of their own.
    envs = ArenaVectorEnv(3, threads=1)
    envs.reset(seed=8, options={"reset_mask": np.array([False, True,
                                                        False])})
    for _ in range(TURNS + 1):
        _, rewards, terminated, _, _ = envs.step(np.tile(CLIMB, (3, 1)))
    assert terminated.sum() == 0 and (rewards == 0).all()  # all restarted
    seeds = envs.np_random_seed
    assert seeds[1] == 9 and len(set(seeds)) == 3


def test_vector_seeds_without_a_seed_come_from_entropy():
    envs = [ArenaVectorEnv(2, threads=1) for _ in range(2)]
    runs = []
    for e in envs:
        e.reset()
        runs.append(trajectory(e, np.tile(random_actions(50, 1)[:, None],
                                          (1, 2, 1))))
    assert not np.array_equal(runs[0], runs[1])
    assert not np.array_equal(runs[0][:, 0], runs[0][:, 1])
    assert all(isinstance(s, int) and s > 0 for s in envs[0].np_random_seed)


def test_call_get_attr_and_set_attr():
    envs = gymnasium.make_vec("velkor/Arena-v0", num_envs=3,
                              steps_per_turn=2)
    assert envs.get_attr("steps_per_turn") == (2, 2, 2)
    assert envs.call("steps_per_turn") == (2, 2, 2)
    envs.reset(seed=5)
    assert envs.call("render") == (None, None, None)
    assert envs.get_attr("np_random_seed") == envs.np_random_seed == (5, 6, 7)
    sync = sync_vector_env(3, gymnasium.vector.AutoresetMode.NEXT_STEP)
    sync.reset(seed=5)
    for ours, theirs in zip(envs.get_attr("np_random"),
                            sync.get_attr("np_random")):
        assert ours.bit_generator.state == theirs.bit_generator.state
    envs.set_attr("note", "x")
    assert envs.get_attr("note") == ("x",) * 3
    envs.set_attr("note", ["y"] * 3)
    assert envs.get_attr("note") == ("y",) * 3
    with pytest.raises(ValueError):
        envs.set_attr("note", ["a", "b", "c"])  # one object for every game
    with pytest.raises(AttributeError):
        envs.get_attr("no_such_attribute")


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


def threads_settle_at(count):
    # A joined thread can still be listed for a moment while the kernel
    # finishes taking it down.
    deadline = time.monotonic() + 10
    while threads_of_this_process() != count and time.monotonic() < deadline:
        time.sleep(0.01)
    return threads_of_this_process()


@pytest.mark.parametrize("make", [
    lambda: ArenaVectorEnv(8, threads=4),
    lambda: gymnasium.make_vec("velkor/Arena-v0", num_envs=8, threads=4),
], ids=["ArenaVectorEnv", "make_vec"])
def test_close_joins_the_threads_and_frees_the_batch(make):
    gc.collect()  # the batches of earlier tests
    before = threads_of_this_process()
    envs = make()
    envs.reset(seed=0)
    envs.step(np.tile(CLIMB, (8, 1)))
    # At most 4 threads, the calling one counted, as far as the CPUs allow.
    workers = envs.unwrapped._episodes.arena.batch.threads - 1
    assert 1 <= workers <= 3 or os.cpu_count() == 1
    assert threads_of_this_process() == before + workers
    envs.close()
    assert threads_settle_at(before) == before
    with pytest.raises(ValueError, match="closed"):
        envs.unwrapped._episodes.arena.batch.step()
    envs.close()  # again does nothing


def test_import_velkor_registers_the_ids():
    script = ("import gymnasium, velkor\n"
              "gymnasium.register_envs(velkor)\n"
              "env = gymnasium.make('velkor/Arena-v0')\n"
              "envs = gymnasium.make_vec('velkor/Arena-v0', num_envs=2)\n"
              "print(type(env.unwrapped).__name__, envs.num_envs)\n")
    out = subprocess.run([sys.executable, "-c", script], check=True,
                         capture_output=True, text=True).stdout
    assert out.split() == ["ArenaEnv", "2"]


@pytest.mark.parametrize("make", [
    lambda: ArenaEnv(render_mode="human"),
    lambda: gymnasium.make("velkor/Arena-v0", render_mode="human"),
], ids=["ArenaEnv", "make"])
def test_human_without_a_display_fails_when_made(make, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    with pytest.raises(RuntimeError, match="window"):
        make()


@pytest.mark.parametrize("mode", [None, "rgb_array"])
def test_check_env_passes_headless(mode, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    check_env(gymnasium.make("velkor/Arena-v0", render_mode=mode).unwrapped,
              skip_render_check=True)
    check_env(ArenaEnv(render_mode=mode), skip_render_check=mode is None)


# Copies: pickle, deepcopy and cloudpickle, through get_state/set_state.

COPIERS = {
    "pickle": lambda env: pickle.loads(pickle.dumps(env)),
    "deepcopy": copy.deepcopy,
    "cloudpickle": lambda env: cloudpickle.loads(cloudpickle.dumps(env)),
}


def step_both(original, copied, actions, vector):
    for t, action in enumerate(actions):
        assert_same(original.step(action), copied.step(action), f"step {t}")
        if not vector:
            ended = original.unwrapped._episodes.arena.observation[0, TURN] < 0
            if ended:
                assert_same(original.reset(), copied.reset(), "reset")


@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
@pytest.mark.parametrize("make, vector", [
    (lambda: ArenaEnv(steps_per_turn=2), False),
    (lambda: gymnasium.make("velkor/Arena-v0", max_episode_steps=400), False),
    (lambda: gymnasium.make_vec(
        "velkor/Arena-v0", num_envs=3, threads=2, max_episode_steps=500,
        autoreset_mode=gymnasium.vector.AutoresetMode.SAME_STEP), True),
    (lambda: ArenaVectorEnv(2, threads=1), True),
], ids=["ArenaEnv", "make", "make_vec", "ArenaVectorEnv"])
def test_copies_go_on_bit_for_bit(make, vector, copier):
    env = make()
    fresh = copier(env)  # before any reset: a copy that can start
    assert_same(fresh.reset(seed=3), make().reset(seed=3), "fresh copy")
    shape = (env.num_envs, 12) if vector else (12,)
    env.reset(seed=5)
    actions = random_actions(700 * int(np.prod(shape)) // 12, 9).reshape(
        700, *shape)
    for action in actions[:600]:
        env.step(action)
    copied = copier(env)
    assert copied is not env
    # Past a truncation and the end of a run; resets without a seed draw
    # from copied generators.
    step_both(env, copied, np.concatenate([actions] * 4)[:2500], vector)
    assert_same(env.reset(), copied.reset(), "unseeded reset")
    env.close(), copied.close()


def test_state_round_trips_and_refuses_other_states():
    env = ArenaVectorEnv(2, threads=1)
    env.reset(seed=1)
    actions = random_actions(100, 2)
    for a in actions:
        env.step(np.tile(a, (2, 1)))
    state = env.get_state()
    later = [env.step(np.tile(a, (2, 1))) for a in actions]
    env.set_state(state)  # back in time
    assert_same([env.step(np.tile(a, (2, 1))) for a in actions], later)
    with pytest.raises(ValueError):
        ArenaVectorEnv(3).set_state(state)
    bad = copy.deepcopy(state)
    games = bad["episodes"]["games"]
    games[1] = games[1][:-1] + bytes([games[1][-1] ^ 1])
    before = env.get_state()
    with pytest.raises(ValueError):
        env.set_state(bad)
    assert_same(env.get_state()["episodes"]["games"],
                before["episodes"]["games"])


@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
def test_a_copy_made_before_its_generators_are_drawn_from_goes_on_alike(
        copier):
    # After a seeded reset the generators wait to be drawn from; the copy's
    # autoresets after each truncation draw what the original's do.
    env = ArenaVectorEnv(3, threads=1, max_episode_steps=3)
    env.reset(seed=[4, None, 2**70])
    copied = copier(env)
    step_both(env, copied, random_actions(60, 6).reshape(20, 3, 12), True)
    assert env.np_random_seed == copied.np_random_seed
    assert env.np_random_seed[::2] == (4, 2**70)


@pytest.mark.parametrize("mode", AUTORESET_MODES, ids=lambda m: m.value)
def test_vector_results_are_arrays_of_their_own(mode):
    """What a reset or a step returned stays as it was through later steps:
    the env writes its next results elsewhere, as SyncVectorEnv copies."""
    actions = random_actions(36, 4).reshape(12, 3, 12)
    envs, twin = (ArenaVectorEnv(3, threads=1, max_episode_steps=4,
                                 autoreset_mode=mode) for _ in range(2))
    kept = [envs.reset(seed=2)] + [envs.step(a) for a in actions]
    copies = [copy.deepcopy(twin.reset(seed=2))] + [
        copy.deepcopy(twin.step(a)) for a in actions]
    assert_same(kept, copies)
    for earlier, later in zip(kept, kept[1:]):  # no memory shared either
        for a in arrays_in(earlier):
            assert not any(np.shares_memory(a, b) for b in arrays_in(later))


def arrays_in(result):
    if isinstance(result, np.ndarray):
        return [result]
    values = result.values() if isinstance(result, dict) else result
    return [a for value in values for a in arrays_in(value)
            if isinstance(value, (np.ndarray, dict, tuple, list))]


@pytest.mark.parametrize("make", [ArenaEnv, lambda: ArenaVectorEnv(2)],
                         ids=["ArenaEnv", "ArenaVectorEnv"])
def test_copies_of_an_unseeded_env_seed_from_entropy_each(make):
    env = make()
    envs = [env] + [copy.deepcopy(env) for _ in range(2)]
    actions = random_actions(40, 3)
    if isinstance(env, ArenaVectorEnv):
        actions = np.tile(actions[:, None], (1, env.num_envs, 1))
    runs = []
    for e in envs:
        e.reset()
        runs.append(trajectory(e, actions))
    assert not np.array_equal(runs[0], runs[1])
    assert not np.array_equal(runs[1], runs[2])
