"""`python -m velkor record`: flies one run on the batch engine with the
autopilot below or a policy of your own, streams its pictures to a video
(MP4 through imageio's ffmpeg; an animated PNG where that is not installed)
and plots the score and the drones' heights over the turns (PNG, with
Matplotlib). Frames go to the encoder as they are drawn; none are kept.

Every option is checked before the flight. The files are written under
temporary names beside their targets and renamed only once complete, so a
failure or a Ctrl-C leaves no partial file; its cause is shown on one line
and the exit status is not 0 (2 for a bad option, 1 for a failed run, 130
for an interruption).
"""

from __future__ import annotations

import argparse
import importlib
import importlib.util
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from fractions import Fraction
from pathlib import Path
from types import FrameType
from typing import (
    IO,
    TYPE_CHECKING,
    Any,
    Callable,
    NoReturn,
    Optional,
    Sequence,
    Union,
    cast,
)

import numpy as np
import numpy.typing as npt

from .arena import SCORE, SEEDS, TURN, TURNS, Arena, Floats
from .batch import Batch

if TYPE_CHECKING:  # imported when a replay is asked for
    from .replay import Replay

Numbers = npt.NDArray[np.float64]
Pixels = npt.NDArray[np.uint8]
# A policy takes an observation and gives the 12 controls, any array-like.
Policy = Callable[[Floats], Any]
Encoder = tuple[str, str]  # ffmpeg's path, its H.264 encoder

# The autopilot's targets: each drone climbs through the window 10 from its
# centre on its own side, and sinks back outside it, where that costs
# nothing (slot 1 at y > 0, then clockwise).
SIDES = np.array([(0, 1), (1, 0), (0, -1), (-1, 0)], np.float64)
INSIDE, OUTSIDE, HIGH, LOW = 10.0, 30.0, 6.0, -6.0


def towards(to: Numbers, at: Numbers, speed: Numbers) -> Numbers:
    """The control that steers towards `to`: 0.01 a unit from 128, braking
    on the speed; the module takes only 0..255."""
    return np.clip(128 + 100 * (0.05 * (to - at) - 0.5 * speed), 0, 255)


class Autopilot:
    """Loops each drone up through the window and down outside it: in, up,
    out, down, in again. A climb at 10 from the centre scores 30."""

    def __init__(self) -> None:
        self.phase = np.zeros(4, np.int64)  # 0 in, 1 up, 2 out, 3 down

    def __call__(self, observation: Floats) -> Floats:
        game = observation[:24].astype(np.float64).reshape(4, 6)
        x, y, z = game[:, 0], game[:, 1], game[:, 2]
        vx, vy, vz = game[:, 3] + 0.1, game[:, 4] + 0.1, game[:, 5]
        reach = np.where(self.phase >= 2, OUTSIDE, INSIDE)[:, None] * SIDES
        height = np.where((self.phase == 1) | (self.phase == 2), HIGH, LOW)
        near = np.hypot(reach[:, 0] - x, reach[:, 1] - y) < 2
        done = np.select(
            [self.phase == 0, self.phase == 1, self.phase == 2],
            [near & (z < 0) & (np.abs(z - LOW) < 3), z > HIGH - 1, near],
            (z < LOW + 1))
        self.phase = np.where(done, (self.phase + 1) % 4, self.phase)
        controls = np.stack([towards(reach[:, 0], x, vx),
                             towards(reach[:, 1], y, vy),
                             towards(height, z, vz)], axis=1)
        controls[z <= -99.9, 2] = 255  # landed: take off
        return controls.astype(np.float32).ravel()


PROGRAM = "python -m velkor record"
SIDE = 800  # the picture's side in pixels
FPS_LOW, FPS_HIGH = 0.01, 1000.0
# Containers that take the H.264 stream ffmpeg writes; .png is ours.
FFMPEG_SUFFIXES = (".mp4", ".mkv", ".mov")
UINT16_MAX = 65535
SOFTWARE_H264 = ("libx264", "libopenh264")
PLOT_FORMATS = ("png", "pdf", "svg")  # what Matplotlib always writes


class UsageError(Exception):
    """A bad option or file name, found before the flight (exit status 2)."""


class RunError(Exception):
    """The flight or a file failed (exit status 1)."""


