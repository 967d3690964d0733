"""The environment and the vector of environments, each run in a worker."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from velkor import (ACTION_SIZE, OBSERVATION_SIZE, SCORE, TURN, VelkorEnv,
                    VelkorVectorEnv, run_fresh)

from support import MODULE, into_window, rewards_of, scripted_run


def episode(env, slot=1):
    """The into_window script through an environment: observations,
    rewards and the terminated flags, one per turn."""
    observation, info = env.reset()
    shape = (len(observation), info)
    observations, rewards, ends = [observation], [], []
    terminated = False
    while not terminated:
        observation, reward, terminated, truncated, _ = env.step(
            into_window(observation, slot))
        assert not truncated
        observations.append(observation)
        rewards.append(reward)
        ends.append(terminated)
    return shape, observations, rewards, ends


class EnvTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The same script through the plain class in a fresh process: what
        # the environment must reproduce turn by turn.
        cls.expected = run_fresh(scripted_run, module=MODULE)

    def test_an_episode_is_a_whole_run_with_the_score_change_as_reward(self):
        with VelkorEnv(module=MODULE) as env:
            (size, info), observations, rewards, ends = episode(env)
        self.assertEqual((size, info), (OBSERVATION_SIZE, {}))
        self.assertEqual(observations, self.expected)
        self.assertEqual(rewards, rewards_of(self.expected))
        # Climbs through the window and sinks through it again.
        self.assertTrue(min(rewards) < 0 < max(rewards))
        self.assertEqual(ends, [False] * 3000 + [True])

    def test_reset_starts_a_new_run_that_repeats_the_last(self):
        with VelkorEnv(module=MODULE) as env:
            first = episode(env)
            second = episode(env)
        self.assertEqual(second[1][0][TURN], 0)
        self.assertEqual(first, second)

    def test_the_observation_layout(self):
        with VelkorEnv(module=MODULE) as env:
            observation, _ = env.reset()
        self.assertEqual(observation[0:6], (0.0, 50.0, -100.0, 0.0, 0.0, 0.0))
        self.assertEqual(observation[18:21:2], (-50.0, -100.0))  # slot 4: x, z
        self.assertEqual((observation[TURN], observation[SCORE]), (0.0, 0.0))

    def test_misuse_is_refused(self):
        with VelkorEnv(module=MODULE) as env:
            with self.assertRaises(RuntimeError):
                env.step([128] * ACTION_SIZE)
            env.reset()
            for size in (ACTION_SIZE - 1, ACTION_SIZE + 1):
                with self.assertRaises(ValueError):
                    env.step([128] * size)
        with self.assertRaises(ValueError):
            VelkorEnv(module=MODULE, render_mode="rgb_array")

    def test_a_script_needs_no_main_guard(self):
        script = (f"from velkor import VelkorEnv\n"
                  f"env = VelkorEnv(module={MODULE!r})\n"
                  f"print(env.reset()[0][:3])\n"
                  f"env.close()\n")
        with tempfile.TemporaryDirectory() as root:
            path = Path(root, "train.py")
            path.write_text(script)
            result = subprocess.run([sys.executable, str(path)],
                                    capture_output=True, text=True)
        self.assertEqual(result.stdout, "(0.0, 50.0, -100.0)\n", result.stderr)

    def test_a_worker_that_cannot_load_the_module_reports_why(self):
        with VelkorEnv(module="/nonexistent/velkor_dll.so") as env:
            with self.assertRaisesRegex(RuntimeError, "velkor_dll.so"):
                env.reset()


class VectorEnvTest(unittest.TestCase):
    def test_runs_side_by_side_are_each_the_run_of_their_own_actions(self):
        slots = (1, 2, 3)  # a different drone flies in each run
        expected = [run_fresh(scripted_run, slot, module=MODULE)
                    for slot in slots]
        with VelkorVectorEnv(len(slots), module=MODULE) as envs:
            observations, _ = envs.reset()
            got = [[o] for o in observations]
            rewards = [[] for _ in slots]
            terminations = [False]
            while not all(terminations):
                actions = [into_window(o, s)
                           for o, s in zip(observations, slots)]
                observations, reward, terminations, truncations, _ = (
                    envs.step(actions))
                self.assertEqual(truncations, [False] * len(slots))
                for i in range(len(slots)):
                    got[i].append(observations[i])
                    rewards[i].append(reward[i])
            self.assertEqual(envs.reset()[0][0][TURN], 0)
        self.assertEqual(got, expected)
        self.assertEqual(rewards, [rewards_of(e) for e in expected])
        self.assertEqual(len({e[-1][SCORE] for e in expected}), len(slots))


if __name__ == "__main__":
    unittest.main()
