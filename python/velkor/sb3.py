"""Stable-Baselines3 on the batch engine: `BatchVecEnv`, an SB3 VecEnv whose
sub-envs are the games of one batch, stepped in one call for all.

Observations, actions and rewards are those of velkor.gym.ArenaEnv. SB3
resets a sub-env in the step that ends its run: that step returns the new
run's first observation, with the last one in
infos[i]["terminal_observation"]. seed(s) seeds sub-env i with s + i at the
next reset; without any seed the first reset uses s = 0, later resets the
next seed of each sub-env's generator (as velkor.gym's vector env does).
"""

import numpy as np
from gymnasium import spaces
from stable_baselines3.common.vec_env.base_vec_env import VecEnv

from .arena import TURN, Arena, steps_of
from .gym import RENDER_FPS, _check_render_mode, _spaces


class BatchVecEnv(VecEnv):
    """`num_envs` games of one batch on `threads` worker threads (0: one
    per core). render_mode "rgb_array" makes get_images() give the
    pictures. With `normalized` the actions are in [-1, 1], mapped onto the
    controls as velkor.gym.NormalizedActions maps them (what SB3's Gaussian
    policies start near)."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": RENDER_FPS}

    def __init__(self, num_envs, steps_per_turn=1, threads=0, library=None,
                 render_mode=None, normalized=False):
        _check_render_mode(render_mode, ["rgb_array"])
        self.steps_per_turn = steps_of(steps_per_turn)
        self._render_mode = render_mode
        observation_space, action_space = _spaces(self.steps_per_turn)
        self.normalized = bool(normalized)
        if self.normalized:
            action_space = spaces.Box(-1, 1, (12,), np.float32)
        self._arena = Arena(int(num_envs), self.steps_per_turn,
                            threads=threads, library=library)
        self._started = False
        self._actions = None
        super().__init__(int(num_envs), observation_space, action_space)

    def reset(self):
        seeds = self._seeds
        if not self._started and all(s is None for s in seeds):
            seeds = list(range(self.num_envs))
        for game, seed in enumerate(seeds):
            self._arena.start(game, seed)
        self._started = True
        self._reset_seeds()
        self._reset_options()
        observation = self._arena.refresh()
        self.reset_infos = self._infos()
        return observation

    def step_async(self, actions):
        actions = np.asarray(actions, dtype=np.float32)
        if actions.shape != (self.num_envs, 12):
            raise ValueError(f"actions are an array of shape "
                             f"({self.num_envs}, 12), not {actions.shape}")
        if self.normalized:
            actions = (np.clip(actions, -1, 1) + 1) * np.float32(127.5)
        self._actions = actions

    def step_wait(self):
        if not self._started or self._actions is None:
            raise RuntimeError("reset() and step_async() come before "
                               "step_wait()")
        before = self._arena.score
        self._arena.steer(self._actions)
        self._actions = None
        self._arena.advance()
        observation = self._arena.refresh()
        rewards = (self._arena.score - before).astype(np.float32)
        dones = observation[:, TURN] < 0
        infos = self._infos()
        for game in np.flatnonzero(dones):
            infos[game]["terminal_observation"] = observation[game].copy()
            infos[game]["TimeLimit.truncated"] = False
            self._arena.start(game, None)
        if dones.any():
            observation = self._arena.refresh()
        return observation, rewards, dones, infos

    def _infos(self):
        return [{"points": self._arena.points[g].copy(),
                 "states": self._arena.states[g].copy()}
                for g in range(self.num_envs)]

    def get_images(self):
        return [self._arena.render(g) for g in range(self.num_envs)]

    def close(self):
        pass

    # The sub-envs are no objects of their own: attributes and methods are
    # this env's, the same for every index.
    def _count(self, indices):
        return len(self._get_indices(indices))

    def get_attr(self, attr_name, indices=None):
        if attr_name == "render_mode":
            value = self._render_mode
        else:
            value = getattr(self, attr_name)
        return [value] * self._count(indices)

    def set_attr(self, attr_name, value, indices=None):
        setattr(self, attr_name, value)

    def env_method(self, method_name, *method_args, indices=None,
                   **method_kwargs):
        method = getattr(self, method_name)
        return [method(*method_args, **method_kwargs)
                for _ in range(self._count(indices))]

    def env_is_wrapped(self, wrapper_class, indices=None):
        return [False] * self._count(indices)