class PendingFile:
    """A file written under a hidden temporary name in its target's folder
    and renamed to the target only when complete, so that a failed run
    leaves no partial file and an older file of that name as it was. Made
    before the flight, it also shows that the folder takes a file."""

    def __init__(self, target: Union[str, Path], option: str) -> None:
        self.target = Path(target)
        folder = self.target.parent
        if self.target.is_dir():
            raise UsageError(f"{option} {target}: that is a folder")
        try:
            handle, name = tempfile.mkstemp(prefix=f".{self.target.name}.",
                                            suffix=self.target.suffix,
                                            dir=folder)
        except OSError as error:
            raise UsageError(f"{option} {target}: cannot write in "
                             f"{folder}{os.sep}: "
                             f"{error.strerror or error}") from None
        os.close(handle)
        self.path = Path(name)

    def commit(self) -> None:
        # mkstemp makes the file private; the target gets the usual mode.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(self.path, 0o666 & ~umask)
        os.replace(self.path, self.target)

    def discard(self) -> None:
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def apng_delay(fps: float) -> tuple[int, int]:
    """A frame's delay, 1/fps seconds, as the 16-bit numerator and
    denominator an animated PNG stores."""
    # The numerator is about delay x denominator: capping the denominator
    # at 65535 x fps keeps it within 16 bits.
    limit = max(1, min(UINT16_MAX, int(UINT16_MAX * fps)))
    delay = (1 / Fraction(fps)).limit_denominator(limit)
    return min(delay.numerator, UINT16_MAX), delay.denominator


class AnimatedPng:
    """An animated PNG written frame by frame with the standard library's
    zlib. The format wants the frame count before the frames: it is
    written in when the animation closes."""

    def __init__(self, path: Path, width: int, height: int,
                 fps: float) -> None:
        self._out = open(path, "wb")
        self._written = self._sequence = 0
        self._width, self._height = width, height
        self._delay = apng_delay(fps)
        self._out.write(b"\x89PNG\r\n\x1a\n")
        self._chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                         0, 0, 0))
        self._count_at = self._out.tell()
        self._chunk(b"acTL", struct.pack(">II", 0, 0))

    def _chunk(self, kind: bytes, data: bytes) -> None:
        self._out.write(struct.pack(">I", len(data)) + kind + data)
        self._out.write(struct.pack(">I", zlib.crc32(kind + data)))

    def append(self, frame: Pixels) -> None:
        rows = np.empty((self._height, 1 + 3 * self._width), np.uint8)
        rows[:, 0] = 0  # no filter
        rows[:, 1:] = frame.reshape(self._height, -1)
        data = zlib.compress(rows.tobytes(), 6)
        self._chunk(b"fcTL", struct.pack(
            ">IIIIIHHBB", self._sequence, self._width, self._height, 0, 0,
            *self._delay, 0, 0))
        self._sequence += 1
        if self._written == 0:
            self._chunk(b"IDAT", data)
        else:
            self._chunk(b"fdAT", struct.pack(">I", self._sequence) + data)
            self._sequence += 1
        self._written += 1

    def close(self) -> None:
        if self._written == 0:
            raise RunError("the animation holds no frame")
        self._chunk(b"IEND", b"")
        self._out.seek(self._count_at)
        self._chunk(b"acTL", struct.pack(">II", self._written, 0))
        self._out.close()

    def abort(self) -> None:
        self._out.close()


class FfmpegVideo:
    """H.264 through imageio-ffmpeg's ffmpeg, fed the frames on its standard
    input. Its exit status and messages are read: left alone, a failed
    ffmpeg leaves an empty or truncated file without a word."""

    def __init__(self, path: Path, width: int, height: int, fps: float,
                 encoder: Encoder) -> None:
        self._path = path
        self._failure: Optional[str] = None
        ffmpeg, codec = encoder
        command = [ffmpeg, "-y", "-v", "error", "-f", "rawvideo",
                   "-pix_fmt", "rgb24", "-s", f"{width}x{height}",
                   "-r", str(Fraction(fps).limit_denominator()), "-i", "-",
                   "-an", "-vcodec", codec, "-pix_fmt", "yuv420p"]
        if codec == "libx264":
            command += ["-crf", "25"]  # imageio's default quality
        self._log = tempfile.TemporaryFile()
        # A session of its own: a Ctrl-C at the terminal would stop ffmpeg
        # mid-file; this process stops it itself.
        try:
            self._process = subprocess.Popen(
                command + [str(path)], stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=self._log,
                start_new_session=True)
        except OSError as error:
            self._log.close()
            raise RunError(f"cannot start {ffmpeg}: "
                           f"{error.strerror or error}") from error

    def _finish(self) -> Optional[str]:
        """Closes ffmpeg's input and waits for it; its first message if it
        failed, else None. Once only: a second call says the same."""
        if self._log.closed:
            return self._failure
        try:
            cast("IO[bytes]", self._process.stdin).close()
        except BrokenPipeError:  # it had stopped reading
            pass
        status = self._process.wait()
        self._log.seek(0)
        said = next((line.strip() for line in self._log.read().decode(
            errors="replace").splitlines() if line.strip()), "no message")
        self._log.close()
        if status != 0:
            self._failure = f"ffmpeg failed (exit status {status}): {said}"
        return self._failure

    def append(self, frame: Pixels) -> None:
        try:
            cast("IO[bytes]", self._process.stdin).write(frame.data)
        except BrokenPipeError:
            raise RunError(self._finish() or "ffmpeg stopped reading the "
                           "frames") from None

    def close(self) -> None:
        failure = self._finish()
        if failure:
            raise RunError(failure)
        if os.path.getsize(self._path) == 0:
            raise RunError("ffmpeg wrote an empty file")

    def abort(self) -> None:
        if self._process.poll() is None:
            self._process.kill()
        self._finish()


