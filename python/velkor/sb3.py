"""Stable-Baselines3 on the batch engine: `BatchVecEnv`, an SB3 VecEnv whose
sub-envs are the games of one batch, stepped in one call for all."""

from __future__ import annotations

from typing import Any, Optional, Sequence

import numpy as np
from gymnasium import spaces
from stable_baselines3.common.vec_env.base_vec_env import VecEnv

from .arena import (
    ACTION_SIZE,
    Autoreset,
    Copyable,
    Episodes,
    check_controls,
    controls_of_normalized,
    steps_of,
)
from .gym import arena_spaces
from .screen import RENDER_FPS, check_render_mode

__all__ = ["BatchVecEnv"]


class BatchVecEnv(Copyable, VecEnv):
    """`num_envs` games of one batch as an SB3 VecEnv.

    ## Description
    Each sub-env is a velkor.gym.ArenaEnv (see there for the game, the
    spaces, the rewards and the starting state) and runs as SB3's
    DummyVecEnv of ArenaEnvs does.

    ## Action Space
    `Box(0, 255, (12,), float32)` per sub-env; with `normalized`,
    `Box(-1, 1, (12,), float32)` mapped onto the controls as
    velkor.gym.NormalizedActions maps them (what SB3's Gaussian policies
    start near).

    ## Observation Space
    `Box(low, high, (30,), float32)` per sub-env.

    ## Rewards
    The change of the sub-env's total score, float32.

    ## Starting State
    seed(s) seeds sub-env i with s + i at the next reset; without a seed
    each sub-env takes the next seed of its generator, seeded from entropy
    the first time (as Gymnasium's envs do).

    ## Episode End
    SB3's way: a sub-env is reset in the step that ends its run, which
    returns the new run's first observation, the last one in
    infos[i]["terminal_observation"] (and "TimeLimit.truncated" False).

    ## Arguments
    `num_envs` >= 1, `steps_per_turn`, `threads` (0: one per CPU this
    process may use), `library`, `render_mode` (None or "rgb_array":
    get_images() gives the pictures), `normalized`. close() stops the
    threads and frees the batch.

    ## Version History
    * v0: entropy without a seed (the first reset without one was seed
      0); close() frees the batch; pickles and deep-copies. First:
      velkor 1.1.
    """

    metadata = {"render_modes": ["rgb_array"],
                "render_fps": RENDER_FPS}  # type: ignore[dict-item]

    def __init__(self, num_envs: int, steps_per_turn: int = 1,
                 threads: int = 0, library: Optional[str] = None,
                 render_mode: Optional[str] = None,
                 normalized: bool = False) -> None:
        check_render_mode(render_mode, ["rgb_array"])
        self.steps_per_turn = steps_of(steps_per_turn)
        self._render_mode = render_mode
        observation_space, action_space = arena_spaces(self.steps_per_turn)
        self.normalized = bool(normalized)
        if self.normalized:
            action_space = spaces.Box(-1, 1, (ACTION_SIZE,), np.float32)
        self._episodes = Episodes(int(num_envs), self.steps_per_turn,
                                  threads=threads, library=library,
                                  autoreset=Autoreset.SAME_STEP)
        self._arguments = {"num_envs": int(num_envs),
                           "steps_per_turn": self.steps_per_turn,
                           "threads": threads, "library": library,
                           "render_mode": render_mode,
                           "normalized": self.normalized}
        self.threads = self._episodes.arena.batch.threads  # the real count
        self._actions: Optional[np.ndarray] = None
        super().__init__(int(num_envs), observation_space, action_space)

    def reset(self) -> np.ndarray:
        observation = self._episodes.reset(self._seeds)
        self._reset_seeds()
        self._reset_options()
        self.reset_infos = self._infos()
        return observation

    def step_async(self, actions: np.ndarray) -> None:
        actions = check_controls(actions, (self.num_envs, ACTION_SIZE))
        if self.normalized:
            actions = controls_of_normalized(actions)
        self._actions = actions

    def step_wait(self) -> Any:
        if not self._episodes.started or self._actions is None:
            raise RuntimeError("reset() and step_async() come before "
                               "step_wait()")
        step = self._episodes.step(self._actions)
        self._actions = None
        infos = self._infos()
        for game in np.flatnonzero(step.restarted):
            infos[game]["terminal_observation"] = \
                step.final_observation[game].copy()
            infos[game]["TimeLimit.truncated"] = bool(
                step.truncations[game] and not step.terminations[game])
        dones = step.terminations | step.truncations
        return (step.observation, step.rewards.astype(np.float32), dones,
                infos)

    def _infos(self) -> list[dict[str, Any]]:
        return [self._episodes.info(g) for g in range(self.num_envs)]

    def get_images(self) -> Sequence[Optional[np.ndarray]]:
        return [self._episodes.arena.render(g) for g in range(self.num_envs)]

    def close(self) -> None:
        """Stops the batch's threads and frees its games."""
        self._episodes.close()

    def get_state(self) -> dict[str, Any]:
        """Every sub-env's state, the seeds due at the next reset and an
        action waiting for step_wait(), picklable."""
        return {"episodes": self._episodes.get_state(),
                "seeds": list(self._seeds), "actions": self._actions}

    def set_state(self, state: dict[str, Any]) -> None:
        self._episodes.set_state(state["episodes"])
        self._seeds = list(state["seeds"])
        self._actions = state["actions"]

    # The sub-envs are no objects of their own: attributes and methods are
    # this env's, the same for every index.
    def _count(self, indices: Any) -> int:
        return len(list(self._get_indices(indices)))

    def get_attr(self, attr_name: str, indices: Any = None) -> list[Any]:
        if attr_name == "render_mode":
            value = self._render_mode
        else:
            value = getattr(self, attr_name)
        return [value] * self._count(indices)

    def set_attr(self, attr_name: str, value: Any,
                 indices: Any = None) -> None:
        setattr(self, attr_name, value)

    def env_method(self, method_name: str, *method_args: Any,
                   indices: Any = None, **method_kwargs: Any) -> list[Any]:
        method = getattr(self, method_name)
        return [method(*method_args, **method_kwargs)
                for _ in range(self._count(indices))]

    def env_is_wrapped(self, wrapper_class: Any,
                       indices: Any = None) -> list[bool]:
        return [False] * self._count(indices)
