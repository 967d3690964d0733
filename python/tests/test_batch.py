"""velkor.Batch against runs of the module, and its checks of what it is
handed. Skipped where NumPy is missing."""

import os
import subprocess
import sys
import textwrap
import unittest

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

import velkor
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



def wild_controls(generator, games):
    """Controls all over 0..255, with NaN and values out of range."""
    controls = generator.uniform(0, 255, (games, 12)).astype(np.float32)
    odd = generator.random((games, 12))
    controls[odd < 0.04] = np.nan
    controls[(odd > 0.04) & (odd < 0.08)] = 300
    return controls


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class Turns(unittest.TestCase):
    """velkor.batch.Turns (one engine call a turn) against a batch driven by
    the separate calls, and its results against NumPy's own arithmetic."""

    def check_turns(self, games, threads, limit, steps=2, count=3100):
        from velkor.batch import Turns

        generator = np.random.default_rng(games)
        joined, separate = new_batch(games, threads), new_batch(games, threads)
        self.addCleanup(joined.close), self.addCleanup(separate.close)
        turns = Turns(joined, steps, max_episode_steps=limit)
        before = separate.observe()
        elapsed = np.zeros(games, np.int64)
        ended = np.zeros(games, bool)
        seen = {"ends": 0, "cuts": 0, "scored": 0}
        for _ in range(count):
            controls = wild_controls(generator, games)
            restart = ended | (generator.random(games) < 0.0005)
            seeds = generator.integers(0, 2**32, games, dtype=np.uint32)
            turns.controls[:] = controls
            turns.restart[:], turns.seeds[:] = restart, seeds
            count = turns.play()

            separate.steer(controls.reshape(games, 4, 3))
            separate.step(steps)
            separate.count_turn()
            separate.restart(restart, seeds)
            after = separate.observe()
            states, points = separate.drones()
            want = np.concatenate((after, states), axis=1, dtype=np.float32)
            np.testing.assert_array_equal(
                turns.observations.view(np.uint32), want.view(np.uint32))
            np.testing.assert_array_equal(turns.states, states)
            np.testing.assert_array_equal(turns.points.view(np.uint32),
                                          points.view(np.uint32))
            rewards = (after[:, SCORE].astype(np.float64)
                       - before[:, SCORE].astype(np.float64))
            rewards[restart] = 0
            np.testing.assert_array_equal(turns.rewards.view(np.uint64),
                                          rewards.view(np.uint64))
            over = (after[:, TURN] < 0) & ~restart
            elapsed = np.where(restart, 0, elapsed + 1)
            cut = ~restart & (elapsed >= (limit or 2**62))
            np.testing.assert_array_equal(turns.terminated, over)
            np.testing.assert_array_equal(turns.truncated, cut)
            if limit:
                np.testing.assert_array_equal(turns.elapsed, elapsed)
            ended = over | cut
            np.testing.assert_array_equal(turns.restart, ended)
            self.assertEqual(count, int(ended.sum()))
            seen["ends"] += int(over.sum())
            seen["cuts"] += int(cut.sum())
            seen["scored"] += int((rewards != 0).sum())
            before = after
        return seen

    def test_a_turn_in_one_call_equals_the_separate_calls(self):
        for games, threads, limit in ((1, 1, None), (6, 3, 450)):
            with self.subTest(games=games, threads=threads, limit=limit):
                seen = self.check_turns(games, threads, limit)
                self.assertGreater(seen["cuts" if limit else "ends"], 0)

    def test_a_long_turn_goes_in_slices_and_equals_the_separate_calls(self):
        # 300 x 900 game-steps a turn: more than one slice; the climbs of
        # the first turn cross the window before its last step.
        seen = self.check_turns(300, 2, 2, steps=900, count=7)
        self.assertGreater(seen["cuts"], 0)
        self.assertGreater(seen["scored"], 0)

    def test_restart_is_reset_by_a_mask_and_bad_arrays_are_refused(self):
        with new_batch(3) as batch, new_batch(3) as reset:
            for b in (batch, reset):
                b.steer(np.full((3, 4, 3), 200, np.float32))
                b.step(20)
            seeds = np.array([5, 0, 2**32 - 1], np.uint32)
            batch.restart(np.array([True, False, True]), seeds)
            reset.reset(0, 5), reset.reset(2, 2**32 - 1)
            self.assertEqual([batch.save_state(g) for g in range(3)],
                             [reset.save_state(g) for g in range(3)])
            batch.restart(None, seeds)
            for g in range(3):
                reset.reset(g, int(seeds[g]))
            self.assertEqual([batch.save_state(g) for g in range(3)],
                             [reset.save_state(g) for g in range(3)])
            for mask, bad_seeds in ((None, seeds.astype(np.int64)),
                                    (None, seeds[:2]), (None, [1, 2, 3]),
                                    (np.ones(3, np.uint8), seeds),
                                    (np.ones(4, bool), seeds)):
                with self.assertRaises(ValueError):
                    batch.restart(mask, bad_seeds)