Video = Union[AnimatedPng, FfmpegVideo]


def plot(path: Path, file_format: str, turns: npt.NDArray[np.int_],
         scores: Floats, heights: Floats, title: str) -> None:
    """Score and the four heights over the turns."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
    top.plot(turns, scores, color="black")
    top.set_ylabel("score")
    top.set_title(title)
    for slot in range(4):
        bottom.plot(turns, heights[:, slot], label=f"drone {slot + 1}",
                    linewidth=0.8)
    bottom.axhline(0, color="grey", linewidth=0.5)
    bottom.set_ylabel("height z")
    bottom.set_xlabel("turn")
    bottom.legend(loc="lower right", ncol=4, fontsize="small")
    figure.tight_layout()
    figure.savefig(path, format=file_format, dpi=100)
    plt.close(figure)


def load_policy(name: str) -> Policy:
    """"autopilot" (the batch engine's pilot, velkor.pilot.Pilot), "loops"
    (the small looping one above), or MODULE:CALLABLE, a function of the
    observation (30 float32 values, as velkor.gym's) giving the 12
    controls; a class is made once first."""
    if name == "autopilot":
        from .pilot import Pilot

        return Pilot()
    if name == "loops":
        return Autopilot()
    module_name, _, attribute = name.partition(":")
    if not module_name or not attribute:
        raise UsageError(f"--policy {name}: autopilot, loops or "
                         "MODULE:CALLABLE")
    try:
        module = importlib.import_module(module_name)
    except ImportError as error:
        raise UsageError(f"--policy {name}: {error}") from error
    except Exception as error:  # the policy's own module failed
        raise UsageError(f"--policy {name}: importing {module_name} raised "
                         f"{type(error).__name__}: {error}") from error
    policy: object = getattr(module, attribute, None)
    if not callable(policy):
        raise UsageError(f"--policy {name}: {module_name} has no function or "
                         f"class {attribute}")
    if not isinstance(policy, type):
        return policy
    try:
        return cast(Policy, policy())
    except Exception as error:
        raise UsageError(f"--policy {name}: making {attribute} raised "
                         f"{type(error).__name__}: {error}") from error


def frame_side(scale: int) -> int:
    return len(range(0, SIDE, scale))


def even_scales_near(scale: int) -> str:
    """The scales nearest `scale` whose frames have an even side."""
    below = next((s for s in range(scale - 1, 0, -1)
                  if frame_side(s) % 2 == 0), None)
    above = next((s for s in range(scale + 1, SIDE + 1)
                  if frame_side(s) % 2 == 0), None)
    return " or ".join(str(s) for s in (below, above) if s is not None)


def h264_encoder() -> Optional[Encoder]:
    """(ffmpeg's path, its H.264 encoder), or None where there is none."""
    try:
        import imageio_ffmpeg

        ffmpeg = imageio_ffmpeg.get_ffmpeg_exe()
        listed = subprocess.run([ffmpeg, "-hide_banner", "-encoders"],
                                capture_output=True, text=True, timeout=60,
                                errors="replace").stdout
    except (ImportError, RuntimeError, OSError, subprocess.SubprocessError):
        return None  # RuntimeError: imageio-ffmpeg without its binary
    # Lines such as " V....D libx264    libx264 H.264 / AVC ...". A system
    # ffmpeg (IMAGEIO_FFMPEG_EXE) may lack libx264; the hardware encoders
    # it may list instead need hardware that may not be there.
    encoders = {line.split()[1] for line in listed.splitlines()
                if len(line.split()) > 1}
    for encoder in SOFTWARE_H264:
        if encoder in encoders:
            return ffmpeg, encoder
    return None


def video_target(name: str, scale: int) -> tuple[Path, Optional[Encoder]]:
    """(path, the H.264 encoder or None for an animated PNG) for --video."""
    path = Path(name)
    suffix = path.suffix.lower()
    if suffix == ".png":
        return path, None
    if suffix not in FFMPEG_SUFFIXES:
        raise UsageError(f"--video {name}: the name ends in "
                         f"{', '.join(FFMPEG_SUFFIXES)} or .png")
    encoder = h264_encoder()
    if encoder is None:
        path = path.with_suffix(".png")
        print(f"no imageio-ffmpeg with an H.264 encoder here: writing an "
              f"animated PNG, {path}", file=sys.stderr)
        return path, None
    side = frame_side(scale)
    if side % 2:
        raise UsageError(
            f"--scale {scale} makes frames {side} pixels a side, and H.264 "
            f"wants an even side: --scale {even_scales_near(scale)}, or a "
            ".png video")
    return path, encoder


def plot_target(name: Optional[str],
                video: Optional[Path]) -> Optional[tuple[Path, str]]:
    """(path, format) for --plot, or None for no plot. By default the plot
    is named after the video, so that two recordings keep their plots."""
    given = name is not None
    if name is None:
        name = ("run-plot.png" if video is None else
                str(video.with_name(f"{video.stem}-plot.png")))
    if name == "":
        return None
    path = Path(name)
    file_format = path.suffix[1:].lower()
    if file_format not in PLOT_FORMATS:
        raise UsageError(f"--plot {name}: the name ends in "
                         f"{', '.join('.' + f for f in PLOT_FORMATS)}")
    if importlib.util.find_spec("matplotlib") is None:
        if given:
            raise UsageError(f"--plot {name}: Matplotlib is not installed "
                             "(pip install \"velkor[record]\"; --plot '' for "
                             "no plot)")
        print("no Matplotlib here: no plot (pip install \"velkor[record]\")",
              file=sys.stderr)
        return None
    return path, file_format


class Interrupted(Exception):
    """A Ctrl-C (or SIGTERM) during the flight, with the turn it came at
    (exit status 130)."""


class RunFiles:
    """The files a run is written to: its video (every `every`th turn's
    picture, every `scale`th pixel), the plot of its observations and the
    command's own (`others`: option and file name each). The names are
    checked when it is made, before the run (UsageError); open() makes
    them under temporary names, commit() puts them in place, and discard()
    removes them, whatever stage the run failed at."""

    def __init__(self, video: str, plot_name: Optional[str], scale: int,
                 every: int, fps: float,
                 others: Sequence[tuple[str, str]] = ()) -> None:
        self.video_path: Optional[Path] = None
        self._encoder: Optional[Encoder] = None
        if video:
            self.video_path, self._encoder = video_target(video, scale)
        self.plot_file = plot_target(plot_name, self.video_path)
        self.targets: dict[str, Path] = {}
        if self.video_path is not None:
            self.targets["--video"] = self.video_path
        if self.plot_file is not None:
            self.targets["--plot"] = self.plot_file[0]
        for option, name in others:
            self.targets[option] = Path(name)
        seen: dict[Path, str] = {}
        for option, target in self.targets.items():
            if target.resolve() in seen:
                raise UsageError(f"{seen[target.resolve()]} and {option} "
                                 f"both name {target}")
            seen[target.resolve()] = option
        self._scale, self._every, self._fps = scale, every, fps
        self._pending: dict[str, PendingFile] = {}
        self._video: Optional[Video] = None
        self._frame = np.empty((SIDE, SIDE, 3), np.uint8)

    def open(self) -> None:
        for option, target in self.targets.items():
            self._pending[option] = PendingFile(target, option)
        if self.video_path is not None:
            path, side = self._pending["--video"].path, frame_side(self._scale)
            if self._encoder is None:
                self._video = AnimatedPng(path, side, side, self._fps)
            else:
                self._video = FfmpegVideo(path, side, side, self._fps,
                                          self._encoder)

    def path(self, option: str) -> Path:
        """Where `option`'s file is written until commit()."""
        return self._pending[option].path

    def picture(self, turn: int, batch: Batch) -> None:
        """Turn `turn`'s picture of the batch's game 0 to the video, if it
        is one the video keeps."""
        if self._video is None or turn % self._every:
            return
        try:
            batch.render(0, out=self._frame)
        except RuntimeError as error:  # no font
            raise RunError(f"the picture: {error}") from None
        try:
            self._video.append(np.ascontiguousarray(
                self._frame[::self._scale, ::self._scale]))
        except OSError as error:
            raise RunError(f"writing the video: "
                           f"{error.strerror or error}") from error

    def finish(self, rows: Floats, title: str) -> None:
        """Completes the video and plots `rows`, the observations of every
        turn from the start."""
        if self._video is not None:
            self._video.close()
            self._video = None  # complete: nothing to abort
        if self.plot_file is not None:
            try:
                plot(self.path("--plot"), self.plot_file[1],
                     np.arange(len(rows)), rows[:, SCORE], rows[:, 2:24:6],
                     title)
            except OSError as error:
                raise RunError(f"writing the plot: "
                               f"{error.strerror or error}") from error

    def commit(self) -> None:
        for done in self._pending.values():
            done.commit()

    def discard(self) -> None:
        if self._video is not None:
            self._video.abort()
            self._video = None
        for partial in self._pending.values():
            partial.discard()

    def report(self) -> None:
        """Names the files written, on standard output."""
        for option, target in self.targets.items():
            print(f"{option[2:]}: {target}")


def fly(options: argparse.Namespace, arena: Arena, policy: Policy,
        files: RunFiles, replay: Optional[Replay] = None) -> Floats:
    """The run's observations, one row a turn; the pictures go to `files`,
    and each turn's controls to `replay`."""
    turns = min(options.turns, TURNS)
    observation = arena.refresh()[0]
    rows = [observation]
    turn = 0
    try:
        for turn in range(turns + 1):
            files.picture(turn, arena.batch)
            if turn == turns or observation[TURN] < 0:
                break
            try:
                controls = np.asarray(policy(observation), np.float32)
                arena.steer(controls)
            except Exception as error:
                raise RunError(
                    f"the policy {options.policy} failed at turn {turn}: "
                    f"{type(error).__name__}: {error}") from error
            if replay is not None:
                replay.add_turn(controls)
            arena.advance()
            observation = arena.refresh()[0]
            rows.append(observation)
    except KeyboardInterrupt:
        raise Interrupted(f"interrupted at turn {turn}") from None
    return np.array(rows)


def record(options: argparse.Namespace) -> int:
    """Checks every option, flies, and only then puts the files in place."""
    others = [("--replay", options.replay)] if options.replay else []
    files = RunFiles(options.video, options.plot, options.scale,
                     options.every, options.fps, others)
    if options.replay:
        from .replay import MAX_STEPS_PER_TURN

        if options.steps_per_turn > MAX_STEPS_PER_TURN:
            raise UsageError(f"--replay {options.replay}: a replay keeps at "
                             f"most {MAX_STEPS_PER_TURN} steps a turn, not "
                             f"--steps-per-turn {options.steps_per_turn}")
    policy = load_policy(options.policy)
    try:
        arena = Arena(1, options.steps_per_turn, threads=1,
                      library=options.library)
    except (OSError, ValueError) as error:
        if options.library:
            raise UsageError(
                f"--library {options.library}: {error}") from error
        raise RunError(f"the batch engine: {error}") from error
    arena.reset(0, options.seed)

    replay: Optional[Replay] = None
    try:
        files.open()
        if options.replay:
            from .replay import Replay

            replay = Replay(options.seed, options.steps_per_turn,
                            arena.batch.engine)
        rows = fly(options, arena, policy, files, replay)
        score = float(rows[-1, SCORE])
        files.finish(rows, f"{options.policy}, seed {options.seed}: "
                           f"score {score:.2f}")
        if replay is not None:
            from .replay import save

            replay.end(arena.batch.digest(0), rows[-1, SCORE])
            try:
                save(replay, files.path("--replay"))
            except OSError as error:
                raise RunError(f"writing the replay: "
                               f"{error.strerror or error}") from error
        files.commit()
    except BaseException:
        files.discard()
        raise
    print(f"{len(rows) - 1} turns, score {score:.2f}, seed {options.seed}, "
          f"policy {options.policy}")
    files.report()
    return 0


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        """One line naming what is wrong, rather than the usage."""
        self.exit(2, f"{self.prog}: {message} (--help lists the options)\n")


def whole(low: int, high: Optional[int] = None) -> Callable[[str], int]:
    """An argparse type: a whole number in low..high."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"{text!r} is not a whole number") from None
        if value < low or (high is not None and value > high):
            span = f"{low}..{high}" if high is not None else f">= {low}"
            raise argparse.ArgumentTypeError(f"{text} is not in {span}")
        return value
    return parse


def rate(text: str) -> float:
    """An argparse type: frames per second in FPS_LOW..FPS_HIGH."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a number") from None
    if not FPS_LOW <= value <= FPS_HIGH:  # NaN fails both
        raise argparse.ArgumentTypeError(
            f"{text} is not a number from {FPS_LOW:g} to {FPS_HIGH:g}")
    return value


def parser() -> Parser:
    p = Parser(
        prog=PROGRAM,
        description="Flies one run on the batch engine and writes it as a "
                    "video and a plot of the score and the heights. The "
                    "files appear only once complete: a failure or a Ctrl-C "
                    "leaves none.")
    p.add_argument("--policy", default="autopilot",
                   help="autopilot (default: the batch engine's pilot, "
                        "examples/autopilot's), loops (a small one for "
                        "show), or MODULE:CALLABLE taking the "
                        "30-value observation and giving 12 controls (a "
                        "class is made once first)")
    p.add_argument("--video", default="run.mp4",
                   help="the video's file: .mp4, .mkv or .mov through "
                        "imageio-ffmpeg, .png for an animated PNG (also where "
                        "no encoder is installed); '' for none (default "
                        "run.mp4)")
    p.add_argument("--plot",
                   help="the plot's file, .png, .pdf or .svg; '' for none "
                        "(default: the video's name with -plot.png, "
                        "run-plot.png for run.mp4)")
    p.add_argument("--replay", default="",
                   help="also write the run as a replay file, which python "
                        "-m velkor replay plays again (default: none)")
    p.add_argument("--turns", type=whole(1), default=TURNS,
                   help=f"turns to fly (default: the whole run, {TURNS})")
    p.add_argument("--every", type=whole(1), default=2,
                   help="a frame every N turns (default 2)")
    p.add_argument("--fps", type=rate, default=30,
                   help=f"frames per second of the video, {FPS_LOW:g} to "
                        f"{FPS_HIGH:g} (default 30: with --every 2, the 60 "
                        "turns a second of the window)")
    p.add_argument("--scale", type=whole(1, SIDE), default=1,
                   help=f"keep every Nth pixel of each row and column, 1 to "
                        f"{SIDE} (default 1: {SIDE} x {SIDE}); H.264 wants "
                        "an even side: 1, 2, 4, 5, 6, 8, 10...")
    p.add_argument("--seed", type=whole(0, SEEDS - 1), default=0,
                   help=f"noise seed, 0 to {SEEDS - 1} (default 0: the "
                        "module's own run)")
    p.add_argument("--steps-per-turn", type=whole(1, 2**31 - 1), default=1,
                   help="simulation steps a turn, under the controls the "
                        "policy set at its start (default 1, as in the "
                        "module's window); a run is 3001 turns whatever "
                        "this is")
    p.add_argument("--library", help="the path of velkor_batch")
    p.add_argument("--traceback", action="store_true",
                   help="on a failure, show the whole traceback (to debug "
                        "a policy)")
    return p


def _terminate(signum: int, frame: Optional[FrameType]) -> NoReturn:
    raise KeyboardInterrupt  # the same clean-up as a Ctrl-C


def run_command(program: str, command: Callable[[], int],
                traceback: bool = False) -> int:
    """`command`'s exit status, or that of its failure, told on one line:
    2 for a UsageError, 1 for a RunError, 130 for a Ctrl-C or SIGTERM
    (`traceback`: raise them instead)."""
    in_main_thread = threading.current_thread() is threading.main_thread()
    if in_main_thread:
        previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        return command()
    except UsageError as error:
        if traceback:
            raise
        print(f"{program}: {error}", file=sys.stderr)
        return 2
    except (RunError, Interrupted, KeyboardInterrupt) as error:
        if traceback:
            raise
        cause = str(error) if str(error) else "interrupted"
        print(f"{program}: {cause}; no file written", file=sys.stderr)
        return 1 if isinstance(error, RunError) else 130
    finally:
        if in_main_thread and previous is not None:
            signal.signal(signal.SIGTERM, previous)


def main(argv: Optional[Sequence[str]] = None) -> int:
    options = parser().parse_args(argv)
    return run_command(PROGRAM, lambda: record(options), options.traceback)
