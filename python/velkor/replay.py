"""Replay files: a run kept as its inputs, replayed bit for bit anywhere
(the format: docs/replay-format.md).

    from velkor import replay

    run = replay.load("run.vkr")       # ReplayError names what is wrong
    outcome = replay.play(run)         # re-simulated on the batch engine
    print(outcome.score, outcome.matches)

    env = replay.RecordReplay(ArenaEnv(), path="run-{episode}.vkr")

The format's reader and writer (Replay, encode, decode, load, save) need
the standard library only and write the bytes the C library writes
(velkor_replay.h) with the same zlib; play() needs NumPy, and the
recorders RecordReplay (an ArenaEnv) and RecordReplayVector (one sub-env
of an ArenaVectorEnv) Gymnasium too.
"""

import array
import numbers
import struct
import zlib

MAGIC = b"\x89VKR\r\n\x1a\n"
VERSION = 1  # the newest this reader reads, and the one it writes
MAX_TURNS = 3001  # a run is over after its 3001st turn
MAX_STEPS_PER_TURN = 1000  # so that any file replays in well under a second
CONTROLS = 12
SEEDS = 2 ** 32

_HEADER = struct.Struct("<8sII")  # magic, version, body length
_FIXED_BODY = 1 + 12 + 12  # engine length; seed, steps, turns; digest, score
_MAX_ENGINE = 255
_MAX_BODY = _FIXED_BODY + _MAX_ENGINE + MAX_TURNS * CONTROLS * (1 + 1 + 4)
_MAX_FILE = _HEADER.size + _MAX_BODY + _MAX_BODY // 1000 * 2 + 1024
# The bits of the whole numbers 0..255 (+0, not -0): one byte each in a
# file, where any other value keeps its four.
_WHOLE = {struct.unpack("<I", struct.pack("<f", k))[0]: k for k in range(256)}
_WHOLE_BITS = sorted(_WHOLE, key=_WHOLE.get)


def _bits_array(values=()):
    bits = array.array("I", values)
    if bits.itemsize != 4:  # pragma: no cover - no such platform in use
        bits = array.array("L", values)
    return bits


def float_bits(value):
    """The bits of a value as a 32-bit float (struct's conversion)."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


class ReplayError(ValueError):
    """A file that is no replay this reader takes, or a run that does not
    replay to the end it records. `kind` names it: "truncated", "magic",
    "version", "corrupt", "digest" or "score"."""

    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind


class Replay:
    """One run: its noise `seed` (0..2**32-1), `steps_per_turn`, the bits
    of the twelve controls of every turn (`bits`, turn after turn, x, y, z
    of slot 1 first), the `engine` that wrote it and, once ended, the final
    state's `digest` and the score's bits (`score_bits`)."""

    def __init__(self, seed=0, steps_per_turn=1, engine=""):
        if not 0 <= int(seed) < SEEDS or int(seed) != seed:
            raise ValueError(f"seed must be in 0..{SEEDS - 1}, not {seed!r}")
        if int(steps_per_turn) != steps_per_turn or not (
                1 <= steps_per_turn <= MAX_STEPS_PER_TURN):
            raise ValueError(f"steps_per_turn must be in 1.."
                             f"{MAX_STEPS_PER_TURN}, not {steps_per_turn!r}")
        engine = str(engine)
        if len(engine) > _MAX_ENGINE or any(
                not " " <= c <= "~" for c in engine):
            raise ValueError(f"engine must be printable ASCII of at most "
                             f"{_MAX_ENGINE} characters, not {engine!r}")
        self.seed = int(seed)
        self.steps_per_turn = int(steps_per_turn)
        self.engine = engine
        self.bits = _bits_array()
        self.digest = None
        self.score_bits = None

    @property
    def turns(self):
        return len(self.bits) // CONTROLS

    @property
    def ended(self):
        return self.digest is not None

    @property
    def score(self):
        """The final score as a float (None before end())."""
        if self.score_bits is None:
            return None
        return struct.unpack("<f", struct.pack("<I", self.score_bits))[0]

    def add_turn(self, controls):
        """Appends a turn: 12 control values as passed to the engine, by
        their bits: a float32 NumPy array as it is, other numbers as they
        become 32-bit floats."""
        if self.ended:
            raise ValueError("the replay has ended: it takes no more turns")
        if self.turns == MAX_TURNS:
            raise ValueError(f"a run holds at most {MAX_TURNS} turns")
        view = getattr(controls, "view", None)
        if getattr(controls, "dtype", None) is not None and \
                str(controls.dtype) == "float32":
            bits = [int(b) for b in view("uint32").ravel()]
        else:
            bits = [float_bits(float(v)) for v in controls]
        if len(bits) != CONTROLS:
            raise ValueError(f"a turn is {CONTROLS} control values, not "
                             f"{len(bits)}")
        self.bits.extend(bits)

    def add_turn_bits(self, bits):
        """Appends a turn given as 12 unsigned 32-bit patterns."""
        if self.ended:
            raise ValueError("the replay has ended: it takes no more turns")
        bits = [int(b) for b in bits]
        if len(bits) != CONTROLS or any(not 0 <= b < SEEDS for b in bits):
            raise ValueError(f"a turn is {CONTROLS} 32-bit patterns")
        if self.turns == MAX_TURNS:
            raise ValueError(f"a run holds at most {MAX_TURNS} turns")
        self.bits.extend(bits)

    def end(self, digest, score):
        """Records the final state: its digest (Batch.digest) and the score,
        a float32 value (as the engine shows it) or its bits as an int."""
        if not 0 <= int(digest) < 2 ** 64:
            raise ValueError("a digest is a 64-bit unsigned number")
        self.digest = int(digest)
        if isinstance(score, int):
            self.score_bits = score
        else:
            self.score_bits = float_bits(float(score))

    def turn_bits(self, turn):
        """Turn `turn`'s 12 control patterns."""
        return tuple(self.bits[turn * CONTROLS:(turn + 1) * CONTROLS])

    def controls(self):
        """Every turn's controls as a (turns, 12) float32 NumPy array, bit
        for bit."""
        import numpy as np

        return np.frombuffer(self.bits.tobytes(), "<u4").view(
            np.float32).reshape(self.turns, CONTROLS).copy()

    def __eq__(self, other):
        return isinstance(other, Replay) and all(
            getattr(self, a) == getattr(other, a)
            for a in ("seed", "steps_per_turn", "engine", "bits", "digest",
                      "score_bits"))

    def __repr__(self):
        return (f"Replay(seed={self.seed}, steps_per_turn="
                f"{self.steps_per_turn}, turns={self.turns}, engine="
                f"{self.engine!r}, score={self.score})")


