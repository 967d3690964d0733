"""velkor.replay: the Python writer gives the C library's bytes and each
reads the other's, hostile controls by their bits; bad files are refused
by name; python -m velkor record --replay and replay. Skipped where NumPy
is missing."""

import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

from velkor import replay as R

LIBRARY = os.environ.get("VELKOR_TEST_BATCH")
PACKAGE = Path(__file__).resolve().parents[1]

# NaNs with payloads (quiet, signalling, negative), infinities, -0,
# denormals, just outside 0..255, halves, whole numbers.
HOSTILE = [0x7fc00000, 0x7fa00001, 0xffc12345, 0x7f800000, 0xff800000,
           0x80000000, 0x00000001, 0x437f0001, 0xbf000000, 0x3f000000,
           0x42ff0000, 0x43000000, 0x7f7fffff, 0x437f0000, 0]


def c_library():
    from velkor.batch import find_batch

    lib = ctypes.CDLL(find_batch(LIBRARY))
    p, i32, i64, u32 = (ctypes.c_void_p, ctypes.c_int32, ctypes.c_int64,
                        ctypes.c_uint32)
    for name, args, result in [
            ("velkor_batch_create", [i32, i32], p),
            ("velkor_batch_destroy", [p], None),
            ("velkor_batch_reset", [p, i32, u32], None),
            ("velkor_batch_steer", [p, p], None),
            ("velkor_batch_step", [p, i32], None),
            ("velkor_batch_count_turn", [p], None),
            ("velkor_batch_digest", [p, i32, p], i32),
            ("velkor_replay_create", [u32, i32], p),
            ("velkor_replay_destroy", [p], None),
            ("velkor_replay_add_turn", [p, p], i32),
            ("velkor_replay_end", [p, p, i32], i32),
            ("velkor_replay_encode", [p, p, i64, p], i32),
            ("velkor_replay_decode", [p, i64, p], i32),
            ("velkor_replay_play", [p, p, i32, i32], i32),
            ("velkor_replay_controls", [p, i32, p], i32),
            ("velkor_replay_error_text", [i32], ctypes.c_char_p)]:
        function = getattr(lib, name)
        function.argtypes, function.restype = args, result
    return lib


def controls_bits(turns, seed):
    """Controls that fly the drones about, with hostile values mixed in."""
    rng = np.random.default_rng(seed)
    bits = rng.uniform(0, 255, (turns, 12)).astype(np.float32)
    bits[:, 2::3] = np.where(rng.random((turns, 4)) < 0.5, 200, 129)
    bits = bits.view(np.uint32)
    odd = rng.random((turns, 12)) < 0.2
    bits[odd] = rng.choice(np.array(HOSTILE, np.uint32), odd.sum())
    whole = rng.random((turns, 12)) < 0.3
    with np.errstate(invalid="ignore"):
        bits[whole] = np.rint(bits[whole].view(np.float32) % 256).astype(
            np.float32).view(np.uint32)
    return bits


