"""Many games in one process: the velkor_batch library with NumPy arrays.

    import numpy as np
    from velkor import Batch

    batch = Batch(1024, threads=1)
    controls = np.full((1024, 4, 3), 128, np.float32)
    controls[:, :, 2] = 200            # take off and climb
    observations = batch.observe()     # (1024, 26) float32
    while observations[0, 24] >= 0:    # the turn; -1 once the run is over
        batch.steer(controls)
        batch.step()
        batch.count_turn()
        batch.observe(out=observations)
    print(observations[:, 25])         # every game's score

Each game is a run of the module as a fresh load gives it, bit for bit:
game i equals a process that loads velkor_dll and makes the same calls.
NumPy is needed for this part of the package only.
"""

from __future__ import annotations

import ctypes
import operator
import os
import threading
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

from .game import PathLike, _find
from .layout import (
    ACTION_SIZE,
    BATCH_OBSERVATION,
    OBSERVATION_SIZE,
    PICTURE_SHAPE,
    SCORE,
    SLOTS_PER_GAME,
    TURN,
)

BATCH_NAME = "velkor_batch.dll" if os.name == "nt" else "libvelkor_batch.so"

OBSERVATION = BATCH_OBSERVATION
TURN_INDEX = TURN
SCORE_INDEX = SCORE

# Game-steps per call to the library in a long step(): some milliseconds on
# one thread, so that a signal (Ctrl-C) is handled soon, and far more than
# the cost of a call.
_STEP_SLICE = 1 << 18


def find_batch(path: Optional[PathLike] = None) -> str:
    """Returns the path of velkor_batch to load, found as find_module()
    finds the module: `path`; else the environment variable VELKOR_BATCH;
    else the source tree's build folder; else next to the package's files.
    Raises FileNotFoundError when there is none."""
    if path is None and os.environ.get("VELKOR_BATCH"):
        path = os.environ["VELKOR_BATCH"]
    return _find(BATCH_NAME, path, "VELKOR_BATCH")


_loaded: dict[str, Any] = {}


def _load(path: str) -> Any:
    lib = _loaded.get(path)
    if lib is not None:
        return lib
    lib = ctypes.CDLL(path)
    i32, u32, p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
    types = {
        "velkor_batch_create": ([i32, i32], p),
        "velkor_batch_destroy": ([p], None),
        "velkor_batch_reset": ([p, i32, u32], None),
        "velkor_batch_steer": ([p, p], None),
        "velkor_batch_step": ([p, i32], None),
        "velkor_batch_count_turn": ([p], None),
        "velkor_batch_observe": ([p, p], None),
        "velkor_batch_drones": ([p, p, p], None),
        "velkor_batch_render": ([p, i32, p], i32),
        "velkor_batch_games": ([p], i32),
        "velkor_batch_threads": ([p], i32),
        "velkor_batch_state_size": ([p], i32),
        "velkor_batch_save_state": ([p, i32, p], i32),
        "velkor_batch_load_state": ([p, i32, p], i32),
        "velkor_batch_digest": ([p, i32, p], i32),
        "velkor_batch_engine": ([], ctypes.c_char_p),
        "velkor_batch_pilot": ([p, p], None),
        "velkor_batch_pilot_of": ([p, i32, p], None),
        "velkor_batch_play_turn": ([p, p], i32),
        "velkor_batch_restart": ([p, p, p], i32),
    }
    for name, (argtypes, restype) in types.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    _loaded[path] = lib
    return lib


def _count(value: Any, name: str, low: int, high: int) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, not {value!r}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be in {low}..{high}, not {number}")
    return number


