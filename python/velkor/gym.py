"""Gymnasium environments on the batch engine: `ArenaEnv` (one game) and
`ArenaVectorEnv` (many games of one batch), registered as
"velkor/Arena-v0" for `gymnasium.make` and `gymnasium.make_vec` by
`import velkor` (where Gymnasium is installed).

Observation: float32 (30,), the batch engine's 26 values (for slot s the
six from 6 * (s - 1) are x, y, z, vx, vy, vz; then the turn, -1 once over,
and the total score), then the four flight states (0 flying, 1 falling,
2 landed). Action: the twelve controls, x, y, z of slot 1 first, each taken
as the module's M_UPR takes it: 0..255 rounded ties to even, a value outside
or NaN leaves that control as it was. Reward: the change of the total score.
`terminated` once the run is over (turn -1, after 3001 steps); `truncated`
only by a step limit (max_episode_steps).

Seeds follow Gymnasium: reset(seed=s) starts the noise generator from
s mod 2^32, so seed 0 is exactly the module's own run; a reset without a
seed takes the next seed from `np_random`, which is seeded from entropy if
no seed was ever given.
"""

from __future__ import annotations

import copy
from typing import Any, Optional, Sequence, SupportsFloat

import gymnasium
import numpy as np
import numpy.typing as npt
from gymnasium import spaces
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from .arena import (
    ACTION_SIZE,
    Autoreset,
    Copyable,
    Episodes,
    Floats,
    check_controls,
    controls_of_normalized,
    observation_bounds,
    steps_of,
)
from .registration import ENV_ID, register
from .screen import RENDER_FPS, RENDER_MODES, Screen, check_render_mode

__all__ = ["ENV_ID", "RENDER_FPS", "RENDER_MODES", "ArenaEnv",
           "ArenaVectorEnv", "NormalizedActions", "arena_spaces", "register"]

FRAME_SHAPE = (800, 800, 3)
Array = npt.NDArray[Any]


def arena_spaces(steps_per_turn: int) -> tuple[spaces.Box, spaces.Box]:
    """(observation space, action space) of one game."""
    low, high = observation_bounds(steps_per_turn)
    return (spaces.Box(low, high, dtype=np.float32),
            spaces.Box(0, 255, (ACTION_SIZE,), np.float32))


