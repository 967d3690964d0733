"""Python host kit for the velkor_dll game module (ctypes, standard library
only).

    from velkor import Velkor
    game = Velkor()          # or Velkor("path/to/velkor_dll.so")
    game.begin()
    while game.turn >= 0:
        for slot in (1, 2, 3, 4):
            game.steer(slot, 128, 128, 200)
        game.step()
        game.draw()
    print(game.score)

One loaded module holds one run; run_fresh() runs a host function in a new
process for each run, and VelkorEnv / VelkorVectorEnv give the game the
reset()/step() shape of Gymnasium with one worker process per run.

Batch (velkor.batch, which needs NumPy) runs many games in this process
through the velkor_batch library, each bit for bit a fresh load's run.
"""

from .env import (ACTION_SIZE, OBSERVATION_SIZE, SCORE, TURN, VelkorEnv,
                  VelkorVectorEnv)
from .fresh import run_fresh
from .game import MODULE_NAME, SLOTS, Velkor, find_module

__all__ = [
    "ACTION_SIZE", "MODULE_NAME", "OBSERVATION_SIZE", "SCORE", "SLOTS", "TURN",
    "Velkor", "VelkorEnv", "VelkorVectorEnv", "find_module", "run_fresh",
]


def __getattr__(name):
    # The batch engine needs NumPy; the rest of the package does not.
    if name in ("Batch", "find_batch"):
        from . import batch
        return getattr(batch, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
