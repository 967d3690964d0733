"""Gymnasium environments on the batch engine: `ArenaEnv` (one game) and
`ArenaVectorEnv` (many games of one batch), registered as
"velkor/Arena-v0" for `gymnasium.make` and `gymnasium.make_vec` once this
module is imported.

Observation: float32 (30,), the batch engine's 26 values (for slot s the
six from 6 * (s - 1) are x, y, z, vx, vy, vz; then the turn, -1 once over,
and the total score), then the four flight states (0 flying, 1 falling,
2 landed). Action: the twelve controls, x, y, z of slot 1 first, each taken
as the module's M_UPR takes it: 0..255 rounded ties to even, a value outside
or NaN leaves that control as it was. Reward: the change of the total score.
`terminated` once the run is over (turn -1, after 3001 steps); never
`truncated`.

Seeds: reset(seed=s) starts the noise generator from s mod 2^32, so seed 0
is exactly the module's own run; the first reset without a seed is seed 0,
later ones take the next seed from `np_random`.
"""

import time

import gymnasium
import numpy as np
from gymnasium import spaces
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from .arena import (ACTION_SIZE, TURN, Arena, next_seed, observation_bounds,
                    steps_of)

ENV_ID = "velkor/Arena-v0"
RENDER_FPS = 60  # turns per second shown in a window, as the autopilot shows
FRAME_SHAPE = (800, 800, 3)
RENDER_MODES = ["human", "rgb_array"]


def _spaces(steps_per_turn):
    low, high = observation_bounds(steps_per_turn)
    return (spaces.Box(low, high, dtype=np.float32),
            spaces.Box(0, 255, (ACTION_SIZE,), np.float32))


def _check_render_mode(render_mode, modes):
    if render_mode is not None and render_mode not in modes:
        raise ValueError(f"render_mode {render_mode!r}: None or one of "
                         f"{modes}")


class _Screen:
    """What a single-game environment renders: the picture of game 0 as an
    array ("rgb_array"), or shown in a window of the viewer library at most
    `fps` times a second ("human"; opened at the first picture)."""

    def __init__(self, render_mode, arena, fps):
        self.mode = render_mode
        self._arena = arena
        self._period = 1.0 / fps
        self._due = 0.0
        self._viewer = None

    def render(self):
        if self.mode == "rgb_array":
            return self._arena.render(0)
        self.show()
        return None

    def show(self):
        """Shows the picture where the mode is "human"."""
        if self.mode != "human":
            return
        if self._viewer is None:
            from .viewer import Viewer

            self._viewer = Viewer("velkor arena")
        wait = self._due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self._viewer.show(self._arena.render(0))
        self._due = time.monotonic() + self._period

    def close(self):
        if self._viewer is not None:
            self._viewer.close()
            self._viewer = None


def _info(arena, game=0):
    return {"points": arena.points[game].copy(),
            "states": arena.states[game].copy()}


class ArenaEnv(gymnasium.Env):
    """One game of the batch engine as a Gymnasium environment.

    render_mode "rgb_array" returns the picture (800 x 800 x 3 uint8, as
    the module's window draws it); "human" shows it in a window of its own
    at metadata["render_fps"] turns per second. `steps_per_turn` simulation
    steps follow each action. `library`: the path of velkor_batch, else
    found as the module is.
    """

    metadata = {"render_modes": RENDER_MODES, "render_fps": RENDER_FPS}

    def __init__(self, render_mode=None, steps_per_turn=1, library=None):
        _check_render_mode(render_mode, self.metadata["render_modes"])
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        self.observation_space, self.action_space = _spaces(
            self.steps_per_turn)
        self._arena = Arena(1, self.steps_per_turn, threads=1,
                            library=library)
        self._seeded = False
        self._started = False
        self._screen = _Screen(render_mode, self._arena,
                               self.metadata["render_fps"])

    def reset(self, *, seed=None, options=None):
        if seed is None and not self._seeded:
            seed = 0
        if seed is not None:
            super().reset(seed=seed)
            game_seed = seed
        else:
            game_seed = next_seed(self.np_random)
        self._seeded = self._started = True
        self._arena.reset(0, game_seed)
        observation = self._arena.refresh()[0]
        self._screen.show()
        return observation, _info(self._arena)

    def step(self, action):
        if not self._started:
            raise RuntimeError("reset() starts a run before step()")
        action = np.asarray(action, dtype=np.float32)
        if action.shape != (ACTION_SIZE,):
            raise ValueError(f"an action is {ACTION_SIZE} control values, "
                             f"not an array of shape {action.shape}")
        before = self._arena.score[0]
        self._arena.steer(action)
        self._arena.advance()
        observation = self._arena.refresh()[0]
        reward = float(self._arena.score[0] - before)
        self._screen.show()
        return (observation, reward, bool(observation[TURN] < 0), False,
                _info(self._arena))

    def render(self):
        return self._screen.render()

    def close(self):
        self._screen.close()
        super().close()


