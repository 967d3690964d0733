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

from __future__ import annotations

from typing import Any, Optional

import numpy as np
from gymnasium import spaces
from pettingzoo import ParallelEnv

from .arena import (
    TURN,
    Autoreset,
    Copyable,
    Episodes,
    Floats,
    check_controls,
    observation_bounds,
    steps_of,
)
from .layout import SLOT_VALUES, STATES
from .screen import RENDER_FPS, RENDER_MODES, Screen, check_render_mode

__all__ = ["AGENTS", "OBSERVATION_SIZE", "ArenaParallelEnv", "parallel_env"]

AGENTS = ("drone_1", "drone_2", "drone_3", "drone_4")
OBSERVATION_SIZE = 14


def _agent_columns() -> Any:
    """For each agent, the columns of the game's 30 values it observes."""
    columns = []
    for slot in range(4):
        before, after = (slot - 1) % 4, (slot + 1) % 4
        columns.append(
            list(range(SLOT_VALUES * slot, SLOT_VALUES * slot + 6))
            + [STATES.start + slot]
            + list(range(SLOT_VALUES * before, SLOT_VALUES * before + 3))
            + list(range(SLOT_VALUES * after, SLOT_VALUES * after + 3))
            + [TURN])
    return np.array(columns)


COLUMNS = _agent_columns()


class ArenaParallelEnv(Copyable,
                       ParallelEnv[str, Floats, Floats]):  # type: ignore[misc]
    """The four drones of one game as the agents of a ParallelEnv.

    ## Description
    The game of velkor.gym.ArenaEnv, each drone an agent "drone_1" ..
    "drone_4" (slots 1 to 4).

    ## Action Space
    Per agent `Box(0, 255, (3,), float32)`: its x, y, z controls. A value
    outside 0..255 or NaN, or no action at all, leaves a control as it
    was. An action for an agent that is not one raises ValueError.

    ## Observation Space
    Per agent `Box(low, high, (14,), float32)`: its x, y, z, vx, vy, vz,
    its flight state, x, y, z of the drone before it and of the one after
    it on the start circle, the turn. state() is the whole game's 30
    values, as ArenaEnv observes them.

    ## Rewards
    The change of the agent's own points.

    ## Starting State
    As ArenaEnv's, with the same seed rule.

    ## Episode End
    Every agent terminates when the run is over (3001 steps); none is
    truncated.

    ## Arguments
    `render_mode`, `steps_per_turn`, `library` as for ArenaEnv.

    ## Version History
    * v0: entropy without a seed (the first reset without one was seed 0),
      state(), an error for an unknown agent's action, pickles and
      deep-copies. First: velkor 1.1.
    """

    metadata = {"name": "velkor_arena_v0",
                "render_modes": RENDER_MODES,
                "render_fps": RENDER_FPS, "is_parallelizable": True}

    def __init__(self, render_mode: Optional[str] = None,
                 steps_per_turn: int = 1,
                 library: Optional[str] = None) -> None:
        check_render_mode(render_mode, RENDER_MODES)
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        self._arguments = {"render_mode": render_mode,
                           "steps_per_turn": self.steps_per_turn,
                           "library": library}
        self.possible_agents = list(AGENTS)
        self.agents: list[str] = []
        low, high = observation_bounds(self.steps_per_turn)
        observation = spaces.Box(low[COLUMNS[0]], high[COLUMNS[0]],
                                 dtype=np.float32)
        self._observation_spaces = {a: observation for a in AGENTS}
        # Each its own, so that seeding one does not seed another.
        self._action_spaces = {a: spaces.Box(0, 255, (3,), np.float32)
                               for a in AGENTS}
        self.state_space = spaces.Box(low, high, dtype=np.float32)
        self._episodes = Episodes(1, self.steps_per_turn, threads=1,
                                  library=library,
                                  autoreset=Autoreset.DISABLED)
        self._controls = np.full((1, 12), np.nan, np.float32)
        self._screen = Screen(render_mode, self._episodes.arena, RENDER_FPS)

    @property
    def np_random(self) -> np.random.Generator:
        return self._episodes.generator(0)

    @np_random.setter
    def np_random(self, generator: np.random.Generator) -> None:
        # As Gymnasium's envs: a generator set by hand has no seed (-1).
        self._episodes.generators[0], self._episodes.seeds[0] = generator, -1

    @property
    def np_random_seed(self) -> int:
        return self._episodes.np_random_seed(0)

    def observation_space(self, agent: str) -> spaces.Space[Any]:
        return self._observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space[Any]:
        return self._action_spaces[agent]

    def reset(self, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None
              ) -> tuple[dict[str, Floats], dict[str, dict[str, Any]]]:
        self._episodes.reset([seed])
        self.agents = list(AGENTS)
        self._screen.show()
        return self._observations(), self._infos()

    def step(self, actions: dict[str, Any]) -> tuple[
            dict[str, Floats], dict[str, float], dict[str, bool],
            dict[str, bool], dict[str, dict[str, Any]]]:
        if not self.agents:
            raise RuntimeError("reset() starts a run before step()")
        unknown = sorted(set(actions) - set(AGENTS), key=str)
        if unknown:
            raise ValueError(f"actions for {unknown}, which are no agents "
                             f"of {AGENTS}")
        self._controls[:] = np.nan  # no action: the controls stay
        for slot, agent in enumerate(AGENTS):
            if agent in actions:
                self._controls[0, 3 * slot:3 * slot + 3] = check_controls(
                    actions[agent], (3,), f"the controls of {agent}")
        arena = self._episodes.arena
        before = arena.points[0].astype(np.float64)
        step = self._episodes.step(self._controls)
        gained = arena.points[0].astype(np.float64) - before
        over = bool(step.terminations[0])
        observations, infos = self._observations(), self._infos()
        rewards = {a: float(gained[s]) for s, a in enumerate(AGENTS)}
        terminations = dict.fromkeys(AGENTS, over)
        truncations = dict.fromkeys(AGENTS, False)
        if over:
            self.agents = []
        self._screen.show()
        return observations, rewards, terminations, truncations, infos

    def state(self) -> Floats:
        """The whole game: its 30 values, as velkor.gym.ArenaEnv observes
        them."""
        game: Floats = self._episodes.arena.observation[0].copy()
        return game

    def _observations(self) -> dict[str, Floats]:
        game = self._episodes.arena.observation[0]
        return {a: game[COLUMNS[s]].copy() for s, a in enumerate(AGENTS)}

    def _infos(self) -> dict[str, dict[str, Any]]:
        arena = self._episodes.arena
        return {a: {"points": float(arena.points[0, s]),
                    "state": int(arena.states[0, s])}
                for s, a in enumerate(AGENTS)}

    def render(self) -> Any:
        return self._screen.render()

    def close(self) -> None:
        self._screen.close()
        self._episodes.close()

    def get_state(self) -> dict[str, Any]:
        """Everything that decides what the env does next, picklable."""
        return {"episodes": self._episodes.get_state(),
                "agents": list(self.agents)}

    def set_state(self, state: dict[str, Any]) -> None:
        self._episodes.set_state(state["episodes"])
        self.agents = list(state["agents"])


def parallel_env(render_mode: Optional[str] = None, steps_per_turn: int = 1,
                 library: Optional[str] = None) -> ArenaParallelEnv:
    """The four drones of one game as a PettingZoo ParallelEnv."""
    return ArenaParallelEnv(render_mode=render_mode,
                            steps_per_turn=steps_per_turn, library=library)
