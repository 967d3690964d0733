"""velkor.views: the scaled observation and the per-drone views, over runs
of the pilot and of random controls. Skipped where NumPy is missing."""

import os
import unittest

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

LIBRARY = os.environ.get("VELKOR_TEST_BATCH")


def runs(policy, games=4, turns=3001):
    """Every observation of `games` runs (seeds 1..games) under `policy`,
    a function of the batch; (turns + 1, games, 30) with flight states."""
    import velkor

    batch = velkor.Batch(games, threads=1, library=LIBRARY)
    for g in range(games):
        batch.reset(g, g + 1)
    seen = []
    for turn in range(turns + 1):
        states, _ = batch.drones()
        seen.append(np.concatenate([batch.observe(), states], 1))
        if turn < turns:
            batch.steer(policy(batch).reshape(games, 4, 3))
            batch.step()
            batch.count_turn()
    batch.close()
    return np.array(seen, np.float32)


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class Views(unittest.TestCase):
    def test_scaled_is_within_unit_bounds_and_leaves_the_score_out(self):
        from velkor.pilot import Pilot
        from velkor.views import SCALED_SIZE, scaled

        rng = np.random.default_rng(3)
        pilot = Pilot(library=LIBRARY)
        wild = runs(lambda b: rng.uniform(0, 255, (b.games, 12)).astype(
            np.float32))
        flown = runs(pilot)
        for name, seen in (("random", wild), ("pilot", flown)):
            out = scaled(seen)
            self.assertEqual(out.shape, seen.shape[:-1] + (SCALED_SIZE,))
            self.assertLessEqual(np.abs(out).max(), 1.0, name)
            left = out[..., 24]
            self.assertTrue((left[0] == 1).all(), name)  # turn 0
            self.assertTrue((left[-1] == 0).all(), name)  # the run is over
            self.assertTrue((np.diff(left, axis=0) <= 0).all(), name)
        # The score is nowhere in it: a different score, the same values.
        other = flown.copy()
        other[..., 25] += 1000
        np.testing.assert_array_equal(scaled(other), scaled(flown))
        np.testing.assert_allclose(scaled(flown)[..., :24] * np.tile(
            [100, 100, 100, 32, 32, 32], 4), flown[..., :24], rtol=1e-6)

    def test_views_are_one_frame_for_every_slot(self):
        from velkor.pilot import Pilot
        from velkor.views import (
            controls_of_views,
            drone_views,
            views_of_controls,
        )

        pilot = Pilot(library=LIBRARY)
        seen = runs(pilot, games=2, turns=400)
        views = drone_views(seen)
        self.assertEqual(views.shape, seen.shape[:-1] + (4, 7))
        controls = pilot(seen)
        np.testing.assert_array_equal(
            controls_of_views(views_of_controls(controls)), controls)
        # Edge stepping seen from each drone: every slot just outside or
        # inside its own edge, held near 0 along it, whatever its side.
        late = views[200:]
        self.assertLess(np.abs(late[..., 0]).max() * 100, 2.5)
        self.assertLess(np.abs(late[..., 2]).max() * 100, 1.0)


if __name__ == "__main__":
    unittest.main()
