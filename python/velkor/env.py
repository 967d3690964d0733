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

from __future__ import annotations

import os
import queue
import struct
import subprocess
import sys
import threading
import weakref
from pathlib import Path
from typing import IO, Any, Iterable, Optional, Sequence

from . import worker
from .game import PathLike, find_module

Observation = tuple[float, ...]
StepResult = tuple[Any, Any, Any, Any, dict[str, Any]]

OBSERVATION_SIZE = 26
ACTION_SIZE = 12
TURN = 24
SCORE = 25

# The worker imports this package, wherever this process found it.
_PACKAGE_PARENT = str(Path(__file__).resolve().parent.parent)

# How long a step waits for a worker's observation before it gives up.
DEFAULT_TIMEOUT = 60.0


def pack_action(action: Iterable[float]) -> bytes:
    """The 12 control values as the worker reads them; ValueError for any
    other count or a value that is not a number."""
    try:
        values = tuple(float(value) for value in action)
    except (TypeError, ValueError) as error:
        raise ValueError(f"an action is {ACTION_SIZE} numbers: {error}") \
            from None
    if len(values) != ACTION_SIZE:
        raise ValueError(f"an action has {ACTION_SIZE} control values, "
                         f"not {len(values)}")
    return worker.STEP + worker.ACTION.pack(*values)


def _read_replies(stream: IO[bytes],
                  replies: queue.Queue[Optional[tuple[bytes, bytes]]]) -> None:
    """In a thread of its own: each reply of the worker as (status,
    payload), then None at the end of its output."""
    try:
        while True:
            status = stream.read(1)
            if status == worker.OK:
                payload = stream.read(worker.OBSERVATION.size)
                if len(payload) != worker.OBSERVATION.size:
                    break
            elif status == worker.FAILED:
                (length,) = worker.LENGTH.unpack(
                    stream.read(worker.LENGTH.size))
                payload = stream.read(length)
            else:
                break
            replies.put((status, payload))
    except (OSError, ValueError, struct.error):
        pass
    finally:
        stream.close()
    replies.put(None)


def _end_process(process: subprocess.Popen[bytes]) -> None:
    """Ends a worker at once (an environment dropped without close())."""
    if process.poll() is None:
        process.kill()
        process.wait()
    try:
        if process.stdin is not None:
            process.stdin.close()
    except OSError:
        pass  # the pipe was broken: nothing left to flush


