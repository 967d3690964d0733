"""Games of one batch as episodes for learners: the core under the
Gymnasium, PettingZoo, Stable-Baselines3 and Ray front ends (the seed rule,
the control check, the autoreset, the info, the [-1, 1] mapping). Needs
NumPy, not Gymnasium.

An observation is 30 float32 values per game: the 26 of the batch engine's
observe (for slot s the six values from 6 * (s - 1) are x, y, z, vx, vy, vz;
then the turn, -1 once the run is over, and the total score), then the four
drones' flight states (0 flying, 1 falling, 2 landed). One step of an
episode steers all four drones, makes `steps_per_turn` simulation steps and
counts one turn, so a run is 3001 steps whatever `steps_per_turn` is.

Seeds follow Gymnasium: a game reset with seed s gets a generator seeded
with s (as gymnasium.utils.seeding.np_random(s) makes it) and the noise seed
s mod 2^32, so seed 0 is exactly the module's own run; a reset without a
seed takes the next noise seed from the game's generator, which is seeded
from the operating system's entropy if the game never had a seed.
"""

from __future__ import annotations

import copy
import enum
import operator
from dataclasses import dataclass
from typing import Any, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from .batch import Batch, Turns
from .layout import (
    ACTION_SIZE,
    BATCH_OBSERVATION,
    MAX_STEPS,
    OBSERVATION_SIZE,
    SCORE,
    SEEDS,
    SLOTS_PER_GAME,
    STATES,
    TURN,
    TURNS,
)

__all__ = [
    "ACTION_SIZE", "OBSERVATION_SIZE", "SCORE", "SEEDS", "STATES", "TURN",
    "TURNS", "Arena", "Autoreset", "Episodes", "Step", "check_controls",
    "controls_of_normalized", "next_seed", "np_random", "observation_bounds",
    "steps_of",
]

Floats = npt.NDArray[np.float32]
Seed = Optional[int]
Seeds = Union[None, int, Sequence[Optional[int]]]

# Bounds of what a game can show. The arena is the cube -100..100. A flying
# drone gains at most 1.285 units per step per step and a wall, the ceiling
# or the floor stops it within 200 units, which caps its speed near 23; a
# falling one gains 1 a step over at most 200 units, about 20. One step
# scores at most 40 a drone.
POSITION_LIMIT = 100.0
SPEED_LIMIT = 32.0
POINTS_PER_STEP = 40.0


def observation_bounds(steps_per_turn: int) -> tuple[Floats, Floats]:
    """(low, high) float32 arrays of shape (30,) for `steps_per_turn`."""
    most = SLOTS_PER_GAME * POINTS_PER_STEP * TURNS * steps_per_turn
    per_slot = [POSITION_LIMIT] * 3 + [SPEED_LIMIT] * 3
    high = np.array(per_slot * SLOTS_PER_GAME + [TURNS - 1, most]
                    + [2] * SLOTS_PER_GAME, np.float32)
    low = -high
    low[TURN] = -1
    low[STATES] = 0
    return low, high


def _whole(value: Any, name: str, low: int,
           high: Optional[int] = None) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        number = None
    if (number is None or isinstance(value, bool) or number < low
            or (high is not None and number > high)):
        bounds = f">= {low}" if high is None else f"in {low}..{high}"
        raise ValueError(f"{name} must be a whole number {bounds}, not "
                         f"{value!r}")
    return number


def steps_of(steps_per_turn: Any) -> int:
    """`steps_per_turn` checked: a whole number in 1..2**31-1."""
    if isinstance(steps_per_turn, float) and steps_per_turn.is_integer():
        steps_per_turn = int(steps_per_turn)
    return _whole(steps_per_turn, "steps_per_turn", 1, MAX_STEPS)


def limit_of(max_episode_steps: Any) -> Optional[int]:
    """`max_episode_steps` checked: None (no limit) or a whole number >= 1."""
    if max_episode_steps is None:
        return None
    return _whole(max_episode_steps, "max_episode_steps", 1, 2**63 - 1)


def np_random(seed: Seed = None) -> tuple[np.random.Generator, int]:
    """A generator and the seed it was made from, as Gymnasium's
    seeding.np_random makes them: seeded with `seed` (a whole number >= 0),
    or from the operating system's entropy for None."""
    if seed is not None:
        seed = _whole(seed, "seed", 0)
    sequence = np.random.SeedSequence(seed)
    return np.random.Generator(np.random.PCG64(sequence)), int(
        sequence.entropy)  # type: ignore[arg-type]


def next_seed(generator: np.random.Generator) -> int:
    """The noise seed a reset without a seed takes from a generator."""
    return int(generator.integers(0, SEEDS, dtype=np.uint64))


