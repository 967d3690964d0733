"""The autopilot as a policy: the batch engine's pilot (velkor_batch_pilot),
the one that examples/autopilot flies, for any number of games at once.

    from velkor.pilot import Pilot
    pilot = Pilot()
    controls = pilot(observations)   # (..., 26 or 30) -> (..., 12)
    controls = pilot(batch)          # every game of a Batch -> (games, 12)

The pilot keeps no state between turns: its controls are a function of the
drones' positions and velocities alone, so one Pilot serves any number of
games and envs. Steered before each step of a whole run, its controls score
exactly what examples/autopilot scores (122,992.66 at seed 0)."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

from .batch import Batch, _load, find_batch
from .game import PathLike
from .layout import ACTION_SIZE, BATCH_OBSERVATION, SLOT_VALUES, SLOTS_PER_GAME

__all__ = ["Pilot", "controls_to_normalized"]

Floats = npt.NDArray[np.float32]
DRONE_VALUES = SLOTS_PER_GAME * SLOT_VALUES  # what the pilot reads of a game


def controls_to_normalized(controls: Any) -> Floats:
    """Whole control values 0..255 as actions in [-1, 1] that the
    normalized envs take back to the same controls (c / 127.5 - 1)."""
    values = np.asarray(controls, dtype=np.float64)
    return (values / 127.5 - 1).astype(np.float32)


class Pilot:
    """A callable policy: observations (one game's, shape (26,) or (30,),
    or a stack of them, shape (..., 26 or 30)) or a Batch (or anything with
    a `batch` attribute that is one) to the pilot's 12 controls per game.
    `normalized`: actions in [-1, 1] for the envs made with normalized
    actions instead of control values. `library`: the velkor_batch to load,
    as find_batch() takes it."""

    def __init__(self, normalized: bool = False,
                 library: Optional[PathLike] = None) -> None:
        self.normalized = bool(normalized)
        self._lib = _load(find_batch(library))

    def __call__(self, source: Any) -> Floats:
        batch = getattr(source, "batch", source)
        if isinstance(batch, Batch):
            controls = batch.pilot().reshape(batch.games, ACTION_SIZE)
        else:
            controls = self._of_observations(source)
        if self.normalized:
            return controls_to_normalized(controls)
        return controls

    def _of_observations(self, observations: Any) -> Floats:
        values = np.asarray(observations, dtype=np.float32)
        if values.ndim < 1 or values.shape[-1] < DRONE_VALUES:
            raise ValueError(f"observations of at least {DRONE_VALUES} values "
                             f"each, not of shape {values.shape}")
        lead = values.shape[:-1]
        games = int(np.prod(lead, dtype=np.int64))
        drones = np.zeros((games, BATCH_OBSERVATION), np.float32)
        flat = values.reshape(games, values.shape[-1])
        drones[:, :DRONE_VALUES] = flat[:, :DRONE_VALUES]
        controls = np.empty((games, ACTION_SIZE), np.float32)
        if games:
            self._lib.velkor_batch_pilot_of(drones.ctypes.data, games,
                                            controls.ctypes.data)
        return controls.reshape(lead + (ACTION_SIZE,))
