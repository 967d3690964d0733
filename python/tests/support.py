"""Shared by the tests: the module under test and a few scripted hosts.

Hosts run in fresh processes (run_fresh pickles them), so they live at
module level here.
"""

import os
import struct

from velkor import SCORE, SLOTS, TURN, find_module
from velkor.worker import observe

# ctest names the module it built; by hand the package's own search applies.
MODULE = os.environ.get("VELKOR_TEST_MODULE") or find_module()


def single(value):
    """The 32-bit float nearest to value, as the module stores it."""
    return struct.unpack("f", struct.pack("f", value))[0]


def into_window(observation, slot=1):
    """Controls that fly the drone of `slot` towards (0, 5, 10) with so
    little braking that it swings up and down through the window for the
    whole run; the others stay landed."""
    action = [128.0, 128.0, 0.0] * 4
    base = 6 * (slot - 1)
    x, y, z, vx, vy, vz = observation[base:base + 6]

    def towards(target, position, speed):  # at most 0.05 a step
        change = 0.01 * (target - position) - 0.2 * speed
        return 128 + 100 * max(-0.05, min(0.05, change))

    action[3 * slot - 3:3 * slot] = [
        towards(0, x, vx + 0.1), towards(5, y, vy + 0.1),
        max(128.0, towards(10, z, vz))]
    return action


def scripted_run(game, slot=1):
    """The into_window script through the plain class: the observation
    after every turn until the run is over."""
    game.begin()
    observations = [observe(game)]
    while observations[-1][TURN] >= 0:
        action = into_window(observations[-1], slot)
        for s in SLOTS:
            game.steer(s, *action[3 * s - 3:3 * s])
        game.step()
        game.draw(count_only=True)
        observations.append(observe(game))
    return observations


def rewards_of(observations):
    pairs = zip(observations, observations[1:])
    return [after[SCORE] - before[SCORE] for before, after in pairs]