def encode(replay):
    """The ended replay as the bytes of a file."""
    if not replay.ended:
        raise ValueError("the replay has no final state yet: end() it first")
    turns = replay.turns
    engine = replay.engine.encode("ascii")
    kinds, codes, others = bytearray(), bytearray(), []
    for channel in range(CONTROLS):
        for bits in replay.bits[channel::CONTROLS]:
            code = _WHOLE.get(bits)
            kinds.append(0 if code is None else 1)
            codes.append(0 if code is None else code)
            if code is None:
                others.append(bits)
    packed = struct.pack(f"<{len(others)}I", *others)
    planes = b"".join(packed[plane::4] for plane in range(4))
    body = b"".join([
        bytes([len(engine)]), engine,
        struct.pack("<III", replay.seed, replay.steps_per_turn, turns),
        bytes(kinds), bytes(codes), planes,
        struct.pack("<QI", replay.digest, replay.score_bits)])
    # Level 9 and zlib's defaults, as the C library compresses.
    return _HEADER.pack(MAGIC, VERSION, len(body)) + zlib.compress(body, 9)


def _inflate(stream, size):
    inflater = zlib.decompressobj()
    try:
        body = inflater.decompress(stream, size + 1)
    except zlib.error as error:
        raise ReplayError("corrupt", f"corrupted data: the compressed stream "
                          f"is damaged ({error})") from None
    if len(body) > size:
        raise ReplayError("corrupt", f"corrupted data: the stream holds more "
                          f"than the {size} bytes its header declares")
    if not inflater.eof:
        raise ReplayError("truncated", "truncated: the data ends before the "
                          "compressed stream does")
    if inflater.unused_data:
        raise ReplayError("corrupt", f"corrupted data: "
                          f"{len(inflater.unused_data)} bytes after the end "
                          f"of the compressed stream")
    if len(body) != size:
        raise ReplayError("corrupt", f"corrupted data: the stream holds "
                          f"{len(body)} bytes, its header declares {size}")
    return body


