"""A minimal host in Python: through the velkor package (ctypes), lifts the
four drones to hover at height 10 and runs the whole game, printing turn and
score. Usage: minimal_host.py [path/to/velkor_dll.so]"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from velkor import Velkor  # noqa: E402  (straight from the source tree)

game = Velkor(sys.argv[1] if len(sys.argv) > 1 else None)
game.begin()
while game.turn >= 0:
    for slot in (1, 2, 3, 4):
        x, y, z = game.position(slot)
        vx, vy, vz = game.velocity(slot)
        # Each control unit is 0.01 per step of acceleration; a velocity of
        # -0.1 holds off the drift in x and y.
        game.steer(slot, 128 - 100 * (vx + 0.1), 128 - 100 * (vy + 0.1),
                   128 + (10 - z) * 2 - 800 * vz)
    game.step()
    if game.turn % 500 == 0:
        print(f"turn {game.turn:4d}  score {game.score:g}")
    game.draw()
print(f"final score {game.score:g}")
