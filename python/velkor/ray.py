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

What a run returns crosses to the driver: 177 bytes a game and step, of
which the observations are 120 and the controls 48. `keys` leaves the rest
in the actors. run() copies the actors' parts into arrays of its own,
letting go of each part once copied; parts() hands them over as Ray's
object store holds them, with no copy. examples/ray_local.py runs it on
one machine and prints what a run costs.
"""

from __future__ import annotations

from typing import Any, Callable, Iterator, Optional, Sequence

import numpy as np
import ray

from .arena import ACTION_SIZE, OBSERVATION_SIZE, Episodes

__all__ = ["BatchActor", "KEYS", "RandomPolicy", "Rollouts", "collect"]

Policy = Callable[[np.ndarray], Any]

# What a run collects, in the order run() returns it.
KEYS = ("observations", "controls", "rewards", "terminations")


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


def collect(episodes: Episodes, seeds: Any, steps: int, policy: Policy,
            keys: Sequence[str] = KEYS) -> dict[str, np.ndarray]:
    """Starts every game of `episodes` with its seed and steps them all
    `steps` times with `policy`; returns those of observations (games x
    steps + 1 x 30), controls (games x steps x 12), rewards and
    terminations (games x steps) that `keys` names: the others are not
    kept. A run that ends starts again at the next step, with the next
    seed of its game's generator; that step's reward is 0."""
    games = episodes.games
    kept = {"observations": (steps + 1, OBSERVATION_SIZE, np.float32),
            "controls": (steps, ACTION_SIZE, np.float32),
            "rewards": (steps, None, np.float64),
            "terminations": (steps, None, np.bool_)}
    out: dict[str, np.ndarray] = {}
    for key in keys:
        rows, width, dtype = kept[key]
        out[key] = np.zeros((games, rows) if width is None
                            else (games, rows, width), dtype)
    observation = episodes.reset([int(s) for s in seeds])
    if "observations" in out:
        out["observations"][:, 0] = observation
    for t in range(steps):
        # Cast and shaped as a row of the controls' array would be.
        controls = np.empty((games, ACTION_SIZE), np.float32)
        controls[...] = policy(observation)
        step = episodes.step(controls)
        observation = step.observation
        if "observations" in out:
            out["observations"][:, t + 1] = observation
        if "controls" in out:
            out["controls"][:, t] = controls
        if "rewards" in out:
            out["rewards"][:, t] = step.rewards
        if "terminations" in out:
            out["terminations"][:, t] = step.terminations
    return out


@ray.remote
class BatchActor:
    """One batch of `games` games in a Ray actor."""

    def __init__(self, index: int, games: int, steps_per_turn: int = 1,
                 threads: int = 1, library: Optional[str] = None) -> None:
        self.index = index
        self.episodes = Episodes(games, steps_per_turn, threads=threads,
                                 library=library)

    def rollout(self, seeds: Any, steps: int, policy: Any,
                keys: tuple[str, ...] = KEYS) -> dict[str, Any]:
        # A factory (with make(actor)) gives each actor a policy of its
        # own; any other callable is the policy itself.
        make = getattr(policy, "make", None)
        act = make(self.index) if callable(make) else policy
        if not callable(act):
            raise TypeError(f"a policy is a callable from observations to "
                            f"controls, not {type(policy)}")
        result: dict[str, Any] = collect(self.episodes, seeds, steps, act,
                                         keys)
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

    def run(self, steps: int, seed: int = 0, policy: Any = None,
            keys: Optional[Sequence[str]] = None) -> dict[str, Any]:
        """Every actor collects `steps` steps of its games at once; the
        results are joined in actor order (games of actor 0 first), with
        "nodes": the Ray node each actor ran on. `policy` is any picklable
        callable from observations (games x 30 float32) to controls (games
        x 12), or a factory whose make(actor_index) gives one per actor
        (as RandomPolicy, the default, does). `keys` picks which of KEYS
        come back (default all); the others never leave the actors."""
        games = len(self.actors) * self.games
        joined: dict[str, Any] = {}
        nodes: list[str] = []
        for part in self._parts(steps, seed, policy, keys):
            # Each part is copied into place and let go of at once: the
            # driver never holds every part beside the joined arrays.
            wanted = [key for key in KEYS if key in part]
            if not joined:
                joined = {key: np.empty((games, *part[key].shape[1:]),
                                        part[key].dtype) for key in wanted}
            rows = slice(len(nodes) * self.games,
                         (len(nodes) + 1) * self.games)
            for key in wanted:
                joined[key][rows] = part[key]
            nodes.append(part["node"])
            del part
        joined["nodes"] = nodes
        return joined

    def parts(self, steps: int, seed: int = 0, policy: Any = None,
              keys: Optional[Sequence[str]] = None) -> list[dict[str, Any]]:
        """As run(), but each actor's result apart, in actor order, with its
        "node": nothing is copied. Their arrays are read-only views of Ray's
        object store, which holds them for as long as they are kept."""
        return list(self._parts(steps, seed, policy, keys))

    def _parts(self, steps: int, seed: int, policy: Any,
               keys: Optional[Sequence[str]]) -> Iterator[dict[str, Any]]:
        if policy is None:
            policy = RandomPolicy(seed)
        elif not callable(policy) and not callable(
                getattr(policy, "make", None)):
            raise TypeError(f"a policy is a callable from observations to "
                            f"controls, not {type(policy)}")
        wanted = KEYS if keys is None else tuple(keys)
        if not wanted or any(key not in KEYS for key in wanted):
            raise ValueError(f"keys are some of {', '.join(KEYS)}, not "
                             f"{list(wanted)}")
        pending = [actor.rollout.remote(seeds, steps, policy, wanted)
                   for actor, seeds in zip(self.actors, self.seeds(seed))]
        pending.reverse()  # popped in actor order
        while pending:
            # The reference goes with the pop: once the caller lets go of
            # the part, Ray may free it.
            yield ray.get(pending.pop())
