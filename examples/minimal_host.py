"""A minimal host in Python, through the velkor package (ctypes): flies each
drone in over the window and up through it to hover at height 10.
Usage: minimal_host.py [path/to/velkor_dll.so]"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from velkor import Velkor  # noqa: E402  (straight from the source tree)


def towards(to, at, speed):
    """0.01 a unit from 128; the module takes only 0..255."""
    return min(max(128 + 100 * (0.05 * (to - at) - 0.5 * speed), 0), 255)


game = Velkor(sys.argv[1] if len(sys.argv) > 1 else None)
game.begin()
targets = {1: (0, 10), 2: (10, 0), 3: (0, -10), 4: (-10, 0)}
while game.turn >= 0:
    for slot, (to_x, to_y) in targets.items():
        x, y, z = game.position(slot)
        vx, vy, vz = game.velocity(slot)  # a step moves x by vx + 0.1
        game.steer(slot, towards(to_x, x, vx + 0.1),
                   towards(to_y, y, vy + 0.1), towards(10, z, vz))
    game.step()
    if game.turn % 500 == 0:
        print(f"turn {game.turn} score {game.score:g}")
    game.draw()
print(f"final score {game.score:g}")
