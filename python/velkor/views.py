"""Observations a network can use, beside the raw one (the default).

scaled(observation): the learners' 30 values to 29 of about [-1, 1]:
positions over the arena's half size (100), velocities over their bound
(32), the turn as the fraction of the run left (1 at turn 0, 0 once the run
is over), the flight states over 2; the total score is left out (it grows
without bound and says nothing the positions do not).

drone_views(observation): one view per drone, the same for every slot, for
one network shared by the four drones: each drone in a frame of its own,
turned so that its edge of the scoring window lies across +y at 20. With
controls_of_views() a policy on the views flies all four drones.

ScaledObservation(env) is the Gymnasium wrapper of scaled() (where
Gymnasium is installed)."""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

from .layout import (
    ACTION_SIZE,
    OBSERVATION_SIZE,
    SLOT_VALUES,
    SLOTS_PER_GAME,
    STATES,
    TURN,
    TURNS,
)

__all__ = ["DRONE_VIEW", "SCALED_SIZE", "agent_view", "controls_of_views",
           "drone_views", "scaled", "views_of_controls"]

Floats = npt.NDArray[np.float32]

HALF_SIZE = 100.0  # the arena spans -100..100 on each axis
SPEED_BOUND = 32.0  # what the envs' observation space allows
DRIFT = 0.1  # added to x and y on every flying step
EDGE = 20.0  # the scoring window's half width
LAST_TURN = TURNS - 1
DRONE_VALUES = SLOTS_PER_GAME * SLOT_VALUES
SCALED_SIZE = DRONE_VALUES + 1 + SLOTS_PER_GAME
# Per drone: across its edge (distance outside the edge, speed outwards with
# the drift), along it (position, speed with the drift), height, climb
# speed, the fraction of the run left.
DRONE_VIEW = 7
# Each slot's edge: the axis across it (0 x, 1 y) and its side.
ACROSS = np.array([1, 0, 1, 0])
SIDE = np.array([1.0, 1.0, -1.0, -1.0])


def _values(observation: Any) -> npt.NDArray[np.float64]:
    values = np.asarray(observation, dtype=np.float64)
    if values.ndim < 1 or values.shape[-1] not in (TURN + 2, OBSERVATION_SIZE):
        raise ValueError(f"observations of 26 or 30 values, not of shape "
                         f"{values.shape}")
    return values


def _left(turn: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    return np.where(turn < 0, 0.0, (LAST_TURN - turn) / LAST_TURN)


def scaled(observation: Any) -> Floats:
    """(..., 30) raw observations to (..., 29) scaled ones (see above); a
    26-value observation has no flight states, and gives 25."""
    values = _values(observation)
    drones = values[..., :DRONE_VALUES].reshape(values.shape[:-1] + (4, 6))
    parts = [(drones[..., :3] / HALF_SIZE),
             (drones[..., 3:] / SPEED_BOUND)]
    out = np.concatenate(parts, -1).reshape(values.shape[:-1] + (-1,))
    left = _left(values[..., TURN])[..., None]
    pieces = [out, left]
    if values.shape[-1] == OBSERVATION_SIZE:
        pieces.append(values[..., STATES] / 2)
    return np.concatenate(pieces, -1).astype(np.float32)


def drone_views(observation: Any) -> Floats:
    """(..., 26 or 30) to (..., 4, 7): for each slot, in its own frame,
    (distance outside its edge, outward speed, position along the edge,
    speed along it) over 100 and 32, the speeds with the drift, then height
    over 100, climb speed over 32 and the fraction of the run left."""
    values = _values(observation)
    lead = values.shape[:-1]
    d = values[..., :DRONE_VALUES].reshape(lead + (4, 6))
    slots = np.arange(4)
    across = d[..., slots, ACROSS]
    along = d[..., slots, 1 - ACROSS]
    v_across = d[..., slots, 3 + ACROSS] + DRIFT
    v_along = d[..., slots, 4 - ACROSS] + DRIFT
    left = np.broadcast_to(_left(values[..., TURN])[..., None], lead + (4,))
    view = np.stack([(SIDE * across - EDGE) / HALF_SIZE,
                     SIDE * v_across / SPEED_BOUND,
                     SIDE * along / HALF_SIZE,
                     SIDE * v_along / SPEED_BOUND,
                     d[..., 2] / HALF_SIZE, d[..., 5] / SPEED_BOUND,
                     left], -1)
    return view.astype(np.float32)


def agent_view(observation: Any, slot: int) -> Floats:
    """The view of drone `slot` (1..4) from what it observes as an agent of
    velkor.multi (14 values: its own six first, the turn last): the same 7
    values drone_views gives it, for a network shared by the agents."""
    values = np.asarray(observation, dtype=np.float32)
    if values.shape != (14,) or slot not in (1, 2, 3, 4):
        raise ValueError(f"an agent's 14 values and a slot 1..4, not shape "
                         f"{values.shape} and slot {slot!r}")
    game = np.zeros(TURN + 2, np.float32)
    game[SLOT_VALUES * (slot - 1):SLOT_VALUES * slot] = values[:6]
    game[TURN] = values[13]
    view: Floats = drone_views(game)[slot - 1]
    return view


def controls_of_views(view_controls: Any) -> Floats:
    """(..., 4, 3) controls in each drone's frame (across, along, z; 0..255,
    128 neutral) to (..., 12) controls of the game."""
    c = np.asarray(view_controls, dtype=np.float32)
    lead = c.shape[:-2]
    # A frame turned the other way takes the control mirrored about 128.
    mirrored = np.where(SIDE[:, None] > 0, c[..., :2],
                        np.clip(256 - c[..., :2], 0, 255))
    out = np.empty(lead + (4, 3), np.float32)
    slots = np.arange(4)
    out[..., slots, ACROSS] = mirrored[..., 0]
    out[..., slots, 1 - ACROSS] = mirrored[..., 1]
    out[..., 2] = c[..., 2]
    return out.reshape(lead + (ACTION_SIZE,))


def views_of_controls(controls: Any) -> Floats:
    """The inverse of controls_of_views: (..., 12) game controls to (...,
    4, 3) in each drone's frame (0 mirrored becomes 256, out of range)."""
    c = np.asarray(controls, dtype=np.float32)
    c = c.reshape(c.shape[:-1] + (4, 3))
    slots = np.arange(4)
    across = c[..., slots, ACROSS]
    along = c[..., slots, 1 - ACROSS]
    side = SIDE > 0
    out = np.stack([np.where(side, across, 256 - across),
                    np.where(side, along, 256 - along), c[..., 2]], -1)
    return out.astype(np.float32)


try:
    import gymnasium
    from gymnasium import spaces
except ImportError:  # pragma: no cover - Gymnasium is an extra
    pass
else:
    class ScaledObservation(gymnasium.ObservationWrapper[Any, Any, Any]):
        """An ArenaEnv's observation scaled to about [-1, 1], without the
        score (29 float32 values, see velkor.views.scaled)."""

        def __init__(self, env: gymnasium.Env[Any, Any]) -> None:
            super().__init__(env)
            high = np.full(SCALED_SIZE, 1.0, np.float32)
            low = -high
            low[DRONE_VALUES:] = 0
            self.observation_space = spaces.Box(low, high, (SCALED_SIZE,),
                                                np.float32)

        def observation(self, observation: Any) -> Floats:
            return scaled(observation)

    __all__ += ["ScaledObservation"]