class NormalizedActions(gymnasium.ActionWrapper):
    """Actions in [-1, 1] for learners that want them: -1 is control 0, 0
    is 127.5 (taken as the neutral 128), 1 is 255. Values beyond are
    clipped; NaN still leaves a control as it was."""

    def __init__(self, env):
        super().__init__(env)
        self.action_space = spaces.Box(-1, 1, (ACTION_SIZE,), np.float32)

    def action(self, action):
        action = np.clip(np.asarray(action, dtype=np.float32), -1, 1)
        return ((action + 1) * np.float32(127.5)).astype(np.float32)


class ArenaVectorEnv(VectorEnv):
    """`num_envs` games of one batch as a native Gymnasium vector
    environment, stepped in one call for all (on `threads` worker threads,
    0: one per core; results do not depend on the number).

    Autoreset is Gymnasium's next-step mode: the step after a sub-env's run
    ended resets it (with the next seed of that sub-env's generator),
    ignores its action and returns its first observation with reward 0.
    reset(seed=s) seeds sub-env i with s + i (a list gives each its own);
    the first reset without a seed is s = 0. So sub-env i runs exactly as an
    ArenaEnv reset with seed s + i and, at each end of run, reset() again.
    """

    metadata = {"render_modes": ["rgb_array"], "render_fps": RENDER_FPS,
                "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(self, num_envs, render_mode=None, steps_per_turn=1,
                 threads=0, library=None):
        _check_render_mode(render_mode, self.metadata["render_modes"])
        if int(num_envs) != num_envs or num_envs < 1:
            raise ValueError(f"num_envs must be a whole number >= 1, "
                             f"not {num_envs!r}")
        self.num_envs = int(num_envs)
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        self.single_observation_space, self.single_action_space = _spaces(
            self.steps_per_turn)
        self.observation_space = batch_space(self.single_observation_space,
                                             self.num_envs)
        self.action_space = batch_space(self.single_action_space,
                                        self.num_envs)
        self._arena = Arena(self.num_envs, self.steps_per_turn,
                            threads=threads, library=library)
        self._autoreset = np.zeros(self.num_envs, np.bool_)
        self._started = False

    def reset(self, *, seed=None, options=None):
        mask = np.ones(self.num_envs, np.bool_)
        if options is not None and "reset_mask" in options:
            mask = np.asarray(options["reset_mask"])
            if mask.shape != (self.num_envs,) or mask.dtype != np.bool_:
                raise ValueError(f"options['reset_mask'] is a bool array "
                                 f"of shape ({self.num_envs},)")
        if seed is None and not self._started:
            seed = 0
        if seed is None:
            seeds = [None] * self.num_envs
        elif isinstance(seed, (int, np.integer)):
            seeds = [int(seed) + i for i in range(self.num_envs)]
        else:
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError(f"{self.num_envs} seeds needed, not "
                                 f"{len(seeds)}")
        for game in np.flatnonzero(mask):
            self._arena.start(game, seeds[game])
        self._autoreset[mask] = False
        self._started = True
        return self._arena.refresh(), self._infos()

    def step(self, actions):
        if not self._started:
            raise RuntimeError("reset() starts the runs before step()")
        actions = np.asarray(actions, dtype=np.float32)
        if actions.shape != (self.num_envs, ACTION_SIZE):
            raise ValueError(f"actions are an array of shape "
                             f"({self.num_envs}, {ACTION_SIZE}), not "
                             f"{actions.shape}")
        before = self._arena.score
        # A game whose run is over stands still through the step, so the
        # ones due for a reset step with the rest and are reset after it.
        self._arena.steer(actions)
        self._arena.advance()
        resetting = np.flatnonzero(self._autoreset)
        for game in resetting:
            self._arena.start(game, None)
        observation = self._arena.refresh()
        rewards = self._arena.score - before
        rewards[resetting] = 0.0
        terminations = observation[:, TURN] < 0
        self._autoreset = terminations.copy()
        return (observation, rewards, terminations,
                np.zeros(self.num_envs, np.bool_), self._infos())

    def _infos(self):
        everyone = np.ones(self.num_envs, np.bool_)
        return {"points": self._arena.points.copy(), "_points": everyone,
                "states": self._arena.states.copy(), "_states": everyone}

    def render(self):
        if self.render_mode != "rgb_array":
            return None
        return tuple(self._arena.render(game)
                     for game in range(self.num_envs))


def register():
    """Registers "velkor/Arena-v0" (done on import; again does nothing)."""
    if ENV_ID not in gymnasium.registry:
        gymnasium.register(id=ENV_ID, entry_point="velkor.gym:ArenaEnv",
                           vector_entry_point="velkor.gym:ArenaVectorEnv")


register()