class ArenaEnv(Copyable, gymnasium.Env[Array, Array]):
    """One game of the batch engine: four drones in a closed cube arena.

    ## Description
    Four drones start landed on a circle on the floor of the cube
    -100..100. Each climbs, drifts and falls by its three controls, shaken
    by a noise generator; neighbouring slots collide; a drone climbing up
    through the window at height 0 scores up to 40 at its centre, one
    sinking down through it loses as much. A run is 3001 steps.

    ## Action Space
    `Box(0, 255, (12,), float32)`: x, y, z controls of slot 1, then slots 2
    to 4; 128 is neutral for x and y, z >= 128 takes off. Each is rounded
    ties to even; a value outside 0..255, or NaN, leaves that control as it
    was. NormalizedActions gives [-1, 1] instead.

    ## Observation Space
    `Box(low, high, (30,), float32)`: for slot s, x, y, z, vx, vy, vz from
    6 (s - 1); the turn at 24 (-1 once the run is over); the total score at
    25; the flight states of the four drones at 26..29 (0 flying, 1
    falling, 2 landed).

    ## Rewards
    The change of the total score over the step.

    ## Starting State
    The module's start: drones landed on their circle, turn 0, score 0;
    the noise generator starts from the seed (0 is the module's own run).

    ## Episode End
    Terminated when the run is over, after 3001 steps; a later step stands
    still with reward 0. Truncated only by a TimeLimit
    (`gymnasium.make(..., max_episode_steps=K)`).

    ## Arguments
    `render_mode`: None, "rgb_array" (the picture, 800 x 800 x 3 uint8, as
    the module's window draws it) or "human" (a window of its own at
    metadata["render_fps"] turns per second; made without a display, the
    env raises RuntimeError). `steps_per_turn`: simulation steps per
    action, 1..2**31-1. `library`: the path of velkor_batch, else found as
    the module is.

    ## Version History
    * v0: without a seed, the first reset seeds from entropy (it was seed
      0); pickles and deep-copies; get_state()/set_state(); "human" fails
      at construction without a display. First: velkor 1.1.
    """

    metadata = {"render_modes": RENDER_MODES, "render_fps": RENDER_FPS}

    def __init__(self, render_mode: Optional[str] = None,
                 steps_per_turn: int = 1,
                 library: Optional[str] = None) -> None:
        check_render_mode(render_mode, self.metadata["render_modes"])
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        self._arguments = {"render_mode": render_mode,
                           "steps_per_turn": self.steps_per_turn,
                           "library": library}
        self.observation_space, self.action_space = arena_spaces(
            self.steps_per_turn)
        self._episodes = Episodes(1, self.steps_per_turn, threads=1,
                                  library=library,
                                  autoreset=Autoreset.DISABLED)
        self._screen = Screen(render_mode, self._episodes.arena,
                              RENDER_FPS)

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None
              ) -> tuple[Floats, dict[str, Any]]:
        super().reset(seed=seed)
        self._episodes.start(0, seed, generator=self.np_random)
        self._episodes.started = True
        observation = self._episodes.arena.refresh()[0]
        self._screen.show()
        return observation, self._episodes.info(0)

    def step(self, action: Any) -> tuple[Floats, SupportsFloat, bool, bool,
                                         dict[str, Any]]:
        if not self._episodes.started:
            raise RuntimeError("reset() starts a run before step()")
        action = check_controls(action, (ACTION_SIZE,), "an action")
        step = self._episodes.step(action[None])
        self._screen.show()
        return (step.observation[0], float(step.rewards[0]),
                bool(step.terminations[0]), False, self._episodes.info(0))

    def render(self) -> Optional[npt.NDArray[np.uint8]]:
        return self._screen.render()

    def close(self) -> None:
        self._screen.close()
        self._episodes.close()
        super().close()

    def get_state(self) -> dict[str, Any]:
        """Everything that decides what the env does next (the game's
        state, the generator, whether a run is on), picklable; set_state()
        of an env made with the same arguments goes on exactly as this one
        would."""
        # The generator as it is: one not made yet is made from entropy by
        # each copy, as by the original.
        return {"episodes": self._episodes.get_state(),
                "np_random": self._np_random,
                "np_random_seed": self._np_random_seed}

    def set_state(self, state: dict[str, Any]) -> None:
        generator = state.get("np_random")
        if generator is not None and not isinstance(generator,
                                                    np.random.Generator):
            raise ValueError("not a state of an ArenaEnv")
        self._episodes.set_state(state["episodes"])
        self._np_random = copy.deepcopy(state["np_random"])
        self._np_random_seed = state["np_random_seed"]


class NormalizedActions(gymnasium.ActionWrapper[Array, Array, Array]):
    """Actions in [-1, 1] for learners that want them: -1 is control 0, 0
    is 127.5 (taken as the neutral 128), 1 is 255. Values beyond are
    clipped; NaN still leaves a control as it was."""

    def __init__(self, env: gymnasium.Env[Array, Array]) -> None:
        super().__init__(env)
        self.action_space = spaces.Box(-1, 1, (ACTION_SIZE,), np.float32)

    def action(self, action: Any) -> Floats:
        return controls_of_normalized(action)