class _Run:
    """One episode: a worker process holding one run of the module. Its
    replies are read by a thread into a queue, so that waiting for one has
    a deadline and can be interrupted."""

    def __init__(self, path: str, steps_per_turn: int, show: bool,
                 name: str) -> None:
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(
            p for p in (_PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
        if not show:  # no window for a run nobody watches
            env.pop("DISPLAY", None)
        self.name = name
        self._process = subprocess.Popen(
            [sys.executable, "-c", "from velkor.worker import main; main()",
             path, str(steps_per_turn), "1" if show else "0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        # Dropped without close(), the run still ends its worker.
        self._finalizer = weakref.finalize(self, _end_process, self._process)
        self._replies: queue.Queue[Optional[tuple[bytes, bytes]]] = \
            queue.Queue()
        threading.Thread(target=_read_replies, daemon=True,
                         args=(self._process.stdout, self._replies)).start()

    @property
    def pid(self) -> int:
        return self._process.pid

    def send(self, message: bytes) -> None:
        """Hands the worker a packed action (pack_action)."""
        assert self._process.stdin is not None
        try:
            self._process.stdin.write(message)
            self._process.stdin.flush()
        except (BrokenPipeError, OSError):
            pass  # receive() tells why

    def receive(self, timeout: float) -> Observation:
        try:
            reply = self._replies.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(
                f"{self.name} (worker process {self.pid}) gave no "
                f"observation within {timeout:g} s: it is stopped or "
                "stuck; the environment is closed") from None
        if reply is None:
            raise RuntimeError(f"the worker of {self.name} has ended, exit "
                               f"status {self._process.wait()}")
        status, payload = reply
        if status == worker.FAILED:
            raise RuntimeError(f"the worker of {self.name} failed:\n"
                               + payload.decode(errors="replace"))
        return worker.OBSERVATION.unpack(payload)

    def close(self) -> None:
        assert self._process.stdin is not None
        try:
            self._process.stdin.write(worker.QUIT)
            self._process.stdin.close()
        except (BrokenPipeError, OSError, ValueError):
            pass
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        self._finalizer()  # kills it if it is still there

    def kill(self) -> None:
        """Ends the worker at once, whatever it is doing."""
        self._finalizer()
        self.close()


def _exchange(runs: Sequence[_Run], messages: Sequence[bytes],
              timeout: float) -> list[Observation]:
    """Hands each run its message, then waits for every observation. Any
    failure or interruption (Ctrl-C too) on the way kills every run, so
    that the caller is left closed, never with a half-done step; the
    exception goes on."""
    try:
        for run, message in zip(runs, messages):
            run.send(message)
        return [run.receive(timeout) for run in runs]
    except BaseException:
        for run in runs:
            run.kill()
        raise


def _check_mode(render_mode: Optional[str]) -> None:
    if render_mode not in (None, "human"):
        raise ValueError(f"render_mode {render_mode!r}: None or 'human'")


class VelkorEnv:
    """One run per episode, in the reset()/step() shape of Gymnasium.

    render_mode "human" shows the window and draws every turn; None (the
    default) runs headless and only counts turns. steps_per_turn simulation
    steps follow each action (the action holds for all of them) before the
    turn is counted; a run lasts 3001 turns whatever it is. A step that
    gets no observation within `timeout` seconds raises TimeoutError.

    A step that fails or is interrupted (Ctrl-C included) ends the worker:
    the environment is then closed, and reset() starts afresh.
    """

    metadata = {"render_modes": ["human"]}

    def __init__(self, module: Optional[PathLike] = None,
                 render_mode: Optional[str] = None, steps_per_turn: int = 1,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        self._envs = VelkorVectorEnv(1, module, render_mode, steps_per_turn,
                                     timeout)
        self._envs._names = ["this run"]
        self.render_mode = render_mode

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None
              ) -> tuple[Observation, dict[str, Any]]:
        """Starts a new run; returns (observation, info). `seed` and
        `options` are accepted for the interface's sake: the game has
        neither (velkor.gym's environments have seeds)."""
        observations, info = self._envs.reset()
        return observations[0], info

    def step(self, action: Iterable[float]) -> StepResult:
        """Steers the four drones, steps, counts the turn; returns
        (observation, reward, terminated, truncated, info). terminated is
        true once the run is over; a run is never truncated."""
        results = self._envs.step([action])
        observations, rewards, terminations, truncations, info = results
        return (observations[0], rewards[0], terminations[0], truncations[0],
                info)

    def close(self) -> None:
        """Ends the worker, if any."""
        self._envs.close()

    def __enter__(self) -> VelkorEnv:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class VelkorVectorEnv:
    """num_envs runs side by side, one worker process each, stepped in
    parallel: step() checks every action, then hands every worker its action
    before it waits for any.

    Batches are lists, one entry per run in order. There is no automatic
    reset: all runs last the same number of turns, so they end together,
    and reset() starts new runs for all of them. A step that gets no
    observation from a worker within `timeout` seconds raises TimeoutError
    naming that sub-env; any failure or interruption of a step (Ctrl-C
    included) ends every worker, leaving the environment closed until
    reset(). An environment dropped without close() ends its workers.
    """

    metadata = VelkorEnv.metadata

    def __init__(self, num_envs: int, module: Optional[PathLike] = None,
                 render_mode: Optional[str] = None, steps_per_turn: int = 1,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        if num_envs < 1:
            raise ValueError("num_envs must be at least 1")
        _check_mode(render_mode)
        self.num_envs = num_envs
        self.render_mode = render_mode
        self.timeout = float(timeout)
        self._path = find_module(module)
        self._steps = int(steps_per_turn)
        self._runs: list[_Run] = []
        self._scores = [0.0] * num_envs
        self._names = [f"sub-env {i}" for i in range(num_envs)]

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None
              ) -> tuple[list[Observation], dict[str, Any]]:
        """Starts num_envs new runs; returns (observations, infos)."""
        self.close()
        show = self.render_mode == "human"
        runs = [_Run(self._path, self._steps, show, name)
                for name in self._names]
        observations = _exchange(runs, [], self.timeout)
        self._runs = runs
        self._scores = [o[SCORE] for o in observations]
        return observations, {}

    def step(self, actions: Iterable[Iterable[float]]) -> StepResult:
        """actions: one 12-value action per run. Returns (observations,
        rewards, terminations, truncations, infos), each a list but infos.
        A bad action raises ValueError before any worker gets its own."""
        if not self._runs:
            raise RuntimeError("reset() starts the runs before step()")
        listed = list(actions)
        if len(listed) != self.num_envs:
            raise ValueError(f"{self.num_envs} actions needed, "
                             f"not {len(listed)}")
        messages = []
        for name, action in zip(self._names, listed):
            try:
                messages.append(pack_action(action))
            except ValueError as error:
                raise ValueError(f"{name}: {error}") from None
        runs, self._runs = self._runs, []  # closed unless the step completes
        observations = _exchange(runs, messages, self.timeout)
        self._runs = runs
        rewards = [o[SCORE] - s for o, s in zip(observations, self._scores)]
        self._scores = [o[SCORE] for o in observations]
        terminations = [o[TURN] < 0 for o in observations]
        return (observations, rewards, terminations,
                [False] * self.num_envs, {})

    def close(self) -> None:
        """Ends all workers."""
        for run in self._runs:
            run.close()
        self._runs = []

    def __enter__(self) -> VelkorVectorEnv:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
