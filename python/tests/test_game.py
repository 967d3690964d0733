"""The Velkor class and run_fresh against the module itself."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import velkor
from velkor import Velkor, run_fresh

from support import MODULE, single


def start_state(game):
    game.begin()
    return {
        "turn": game.turn,
        "score": game.score,
        "positions": [game.position(s) for s in velkor.SLOTS],
        "velocities": [game.velocity(s) for s in velkor.SLOTS],
    }


def worked_example(game):
    # 128.5 and 127.5 both round to 128 (ties to even): neutral x and y.
    game.begin()
    game.steer(1, 128.5, 127.5, 200)
    game.step()  # take-off: nothing moves
    after_take_off = game.position(1)
    game.step()
    return after_take_off, game.position(1), game.velocity(1)


def whole_run(game):
    game.begin()
    for slot in velkor.SLOTS:
        game.steer(slot, 128, 128, 200)
    turns = []
    while game.turn >= 0:
        game.step()
        turns.append(game.turn)
        game.draw(count_only=True)
    heights = [game.position(s)[2] for s in velkor.SLOTS]
    game.step()  # over: nothing moves any more
    later = [game.position(s)[2] for s in velkor.SLOTS]
    return turns, game.turn, heights, later


def bad_slots(game):
    game.begin()
    refused = []
    for slot in (0, 5, -1, 2**32 + 1):
        for call in (game.position, game.velocity,
                     lambda s: game.steer(s, 128, 128, 128)):
            try:
                call(slot)
            except ValueError:
                refused.append(slot)
    return refused


def failing_host(game):
    raise KeyError("from the host")


class ExportsTest(unittest.TestCase):
    def test_start_of_a_run(self):
        state = run_fresh(start_state, module=MODULE)
        self.assertEqual(state["turn"], 0)
        self.assertEqual(state["score"], 0.0)
        self.assertEqual(state["positions"], [
            (0.0, 50.0, -100.0),
            (50.0, single(-2.1855694e-6), -100.0),
            (single(-4.3711389e-6), -50.0, -100.0),
            (-50.0, single(5.9624404e-7), -100.0),
        ])
        self.assertEqual(state["velocities"], [(0.0, 0.0, 0.0)] * 4)

    def test_controls_go_in_and_state_comes_out_as_singles(self):
        after_take_off, position, speed = run_fresh(worked_example,
                                                    module=MODULE)
        self.assertEqual(after_take_off, (0.0, 50.0, -100.0))
        self.assertEqual(speed, (single(0.005), single(0.0046862005),
                                 single(0.71638954)))
        self.assertEqual(position[0], single(0.105))
        self.assertEqual(position[2], single(-99.28361))

    def test_a_run_lasts_3001_turns_and_then_stands_still(self):
        turns, final_turn, heights, later = run_fresh(whole_run, module=MODULE)
        self.assertEqual(turns, list(range(3001)))
        self.assertEqual(final_turn, -1)
        self.assertEqual(later, heights)

    def test_slots_outside_one_to_four_are_refused(self):
        refused = run_fresh(bad_slots, module=MODULE)
        self.assertEqual(refused,
                         [0] * 3 + [5] * 3 + [-1] * 3 + [2**32 + 1] * 3)


class FreshRunsTest(unittest.TestCase):
    def test_every_call_is_a_new_run_and_the_same_one(self):
        first = run_fresh(whole_run, module=MODULE)
        second = run_fresh(whole_run, module=MODULE)
        self.assertEqual(second[0][0], 0)  # not the over run of the first
        self.assertEqual(first, second)

    def test_the_hosts_exception_reaches_the_caller(self):
        with self.assertRaisesRegex(KeyError, "from the host"):
            run_fresh(failing_host, module=MODULE)


class FindModuleTest(unittest.TestCase):
    def test_a_given_path_is_taken_as_it_is(self):
        self.assertEqual(velkor.find_module(Path("/x/y.so")), "/x/y.so")

    def test_the_variable_then_the_build_tree_then_next_to_the_package(self):
        # (files present, VELKOR_MODULE, what is found, a warning expected)
        cases = [
            ((), None, "FileNotFoundError", False),
            (("beside",), None, "beside", False),
            (("build",), None, "build", False),
            # A copy left beside the package never hides a newer build.
            (("build", "beside"), None, "build", True),
            (("build", "beside"), "/x/chosen.so", "/x/chosen.so", False),
        ]
        package = Path(velkor.__file__).parent
        for present, variable, expected, warns in cases:
            with self.subTest(present=present, variable=variable), \
                    tempfile.TemporaryDirectory() as root:
                copy = Path(root, "python", "velkor")
                shutil.copytree(package, copy,
                                ignore=shutil.ignore_patterns("*.so", "*.dll"))
                places = {"build": Path(root, "build", velkor.MODULE_NAME),
                          "beside": copy / velkor.MODULE_NAME}
                for name in present:
                    places[name].parent.mkdir(exist_ok=True)
                    places[name].touch()
                env = dict(os.environ, PYTHONPATH=str(copy.parent))
                env.pop("VELKOR_MODULE", None)
                if variable:
                    env["VELKOR_MODULE"] = variable
                result = subprocess.run(
                    [sys.executable, "-c",
                     "import velkor; print(velkor.find_module())"],
                    cwd=root, env=env, capture_output=True, text=True)
                found = result.stdout.strip() or result.stderr
                self.assertIn(str(places.get(expected, expected)), found)
                self.assertEqual("not the copy at" in result.stderr, warns,
                                 result.stderr)

    def test_a_given_path_comes_before_the_variable(self):
        with mock.patch.dict(os.environ, VELKOR_MODULE="/x/chosen.so"):
            self.assertEqual(velkor.find_module("/x/y.so"), "/x/y.so")
            self.assertEqual(velkor.find_module(), "/x/chosen.so")

    def test_loading_a_missing_module_fails_at_once(self):
        with self.assertRaises(OSError):
            Velkor("/nonexistent/velkor_dll.so")


if __name__ == "__main__":
    unittest.main()
