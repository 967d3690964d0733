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

import numpy as np

from .arena import SCORE, SEEDS, TURN, TURNS, Arena

# The autopilot's targets: each drone climbs through the window 10 from its
# centre on its own side, and sinks back outside it, where that costs
# nothing (slot 1 at y > 0, then clockwise).
SIDES = np.array([(0, 1), (1, 0), (0, -1), (-1, 0)], np.float64)
INSIDE, OUTSIDE, HIGH, LOW = 10.0, 30.0, 6.0, -6.0


def towards(to, at, speed):
    """The control that steers towards `to`: 0.01 a unit from 128, braking
    on the speed; the module takes only 0..255."""
    return np.clip(128 + 100 * (0.05 * (to - at) - 0.5 * speed), 0, 255)


class Autopilot:
    """Loops each drone up through the window and down outside it: in, up,
    out, down, in again. A climb at 10 from the centre scores 30."""

    def __init__(self):
        self.phase = np.zeros(4, np.int64)  # 0 in, 1 up, 2 out, 3 down

    def __call__(self, observation):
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

    def __init__(self, target, option):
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

    def commit(self):
        # mkstemp makes the file private; the target gets the usual mode.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(self.path, 0o666 & ~umask)
        os.replace(self.path, self.target)

    def discard(self):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def apng_delay(fps):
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

    def __init__(self, path, width, height, fps):
        self._out = open(path, "wb")
        self._written = self._sequence = 0
        self._width, self._height = width, height
        self._delay = apng_delay(fps)
        self._out.write(b"\x89PNG\r\n\x1a\n")
        self._chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                         0, 0, 0))
        self._count_at = self._out.tell()
        self._chunk(b"acTL", struct.pack(">II", 0, 0))

    def _chunk(self, kind, data):
        self._out.write(struct.pack(">I", len(data)) + kind + data)
        self._out.write(struct.pack(">I", zlib.crc32(kind + data)))

    def append(self, frame):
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

    def close(self):
        if self._written == 0:
            raise RunError("the animation holds no frame")
        self._chunk(b"IEND", b"")
        self._out.seek(self._count_at)
        self._chunk(b"acTL", struct.pack(">II", self._written, 0))
        self._out.close()

    def abort(self):
        self._out.close()


class FfmpegVideo:
    """H.264 through imageio-ffmpeg's ffmpeg, fed the frames on its standard
    input. Its exit status and messages are read: left alone, a failed
    ffmpeg leaves an empty or truncated file without a word."""

    def __init__(self, path, width, height, fps, encoder):
        self._path = path
        self._failure = None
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

    def _finish(self):
        """Closes ffmpeg's input and waits for it; its first message if it
        failed, else None. Once only: a second call says the same."""
        if self._log.closed:
            return self._failure
        try:
            self._process.stdin.close()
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

    def append(self, frame):
        try:
            self._process.stdin.write(frame)
        except BrokenPipeError:
            raise RunError(self._finish() or "ffmpeg stopped reading the "
                           "frames") from None

    def close(self):
        failure = self._finish()
        if failure:
            raise RunError(failure)
        if os.path.getsize(self._path) == 0:
            raise RunError("ffmpeg wrote an empty file")

    def abort(self):
        if self._process.poll() is None:
            self._process.kill()
        self._finish()


def plot(path, file_format, turns, scores, heights, title):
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


def load_policy(name):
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
    policy = getattr(module, attribute, None)
    if not callable(policy):
        raise UsageError(f"--policy {name}: {module_name} has no function or "
                         f"class {attribute}")
    if not isinstance(policy, type):
        return policy
    try:
        return policy()
    except Exception as error:
        raise UsageError(f"--policy {name}: making {attribute} raised "
                         f"{type(error).__name__}: {error}") from error


def frame_side(scale):
    return len(range(0, SIDE, scale))


def even_scales_near(scale):
    """The scales nearest `scale` whose frames have an even side."""
    below = next((s for s in range(scale - 1, 0, -1)
                  if frame_side(s) % 2 == 0), None)
    above = next((s for s in range(scale + 1, SIDE + 1)
                  if frame_side(s) % 2 == 0), None)
    return " or ".join(str(s) for s in (below, above) if s is not None)


def h264_encoder():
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


def video_target(name, scale):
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


def plot_target(name, video):
    """(path, format) for --plot, or None for no plot. By default the plot
    is named after the video, so that two recordings keep their plots."""
    given = name is not None
    if not given:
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
    if video is not None and path.resolve() == video.resolve():
        raise UsageError(f"--video and --plot both name {name}")
    return path, file_format


