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

import multiprocessing
import os
import traceback

from .game import SLOTS, Velkor, find_module

OBSERVATION_SIZE = 26
ACTION_SIZE = 12
TURN = 24
SCORE = 25


def _observe(game):
    values = []
    for slot in SLOTS:
        values.extend(game.position(slot))
        values.extend(game.velocity(slot))
    values.append(float(game.turn))
    values.append(game.score)
    return tuple(values)


def _worker(connection, path, steps_per_turn, show):
    try:
        if not show:  # no window for a run nobody watches
            os.environ.pop("DISPLAY", None)
        game = Velkor(path)
        game.begin()
        connection.send(("ok", _observe(game)))
        while True:
            action = connection.recv()
            if action is None:
                return
            for slot in SLOTS:
                game.steer(slot, *action[3 * slot - 3:3 * slot])
            for _ in range(steps_per_turn):
                game.step()
            game.draw(count_only=not show)
            connection.send(("ok", _observe(game)))
    except Exception:  # the parent raises it; the worker only reports
        connection.send(("error", traceback.format_exc()))


class _Run:
    """One episode: a worker process holding one run of the module."""

    def __init__(self, path, steps_per_turn, show):
        context = multiprocessing.get_context("spawn")
        self._connection, child = context.Pipe()
        self._process = context.Process(
            target=_worker, args=(child, path, steps_per_turn, show),
            daemon=True)
        self._process.start()
        child.close()

    def send(self, action):
        action = tuple(float(value) for value in action)
        if len(action) != ACTION_SIZE:
            raise ValueError(f"an action has {ACTION_SIZE} control values, "
                             f"not {len(action)}")
        self._connection.send(action)

    def receive(self):
        try:
            status, value = self._connection.recv()
        except EOFError:
            raise RuntimeError("the worker of this run has ended") from None
        if status == "error":
            raise RuntimeError("the worker of this run failed:\n" + value)
        return value

    def close(self):
        try:
            self._connection.send(None)
        except (BrokenPipeError, OSError):
            pass
        self._process.join(timeout=5)
        if self._process.is_alive():
            self._process.kill()
            self._process.join()
        self._connection.close()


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
