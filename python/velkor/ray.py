"""Rollouts on Ray actors, each actor holding one batch of games, collected
by the driver: `Rollouts`.

Game j of actor a starts from seed `seed + a * games + j`, and a game whose
run is over starts again with the next seed of its own generator, as in
velkor.gym's vector env; so the same seeds give the same observations, bit
for bit, wherever the actors run. Needs NumPy and Ray, not Gymnasium.

    import ray
    from velkor.ray import Rollouts
    ray.init()                       # or ray.init(address="HOST:6379")
    rollouts = Rollouts(actors=4, games=256)
    batch = rollouts.run(steps=1000, seed=0)
    batch["observations"].shape      # (1024, 1001, 30)
"""

from __future__ import annotations

from typing import Any, Callable, Optional

import numpy as np
import ray

from .arena import ACTION_SIZE, OBSERVATION_SIZE, Episodes

__all__ = ["BatchActor", "RandomPolicy", "Rollouts", "collect"]

Policy = Callable[[np.ndarray], Any]


def _remote(actor_class: Any) -> Any:
    """A Ray actor class, typed as what ray.remote makes of it."""
    return actor_class


class RandomPolicy:
    """Controls drawn uniformly from 0..255, from a generator seeded per
    actor: a policy factory, whose `make(actor_index)` gives each actor its
    own policy."""

    def __init__(self, seed: int = 0) -> None:
        self.seed = seed

    def make(self, actor: int) -> Policy:
        generator = np.random.default_rng([self.seed, actor])

        def policy(observations: np.ndarray) -> np.ndarray:
            return generator.uniform(
                0, 255, (len(observations), ACTION_SIZE)).astype(np.float32)

        return policy


def collect(episodes: Episodes, seeds: Any, steps: int,
            policy: Policy) -> dict[str, np.ndarray]:
    """Starts every game of `episodes` with its seed and steps them all
    `steps` times with `policy`; returns observations (games x steps + 1
    x 30), controls (games x steps x 12), rewards and terminations (games x
    steps). A run that ends starts again at the next step, with the next
    seed of its game's generator; that step's reward is 0."""
    games = episodes.games
    observations = np.empty((games, steps + 1, OBSERVATION_SIZE), np.float32)
    controls = np.empty((games, steps, ACTION_SIZE), np.float32)
    rewards = np.empty((games, steps), np.float64)
    terminations = np.zeros((games, steps), np.bool_)
    observations[:, 0] = episodes.reset([int(s) for s in seeds])
    for t in range(steps):
        controls[:, t] = policy(observations[:, t])
        step = episodes.step(controls[:, t])
        observations[:, t + 1] = step.observation
        rewards[:, t] = step.rewards
        terminations[:, t] = step.terminations
    return {"observations": observations, "controls": controls,
            "rewards": rewards, "terminations": terminations}


@ray.remote
class BatchActor:
    """One batch of `games` games in a Ray actor."""

    def __init__(self, index: int, games: int, steps_per_turn: int = 1,
                 threads: int = 1, library: Optional[str] = None) -> None:
        self.index = index
        self.episodes = Episodes(games, steps_per_turn, threads=threads,
                                 library=library)

    def rollout(self, seeds: Any, steps: int, policy: Any) -> dict[str, Any]:
        # A factory (with make(actor)) gives each actor a policy of its
        # own; any other callable is the policy itself.
        make = getattr(policy, "make", None)
        act = make(self.index) if callable(make) else policy
        if not callable(act):
            raise TypeError(f"a policy is a callable from observations to "
                            f"controls, not {type(policy)}")
        result: dict[str, Any] = collect(self.episodes, seeds, steps, act)
        result["node"] = ray.get_runtime_context().get_node_id()
        return result


class Rollouts:
    """`actors` Ray actors of `games` games each; `actor_options` go to
    ray's .options() (for example {"num_cpus": 1})."""

    def __init__(self, actors: int = 2, games: int = 64,
                 steps_per_turn: int = 1, threads: int = 1,
                 library: Optional[str] = None,
                 actor_options: Optional[dict[str, Any]] = None) -> None:
        self.games = int(games)
        options = dict(actor_options or {})
        self.actors = [
            _remote(BatchActor).options(**options).remote(a, self.games,
                                                 steps_per_turn, threads,
                                                 library)
            for a in range(int(actors))]

    def seeds(self, seed: int) -> np.ndarray:
        """The seed of each game of each actor, actors x games."""
        count = len(self.actors) * self.games
        return (seed + np.arange(count, dtype=np.int64)).reshape(
            len(self.actors), self.games)

    def run(self, steps: int, seed: int = 0,
            policy: Any = None) -> dict[str, Any]:
        """Every actor collects `steps` steps of its games at once; the
        results are joined in actor order (games of actor 0 first), with
        "nodes": the Ray node each actor ran on. `policy` is any picklable
        callable from observations (games x 30 float32) to controls (games
        x 12), or a factory whose make(actor_index) gives one per actor
        (as RandomPolicy, the default, does)."""
        if policy is None:
            policy = RandomPolicy(seed)
        elif not callable(policy) and not callable(
                getattr(policy, "make", None)):
            raise TypeError(f"a policy is a callable from observations to "
                            f"controls, not {type(policy)}")
        parts = ray.get([actor.rollout.remote(seeds, steps, policy)
                         for actor, seeds in zip(self.actors,
                                                 self.seeds(seed))])
        joined: dict[str, Any] = {
            key: np.concatenate([p[key] for p in parts])
            for key in parts[0] if key != "node"}
        joined["nodes"] = [p["node"] for p in parts]
        return joined