def check_controls(actions: Any, shape: tuple[int, ...],
                   what: str = "actions") -> Floats:
    """`actions` as float32 of `shape`; ValueError for any other shape or
    values that are not numbers. A value outside 0..255, or NaN, is left for
    the batch engine, which keeps that control as it was."""
    try:
        controls = np.asarray(actions, dtype=np.float32)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{what} are control values: {error}") from None
    if controls.shape != shape:
        raise ValueError(f"{what} are an array of shape {shape}, not "
                         f"{controls.shape}")
    return controls


def controls_of_normalized(actions: Any) -> Floats:
    """Actions in [-1, 1] as controls: -1 is 0, 0 is 127.5 (taken as the
    neutral 128), 1 is 255; values beyond are clipped, NaN stays NaN (and
    so leaves its control as it was)."""
    clipped = np.clip(np.asarray(actions, dtype=np.float32), -1, 1)
    controls: Floats = ((clipped + 1) * np.float32(127.5)).astype(np.float32)
    return controls


class Autoreset(str, enum.Enum):
    """When a game whose episode ended starts again; the values are those of
    gymnasium.vector.AutoresetMode."""

    NEXT_STEP = "NextStep"  # at the next step, which ignores its action
    SAME_STEP = "SameStep"  # at once: the step returns the new first one
    DISABLED = "Disabled"  # only at a reset asked for

    @classmethod
    def of(cls, mode: Any) -> Autoreset:
        try:
            return cls(getattr(mode, "value", mode))
        except ValueError:
            modes = [m.value for m in cls]
            raise ValueError(f"autoreset_mode must be one of {modes}, not "
                             f"{mode!r}") from None


class Arena:
    """`games` games of one batch, stepped together.

    `observation` (games x 30), `points` and `states` (games x 4) are what
    the last refresh() or play() read, overwritten in place by the next
    one; refresh() returns a copy of `observation`. `turns` plays a
    learner's turn of every game in one call (see velkor.batch.Turns), with
    the step limit `max_episode_steps`.
    """

    def __init__(self, games: int, steps_per_turn: int = 1, threads: int = 1,
                 library: Optional[str] = None,
                 max_episode_steps: Optional[int] = None) -> None:
        self.games = int(games)
        self.steps = steps_of(steps_per_turn)
        self.batch = Batch(self.games, threads=threads, library=library)
        self.turns = Turns(self.batch, self.steps, max_episode_steps)
        self._raw = np.zeros((self.games, BATCH_OBSERVATION), np.float32)
        self.observation: Floats = self.turns.observations
        self.states = self.turns.states
        self.points = self.turns.points
        self.refresh()

    @property
    def score(self) -> npt.NDArray[np.float64]:
        """Every game's score as the last read saw it, a new float64
        array."""
        return self.observation[:, SCORE].astype(np.float64)

    def reset(self, game: int, seed: int) -> None:
        """Starts game `game` (-1: all) afresh with the noise seed `seed`,
        taken modulo 2^32."""
        self.batch.reset(game, int(seed) % SEEDS)

    def restart(self, mask: Optional[npt.NDArray[np.bool_]],
                seeds: npt.NDArray[np.uint32]) -> None:
        """Starts the games of `mask` (all if None) afresh, game i with the
        noise seed seeds[i]."""
        self.batch.restart(mask, seeds)

    def steer(self, controls: Floats) -> None:
        """`controls`: games x 12 values (x, y, z of slot 1 first)."""
        controls = np.ascontiguousarray(controls, dtype=np.float32)
        if controls.size != self.games * ACTION_SIZE:
            raise ValueError(f"controls are {self.games} x {ACTION_SIZE} "
                             f"values, not shape {controls.shape}")
        self.batch.steer(controls.reshape(self.games, SLOTS_PER_GAME, 3))

    def advance(self) -> None:
        """Every game makes its steps and counts one turn."""
        self.batch.step(self.steps)
        self.batch.count_turn()

    def refresh(self) -> Floats:
        """Reads every game; returns the observation, a new array (games x
        30) that nothing changes later."""
        self.batch.observe(self._raw)
        self.batch.drones(self.states, self.points)
        self.observation[:, :BATCH_OBSERVATION] = self._raw
        self.observation[:, STATES] = self.states
        return self.observation.copy()

    def render(self, game: int = 0) -> npt.NDArray[np.uint8]:
        """The picture of game `game`: 800 x 800 x 3 uint8."""
        picture: npt.NDArray[np.uint8] = self.batch.render(game)
        return picture

    def close(self) -> None:
        """Stops the batch's threads and frees its games."""
        self.batch.close()


