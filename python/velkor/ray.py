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

import numpy as np
import ray

from .arena import ACTION_SIZE, Arena


class RandomPolicy:
    """Controls drawn uniformly from 0..255, from a generator seeded per
    actor: a policy is any picklable callable from observations
    (games x 30) to controls (games x 12), made by `make(actor_index)`."""

    def __init__(self, seed=0):
        self.seed = seed

    def make(self, actor):
        generator = np.random.default_rng([self.seed, actor])

        def policy(observations):
            return generator.uniform(
                0, 255, (len(observations), ACTION_SIZE)).astype(np.float32)

        return policy


def collect(arena, seeds, steps, policy):
    """Starts every game of `arena` with its seed and steps them all
    `steps` times with `policy`; returns observations (games x steps + 1
    x 30), controls (games x steps x 12), rewards and terminations (games x
    steps). A run that ends starts again at the next step, with the next
    seed of its game's generator; that step's reward is 0."""
    for game, seed in enumerate(seeds):
        arena.start(game, int(seed))
    observations = np.empty((arena.games, steps + 1, 30), np.float32)
    controls = np.empty((arena.games, steps, ACTION_SIZE), np.float32)
    rewards = np.empty((arena.games, steps), np.float64)
    terminations = np.zeros((arena.games, steps), np.bool_)
    observations[:, 0] = arena.refresh()
    due = np.zeros(arena.games, np.bool_)
    for t in range(steps):
        controls[:, t] = policy(observations[:, t])
        before = arena.score
        arena.steer(controls[:, t])
        arena.advance()
        for game in np.flatnonzero(due):
            arena.start(game, None)
        observations[:, t + 1] = arena.refresh()
        rewards[:, t] = arena.score - before
        rewards[due, t] = 0.0
        terminations[:, t] = due = observations[:, t + 1, 24] < 0
    return {"observations": observations, "controls": controls,
            "rewards": rewards, "terminations": terminations}


@ray.remote
class BatchActor:
    """One batch of `games` games in a Ray actor."""

    def __init__(self, index, games, steps_per_turn=1, threads=1,
                 library=None):
        self.index = index
        self.arena = Arena(games, steps_per_turn, threads=threads,
                           library=library)

    def rollout(self, seeds, steps, policy):
        result = collect(self.arena, seeds, steps, policy.make(self.index))
        result["node"] = ray.get_runtime_context().get_node_id()
        return result


class Rollouts:
    """`actors` Ray actors of `games` games each; `actor_options` go to
    ray's .options() (for example {"num_cpus": 1})."""

    def __init__(self, actors=2, games=64, steps_per_turn=1, threads=1,
                 library=None, actor_options=None):
        self.games = int(games)
        options = dict(actor_options or {})
        self.actors = [
            BatchActor.options(**options).remote(a, self.games,
                                                 steps_per_turn, threads,
                                                 library)
            for a in range(int(actors))]

    def seeds(self, seed):
        """The seed of each game of each actor, actors x games."""
        count = len(self.actors) * self.games
        return (seed + np.arange(count, dtype=np.int64)).reshape(
            len(self.actors), self.games)

    def run(self, steps, seed=0, policy=None):
        """Every actor collects `steps` steps of its games at once; the
        results are joined in actor order (games of actor 0 first), with
        "nodes": the Ray node each actor ran on."""
        policy = policy or RandomPolicy(seed)
        parts = ray.get([actor.rollout.remote(seeds, steps, policy)
                         for actor, seeds in zip(self.actors,
                                                 self.seeds(seed))])
        joined = {key: np.concatenate([p[key] for p in parts])
                  for key in parts[0] if key != "node"}
        joined["nodes"] = [p["node"] for p in parts]
        return joined
