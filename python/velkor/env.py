"""The game as an environment for training controllers.

The shape is Gymnasium's (reset() and step() with the same tuples), without
depending on it. Observation: a tuple of 26 floats; for slot s (1..4) the
six values from index 6 * (s - 1) are x, y, z, vx, vy, vz; index 24 (TURN)
is the turn counter, -1 once the run is over, and index 25 (SCORE) the total
score. Action: 12 control values, x, y and z of slot 1 first, then slot 2 and
so on; 0..255 with 128 neutral (see Velkor.steer). Reward: the change of the
score over the step.

A loaded module holds one run, so every episode runs in a worker process of
its own that loads the module afresh: reset() ends the worker of the last
episode and starts a new one. The game has no seed: the same actions give
the same episode.
"""

import os
import subprocess
import sys
from pathlib import Path

from . import worker
from .game import find_module

OBSERVATION_SIZE = 26
ACTION_SIZE = 12
TURN = 24
SCORE = 25

# The worker imports this package, wherever this process found it.
_PACKAGE_PARENT = str(Path(__file__).resolve().parent.parent)


class _Run:
    """One episode: a worker process holding one run of the module."""

    def __init__(self, path, steps_per_turn, show):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            p for p in (_PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
        if not show:  # no window for a run nobody watches
            env.pop("DISPLAY", None)
        self._process = subprocess.Popen(
            [sys.executable, "-c", "from velkor.worker import main; main()",
             path, str(steps_per_turn), "1" if show else "0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def send(self, action):
        action = tuple(float(value) for value in action)
        if len(action) != ACTION_SIZE:
            raise ValueError(f"an action has {ACTION_SIZE} control values, "
                             f"not {len(action)}")
        try:
            message = worker.STEP + worker.ACTION.pack(*action)
            self._process.stdin.write(message)
            self._process.stdin.flush()
        except BrokenPipeError:
            pass  # receive() tells why

    def receive(self):
        replies = self._process.stdout
        status = replies.read(1)
        if status == worker.OK:
            return worker.OBSERVATION.unpack(
                replies.read(worker.OBSERVATION.size))
        if status == worker.FAILED:
            (length,) = worker.LENGTH.unpack(replies.read(worker.LENGTH.size))
            text = replies.read(length).decode(errors="replace")
            raise RuntimeError("the worker of this run failed:\n" + text)
        raise RuntimeError("the worker of this run has ended, exit status "
                           f"{self._process.wait()}")

    def close(self):
        try:
            self._process.stdin.write(worker.QUIT)
            self._process.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()


def _check_mode(render_mode):
    if render_mode not in (None, "human"):
        raise ValueError(f"render_mode {render_mode!r}: None or 'human'")


class VelkorEnv:
    """One run per episode, in the reset()/step() shape of Gymnasium.

    render_mode "human" shows the window and draws every turn; None (the
    default) runs headless and only counts turns. steps_per_turn simulation
    steps follow each action (the action holds for all of them) before the
    turn is counted; a run lasts 3001 turns whatever it is.
    """

    metadata = {"render_modes": ["human"]}

    def __init__(self, module=None, render_mode=None, steps_per_turn=1):
        _check_mode(render_mode)
        self.render_mode = render_mode
        self._path = find_module(module)
        self._steps = int(steps_per_turn)
        self._run = None
        self._score = 0.0

    def reset(self, *, seed=None, options=None):
        """Starts a new run; returns (observation, info). `seed` and
        `options` are accepted for the interface's sake: the game has
        neither."""
        if self._run is not None:
            self._run.close()
        self._run = _Run(self._path, self._steps, self.render_mode == "human")
        observation = self._run.receive()
        self._score = observation[SCORE]
        return observation, {}

    def step(self, action):
        """Steers the four drones, steps, counts the turn; returns
        (observation, reward, terminated, truncated, info). terminated is
        true once the run is over; a run is never truncated."""
        if self._run is None:
            raise RuntimeError("reset() starts a run before step()")
        self._run.send(action)
        return self._finish(self._run.receive())

    def _finish(self, observation):
        reward = observation[SCORE] - self._score
        self._score = observation[SCORE]
        return observation, reward, observation[TURN] < 0, False, {}

    def close(self):
        """Ends the worker, if any."""
        if self._run is not None:
            self._run.close()
            self._run = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class VelkorVectorEnv:
    """num_envs runs side by side, one worker process each, stepped in
    parallel: step() hands every worker its action before it waits for any.

    Batches are lists, one entry per run in order. There is no automatic
    reset: all runs last the same number of turns, so they end together,
    and reset() starts new runs for all of them.
    """

    metadata = VelkorEnv.metadata

    def __init__(self, num_envs, module=None, render_mode=None,
                 steps_per_turn=1):
        if num_envs < 1:
            raise ValueError("num_envs must be at least 1")
        _check_mode(render_mode)
        self.num_envs = num_envs
        self.render_mode = render_mode
        self._path = find_module(module)
        self._steps = int(steps_per_turn)
        self._runs = []
        self._scores = [0.0] * num_envs

    def reset(self, *, seed=None, options=None):
        """Starts num_envs new runs; returns (observations, infos)."""
        self.close()
        show = self.render_mode == "human"
        self._runs = [_Run(self._path, self._steps, show)
                      for _ in range(self.num_envs)]
        observations = [run.receive() for run in self._runs]
        self._scores = [o[SCORE] for o in observations]
        return observations, {}

    def step(self, actions):
        """actions: one 12-value action per run. Returns (observations,
        rewards, terminations, truncations, infos), each a list but infos."""
        if not self._runs:
            raise RuntimeError("reset() starts the runs before step()")
        actions = list(actions)
        if len(actions) != self.num_envs:
            raise ValueError(f"{self.num_envs} actions needed, "
                             f"not {len(actions)}")
        for run, action in zip(self._runs, actions):
            run.send(action)
        observations = [run.receive() for run in self._runs]
        rewards = [o[SCORE] - s for o, s in zip(observations, self._scores)]
        self._scores = [o[SCORE] for o in observations]
        terminations = [o[TURN] < 0 for o in observations]
        return (observations, rewards, terminations,
                [False] * self.num_envs, {})

    def close(self):
        """Ends all workers."""
        for run in self._runs:
            run.close()
        self._runs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