class Interrupted(Exception):
    """A Ctrl-C (or SIGTERM) during the flight, with the turn it came at
    (exit status 130)."""


def fly(options, arena, policy, video, scale):
    """The run's observations, one row a turn; each `every`th picture goes
    to `video`."""
    turns = min(options.turns, TURNS)
    frame = np.empty((SIDE, SIDE, 3), np.uint8)
    observation = arena.refresh()[0]
    rows = [observation]
    turn = 0
    try:
        for turn in range(turns + 1):
            if video is not None and turn % options.every == 0:
                try:
                    arena.batch.render(0, out=frame)
                except RuntimeError as error:  # no font
                    raise RunError(f"the picture: {error}") from None
                try:
                    video.append(np.ascontiguousarray(frame[::scale, ::scale]))
                except OSError as error:
                    raise RunError(f"writing the video: "
                                   f"{error.strerror or error}") from error
            if turn == turns or observation[TURN] < 0:
                break
            try:
                arena.steer(np.asarray(policy(observation), np.float32))
            except Exception as error:
                raise RunError(
                    f"the policy {options.policy} failed at turn {turn}: "
                    f"{type(error).__name__}: {error}") from error
            arena.advance()
            observation = arena.refresh()[0]
            rows.append(observation)
    except KeyboardInterrupt:
        raise Interrupted(f"interrupted at turn {turn}") from None
    return np.array(rows)


def record(options):
    """Checks every option, flies, and only then puts the files in place."""
    video_path = encoder = None
    if options.video:
        video_path, encoder = video_target(options.video, options.scale)
    plot_file = plot_target(options.plot, video_path)
    policy = load_policy(options.policy)
    try:
        arena = Arena(1, options.steps_per_turn, threads=1,
                      library=options.library)
    except (OSError, ValueError) as error:
        if options.library:
            raise UsageError(f"--library {options.library}: {error}") from error
        raise RunError(f"the batch engine: {error}") from error
    arena.reset(0, options.seed)

    pending, video = [], None
    try:
        if video_path is not None:
            video_file = PendingFile(video_path, "--video")
            pending.append(video_file)
        if plot_file is not None:
            plot_pending = PendingFile(plot_file[0], "--plot")
            pending.append(plot_pending)
        if video_path is not None:
            side = frame_side(options.scale)
            if encoder is None:
                video = AnimatedPng(video_file.path, side, side, options.fps)
            else:
                video = FfmpegVideo(video_file.path, side, side, options.fps,
                                    encoder)
        rows = fly(options, arena, policy, video, options.scale)
        if video is not None:
            video.close()
            video = None  # complete: nothing to abort
        score = float(rows[-1, SCORE])
        if plot_file is not None:
            try:
                plot(plot_pending.path, plot_file[1], np.arange(len(rows)),
                     rows[:, SCORE], rows[:, 2:24:6],
                     f"{options.policy}, seed {options.seed}: "
                     f"score {score:.2f}")
            except OSError as error:
                raise RunError(f"writing the plot: "
                               f"{error.strerror or error}") from error
        for done in pending:
            done.commit()
    except BaseException:
        if video is not None:
            video.abort()
        for partial in pending:
            partial.discard()
        raise
    print(f"{len(rows) - 1} turns, score {score:.2f}, seed {options.seed}, "
          f"policy {options.policy}")
    if video_path is not None:
        print(f"video: {video_path}")
    if plot_file is not None:
        print(f"plot: {plot_file[0]}")
    return 0


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line naming what is wrong, rather than the usage."""
        self.exit(2, f"{self.prog}: {message} (--help lists the options)\n")


def whole(low, high=None):
    """An argparse type: a whole number in low..high."""
    def parse(text):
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


def rate(text):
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


def parser():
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


def _terminate(signum, frame):
    raise KeyboardInterrupt  # the same clean-up as a Ctrl-C


def main(argv=None):
    options = parser().parse_args(argv)
    in_main_thread = threading.current_thread() is threading.main_thread()
    if in_main_thread:
        previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        return record(options)
    except UsageError as error:
        if options.traceback:
            raise
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    except (RunError, Interrupted, KeyboardInterrupt) as error:
        if options.traceback:
            raise
        cause = str(error) if str(error) else "interrupted"
        print(f"{PROGRAM}: {cause}; no file written", file=sys.stderr)
        return 1 if isinstance(error, RunError) else 130
    finally:
        if in_main_thread and previous is not None:
            signal.signal(signal.SIGTERM, previous)