def decode(data):
    """The Replay that `data` (the bytes of a file) holds; ReplayError
    naming what is wrong if it is no replay this reader takes."""
    data = bytes(data)
    if data[:len(MAGIC)] != MAGIC[:len(data)]:
        raise ReplayError("magic", "wrong magic number: not a replay file")
    if len(data) < _HEADER.size:
        raise ReplayError("truncated", f"truncated: {len(data)} bytes, fewer "
                          f"than the {_HEADER.size} of the header")
    _, version, size = _HEADER.unpack_from(data)
    if version > VERSION:
        raise ReplayError("version", f"format version {version} is newer than "
                          f"this reader's {VERSION}: a newer velkor reads it")
    if version == 0:
        raise ReplayError("corrupt", "corrupted data: format version 0")
    if not _FIXED_BODY <= size <= _MAX_BODY:
        raise ReplayError("corrupt", f"corrupted data: a body of {size} bytes "
                          f"(a replay's is {_FIXED_BODY}..{_MAX_BODY})")
    if len(data) > _MAX_FILE:
        raise ReplayError("corrupt", f"corrupted data: {len(data)} bytes, "
                          f"more than any replay takes")
    return _parse(_inflate(data[_HEADER.size:], size))


def _corrupt(what):
    return ReplayError("corrupt", f"corrupted data: {what}")