def _output(out: Any, shape: tuple[int, ...], dtype: Any,
            name: str) -> Any:
    """A new array, or `out` if it is one the library may write into."""
    if out is None:
        return np.empty(shape, dtype)
    if not isinstance(out, np.ndarray):
        raise ValueError(f"{name} must be a numpy array, not {type(out)}")
    if out.dtype != dtype or out.shape != shape:
        raise ValueError(f"{name} must be {np.dtype(dtype).name} of shape "
                         f"{shape}, not {out.dtype} of shape {out.shape}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError(f"{name} must be C-contiguous and writeable")
    return out


def _input(value: Any, shape: tuple[int, ...], dtype: Any, name: str) -> Any:
    """`value` as an array the library may read: of `dtype` and `shape`."""
    if (not isinstance(value, np.ndarray) or value.dtype != dtype
            or value.shape != shape):
        raise ValueError(f"{name} must be a numpy array, "
                         f"{np.dtype(dtype).name} of shape {shape}")
    return np.ascontiguousarray(value)


class _Turn(ctypes.Structure):
    """velkor_batch.h's VelkorBatchTurn."""

    _fields_ = [("games", ctypes.c_int32), ("steps", ctypes.c_int32),
                ("controls", ctypes.c_void_p), ("restart", ctypes.c_void_p),
                ("seeds", ctypes.c_void_p), ("elapsed", ctypes.c_void_p),
                ("limit", ctypes.c_int64),
                ("observations", ctypes.c_void_p),
                ("rewards", ctypes.c_void_p),
                ("terminated", ctypes.c_void_p),
                ("truncated", ctypes.c_void_p), ("states", ctypes.c_void_p),
                ("points", ctypes.c_void_p)]


class Batch:
    """`games` games of velkor_dll stepped together by `threads` threads
    (0: one per processor this process may run on, as its CPU affinity
    says; 1: the calling thread only; no more than those processors or the
    games). `library` is the path of velkor_batch, else found as find_batch()
    finds it.

    Every game starts as a module just loaded and begun: drones landed on
    their circle, turn 0, score 0, noise seed 0. Arrays in and out are NumPy
    arrays; the library reads and writes them in place, without a copy,
    where their layout lets it. A wrong shape or dtype raises ValueError.

    A Batch owns its games in the library: copy.copy and pickle raise
    TypeError rather than share them with a second object; copy.deepcopy
    gives a new batch with every game in the same state.
    """

    def __init__(self, games: int, threads: int = 0,
                 library: Optional[PathLike] = None) -> None:
        games = _count(games, "games", 1, 2**31 - 1)
        threads = _count(threads, "threads", 0, 2**31 - 1)
        self.library = find_batch(library)
        self._lib = _load(self.library)
        self._lock = threading.Lock()  # calls on one batch must not overlap
        self._handle = self._lib.velkor_batch_create(games, threads)
        if not self._handle:
            raise MemoryError(f"no memory for a batch of {games} games")
        self.games = games
        self._threads: int = self._lib.velkor_batch_threads(self._handle)
        self.state_size: int = self._lib.velkor_batch_state_size(self._handle)

    @property
    def threads(self) -> int:
        """The threads that step, the calling one counted: 1 in a forked
        child, where the calling thread steps alone."""
        handle = self._handle
        return int(self._lib.velkor_batch_threads(handle)) if handle else \
            self._threads

    # A pickle would carry the handle, not the games; copy.deepcopy (below)
    # makes a batch of its own from their saved states.
    def __reduce_ex__(self, protocol: object) -> Any:
        raise TypeError("a velkor.Batch cannot be pickled: it owns its games "
                        "in the library; copy.deepcopy gives a batch of its "
                        "own, or save_state() gives bytes that pickle")

    def close(self) -> None:
        """Stops the threads and frees the games; later calls raise."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                self._lib.velkor_batch_destroy(handle)

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self._lib.velkor_batch_destroy(self._handle)
            self._handle = None

    def __enter__(self) -> Batch:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _open_handle(self) -> Any:
        if not self._handle:
            raise ValueError("the batch is closed")
        return self._handle

    def _call(self, name: str, *args: Any) -> Any:
        with self._lock:
            return getattr(self._lib, name)(self._open_handle(), *args)

    def reset(self, game: int = -1, seed: int = 0) -> None:
        """Game `game` (every game for -1) starts afresh, as a new load;
        `seed` (0..2**32-1) starts its noise, and 0 gives the module's own
        run."""
        game = _count(game, "game", -1, self.games - 1)
        seed = _count(seed, "seed", 0, 2**32 - 1)
        self._call("velkor_batch_reset", game, seed)

    def restart(self, mask: Optional[npt.NDArray[np.bool_]],
                seeds: npt.NDArray[np.uint32]) -> None:
        """Game i starts afresh with the noise seed seeds[i], as reset(i,
        seeds[i]), wherever `mask` (bool, (games,)) is True; every game for
        None. `seeds`: uint32, (games,)."""
        games = (self.games,)
        if mask is not None:
            mask = _input(mask, games, np.bool_, "mask")
        seeds = _input(seeds, games, np.uint32, "seeds")
        self._call("velkor_batch_restart",
                   None if mask is None else mask.ctypes.data,
                   seeds.ctypes.data)

    def steer(self, controls: npt.NDArray[np.float32]) -> None:
        """Sets every drone's controls from a (games, 4, 3) float32 array of
        (x, y, z) per slot, each taken by the rule of M_UPR: 0..255 rounded
        ties to even; a value outside, or NaN, leaves that control."""
        shape = (self.games, 4, 3)
        if not isinstance(controls, np.ndarray):
            raise ValueError(f"controls must be a numpy array, "
                             f"not {type(controls)}")
        if controls.dtype != np.float32 or controls.shape != shape:
            raise ValueError(f"controls must be float32 of shape {shape}, not "
                             f"{controls.dtype} of shape {controls.shape}")
        controls = np.ascontiguousarray(controls)  # no copy if already so
        self._call("velkor_batch_steer", controls.ctypes.data)

    def step(self, steps: int = 1) -> None:
        """Every game does `steps` times what M_HOD does.

        Many steps go to the library in slices, and signals are handled
        between them: a KeyboardInterrupt (or whatever a signal handler
        raises) comes within a slice. Every game has then taken the same
        number of whole steps, fewer than asked, which a note on the
        exception gives (Python 3.11 on); the batch goes on from there."""
        steps = _count(steps, "steps", 0, 2**31 - 1)
        per_slice = max(1, _STEP_SLICE // self.games)
        step = self._lib.velkor_batch_step
        with self._lock:
            handle = self._open_handle()
            done = 0
            try:
                while done < steps:
                    left = steps - done
                    n = per_slice if left > per_slice else left
                    # Counted before the call, with no call in between: the
                    # interpreter raises a signal handler's exception as a
                    # call returns or where the loop goes round.
                    done += n
                    step(handle, n)
            except BaseException as exc:
                if done < steps and hasattr(exc, "add_note"):
                    exc.add_note(f"velkor.Batch.step: every game took {done} "
                                 f"of the {steps} steps asked for")
                raise

    def count_turn(self) -> None:
        """Every game does what M_OTRIS(2) does: counts a turn."""
        self._call("velkor_batch_count_turn")

    def observe(self, out: Optional[npt.NDArray[np.float32]] = None
                ) -> npt.NDArray[np.float32]:
        """(games, 26) float32: per slot x, y, z, vx, vy, vz, then the turn
        (-1 once the run is over) and the score; into `out` if given."""
        values: npt.NDArray[np.float32] = _output(
            out, (self.games, OBSERVATION), np.float32, "out")
        self._call("velkor_batch_observe", values.ctypes.data)
        return values

    def pilot(self, out: Optional[npt.NDArray[np.float32]] = None
              ) -> npt.NDArray[np.float32]:
        """(games, 4, 3) float32: the autopilot's controls for every game
        from its drones' state (whole numbers 0..255), to hand to steer();
        into `out` if given."""
        controls: npt.NDArray[np.float32] = _output(
            out, (self.games, 4, 3), np.float32, "out")
        self._call("velkor_batch_pilot", controls.ctypes.data)
        return controls

    def drones(self, states: Optional[npt.NDArray[np.int32]] = None,
               points: Optional[npt.NDArray[np.float32]] = None
               ) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.float32]]:
        """(states, points): (games, 4) int32 flight states (0 flying,
        1 falling, 2 landed) and (games, 4) float32 points per drone."""
        shape = (self.games, 4)
        states = _output(states, shape, np.int32, "states")
        points = _output(points, shape, np.float32, "points")
        self._call("velkor_batch_drones", states.ctypes.data,
                   points.ctypes.data)
        return states, points

    def render(self, game: int, out: Optional[npt.NDArray[np.uint8]] = None
               ) -> npt.NDArray[np.uint8]:
        """Game `game`'s picture as the module's window shows it, an
        (800, 800, 3) uint8 RGB array; counts no turn. RuntimeError where
        the font for its text cannot be opened (none installed, or memory
        ran out); `out` is then left as it was, and the next render tries
        again."""
        game = _count(game, "game", 0, self.games - 1)
        picture: npt.NDArray[np.uint8] = _output(out, PICTURE_SHAPE, np.uint8,
                                                 "out")
        if self._call("velkor_batch_render", game,
                      picture.ctypes.data) != 0:
            raise RuntimeError("no picture: the font for its text could not "
                               "be opened (none installed, or memory ran out)")
        return picture

    def save_state(self, game: int) -> bytes:
        """Game `game`'s whole state (arena, drones, controls, noise, turn)
        as `state_size` bytes, the same on every processor."""
        game = _count(game, "game", 0, self.games - 1)
        state = ctypes.create_string_buffer(self.state_size)
        if self._call("velkor_batch_save_state", game, state) != 0:
            raise ValueError(f"no game {game}")
        return state.raw

    def load_state(self, game: int, state: Any) -> None:
        """Game `game` becomes `state` (from save_state of any batch) and
        goes on exactly as the saved game would; ValueError, and the game
        left as it was, for bytes that are no such state."""
        game = _count(game, "game", 0, self.games - 1)
        if not isinstance(state, (bytes, bytearray, memoryview)):
            raise ValueError(f"a state is bytes, not {type(state)}")
        state = bytes(state)
        if len(state) != self.state_size:
            raise ValueError(f"a state is {self.state_size} bytes, not "
                             f"{len(state)}")
        if self._call("velkor_batch_load_state", game, state) != 0:
            raise ValueError("these bytes are no game state of this version")

    def __deepcopy__(self, memo: dict[int, Any]) -> Batch:
        """A new batch of the same games, each in the same state."""
        copy = Batch(self.games, self.threads, self.library)
        for game in range(self.games):
            copy.load_state(game, self.save_state(game))
        memo[id(self)] = copy
        return copy

    def __copy__(self) -> Batch:
        raise TypeError("a velkor.Batch cannot be copied shallowly: it owns "
                        "its games in the library; copy.deepcopy gives a "
                        "batch of its own")

    def digest(self, game: int) -> int:
        """Game `game`'s state digest (FNV-1a over every field, the same on
        every processor), as replay files end with: an int."""
        game = _count(game, "game", 0, self.games - 1)
        digest = ctypes.c_uint64()
        self._call("velkor_batch_digest", game, ctypes.byref(digest))
        return int(digest.value)

    @property
    def engine(self) -> str:
        """The engine's name, processor and arithmetic, as replays record
        it ("velkor_batch x86_64 x87")."""
        return str(self._lib.velkor_batch_engine().decode("ascii"))


class Turns:
    """One turn of every game of `batch` as a learner's env takes it, in one
    call of the library (velkor_batch_play_turn): steer, `steps_per_turn`
    steps and count the turn (bit for bit what steer(), step() and
    count_turn() do), or a start afresh, then every game read, each game
    while it is in the processor's cache.

    Its arrays are made once; play() reads and overwrites them in place:
    `controls` (games, 12) float32 in; `restart` (games,) bool in, the
    games that start afresh instead, with their noise seed from `seeds`
    (uint32), and out, the games whose episode ended (terminated or
    truncated); `elapsed` (games,) int64, the turns since each game's start
    (counted only with `max_episode_steps`, which truncates at it);
    `observations` (games, 30) float32 (observe()'s 26 values, then the
    four flight states); `rewards` float64 (the change of the score, each
    score widened to float64 first; 0 for a game started afresh);
    `terminated` and `truncated` bool; `states` int32 and `points` float32
    (games, 4), as drones() gives them.
    """

    def __init__(self, batch: Batch, steps_per_turn: int = 1,
                 max_episode_steps: Optional[int] = None) -> None:
        games = batch.games
        self._batch = batch
        self.controls = np.zeros((games, ACTION_SIZE), np.float32)
        self.restart = np.zeros(games, np.bool_)
        self.seeds = np.zeros(games, np.uint32)
        self.elapsed = np.zeros(games, np.int64)
        self.observations = np.zeros((games, OBSERVATION_SIZE), np.float32)
        self.rewards = np.zeros(games, np.float64)
        self.terminated = np.zeros(games, np.bool_)
        self.truncated = np.zeros(games, np.bool_)
        self.states = np.zeros((games, SLOTS_PER_GAME), np.int32)
        self.points = np.zeros((games, SLOTS_PER_GAME), np.float32)
        limit = None if max_episode_steps is None else _count(
            max_episode_steps, "max_episode_steps", 1, 2**63 - 1)
        # The pointers are the arrays' own for as long as this object lives.
        self._turn = _Turn(
            games=games,
            steps=_count(steps_per_turn, "steps_per_turn", 1, 2**31 - 1),
            controls=self.controls.ctypes.data,
            restart=self.restart.ctypes.data, seeds=self.seeds.ctypes.data,
            elapsed=None if limit is None else self.elapsed.ctypes.data,
            limit=limit or 0, observations=self.observations.ctypes.data,
            rewards=self.rewards.ctypes.data,
            terminated=self.terminated.ctypes.data,
            truncated=self.truncated.ctypes.data,
            states=self.states.ctypes.data, points=self.points.ctypes.data)
        self._reference = ctypes.byref(self._turn)
        self._play = batch._lib.velkor_batch_play_turn

    def play(self) -> int:
        """Plays the turn; returns the number of games whose episode
        ended.

        A turn of more than 2^18 game-steps makes all but its last step
        through Batch.step, in slices after each of which a signal is
        handled: Ctrl-C then comes within a slice, as there, with the
        games part way through the turn."""
        steps = self._turn.steps
        if steps > 1 and steps * self._batch.games > _STEP_SLICE:
            return self._play_long(steps)
        return self._call()

    def _call(self) -> int:
        batch = self._batch
        with batch._lock:
            ended: int = self._play(batch._open_handle(), self._reference)
        if ended < 0:
            raise ValueError("the library refused the turn")
        return ended

    def _play_long(self, steps: int) -> int:
        batch, games = self._batch, self._batch.games
        start = batch.observe()[:, SCORE].astype(np.float64)
        restarted = self.restart.copy()
        # Steered again by the last step's call, to the same controls; the
        # games that start afresh lose the steps they took.
        batch.steer(self.controls.reshape(games, SLOTS_PER_GAME, 3))
        batch.step(steps - 1)
        self._turn.steps = 1
        try:
            ended = self._call()
        finally:
            self._turn.steps = steps
        # The score's change over the whole turn, as the call forms it.
        self.rewards[:] = self.observations[:, SCORE].astype(np.float64)
        self.rewards[:] -= start
        self.rewards[restarted] = 0.0
        return ended
