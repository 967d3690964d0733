"""velkor.pilot.Pilot: the batch engine's pilot as a policy, over a batch and
over observations, against the module flown as examples/autopilot flies it.
Skipped where NumPy is missing."""

import os
import unittest

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

from velkor import SCORE, SLOTS, TURN, run_fresh

from support import MODULE, observe

LIBRARY = os.environ.get("VELKOR_TEST_BATCH")
AUTOPILOT_SCORE = 122992.66  # examples/autopilot's, README.md's figure


def fly_module(game):
    """The module flown by the pilot over what it reads, one step a turn as
    examples/autopilot flies it: the score and every turn's controls."""
    from velkor.pilot import Pilot

    pilot = Pilot(library=LIBRARY)
    game.begin()
    controls = []
    while game.turn >= 0:
        action = pilot(np.array(observe(game), np.float32))
        controls.append(action)
        for s in SLOTS:
            game.steer(s, *(float(v) for v in action[3 * s - 3:3 * s]))
        game.step()
        game.draw(count_only=True)
    return game.score, np.array(controls)


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class PilotFliesTheAutopilotsRun(unittest.TestCase):
    def test_a_batch_flown_by_the_pilot_scores_the_modules_run(self):
        import velkor
        from velkor.pilot import Pilot

        module_score, module_controls = run_fresh(fly_module, module=MODULE)
        self.assertAlmostEqual(module_score, AUTOPILOT_SCORE, delta=0.01)
        pilot = Pilot(library=LIBRARY)
        seeds = [0, 5, 0]
        with velkor.Batch(len(seeds), threads=2, library=LIBRARY) as batch:
            for game, seed in enumerate(seeds):
                batch.reset(game, seed)
            for turn, wanted in enumerate(module_controls):
                controls = pilot(batch)
                shown = batch.observe()
                # Over the batch or over its observations: the same.
                np.testing.assert_array_equal(pilot(shown), controls)
                np.testing.assert_array_equal(controls[0], wanted, str(turn))
                np.testing.assert_array_equal(controls[2], wanted, str(turn))
                batch.steer(controls.reshape(len(seeds), 4, 3))
                batch.step()
                batch.count_turn()
            shown = batch.observe()
        self.assertTrue((shown[:, TURN] == -1).all())
        self.assertEqual(float(shown[0, SCORE]), module_score)  # bit for bit
        self.assertEqual(float(shown[2, SCORE]), module_score)
        self.assertGreater(float(shown[1, SCORE]), 120000)

    def test_shapes_and_normalized_actions(self):
        import velkor
        from velkor.arena import controls_of_normalized
        from velkor.pilot import Pilot

        with velkor.Batch(3, threads=1, library=LIBRARY) as batch:
            batch.reset(-1, 9)
            shown = batch.observe()
        raw = Pilot(library=LIBRARY)
        normalized = Pilot(normalized=True, library=LIBRARY)
        controls = raw(shown)
        self.assertEqual(controls.shape, (3, 12))
        self.assertEqual(controls.dtype, np.float32)
        # One game's 26 or 30 values, a stack with more axes, no games.
        learners = np.concatenate([shown, np.zeros((3, 4), np.float32)], 1)
        np.testing.assert_array_equal(raw(shown[1]), controls[1])
        np.testing.assert_array_equal(raw(learners), controls)
        np.testing.assert_array_equal(raw(shown.reshape(3, 1, 26)),
                                      controls.reshape(3, 1, 12))
        self.assertEqual(raw(np.zeros((0, 30), np.float32)).shape, (0, 12))
        # The normalized envs take its actions back to the same controls.
        actions = normalized(shown)
        self.assertTrue((np.abs(actions) <= 1).all())
        np.testing.assert_array_equal(np.rint(controls_of_normalized(actions)),
                                      controls)
        for bad in (np.zeros(23, np.float32), np.float32(3), [[1, 2]]):
            with self.assertRaises(ValueError):
                raw(bad)


if __name__ == "__main__":
    unittest.main()
