"""The environment and the vector of environments, each run in a worker."""

import gc
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from velkor import SCORE, TURN, VelkorEnv, VelkorVectorEnv, run_fresh
from velkor.env import ACTION_SIZE, OBSERVATION_SIZE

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


def gone(pid, within=5.0):
    """Whether process `pid` has ended (and been reaped) within seconds."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.02)
    return False


NEUTRAL = [128.0, 128.0, 200.0] * 4


@unittest.skipIf(os.name == "nt", "stops and signals workers the POSIX way")
class StepFaultTest(unittest.TestCase):
    """A step that goes wrong leaves the environment consistent or closed,
    never one step ahead, stale or hung."""

    def envs(self, count=3, timeout=30.0):
        envs = VelkorVectorEnv(count, module=MODULE, timeout=timeout)
        self.addCleanup(envs.close)
        envs.reset()
        return envs, [run.pid for run in envs._runs]

    def assert_closed_then_fresh(self, envs, pids):
        for pid in pids:
            self.assertTrue(gone(pid), pid)
        with self.assertRaises(RuntimeError):
            envs.step([NEUTRAL] * envs.num_envs)
        observations, _ = envs.reset()
        self.assertEqual({o[TURN] for o in observations}, {0.0})
        observations = envs.step([NEUTRAL] * envs.num_envs)[0]
        self.assertEqual({o[TURN] for o in observations}, {1.0})

    def test_a_bad_action_reaches_no_worker(self):
        envs, _ = self.envs()
        up = [255.0] * 12  # would fly the drones of the first two runs
        for bad in ([1.0] * 11, ["x"] * 12, None):
            with self.assertRaisesRegex(ValueError, "sub-env 2"):
                envs.step([up, up, bad])
        for turn in (1.0, 2.0, 3.0):  # all alike, in step, none stale
            observations = envs.step([NEUTRAL] * 3)[0]
            self.assertEqual({o[TURN] for o in observations}, {turn})
            self.assertEqual(len(set(observations)), 1)

    def test_ctrl_c_during_a_step_leaves_the_env_closed(self):
        envs, pids = self.envs()
        # Ctrl-C at a terminal reaches the workers too: they ignore it.
        os.kill(pids[0], signal.SIGINT)
        self.assertEqual(envs.step([NEUTRAL] * 3)[0][0][TURN], 1.0)
        os.kill(pids[1], signal.SIGSTOP)  # so the step is still waiting
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                envs.step([NEUTRAL] * 3)
        finally:
            timer.join()
        self.assert_closed_then_fresh(envs, pids)

    def test_a_stopped_worker_times_out_naming_its_sub_env(self):
        # Starting the workers may take longer than the short timeout on a
        # loaded machine: only the step that meets the stopped one has it.
        envs, pids = self.envs()
        envs.timeout = 1.0
        os.kill(pids[1], signal.SIGSTOP)
        with self.assertRaisesRegex(TimeoutError, f"sub-env 1 .*{pids[1]}"):
            envs.step([NEUTRAL] * 3)
        envs.timeout = 30.0
        self.assert_closed_then_fresh(envs, pids)

    def test_a_worker_that_dies_fails_the_step_and_closes_the_env(self):
        envs, pids = self.envs()
        os.kill(pids[2], signal.SIGKILL)
        with self.assertRaisesRegex(RuntimeError, "sub-env 2 has ended"):
            envs.step([NEUTRAL] * 3)
        self.assert_closed_then_fresh(envs, pids)

    def test_an_env_dropped_without_close_ends_its_workers(self):
        for make in (lambda: VelkorVectorEnv(2, module=MODULE),
                     lambda: VelkorEnv(module=MODULE)):
            env = make()
            env.reset()
            runs = env._runs if hasattr(env, "_runs") else env._envs._runs
            pids = [run.pid for run in runs]
            del env, runs
            gc.collect()
            for pid in pids:
                self.assertTrue(gone(pid), pid)


if __name__ == "__main__":
    unittest.main()