class ArenaVectorEnv(Copyable, VectorEnv[Array, Array, Array]):
    """`num_envs` games of one batch as a native Gymnasium vector
    environment, stepped in one call for all.

    ## Description
    Each sub-env is an ArenaEnv (see there for the game, the spaces, the
    rewards and the starting state): sub-env i runs exactly as an ArenaEnv
    reset as it is, whatever the number of envs or threads, and as
    Gymnasium's SyncVectorEnv of ArenaEnvs with the same autoreset mode
    and a TimeLimit of `max_episode_steps`, infos and their masks included.
    A step is one call into the engine; the arrays that step() and reset()
    return, infos included, are new ones that the env never writes again
    (as SyncVectorEnv's with copy=True), so they may be kept.

    ## Action Space
    `Box(0, 255, (num_envs, 12), float32)`.

    ## Observation Space
    `Box(low, high, (num_envs, 30), float32)`.

    ## Rewards
    Per sub-env, the change of its total score; 0 at a step that resets it.

    ## Starting State
    reset(seed=s) seeds sub-env i with s + i (a list gives each its own,
    None entries a seed from its generator); without a seed each sub-env
    takes the next seed of its generator, seeded from entropy the first
    time. `np_random_seed` is the tuple of the seeds used, as
    SyncVectorEnv's. options={"reset_mask": m} resets only where m is True.

    ## Episode End
    A sub-env terminates when its run is over (3001 steps) and is
    truncated after `max_episode_steps` steps, if given. Then the autoreset
    mode applies: NEXT_STEP (default) resets it at the next step, which
    ignores its action; SAME_STEP resets it at once, the last observation
    and info in infos["final_obs"] and infos["final_info"]; DISABLED leaves
    it to reset(options={"reset_mask": m}).

    ## Arguments
    `num_envs` >= 1; `render_mode` None or "rgb_array" (render() gives a
    tuple of the pictures); `steps_per_turn` as for ArenaEnv; `threads`:
    worker threads, 0 for one per CPU this process may use (results do not
    depend on it); `library`; `autoreset_mode`: a
    gymnasium.vector.AutoresetMode or its value; `max_episode_steps`.
    call(), get_attr() and set_attr() act on the env itself, the same for
    every sub-env. close() stops the threads and frees the batch.

    ## Version History
    * v0: entropy without a seed (the first reset without one was seed
      0), np_random_seed, the three autoreset modes, max_episode_steps,
      masks as SyncVectorEnv's, call/get_attr/set_attr, close() frees the
      batch, pickles and deep-copies. First: velkor 1.1 (NEXT_STEP only).
    """

    metadata = {"render_modes": ["rgb_array"], "render_fps": RENDER_FPS,
                "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(self, num_envs: int, render_mode: Optional[str] = None,
                 steps_per_turn: int = 1, threads: int = 0,
                 library: Optional[str] = None,
                 autoreset_mode: Any = AutoresetMode.NEXT_STEP,
                 max_episode_steps: Optional[int] = None) -> None:
        check_render_mode(render_mode, self.metadata["render_modes"])
        if (isinstance(num_envs, bool) or int(num_envs) != num_envs
                or num_envs < 1):
            raise ValueError(f"num_envs must be a whole number >= 1, "
                             f"not {num_envs!r}")
        self.num_envs = int(num_envs)
        self.render_mode = render_mode
        self.steps_per_turn = steps_of(steps_per_turn)
        mode = Autoreset.of(autoreset_mode)
        self.autoreset_mode = AutoresetMode(mode.value)
        self.metadata = {**type(self).metadata,
                         "autoreset_mode": self.autoreset_mode}
        self.single_observation_space, self.single_action_space = \
            arena_spaces(self.steps_per_turn)
        self.observation_space = batch_space(self.single_observation_space,
                                             self.num_envs)
        self.action_space = batch_space(self.single_action_space,
                                        self.num_envs)
        self._episodes = Episodes(self.num_envs, self.steps_per_turn,
                                  threads=threads, library=library,
                                  autoreset=mode,
                                  max_episode_steps=max_episode_steps)
        self.max_episode_steps = self._episodes.max_episode_steps
        self.threads = self._episodes.arena.batch.threads  # the real count
        self._everyone = np.ones(self.num_envs, np.bool_)
        self._arguments = {"num_envs": self.num_envs,
                           "render_mode": render_mode,
                           "steps_per_turn": self.steps_per_turn,
                           "threads": threads, "library": library,
                           "autoreset_mode": mode.value,
                           "max_episode_steps": self.max_episode_steps}

    @property
    def np_random_seed(self) -> tuple[int, ...]:  # type: ignore[override]
        """The seed each sub-env's generator was made from."""
        return tuple(self._episodes.np_random_seed(g)
                     for g in range(self.num_envs))

    def reset(self, *, seed: Optional[int | Sequence[Optional[int]]] = None,
              options: Optional[dict[str, Any]] = None
              ) -> tuple[Floats, dict[str, Any]]:
        mask = None
        if options is not None and "reset_mask" in options:
            mask = options["reset_mask"]
            if (not isinstance(mask, np.ndarray) or mask.dtype != np.bool_
                    or mask.shape != (self.num_envs,) or not mask.any()):
                raise ValueError(f"options['reset_mask'] is a bool array of "
                                 f"shape ({self.num_envs},) with a True")
        seeds = self._episodes.seed_list(seed)
        observation = self._episodes.reset(seeds, mask)
        return observation, self._infos(mask)

    def step(self, actions: Any) -> tuple[Array, Array, Array, Array,
                                          dict[str, Any]]:
        step = self._episodes.step(actions)
        infos = self._infos(None)
        if (self.autoreset_mode == AutoresetMode.SAME_STEP
                and step.restarted.any()):
            ended = np.flatnonzero(step.restarted)
            # As SyncVectorEnv gathers them: the last observations as an
            # object array, the last infos as infos of their own.
            final_obs = np.full(self.num_envs, None, dtype=object)
            for game in ended:
                final_obs[game] = step.final_observation[game].copy()
            mask = step.restarted.copy()
            infos["final_obs"], infos["_final_obs"] = final_obs, mask
            final_info = {}
            for key, value in step.final_info.items():
                array = np.zeros_like(value)
                array[ended] = value[ended]
                final_info[key], final_info["_" + key] = array, mask.copy()
            infos["final_info"], infos["_final_info"] = final_info, \
                mask.copy()
        return (step.observation, step.rewards, step.terminations,
                step.truncations, infos)

    def _infos(self, mask: Optional[npt.NDArray[np.bool_]]
               ) -> dict[str, Any]:
        """The infos of the sub-envs of `mask` (all for None), with masks
        as SyncVectorEnv makes them."""
        info = self._episodes.info()
        if mask is None:
            everyone = self._everyone
            return {"points": info["points"], "_points": everyone.copy(),
                    "states": info["states"], "_states": everyone.copy()}
        infos: dict[str, Any] = {}
        for key, value in info.items():
            value = np.where(mask.reshape(-1, 1), value, 0).astype(
                value.dtype)
            infos[key], infos["_" + key] = value, mask.copy()
        return infos

    def render(self) -> Optional[tuple[npt.NDArray[np.uint8], ...]]:
        if self.render_mode != "rgb_array":
            return None
        return tuple(self._episodes.arena.render(game)
                     for game in range(self.num_envs))

    def close_extras(self, **kwargs: Any) -> None:
        """Stops the batch's threads and frees its games."""
        # Also from VectorEnv.__del__, after an __init__ that raised.
        episodes = getattr(self, "_episodes", None)
        if episodes is not None:
            episodes.close()

    # The sub-envs are no objects of their own: what call(), get_attr() and
    # set_attr() reach is this env's, the same for every sub-env, but for
    # each sub-env's generator and its seed.
    def call(self, name: str, *args: Any, **kwargs: Any) -> tuple[Any, ...]:
        episodes = self._episodes
        if name == "np_random_seed":
            return self.np_random_seed
        if name == "np_random":
            return tuple(episodes.generator(g) for g in range(self.num_envs))
        attribute = getattr(self, name)
        if callable(attribute):
            return tuple(attribute(*args, **kwargs)
                         for _ in range(self.num_envs))
        return (attribute,) * self.num_envs

    def get_attr(self, name: str) -> tuple[Any, ...]:
        return self.call(name)

    def set_attr(self, name: str, values: Any) -> None:
        if isinstance(values, (list, tuple)):
            if len(values) != self.num_envs:
                raise ValueError(f"{self.num_envs} values needed, not "
                                 f"{len(values)}")
            if any(v is not values[0] and v != values[0] for v in values):
                raise ValueError("the sub-envs share their attributes: one "
                                 "value for all")
            values = values[0]
        setattr(self, name, values)

    def get_state(self) -> dict[str, Any]:
        """Every sub-env's state (games, generators, step counts),
        picklable; set_state() of an env made with the same arguments goes
        on exactly as this one would."""
        return {"episodes": self._episodes.get_state()}

    def set_state(self, state: dict[str, Any]) -> None:
        self._episodes.set_state(state["episodes"])


register()
