"""Writes the replay fuzzer's seeds (fuzz/replay_corpus/): short runs
whose controls take every kind of value, a run of many steps a turn, an
empty one, and a few bad files. Run from the repository's root with the
package and the batch engine at hand:
    PYTHONPATH=python VELKOR_BATCH=build/libvelkor_batch.so \
        python3 fuzz/make_replay_seeds.py
"""

import struct
import zlib
from pathlib import Path

import numpy as np

from velkor import replay as R

OUT = Path(__file__).resolve().parent / "replay_corpus"
ODD = [0x7fc00000, 0x7fa00001, 0xffc12345, 0x7f800000, 0xff800000,
       0x80000000, 0x00000001, 0x437f0001, 0xbf000000, 0x3f000000]


def run(seed, steps, turns, odd):
    rng = np.random.default_rng(seed)
    controls = np.rint(rng.uniform(0, 255, (turns, 12))).astype(np.float32)
    controls[:, 2::3] = 200
    bits = controls.view(np.uint32)
    picked = rng.random((turns, 12)) < odd
    bits[picked] = rng.choice(np.array(ODD, np.uint32), picked.sum())
    replay = R.Replay(seed, steps, "velkor_batch x86_64 x87")
    for row in controls:
        replay.add_turn(row)
    outcome = R.play(replay)
    replay.end(outcome.digest, outcome.observations[-1, 25])
    return R.encode(replay)


def main():
    OUT.mkdir(exist_ok=True)
    good = run(1, 1, 60, 0.2)
    files = {
        "whole_numbers": run(2, 1, 120, 0.0),
        "every_kind_of_value": good,
        "many_steps_a_turn": run(3, 40, 25, 0.3),
        "no_turn": run(4, 1, 0, 0.0),
        "truncated": good[:len(good) // 2],
        "newer_version": good[:8] + struct.pack("<I", 2) + good[12:],
        "digest_disagrees": good[:16] + zlib.compress(
            zlib.decompress(good[16:])[:-12] + bytes(12), 9),
    }
    for name, data in files.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