def c_record(lib, seed, steps, bits):
    """The C library's file of a run with these controls, and its digest."""
    batch = lib.velkor_batch_create(1, 1)
    lib.velkor_batch_reset(batch, 0, seed)
    replay = lib.velkor_replay_create(seed, steps)
    for row in bits:
        row = np.ascontiguousarray(row)
        assert lib.velkor_replay_add_turn(replay, row.ctypes.data) == 0
        lib.velkor_batch_steer(batch, row.ctypes.data)
        lib.velkor_batch_step(batch, steps)
        lib.velkor_batch_count_turn(batch)
    assert lib.velkor_replay_end(replay, batch, 0) == 0
    size = ctypes.c_int64()
    lib.velkor_replay_encode(replay, None, 0, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    assert lib.velkor_replay_encode(replay, data, size, ctypes.byref(size)) \
        == 0
    digest = ctypes.c_uint64()
    lib.velkor_batch_digest(batch, 0, ctypes.byref(digest))
    lib.velkor_replay_destroy(replay)
    lib.velkor_batch_destroy(batch)
    return data.raw, digest.value


def body_of(data):
    return bytearray(zlib.decompress(data[16:]))


def file_of(body, version=1, size=None):
    size = len(body) if size is None else size
    return (R.MAGIC + struct.pack("<II", version, size) +
            zlib.compress(bytes(body), 9))


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class SameBytesFromCAndPython(unittest.TestCase):
    def test_each_writes_the_others_bytes_and_reads_them(self):
        lib = c_library()
        for seed, steps, turns in [(0, 1, 3001), (0xfeedface, 4, 700),
                                   (3, 1, 0)]:
            with self.subTest(seed=seed, steps=steps, turns=turns):
                bits = controls_bits(turns, seed % 1000)
                c_bytes, digest = c_record(lib, seed, steps, bits)
                mine = R.Replay(seed, steps, R.decode(c_bytes).engine)
                for row in bits:
                    mine.add_turn(row.view(np.float32))
                outcome = R.play(mine, LIBRARY)
                self.assertEqual(outcome.digest, digest)
                mine.end(outcome.digest, outcome.observations[-1, 25])
                self.assertEqual(R.encode(mine), c_bytes)

                read = R.decode(c_bytes)
                self.assertEqual(read, mine)
                np.testing.assert_array_equal(
                    read.controls().view(np.uint32), bits,
                    err_msg="the controls by their bits")
                self.assertTrue(R.play(read, LIBRARY).matches)

                # The C library reads Python's file and replays it.
                data = R.encode(mine)
                handle = ctypes.c_void_p()
                self.assertEqual(lib.velkor_replay_decode(
                    data, len(data), ctypes.byref(handle)), 0)
                batch = lib.velkor_batch_create(1, 1)
                self.assertEqual(
                    lib.velkor_replay_play(handle, batch, 0, -1), 0)
                if turns:
                    back = np.empty(12, np.uint32)
                    lib.velkor_replay_controls(handle, turns - 1,
                                               back.ctypes.data)
                    np.testing.assert_array_equal(back, bits[-1])
                lib.velkor_batch_destroy(batch)
                lib.velkor_replay_destroy(handle)


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class BadFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = R.Replay(9, 1, "test engine")
        for row in controls_bits(30, 9):
            run.add_turn(row.view(np.float32))
        outcome = R.play(run, LIBRARY)
        run.end(outcome.digest, outcome.observations[-1, 25])
        cls.recorded = run
        cls.good = R.encode(run)

    def test_each_kind_is_named(self):
        good, body = self.good, body_of(self.good)
        engine = body[0]
        steps_at = 1 + engine + 4

        def changed(at, new):
            b = bytearray(body)
            b[at:at + len(new)] = new
            return file_of(b)

        flipped = bytearray(good)
        flipped[len(good) // 2] ^= 0x10
        cases = [
            ("empty", b"", "truncated", "truncated"),
            ("half the header", good[:10], "truncated", "truncated"),
            ("half the stream", good[:len(good) // 2], "truncated",
             "truncated"),
            ("the checksum's last byte gone", good[:-1], "truncated",
             "truncated"),
            ("text", b"hello, world\n" * 3, "magic", "magic"),
            ("a newer version", file_of(body, version=2), "version",
             "newer"),
            ("version 0", file_of(body, version=0), "corrupt", "corrupted"),
            ("a flipped bit", bytes(flipped), "corrupt", "corrupted"),
            ("a byte after the stream", good + b"\0", "corrupt", "after"),
            ("a body shorter than declared",
             file_of(body[:-1], size=len(body)), "corrupt", "corrupted"),
            ("a body longer than declared",
             file_of(body + b"\0", size=len(body)), "corrupt", "more than"),
            ("0 steps a turn", changed(steps_at, b"\0\0\0\0"), "corrupt",
             "steps"),
            ("3002 turns", changed(steps_at + 4, struct.pack("<I", 3002)),
             "corrupt", "3002 turns"),
            ("a kind no writer uses", changed(steps_at + 8, b"\x07"),
             "corrupt", "kind"),
        ]
        for what, data, kind, named in cases:
            with self.subTest(what):
                with self.assertRaises(R.ReplayError) as caught:
                    R.decode(data)
                self.assertEqual(caught.exception.kind, kind)
                self.assertIn(named, str(caught.exception))

    def test_the_c_library_names_the_same_kinds(self):
        lib = c_library()
        codes = {"truncated": -4, "magic": -5, "version": -6, "corrupt": -7}
        for data, kind in [(self.good[:-3], "truncated"),
                           (b"GIF89a" + bytes(20), "magic"),
                           (file_of(body_of(self.good), version=7),
                            "version"),
                           (self.good + b"x", "corrupt")]:
            handle = ctypes.c_void_p()
            code = lib.velkor_replay_decode(data, len(data),
                                            ctypes.byref(handle))
            self.assertEqual(code, codes[kind], kind)
            self.assertIsNone(handle.value)
            with self.assertRaises(R.ReplayError) as caught:
                R.decode(data)
            self.assertEqual(caught.exception.kind, kind)

    def test_a_digest_or_score_that_disagrees(self):
        for kind, from_end in [("digest", 12), ("score", 4)]:
            body = body_of(self.good)
            body[-from_end] ^= 1
            outcome = R.play(R.decode(file_of(body)), LIBRARY)
            self.assertFalse(outcome.matches)
            with self.assertRaises(R.ReplayError) as caught:
                outcome.check()
            self.assertEqual(caught.exception.kind, kind)
            self.assertIn(kind, str(caught.exception))


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class CommandLine(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)
        self.env = dict(os.environ, PYTHONPATH=str(PACKAGE))
        if LIBRARY:
            self.env["VELKOR_BATCH"] = LIBRARY

    def velkor(self, *args):
        return subprocess.run([sys.executable, "-m", "velkor", *args],
                              cwd=self.folder, env=self.env,
                              capture_output=True, text=True, timeout=600)

    def test_record_writes_a_replay_that_replays_the_same_pictures(self):
        done = self.velkor("record", "--video", "record.png", "--plot", "",
                           "--turns", "120", "--every", "40", "--seed", "5",
                           "--replay", "run.vkr")
        self.assertEqual(done.returncode, 0, done.stderr)
        run = R.load(self.folder / "run.vkr")
        self.assertEqual((run.turns, run.seed), (120, 5))
        again = self.velkor("replay", "run.vkr", "--video", "replay.png",
                            "--every", "40")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("replays exactly", again.stdout)
        self.assertEqual((self.folder / "replay.png").read_bytes(),
                         (self.folder / "record.png").read_bytes(),
                         "the same frames")

    def test_exit_status_says_whether_it_matched(self):
        run = R.Replay(1, 2, "test")
        for row in controls_bits(50, 1):
            run.add_turn(row.view(np.float32))
        outcome = R.play(run, LIBRARY)
        run.end(outcome.digest ^ 1, outcome.observations[-1, 25])
        R.save(run, self.folder / "wrong.vkr")
        (self.folder / "cut.vkr").write_bytes(
            (self.folder / "wrong.vkr").read_bytes()[:30])
        for args, status, said in [
                (["wrong.vkr"], 1, "digest disagrees"),
                (["cut.vkr"], 2, "truncated"),
                (["missing.vkr"], 2, "No such file"),
                (["wrong.vkr", "--every", "0"], 2, "--every")]:
            with self.subTest(args=args):
                done = self.velkor("replay", *args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr)


if __name__ == "__main__":
    unittest.main()