def run_script(script, timeout=120):
    """Runs `script` in a fresh interpreter with this package and library;
    its exit status and output. The timeout is only a guard that it ends."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(velkor.__file__))),
         os.environ.get("PYTHONPATH", "")]))
    if LIBRARY:
        env["VELKOR_BATCH"] = LIBRARY
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                          env=env, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class BatchInFreshProcesses(unittest.TestCase):
    def run_checked(self, script):
        status, out, err = run_script(script)
        self.assertEqual(status, 0, f"the script failed:\n{out}\n{err}")
        return out

    def test_shallow_copies_and_pickles_refused_and_the_batch_goes_on(self):
        # A copy that shared the games would free them under the original
        # when it went: a crash or garbage later in this process. A deep
        # copy has games of its own, and dropping it leaves the original.
        out = self.run_checked("""
            import copy, gc, pickle
            import numpy as np
            import velkor
            batch = velkor.Batch(8, threads=2)
            batch.steer(np.full((8, 4, 3), 200, np.float32))
            attempts = {"copy": lambda: copy.copy(batch)}
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                attempts[f"pickle {protocol}"] = (
                    lambda p=protocol: pickle.dumps(batch, protocol=p))
            for what, attempt in attempts.items():
                try:
                    attempt()
                except TypeError as error:
                    assert "velkor.Batch" in str(error), (what, error)
                else:
                    raise AssertionError(what + " was not refused")
            twins = [copy.deepcopy(batch), copy.deepcopy([batch])[0]]
            assert all(twin is not batch for twin in twins)
            del twins
            gc.collect()
            batch.step(20)
            alone = velkor.Batch(8, threads=1)
            alone.steer(np.full((8, 4, 3), 200, np.float32))
            alone.step(20)
            assert np.array_equal(batch.observe(), alone.observe())
            batch.close()
            print("refused", len(attempts))
            """)
        self.assertIn("refused", out)

    def test_threads_follow_the_affinity_and_a_forked_child_reports_one(self):
        if not hasattr(os, "sched_setaffinity"):
            self.skipTest("no CPU affinity on this system")
        allowed = sorted(os.sched_getaffinity(0))
        for k in range(1, min(3, len(allowed)) + 1):
            with self.subTest(processors=k):
                out = self.run_checked(f"""
                    import os
                    import velkor
                    os.sched_setaffinity(0, {allowed[-k:]!r})
                    counts = [velkor.Batch(4096, threads=t).threads
                              for t in (0, 1000, 20000)]
                    assert counts == [{k}] * 3, counts
                    batch = velkor.Batch(4096, threads=0)
                    child = os.fork()
                    if child == 0:
                        os._exit(0 if batch.threads == 1 else 3)
                    _, status = os.waitpid(child, 0)
                    assert os.waitstatus_to_exitcode(status) == 0, \\
                        "the forked child reported the parent's threads"
                    assert batch.threads == {k}
                    print("threads", counts)
                    """)
                self.assertIn("threads", out)

    def test_ctrl_c_stops_a_long_step_between_slices(self):
        # Ever so many steps in one call: the interrupt must come while
        # stepping, and leave every game with the same whole number of steps,
        # the one the exception's note gives.
        out = self.run_checked("""
            import os, re, signal, sys, threading
            import numpy as np
            import velkor
            games = 64
            controls = np.empty((games, 4, 3), np.float32)
            controls.flat = np.linspace(120, 220, controls.size)
            batch = velkor.Batch(games, threads=2)
            batch.steer(controls)
            threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
            try:
                batch.step(2**31 - 1)
            except KeyboardInterrupt as interrupt:
                notes = getattr(interrupt, "__notes__", [])
            else:
                raise AssertionError("no KeyboardInterrupt")
            if sys.version_info >= (3, 11):
                taken = int(re.search(r"took (\\d+) of", notes[0]).group(1))
                assert 0 < taken < 2**31 - 1, taken
                again = velkor.Batch(games, threads=1)
                again.steer(controls)
                again.step(taken)
                assert np.array_equal(batch.observe().view(np.uint32),
                                      again.observe().view(np.uint32))
            batch.step(3)
            batch.count_turn()
            assert (batch.observe()[:, 24] == 1).all()
            batch.close()
            print("interrupted")
            """)
        self.assertIn("interrupted", out)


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