@dataclass
class Step:
    """What one step of every game gave. `restarted`: the games that were
    started again in this step (their reward is 0, the observation their
    first); `final_observation` and `final_info`: for SAME_STEP, the last
    observation and info of each game that ended in this step, where
    `restarted`."""

    observation: Floats
    rewards: npt.NDArray[np.float64]
    terminations: npt.NDArray[np.bool_]
    truncations: npt.NDArray[np.bool_]
    restarted: npt.NDArray[np.bool_]
    final_observation: Floats
    final_info: dict[str, Any]


class Episodes:
    """The episodes of every game of one batch: the seed rule, the control
    check, the step count that truncates at `max_episode_steps` as
    Gymnasium's TimeLimit does, and the autoreset of `autoreset`.

    A game's generator is made when it is first drawn from: a reset with a
    seed only notes the seed (as `seeds[game]`, with no generator yet),
    since most such generators are never drawn from. A seed of None there
    means entropy."""

    def __init__(self, games: int, steps_per_turn: int = 1, threads: int = 1,
                 library: Optional[str] = None,
                 autoreset: Any = Autoreset.NEXT_STEP,
                 max_episode_steps: Optional[int] = None) -> None:
        self.autoreset = Autoreset.of(autoreset)
        self.max_episode_steps = limit_of(max_episode_steps)
        self.arena = Arena(games, steps_per_turn, threads, library,
                           self.max_episode_steps)
        self.games = self.arena.games
        self.generators: list[Optional[np.random.Generator]] = \
            [None] * self.games
        self.seeds: list[Optional[int]] = [None] * self.games
        turns = self.arena.turns
        # Both are the engine's own arrays of the turn, changed in place.
        self.elapsed = turns.elapsed  # steps since the start, with a limit
        self.due = turns.restart  # to start at next step
        self._maybe_due = False  # whether `due` may hold a game
        self._shape = (self.games, ACTION_SIZE)
        self._none = np.zeros(self.games, np.bool_)
        self._none.flags.writeable = False
        self.started = False

    # The seed rule.
    def generator(self, game: int) -> np.random.Generator:
        """Game `game`'s generator: made now if it has none yet, from the
        seed of its last reset, or from entropy if it never had one."""
        generator = self.generators[game]
        if generator is None:
            generator, self.seeds[game] = np_random(self.seeds[game])
            self.generators[game] = generator
        return generator

    def np_random_seed(self, game: int) -> int:
        """The seed game `game`'s generator was (or will be) made from."""
        seed = self.seeds[game]
        if seed is None:
            self.generator(game)
            seed = self.seeds[game]
        assert seed is not None
        return seed

    def seed_list(self, seed: Seeds) -> list[Optional[int]]:
        """One seed (or None) per game: None for all, s + i for an int s,
        else a list of one per game."""
        if seed is None:
            return [None] * self.games
        refused = ValueError(f"a seed is a whole number, a list of them or "
                             f"None, not {seed!r}")
        if isinstance(seed, (bool, str, bytes)):
            raise refused
        if isinstance(seed, (int, np.integer)):
            first = _whole(seed, "seed", 0)
            return list(range(first, first + self.games))
        try:
            seeds = [None if s is None else _whole(s, "seed", 0)
                     for s in seed]
        except TypeError:
            raise refused from None
        if len(seeds) != self.games:
            raise ValueError(f"{self.games} seeds needed, not {len(seeds)}")
        return seeds

    def noise_seed(self, game: int, seed: Seed,
                   generator: Optional[np.random.Generator] = None) -> int:
        """The noise seed game `game` starts with: `seed`, which also seeds
        its generator (made when first drawn from), or without one (None)
        the next seed of its generator; `generator`, if given, is the one to
        draw from instead (an env that keeps its own, already seeded with
        `seed`)."""
        if generator is not None:
            return next_seed(generator) if seed is None else int(seed)
        if seed is None:
            return next_seed(self.generator(game))
        checked = _whole(seed, "seed", 0)
        self.generators[game], self.seeds[game] = None, checked
        return checked % SEEDS

    def start(self, game: int, seed: Seed,
              generator: Optional[np.random.Generator] = None) -> None:
        """Starts game `game` afresh with the noise seed of noise_seed()."""
        self.arena.reset(game, self.noise_seed(game, seed, generator))
        self.elapsed[game] = 0
        self.due[game] = False

    def reset(self, seeds: Sequence[Optional[int]],
              mask: Optional[npt.NDArray[np.bool_]] = None) -> Floats:
        """Starts the games of `mask` (all if None) with their seeds;
        returns every game's observation."""
        games = range(self.games) if mask is None else \
            np.flatnonzero(mask).tolist()
        noise = np.zeros(self.games, np.uint32)
        for game in games:
            noise[game] = self.noise_seed(game, seeds[game]) % SEEDS
        self.arena.restart(mask, noise)
        if mask is None:
            self.elapsed[:] = 0
            self.due[:] = False
        else:
            self.elapsed[mask] = 0
            self.due[mask] = False
        self.started = True
        return self.arena.refresh()

    # The step.
    def step(self, controls: Any) -> Step:
        """Steers every game with `controls` (games x 12, checked), makes
        its steps and counts a turn; starts again the games the autoreset
        mode says."""
        if not self.started:
            raise RuntimeError("reset() starts the runs before step()")
        turns = self.arena.turns
        np.copyto(turns.controls, check_controls(controls, self._shape))
        restarted = self._none
        if self._maybe_due:
            # The games due start afresh in the turn instead of playing it,
            # each with the next seed of its generator.
            due = np.flatnonzero(self.due)
            if due.size:
                restarted = self.due.copy()
                for game in due.tolist():
                    turns.seeds[game] = next_seed(self.generator(game))
        ended = turns.play()
        self._maybe_due = False
        observation = turns.observations.copy()
        rewards = turns.rewards.copy()
        terminations = turns.terminated.copy()
        truncations = turns.truncated.copy()
        final, final_info = observation, {}
        if ended and self.autoreset is Autoreset.NEXT_STEP:
            self._maybe_due = True  # `due` is what ended
        elif ended:
            over = self.due.copy()
            self.due[:] = False
            if self.autoreset is Autoreset.SAME_STEP:
                restarted = over
                final_info = self.info()
                noise = np.zeros(self.games, np.uint32)
                for game in np.flatnonzero(over).tolist():
                    noise[game] = next_seed(self.generator(game))
                self.arena.restart(over, noise)
                self.elapsed[over] = 0
                observation = self.arena.refresh()
        return Step(observation, rewards, terminations, truncations,
                    restarted, final, final_info)

    def info(self, game: Optional[int] = None) -> dict[str, Any]:
        """The info of every game (points and states, games x 4), or of
        game `game` (4 each)."""
        if game is None:
            return {"points": self.arena.points.copy(),
                    "states": self.arena.states.copy()}
        return {"points": self.arena.points[game].copy(),
                "states": self.arena.states[game].copy()}

    # The state.
    def get_state(self) -> dict[str, Any]:
        """Everything that decides what the games do next, as a picklable
        object: each game's state bytes and generator (None for one not
        made yet, with its seed in `seeds`), the step counts."""
        batch = self.arena.batch
        return {"games": [batch.save_state(g) for g in range(self.games)],
                "generators": copy.deepcopy(self.generators),
                "seeds": list(self.seeds), "elapsed": self.elapsed.copy(),
                "due": self.due.copy(), "started": self.started}

    def set_state(self, state: dict[str, Any]) -> None:
        """Makes every game what get_state() of an Episodes of as many
        games saw; ValueError for anything else."""
        try:
            games, generators = state["games"], state["generators"]
            seeds, started = list(state["seeds"]), bool(state["started"])
            elapsed = np.array(state["elapsed"], np.int64)
            due = np.array(state["due"], np.bool_)
        except (KeyError, TypeError) as error:
            raise ValueError(f"not a state of these games: {error}") from None
        shape = (self.games,)
        if not all(g is None or isinstance(g, np.random.Generator)
                   for g in generators):
            raise ValueError("not a state of these games: generators")
        if (len(games) != self.games or len(generators) != self.games
                or len(seeds) != self.games or elapsed.shape != shape
                or due.shape != shape):
            raise ValueError(f"a state of {len(games)} games, not "
                             f"{self.games}")
        batch = self.arena.batch
        saved = [batch.save_state(g) for g in range(self.games)]
        try:
            for game, bytes_ in enumerate(games):
                batch.load_state(game, bytes_)
        except ValueError:
            for game, bytes_ in enumerate(saved):
                batch.load_state(game, bytes_)
            raise
        self.generators = copy.deepcopy(list(generators))
        self.seeds, self.started = seeds, started
        self.elapsed[:], self.due[:] = elapsed, due
        self._maybe_due = bool(due.any())
        self.arena.refresh()

    def close(self) -> None:
        self.arena.close()


class Copyable:
    """Pickling and deep copies through get_state()/set_state(): a copy is
    made anew from the arguments it was made with, then given the state,
    so it goes on exactly as the original would. What is shown in a window
    is not copied (a copy opens its own at its first picture)."""

    _arguments: dict[str, Any]

    def get_state(self) -> Any:
        raise NotImplementedError

    def set_state(self, state: Any) -> None:
        raise NotImplementedError

    def __getstate__(self) -> dict[str, Any]:
        return {"arguments": dict(self._arguments), "state": self.get_state()}

    def __setstate__(self, saved: dict[str, Any]) -> None:
        self.__init__(**saved["arguments"])  # type: ignore[misc]
        self.set_state(saved["state"])
