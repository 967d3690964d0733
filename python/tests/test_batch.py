"""velkor.Batch against runs of the module, and its checks of what it is
handed. Skipped where NumPy is missing."""

import os
import unittest

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

from velkor import SCORE, TURN, run_fresh

from support import MODULE, into_window, scripted_run

LIBRARY = os.environ.get("VELKOR_TEST_BATCH")


def new_batch(games, threads=1):
    import velkor
    return velkor.Batch(games, threads=threads, library=LIBRARY)


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class BatchAgainstTheModule(unittest.TestCase):
    def test_every_game_flies_the_modules_run(self):
        # Game i flies slot i + 1 through the window for the whole run, one
        # thread per game; each equals a fresh module's run bit for bit.
        games = 4
        wanted = [run_fresh(scripted_run, s, module=MODULE)
                  for s in range(1, 5)]
        with new_batch(games, threads=games) as batch:
            shown = batch.observe()
            got = [[shown[g].copy()] for g in range(games)]
            controls = np.empty((games, 4, 3), np.float32)
            while any(len(got[g]) < len(wanted[g]) for g in range(games)):
                for g in range(games):
                    action = into_window([float(v) for v in shown[g]], g + 1)
                    controls[g] = np.array(action, np.float32).reshape(4, 3)
                batch.steer(controls)
                batch.step()
                batch.count_turn()
                batch.observe(out=shown)
                for g in range(games):
                    got[g].append(shown[g].copy())
        for g in range(games):
            want = np.array(wanted[g], np.float32)
            np.testing.assert_array_equal(
                np.array(got[g][:len(want)]).view(np.uint32),
                want.view(np.uint32), err_msg=f"game {g}")
            self.assertEqual(want[-1][TURN], -1)
            self.assertGreater(want[-1][SCORE], 0)

    def test_a_reset_game_starts_as_a_new_load_and_seeds_differ(self):
        with new_batch(3) as batch:
            start = batch.observe()
            controls = np.full((3, 4, 3), 200, np.float32)
            for _ in range(5):
                batch.steer(controls)
                batch.step(3)
                batch.count_turn()
            batch.reset(1)
            batch.reset(2, seed=12345)
            shown = batch.observe()
            np.testing.assert_array_equal(shown[1:], start[1:])
            self.assertEqual(shown[0, TURN], 5)
            for _ in range(3):
                batch.steer(controls)
                batch.step()
            shown = batch.observe()
            self.assertFalse(np.array_equal(shown[1], shown[2]))
            states, points = batch.drones()
            self.assertEqual(states[1:].tolist(), [[0] * 4] * 2)  # flying
            self.assertEqual(points.dtype, np.float32)
            batch.reset()
            np.testing.assert_array_equal(batch.observe(), start)


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class BatchArrays(unittest.TestCase):
    def setUp(self):
        self.batch = new_batch(2)
        self.addCleanup(self.batch.close)

    def test_outputs_are_written_in_place(self):
        out = np.zeros((2, 26), np.float32)
        self.assertIs(self.batch.observe(out=out), out)
        self.assertEqual(out[0, 1], 50)
        states = np.zeros((2, 4), np.int32)
        points = np.ones((2, 4), np.float32)
        got_states, got_points = self.batch.drones(states, points)
        self.assertIs(got_states, states)
        self.assertIs(got_points, points)
        self.assertEqual(states.tolist(), [[2] * 4] * 2)
        picture = np.zeros((800, 800, 3), np.uint8)
        self.assertIs(self.batch.render(1, out=picture), picture)
        self.assertGreater(int(picture.sum()), 0)

    def test_strided_controls_act_as_their_values(self):
        wide = np.full((2, 4, 6), 128, np.float32)
        wide[:, :, 4] = 200  # the z of every slot, every second column
        self.batch.steer(wide[:, :, ::2])
        self.batch.step(2)
        self.assertEqual(self.batch.drones()[0].tolist(), [[0] * 4] * 2)

    def test_wrong_shapes_types_and_values_raise_value_error(self):
        b = self.batch
        right = np.full((2, 4, 3), 128, np.float32)
        bad_calls = {
            "controls of one game too few": lambda: b.steer(right[:1]),
            "controls as float64": lambda: b.steer(right.astype(np.float64)),
            "controls as a list": lambda: b.steer(right.tolist()),
            "flat controls": lambda: b.steer(right.reshape(2, 12)),
            "observations as float64": lambda: b.observe(np.zeros((2, 26))),
            "observations transposed": lambda: b.observe(
                np.zeros((26, 2), np.float32).T),
            "states as int64": lambda: b.drones(np.zeros((2, 4), np.int64)),
            "points of the wrong shape": lambda: b.drones(
                None, np.zeros((4, 2), np.float32)),
            "picture as RGBA": lambda: b.render(
                0, np.zeros((800, 800, 4), np.uint8)),
            "a game past the end": lambda: b.render(2),
            "a negative game": lambda: b.reset(-2),
            "a seed too large": lambda: b.reset(0, 2**32),
            "a negative step count": lambda: b.step(-1),
            "a step count as a float": lambda: b.step(1.5),
            "no games": lambda: new_batch(0),
            "negative threads": lambda: new_batch(1, -1),
        }
        for what, call in bad_calls.items():
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()

    def test_a_read_only_output_is_refused(self):
        out = np.zeros((2, 26), np.float32)
        out.setflags(write=False)
        with self.assertRaises(ValueError):
            self.batch.observe(out)

    def test_a_closed_batch_raises(self):
        self.batch.close()
        self.batch.close()
        with self.assertRaises(ValueError):
            self.batch.step()


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class BatchState(unittest.TestCase):
    def run_turns(self, batch, turns, seed):
        rng = np.random.default_rng(seed)
        seen = []
        for _ in range(turns):
            batch.steer(rng.uniform(-5, 260, (batch.games, 4, 3)).astype(
                np.float32))
            batch.step(2)
            batch.count_turn()
            seen.append(batch.observe())
        return np.array(seen)

    def test_a_saved_game_goes_on_in_another_batch_and_deepcopy(self):
        import copy

        with new_batch(2) as batch, new_batch(2, threads=2) as other:
            batch.reset(-1, seed=77)
            self.run_turns(batch, 400, 1)
            state = batch.save_state(1)
            self.assertEqual(len(state), batch.state_size)
            other.load_state(1, state)
            other.load_state(0, batch.save_state(0))
            twin = copy.deepcopy(batch)
            self.assertIsNot(twin, batch)
            want = self.run_turns(batch, 2700, 2).view(np.uint32)
            np.testing.assert_array_equal(
                self.run_turns(other, 2700, 2).view(np.uint32), want)
            np.testing.assert_array_equal(
                self.run_turns(twin, 2700, 2).view(np.uint32), want)
            self.assertEqual(want[-1, 0, TURN], np.float32(-1).view(np.uint32))
            twin.close()
            with self.assertRaises(TypeError):
                copy.copy(batch)

    def test_bad_states_are_refused_and_leave_the_game(self):
        with new_batch(1) as batch:
            self.run_turns(batch, 10, 3)
            good = batch.save_state(0)
            flipped = bytearray(good)
            flipped[40] ^= 1
            for bad in (good[:-1], good + b"\0", bytes(flipped),
                        bytes(len(good)), "text", None, [0] * len(good)):
                with self.assertRaises(ValueError, msg=repr(bad)[:40]):
                    batch.load_state(0, bad)
                self.assertEqual(batch.save_state(0), good)
            for game in (-1, 1):
                with self.assertRaises(ValueError):
                    batch.save_state(game)
                with self.assertRaises(ValueError):
                    batch.load_state(game, good)
