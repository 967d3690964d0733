"""The four drones as the agents of a PettingZoo ParallelEnv on one game of
the batch engine: `parallel_env()`.

Agents "drone_1" .. "drone_4" (slots 1 to 4). Each acts with its own three
controls (x, y, z; 0..255 as M_UPR takes them, a value outside or NaN, or
no action at all, leaves a control as it was) and is rewarded with the
change of its own points. All agents have the same spaces (RLlib requires
it). An agent observes 14 float32 values:

    0..5    its x, y, z, vx, vy, vz
    6       its flight state (0 flying, 1 falling, 2 landed)
    7..9    x, y, z of the drone before it on the start circle
    10..12  x, y, z of the drone after it (slot 4 is followed by slot 1)
    13      the turn (-1 once the run is over)

The neighbours on the circle are the only drones it can collide with
(slots 1-2, 2-3 and 3-4 collide; 4 and 1 stand beside each other and share
the window's approach); the turn tells how much of the run is left, since a
run ends after 3001 steps. Every agent terminates together when the run is
over; none is ever truncated. Seeds and rendering are as in velkor.gym.
"""

import functools

import numpy as np
from gymnasium import spaces
from gymnasium.utils import seeding
from pettingzoo import ParallelEnv

from .arena import Arena, STATES, TURN, next_seed, observation_bounds, steps_of
from .gym import RENDER_FPS, RENDER_MODES, _check_render_mode, _Screen

AGENTS = ("drone_1", "drone_2", "drone_3", "drone_4")
OBSERVATION_SIZE = 14


def _agent_columns():
    """For each agent, the columns of the game's 30 values it observes."""
    columns = []
    for slot in range(4):
        before, after = (slot - 1) % 4, (slot + 1) % 4
        columns.append(list(range(6 * slot, 6 * slot + 6))
                       + [STATES.start + slot]
                       + list(range(6 * before, 6 * before + 3))
                       + list(range(6 * after, 6 * after + 3)) + [TURN])
    return np.array(columns)


COLUMNS = _agent_columns()


class ArenaParallelEnv(ParallelEnv):
    metadata = {"name": "velkor_arena_v0",
                "render_modes": RENDER_MODES,
                "render_fps": RENDER_FPS, "is_parallelizable": True}

    def __init__(self, render_mode=None, steps_per_turn=1, library=None):
        _check_render_mode(render_mode, self.metadata["render_modes"])
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        self.possible_agents = list(AGENTS)
        self.agents = []
        low, high = observation_bounds(self.steps_per_turn)
        observation = spaces.Box(low[COLUMNS[0]], high[COLUMNS[0]],
                                 dtype=np.float32)
        self._observation_spaces = {a: observation for a in AGENTS}
        # Each its own, so that seeding one does not seed another.
        self._action_spaces = {a: spaces.Box(0, 255, (3,), np.float32)
                               for a in AGENTS}
        self._arena = Arena(1, self.steps_per_turn, threads=1,
                            library=library)
        self._controls = np.full(12, np.nan, np.float32)
        self.np_random = None
        self._screen = _Screen(render_mode, self._arena, RENDER_FPS)

    @functools.lru_cache(maxsize=None)
    def observation_space(self, agent):
        return self._observation_spaces[agent]

    @functools.lru_cache(maxsize=None)
    def action_space(self, agent):
        return self._action_spaces[agent]

    def reset(self, seed=None, options=None):
        if seed is None and self.np_random is None:
            seed = 0
        if seed is not None:
            self.np_random, _ = seeding.np_random(seed)
            game_seed = seed
        else:
            game_seed = next_seed(self.np_random)
        self._arena.reset(0, game_seed)
        self._arena.refresh()
        self.agents = list(AGENTS)
        self._screen.show()
        return self._observations(), self._infos()

    def step(self, actions):
        if not self.agents:
            raise RuntimeError("reset() starts a run before step()")
        self._controls[:] = np.nan  # no action: the controls stay
        for slot, agent in enumerate(AGENTS):
            if agent in actions:
                action = np.asarray(actions[agent], dtype=np.float32)
                if action.shape != (3,):
                    raise ValueError(f"the action of {agent} is 3 control "
                                     f"values, not an array of shape "
                                     f"{action.shape}")
                self._controls[3 * slot:3 * slot + 3] = action
        before = self._arena.points[0].astype(np.float64)
        self._arena.steer(self._controls)
        self._arena.advance()
        self._arena.refresh()
        gained = self._arena.points[0].astype(np.float64) - before
        over = bool(self._arena.observation[0, TURN] < 0)
        observations, infos = self._observations(), self._infos()
        rewards = {a: float(gained[s]) for s, a in enumerate(AGENTS)}
        terminations = dict.fromkeys(AGENTS, over)
        truncations = dict.fromkeys(AGENTS, False)
        if over:
            self.agents = []
        self._screen.show()
        return observations, rewards, terminations, truncations, infos

    def _observations(self):
        game = self._arena.observation[0]
        return {a: game[COLUMNS[s]].copy() for s, a in enumerate(AGENTS)}

    def _infos(self):
        return {a: {"points": float(self._arena.points[0, s]),
                    "state": int(self._arena.states[0, s])}
                for s, a in enumerate(AGENTS)}

    def render(self):
        return self._screen.render()

    def close(self):
        self._screen.close()


def parallel_env(render_mode=None, steps_per_turn=1, library=None):
    """The four drones of one game as a PettingZoo ParallelEnv."""
    return ArenaParallelEnv(render_mode=render_mode,
                            steps_per_turn=steps_per_turn, library=library)