def _parse(body):
    at = 1 + body[0]
    engine = body[1:at]
    if len(engine) != body[0] or any(not 0x20 <= c <= 0x7e for c in engine):
        raise _corrupt("the engine's name is not printable text")
    if len(body) < at + 12:
        raise _corrupt("the body ends within its counts")
    seed, steps, turns = struct.unpack_from("<III", body, at)
    at += 12
    if not 1 <= steps <= MAX_STEPS_PER_TURN:
        raise _corrupt(f"{steps} steps a turn (1..{MAX_STEPS_PER_TURN})")
    if turns > MAX_TURNS:
        raise _corrupt(f"{turns} turns (a run holds at most {MAX_TURNS})")
    values = turns * CONTROLS
    kinds, codes = body[at:at + values], body[at + values:at + 2 * values]
    at += 2 * values
    if len(codes) != values:
        raise _corrupt(f"the body is too short for {turns} turns")
    if kinds.translate(None, b"\x00\x01"):
        raise _corrupt("a kind of value no writer uses")
    others = kinds.count(0)
    planes = body[at:at + 4 * others]
    at += 4 * others
    if len(body) != at + 12:
        raise _corrupt(f"{len(body)} bytes of body where {turns} turns with "
                       f"{others} values kept by their bits take {at + 12}")
    spread = bytearray(4 * others)
    for plane in range(4):
        spread[plane::4] = planes[plane * others:(plane + 1) * others]
    other_bits = iter(struct.unpack(f"<{others}I", spread))
    replay = Replay(seed, steps, engine.decode("ascii"))
    bits = [0] * values
    for i in range(values):
        if kinds[i]:
            value = _WHOLE_BITS[codes[i]]
        else:
            value = next(other_bits)
            if codes[i] or value in _WHOLE:
                raise _corrupt("a whole number kept by its bits, or a code "
                               "beside bits")
        bits[(i % turns) * CONTROLS + i // turns] = value
    replay.bits = _bits_array(bits)
    replay.end(*struct.unpack_from("<QI", body, at))
    return replay


def load(path):
    """decode() of the file `path` (OSError where it cannot be read)."""
    with open(path, "rb") as file:
        return decode(file.read(_MAX_FILE + 1))


def save(replay, path):
    """Writes the ended replay to the file `path`."""
    data = encode(replay)
    with open(path, "wb") as file:
        file.write(data)


class Outcome:
    """What play() found: the re-simulated final `digest` and `score`,
    whether they equal the file's (`matches`, `digest_matches`,
    `score_matches`) and every turn's `observations` ((turns + 1, 26)
    float32, the batch engine's values, from the start)."""

    def __init__(self, replay, digest, observations):
        self._file_digest = replay.digest
        self._file_score = replay.score
        self.digest = digest
        self.observations = observations
        self.score = float(observations[-1, 25])
        self.digest_matches = replay.digest == digest
        self.score_matches = replay.score_bits == int(
            observations[-1:, 25].view("uint32")[0])
        self.matches = self.digest_matches and self.score_matches

    def check(self):
        """Raises ReplayError ("digest" or "score") unless they match."""
        if not self.digest_matches:
            raise ReplayError("digest", f"the final state's digest disagrees:"
                              f" the file says "
                              f"0x{self._file_digest or 0:016x}, "
                              f"the replayed game gives 0x{self.digest:016x}")
        if not self.score_matches:
            raise ReplayError("score", f"the final score disagrees: the file "
                              f"says {self._file_score}, the replayed game "
                              f"gives {self.score}")


def play(replay, library=None, each_turn=None):
    """Re-simulates `replay` in a batch of one game (velkor_batch at
    `library`, else found as Batch finds it) and returns an Outcome.
    `each_turn(turn, batch)`, if given, is called before every turn and
    after the last (turn = replay.turns)."""
    import numpy as np

    from .batch import Batch

    controls = replay.controls().reshape(replay.turns, 1, 4, 3)
    observations = np.empty((replay.turns + 1, 26), np.float32)
    with Batch(1, threads=1, library=library) as batch:
        batch.reset(0, replay.seed)
        batch.observe(out=observations[0:1])
        for turn in range(replay.turns):
            if each_turn is not None:
                each_turn(turn, batch)
            batch.steer(controls[turn])
            batch.step(replay.steps_per_turn)
            batch.count_turn()
            batch.observe(out=observations[turn + 1:turn + 2])
        if each_turn is not None:
            each_turn(replay.turns, batch)
        digest = batch.digest(0)
    return Outcome(replay, digest, observations)


def _draw_seed(generator):
    """The seed an environment's reset without one takes from its NumPy
    generator (which it advances)."""
    import numpy as np

    return int(generator.integers(0, SEEDS, dtype=np.uint64))


class _Recording:
    """One game's runs as a recorder sees them through the environment's
    public API. The seed a run starts from is not shown, so each run keeps
    the candidates the environments' documented seed rules give (a seed
    given is that seed mod 2**32 and seeds the game's NumPy generator; a
    reset without one draws the generator's next; the first one ever is
    seed 0 in some releases), each with the generator as it then stands;
    when the run ends it is re-simulated from each in turn, and the one
    that gives the game's state is kept. None does: RuntimeError."""

    def __init__(self, steps_per_turn, path, library):
        self.steps_per_turn = steps_per_turn
        self.path = path
        self.library = library
        self.candidates = []  # (seed, generator or None) of the run
        self.replay = None  # the run going on
        self.finished = None  # the latest finished run
        self.over = False
        self.observation = None
        self.episode = 0
        self.engine = None

    @staticmethod
    def given(seed):
        """The candidate of a seed given to reset."""
        import numpy as np

        return (int(seed) % SEEDS, np.random.default_rng(seed))

    def following(self):
        """The candidates of a reset without a seed that draws from the
        game's own generator, after this run's."""
        import copy

        drawn = []
        for _, generator in self.candidates:
            if generator is not None:
                generator = copy.deepcopy(generator)
                drawn.append((_draw_seed(generator), generator))
        return drawn

    def start(self, candidates, observation):
        self.finish()
        unique = []
        for candidate in candidates:
            if candidate[0] not in [seed for seed, _ in unique]:
                unique.append(candidate)
        self.candidates = unique
        self.replay = Replay(unique[0][0] if unique else 0,
                             self.steps_per_turn, self._engine())
        self.observation = observation
        self.over = False

    def _engine(self):
        if self.engine is None:
            from .batch import Batch

            with Batch(1, threads=1, library=self.library) as batch:
                self.engine = batch.engine
        return self.engine

    def turn(self, controls, observation, over):
        if self.replay is None or self.over:
            return  # a game whose run is over stands still: nothing to keep
        self.replay.add_turn(controls)
        self.observation = observation
        self.over = over
        if over:
            self.finish()

    def finish(self):
        """Ends the run going on (if it has a turn): re-simulates it from
        its candidate seeds, keeps the one that gives the game's state and
        writes the run."""
        import numpy as np

        replay, self.replay = self.replay, None
        if replay is None or replay.turns == 0:
            return
        seen = np.asarray(self.observation, np.float32)[:26].view(np.uint32)
        for candidate in self.candidates:
            replay.seed = candidate[0]
            outcome = play(replay, self.library)
            if np.array_equal(outcome.observations[-1].view(np.uint32), seen):
                self.candidates = [candidate]
                break
        else:
            raise RuntimeError(
                "the recorded run does not replay to the game's state: the "
                "recorder must wrap the environment itself (under any action "
                "wrapper) from its first reset on")
        replay.end(outcome.digest, int(outcome.observations[-1:, 25].view(
            np.uint32)[0]))
        self.finished = replay
        if self.path:
            save(replay, str(self.path).format(episode=self.episode))
        self.episode += 1


def _check_actions(space, what):
    import numpy as np

    low, high = getattr(space, "low", None), getattr(space, "high", None)
    if (getattr(space, "shape", None) != what or low is None
            or not np.all(low == 0) or not np.all(high == 255)):
        raise ValueError("a replay keeps the controls the engine takes "
                         "(0..255): wrap the velkor environment itself, "
                         "before any action wrapper")


try:
    import gymnasium as _gym
except ImportError:  # pragma: no cover - depends on the installation
    _gym = None

if _gym is not None:
    class RecordReplay(_gym.Wrapper):
        """Records every run of an `ArenaEnv` as a replay.

        Wrap the environment itself (an action wrapper such as
        NormalizedActions goes outside), and step it through the recorder
        only. The seed of a reset without one is worked out by the
        environment's documented rule and checked when the run ends. Each
        run ends when it is over, at the next reset or at close(); its replay
        is re-simulated then, checked against the game's state and kept as
        `replay` (the latest; `recording` is the run going on), and written
        to `path` if given, where "{episode}" becomes the run's number
        from 0 (without it every run replaces the file). `library`: the
        velkor_batch that re-simulates, as the environment's.
        """

        def __init__(self, env, path=None, library=None):
            super().__init__(env)
            _check_actions(env.action_space, (CONTROLS,))
            steps = env.unwrapped.steps_per_turn
            self._recording = _Recording(steps, path, library)

        @property
        def replay(self):
            return self._recording.finished

        @property
        def recording(self):
            return self._recording.replay

        def reset(self, *, seed=None, options=None):
            import copy

            recording = self._recording
            if seed is not None:
                candidates = [recording.given(seed)]
            else:
                # The environment's generator as it stands: its next seed.
                generator = copy.deepcopy(self.env.unwrapped.np_random)
                candidates = [(_draw_seed(generator), None)]
                if recording.episode == 0 and recording.replay is None:
                    candidates.append((0, None))  # an older first reset
            observation, info = self.env.reset(seed=seed, options=options)
            recording.start(candidates, observation)
            return observation, info

        def step(self, action):
            import numpy as np

            result = self.env.step(action)
            self._recording.turn(np.asarray(action, dtype=np.float32),
                                 result[0], bool(result[2] or result[3]))
            return result

        def close(self):
            try:  # (an __init__ that raised leaves no recording)
                if getattr(self, "_recording", None) is not None:
                    self._recording.finish()
            finally:
                super().close()

    class RecordReplayVector(_gym.vector.VectorWrapper):
        """Records every run of sub-env `index` of an `ArenaVectorEnv` as
        a replay, through resets and autoresets; otherwise as
        RecordReplay."""

        def __init__(self, env, index=0, path=None, library=None):
            super().__init__(env)
            if not 0 <= index < env.num_envs:
                raise ValueError(f"index must be in 0..{env.num_envs - 1}, "
                                 f"not {index!r}")
            _check_actions(env.single_action_space, (CONTROLS,))
            mode = env.metadata.get("autoreset_mode",
                                    _gym.vector.AutoresetMode.NEXT_STEP)
            if mode != _gym.vector.AutoresetMode.NEXT_STEP:
                raise ValueError(f"the recorder follows the next-step "
                                 f"autoreset mode, not {mode}")
            self.index = int(index)
            steps = env.unwrapped.steps_per_turn
            self._recording = _Recording(steps, path, library)
            self._resetting = False

        @property
        def replay(self):
            return self._recording.finished

        @property
        def recording(self):
            return self._recording.replay

        def reset(self, *, seed=None, options=None):
            mask = None if options is None else options.get("reset_mask")
            observations, infos = self.env.reset(seed=seed, options=options)
            if mask is None or mask[self.index]:
                if isinstance(seed, numbers.Integral):
                    seed = int(seed) + self.index
                elif seed is not None:
                    seed = list(seed)[self.index]
                self._recording.start(self._candidates(seed),
                                      observations[self.index])
                self._resetting = False
            return observations, infos

        def _candidates(self, seed):
            recording = self._recording
            if seed is not None:
                return [recording.given(seed)]
            if recording.candidates:
                return recording.following()
            # The first reset without a seed: seed i for sub-env i in
            # some releases; others seed the generators from entropy, show
            # the seeds they were made from, and draw from them.
            candidates = [recording.given(self.index)]
            shown = getattr(self.env.unwrapped, "np_random_seed", None)
            if isinstance(shown, (tuple, list)) and len(shown) > self.index:
                import numpy as np

                generator = np.random.default_rng(shown[self.index])
                candidates.insert(0, (_draw_seed(generator), generator))
            return candidates

        def step(self, actions):
            import numpy as np

            result = self.env.step(actions)
            observation = result[0][self.index]
            if self._resetting:  # this step reset the game, action unused
                self._recording.start(self._recording.following(),
                                      observation)
                self._resetting = False
            else:
                action = np.asarray(actions, dtype=np.float32)[self.index]
                over = bool(result[2][self.index] or result[3][self.index])
                self._recording.turn(action, observation, over)
                self._resetting = over
            return result

        def close(self, **kwargs):
            try:  # (an __init__ that raised leaves no recording)
                if getattr(self, "_recording", None) is not None:
                    self._recording.finish()
            finally:
                super().close(**kwargs)


def parser():
    import argparse

    p = argparse.ArgumentParser(
        prog="python -m velkor replay",
        description="Re-simulates a replay file on the batch engine and "
                    "checks its final digest and score; exit status 0 if "
                    "they match, 1 if not, 2 if the file cannot be read. "
                    "Writes a video and a plot of the run if asked.")
    p.add_argument("file", help="the replay (.vkr)")
    p.add_argument("--video", default="",
                   help="the video's file, as python -m velkor record "
                        "writes it (.mp4, or .png for an animated PNG)")
    p.add_argument("--plot", default="",
                   help="a PNG of the score and the heights over the turns")
    p.add_argument("--html", default="",
                   help="a page that plays the run in any browser, from "
                        "disk: the engine as WebAssembly and the replay "
                        "inline (needs velkor_batch.wasm, see --wasm)")
    p.add_argument("--wasm", help="velkor_batch.wasm for --html (else "
                                  "$VELKOR_WASM, else build-wasm/)")
    p.add_argument("--every", type=int, default=2,
                   help="a frame every N turns (default 2)")
    p.add_argument("--fps", type=float, default=30,
                   help="frames per second of the video (default 30)")
    p.add_argument("--scale", type=int, default=1,
                   help="keep every Nth pixel of each row and column")
    p.add_argument("--library", help="the path of velkor_batch")
    return p


def main(argv=None):
    import sys

    command = parser()
    args = command.parse_args(argv)
    for name in ("every", "fps", "scale"):
        if getattr(args, name) < 1:
            command.error(f"--{name} must be >= 1")  # exit status 2
    try:
        replay = load(args.file)
    except (OSError, ReplayError) as error:
        print(f"{args.file}: {error}", file=sys.stderr)
        return 2
    import numpy as np

    from .record import plot, video_writer

    video = frame = None
    if args.video:
        side = len(range(0, 800, args.scale))
        frames = len(range(0, replay.turns + 1, args.every))
        video = video_writer(args.video, side, side, frames, args.fps)
        frame = np.empty((800, 800, 3), np.uint8)

    def each_turn(turn, batch):
        if video is not None and turn % args.every == 0:
            batch.render(0, out=frame)
            video.append(np.ascontiguousarray(
                frame[::args.scale, ::args.scale]))

    try:
        outcome = play(replay, args.library, each_turn)
    finally:
        if video is not None:
            video.close()
    steps = replay.steps_per_turn
    print(f"{args.file}: {replay.turns} turns, seed {replay.seed}, {steps} "
          f"step{'s' if steps > 1 else ''} a turn, written by "
          f"{replay.engine or 'an unnamed engine'}; score {outcome.score:.2f}")
    if video is not None:
        print(f"video: {video.path}")
    if args.plot:
        rows = outcome.observations
        try:
            plot(args.plot, np.arange(len(rows)), rows[:, 25],
                 rows[:, 2:24:6], f"{args.file}: score {outcome.score:.2f}")
            print(f"plot: {args.plot}")
        except ImportError:
            print("no Matplotlib here: no plot (pip install "
                  "\"velkor[record]\")", file=sys.stderr)
    if args.html:
        from .page import write_page

        try:
            write_page(args.html, encode(replay), args.wasm,
                       title=f"{args.file}: velkor replay")
        except FileNotFoundError as error:
            print(f"no page: {error}", file=sys.stderr)
            return 2
        print(f"page: {args.html}")
    try:
        outcome.check()
    except ReplayError as error:
        print(f"{args.file}: {error}", file=sys.stderr)
        return 1
    print(f"digest 0x{outcome.digest:016x}: the run replays exactly")
    return 0


def __getattr__(name):
    if name in ("RecordReplay", "RecordReplayVector"):
        raise ImportError(f"velkor.replay.{name} needs Gymnasium (pip "
                          f"install \"velkor[gymnasium]\")")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
