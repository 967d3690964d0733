"""Games of one batch as episodes for learners: the bookkeeping that the
Gymnasium, PettingZoo, Stable-Baselines3 and Ray front ends share. Needs
NumPy, not Gymnasium.

An observation is 30 float32 values per game: the 26 of the batch engine's
observe (for slot s the six values from 6 * (s - 1) are x, y, z, vx, vy, vz;
then the turn, -1 once the run is over, and the total score), then the four
drones' flight states (0 flying, 1 falling, 2 landed). One step of an
episode steers all four drones, makes `steps_per_turn` simulation steps and
counts one turn, so a run is 3001 steps whatever `steps_per_turn` is.
"""

import numpy as np

OBSERVATION_SIZE = 30
ACTION_SIZE = 12
TURN = 24
SCORE = 25
STATES = slice(26, 30)
TURNS = 3001  # turns counted until a run is over
SEEDS = 2 ** 32  # the noise generator's starting values

# Bounds of what a game can show. The arena is the cube -100..100. A flying
# drone gains at most 1.285 units per step per step and a wall, the ceiling
# or the floor stops it within 200 units, which caps its speed near 23; a
# falling one gains 1 a step over at most 200 units, about 20. One step
# scores at most 40 a drone.
POSITION_LIMIT = 100.0
SPEED_LIMIT = 32.0
POINTS_PER_STEP = 40.0


def observation_bounds(steps_per_turn):
    """(low, high) float32 arrays of shape (30,) for `steps_per_turn`."""
    most = 4 * POINTS_PER_STEP * TURNS * steps_per_turn
    per_slot = [POSITION_LIMIT] * 3 + [SPEED_LIMIT] * 3
    high = np.array(per_slot * 4 + [TURNS - 1, most] + [2] * 4, np.float32)
    low = -high
    low[TURN] = -1
    low[STATES] = 0
    return low, high


def next_seed(generator):
    """The seed a reset without one takes from a NumPy generator."""
    return int(generator.integers(0, SEEDS, dtype=np.uint64))


def steps_of(steps_per_turn):
    steps = int(steps_per_turn)
    if steps != steps_per_turn or steps < 1:
        raise ValueError(f"steps_per_turn must be a whole number >= 1, "
                         f"not {steps_per_turn!r}")
    return steps


class Arena:
    """`games` games of one batch, stepped together.

    `observation` (games x 30) and `score` (games, float64) are what the
    last refresh() read, new arrays each time; `points` and `states`
    (games x 4) too, overwritten in place by the next one.
    """

    def __init__(self, games, steps_per_turn=1, threads=1, library=None):
        from . import Batch  # the batch engine's wrapper; NumPy only

        self.games = int(games)
        self.steps = steps_of(steps_per_turn)
        self.batch = Batch(self.games, threads=threads, library=library)
        self._raw = np.zeros((self.games, 26), np.float32)
        self.observation = None
        self.states = np.zeros((self.games, 4), np.int32)
        self.points = np.zeros((self.games, 4), np.float32)
        self.score = np.zeros(self.games, np.float64)
        self._generators = [None] * self.games
        self.refresh()

    def reset(self, game, seed):
        """Starts game `game` (-1: all) afresh with the noise seed `seed`,
        taken modulo 2^32."""
        self.batch.reset(game, int(seed) % SEEDS)

    def start(self, game, seed):
        """Starts game `game` afresh as an episode of its own: with `seed`,
        which also seeds the game's generator, or with None the next seed
        of that generator (seeded by an earlier start). The generator is
        the one gymnasium.utils.seeding.np_random(seed) makes, so a game
        started so runs as a Gymnasium environment reset so."""
        if seed is not None:
            self._generators[game] = np.random.default_rng(seed)
        else:
            seed = next_seed(self._generators[game])
        self.reset(game, seed)

    def steer(self, controls):
        """`controls`: games x 12 values (x, y, z of slot 1 first); a value
        outside 0..255, or NaN, leaves that control as it was."""
        controls = np.ascontiguousarray(controls, dtype=np.float32)
        if controls.size != self.games * ACTION_SIZE:
            raise ValueError(f"controls for {self.games} games hold "
                             f"{self.games} x {ACTION_SIZE} values, not an "
                             f"array of shape {controls.shape}")
        self.batch.steer(controls.reshape(self.games, 4, 3))

    def advance(self):
        """Every game makes its steps and counts one turn."""
        self.batch.step(self.steps)
        self.batch.count_turn()

    def refresh(self):
        """Reads every game; returns the observation, a new array (games x
        30) that nothing changes later."""
        self.batch.observe(self._raw)
        self.batch.drones(self.states, self.points)
        self.observation = np.concatenate((self._raw, self.states), axis=1,
                                          dtype=np.float32)
        self.score = self._raw[:, SCORE].astype(np.float64)
        return self.observation

    def render(self, game=0):
        """The picture of game `game`: 800 x 800 x 3 uint8."""
        return self.batch.render(game)
