"""`python -m velkor record`: flies one run on the batch engine with the
autopilot below or a policy of your own, streams its pictures to a video
(MP4 through imageio's ffmpeg; an animated PNG where that is not installed)
and plots the score and the drones' heights over the turns (PNG, with
Matplotlib). Frames go to the encoder as they are drawn; none are kept.
"""

import argparse
import importlib
import struct
import sys
import zlib
from pathlib import Path

import numpy as np

from .arena import SCORE, TURN, TURNS, Arena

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


class AnimatedPng:
    """An animated PNG written frame by frame (the frame count is known up
    front, as the format wants it): the standard library's zlib only."""

    def __init__(self, path, width, height, frames, fps):
        self._out = open(path, "wb")
        self._frames, self._written, self._sequence = frames, 0, 0
        self._width, self._height = width, height
        self._delay = (1, int(fps))
        self._out.write(b"\x89PNG\r\n\x1a\n")
        self._chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                         0, 0, 0))
        self._chunk(b"acTL", struct.pack(">II", frames, 0))

    def _chunk(self, kind, data):
        self._out.write(struct.pack(">I", len(data)) + kind + data)
        self._out.write(struct.pack(">I", zlib.crc32(kind + data)))

    def append(self, frame):
        if self._written == self._frames:
            raise ValueError(f"the animation holds {self._frames} frames")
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
        self._chunk(b"IEND", b"")
        self._out.close()
        if self._written != self._frames:
            raise ValueError(f"{self._written} of {self._frames} frames "
                             "written")


def video_writer(path, width, height, frames, fps):
    """An object with append(frame) and close(): MP4 (or whatever the name
    says) through imageio's ffmpeg, or an animated PNG for a .png name or
    where imageio-ffmpeg is missing (the name then ends in .png)."""
    path = Path(path)
    if path.suffix.lower() != ".png":
        try:
            import imageio.v2 as imageio
            import imageio_ffmpeg  # noqa: F401  (the encoder itself)
        except ImportError:
            path = path.with_suffix(".png")
            print(f"no imageio-ffmpeg here: writing an animated PNG, {path}",
                  file=sys.stderr)
        else:
            writer = imageio.get_writer(str(path), fps=fps,
                                        macro_block_size=1)
            writer.append = writer.append_data
            writer.path = path
            return writer
    writer = AnimatedPng(path, width, height, frames, fps)
    writer.path = path
    return writer


def plot(path, turns, scores, heights, title):
    """Score and the four heights over the turns, as a PNG."""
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
    figure.savefig(path, dpi=100)
    plt.close(figure)


def load_policy(name):
    """"autopilot", or MODULE:CALLABLE, a function of the observation (30
    float32 values, as velkor.gym's) giving the 12 controls; a class is
    made once first."""
    if name == "autopilot":
        return Autopilot()
    module, _, attribute = name.partition(":")
    if not attribute:
        raise SystemExit(f"--policy {name!r}: autopilot or MODULE:CALLABLE")
    policy = getattr(importlib.import_module(module), attribute)
    return policy() if isinstance(policy, type) else policy


def record(args):
    policy = load_policy(args.policy)
    arena = Arena(1, args.steps_per_turn, threads=1, library=args.library)
    arena.start(0, args.seed)
    turns = min(args.turns, TURNS)
    frames = len(range(0, turns + 1, args.every))
    scale = args.scale
    frame = np.empty((800, 800, 3), np.uint8)
    width = height = len(range(0, 800, scale))
    video = None
    if args.video:
        video = video_writer(args.video, width, height, frames, args.fps)
    observation = arena.refresh()[0]
    rows = [observation]
    replay = None
    if args.replay:
        from .replay import Replay

        replay = Replay(args.seed % 2 ** 32, args.steps_per_turn,
                        arena.batch.engine)
    try:
        for turn in range(turns + 1):
            if video is not None and turn % args.every == 0:
                arena.batch.render(0, out=frame)
                video.append(np.ascontiguousarray(frame[::scale, ::scale]))
            if turn == turns or observation[TURN] < 0:
                break
            controls = np.asarray(policy(observation), np.float32)
            arena.steer(controls)
            if replay is not None:
                replay.add_turn(controls)
            arena.advance()
            observation = arena.refresh()[0]
            rows.append(observation)
    finally:
        if video is not None:
            video.close()
    rows = np.array(rows)
    score = float(rows[-1, SCORE])
    print(f"{len(rows) - 1} turns, score {score:.2f}, seed {args.seed}, "
          f"policy {args.policy}")
    if video is not None:
        print(f"video: {video.path}")
    if replay is not None:
        from .replay import save

        replay.end(arena.batch.digest(0), rows[-1, SCORE])
        save(replay, args.replay)
        print(f"replay: {args.replay}")
    if args.plot:
        try:
            plot(args.plot, np.arange(len(rows)), rows[:, SCORE],
                 rows[:, 2:24:6], f"{args.policy}, seed {args.seed}: "
                 f"score {score:.2f}")
            print(f"plot: {args.plot}")
        except ImportError:
            print("no Matplotlib here: no plot (pip install "
                  "\"velkor[record]\")", file=sys.stderr)
    return 0


def parser():
    p = argparse.ArgumentParser(
        prog="python -m velkor record",
        description="Flies one run on the batch engine and writes it as a "
                    "video and a plot of the score and the heights.")
    p.add_argument("--policy", default="autopilot",
                   help="autopilot (default), or MODULE:CALLABLE taking the "
                        "30-value observation and giving 12 controls")
    p.add_argument("--video", default="run.mp4",
                   help="the video's file: .mp4 through imageio-ffmpeg, .png "
                        "for an animated PNG (also where no encoder is "
                        "installed); '' for none (default run.mp4)")
    p.add_argument("--plot", default="run.png",
                   help="the plot's PNG; '' for none (default run.png)")
    p.add_argument("--replay", default="",
                   help="also write the run as a replay file, which python "
                        "-m velkor replay plays again (default: none)")
    p.add_argument("--turns", type=int, default=TURNS,
                   help=f"turns to fly (default: the whole run, {TURNS})")
    p.add_argument("--every", type=int, default=2,
                   help="a frame every N turns (default 2)")
    p.add_argument("--fps", type=float, default=30,
                   help="frames per second of the video (default 30: with "
                        "--every 2, the 60 turns a second of the window)")
    p.add_argument("--scale", type=int, default=1,
                   help="keep every Nth pixel of each row and column "
                        "(default 1: 800 x 800)")
    p.add_argument("--seed", type=int, default=0,
                   help="noise seed (default 0: the module's own run)")
    p.add_argument("--steps-per-turn", type=int, default=1)
    p.add_argument("--library", help="the path of velkor_batch")
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    for name in ("turns", "every", "fps", "scale", "steps_per_turn"):
        if getattr(args, name) < 1:
            raise SystemExit(f"--{name.replace('_', '-')} must be >= 1")
    return record(args)
