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

from __future__ import annotations

import importlib.util
from typing import Any

from .env import VelkorEnv, VelkorVectorEnv
from .fresh import run_fresh
from .game import MODULE_NAME, SLOTS, Velkor, find_module
from .layout import ACTION_SIZE, OBSERVATION_SIZE, SCORE, TURN

__version__ = "1.1.0"

# OBSERVATION_SIZE is the learners' 30 values (velkor.gym and the rest);
# VelkorEnv gives the module's 26 (velkor.env.OBSERVATION_SIZE).
__all__ = [
    "ACTION_SIZE", "MODULE_NAME", "OBSERVATION_SIZE", "SCORE", "SLOTS", "TURN",
    "Velkor", "VelkorEnv", "VelkorVectorEnv", "__version__", "find_module",
    "run_fresh",
]

if importlib.util.find_spec("numpy") is not None:
    from .batch import Batch, find_batch

    __all__ += ["Batch", "find_batch"]
else:
    def __getattr__(name: str) -> Any:
        if name in ("Batch", "find_batch"):
            raise ImportError(f"velkor.{name} needs NumPy (pip install numpy)")
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

# Gymnasium's documented way for a third-party package: its ids exist once
# the package is imported.
if importlib.util.find_spec("gymnasium") is not None:
    from .registration import register as _register

    _register()
