"""python -m velkor record: the video's frames are the run's pictures, the
plot is written, a policy of one's own flies."""

import os
import subprocess
import sys

import numpy as np
import pytest

from velkor.gym import ArenaEnv
from velkor.record import Autopilot


def record(tmp_path, *args, env=None):
    done = subprocess.run([sys.executable, "-m", "velkor", "record", *args],
                          cwd=tmp_path, capture_output=True, text=True,
                          env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout


def pictures(turns, every, policy):
    """The pictures ArenaEnv shows every `every` turns under `policy`."""
    env = ArenaEnv(render_mode="rgb_array")
    observation, _ = env.reset(seed=0)
    frames = []
    for turn in range(turns + 1):
        if turn % every == 0:
            frames.append(env.render())
        if turn < turns:
            observation = env.step(policy(observation))[0]
    return frames, float(observation[25])


def test_help_and_bad_arguments(tmp_path):
    assert "--policy" in record(tmp_path, "--help")
    bad = subprocess.run([sys.executable, "-m", "velkor", "record",
                          "--every", "0"], capture_output=True, text=True)
    assert bad.returncode != 0 and "--every" in bad.stderr


def test_animated_png_frames_are_the_pictures_of_the_run(tmp_path):
    out = record(tmp_path, "--video", "run.png", "--plot", "", "--turns",
                 "120", "--every", "40")
    from PIL import Image

    expected, score = pictures(120, 40, Autopilot())
    with Image.open(tmp_path / "run.png") as animation:
        assert animation.n_frames == len(expected) == 4
        for index, picture in enumerate(expected):
            animation.seek(index)
            assert np.array_equal(np.asarray(animation.convert("RGB")),
                                  picture), index
    assert f"score {score:.2f}" in out


def test_mp4_and_plot(tmp_path):
    imageio = pytest.importorskip("imageio.v3")
    pytest.importorskip("imageio_ffmpeg")
    pytest.importorskip("matplotlib")
    record(tmp_path, "--turns", "60", "--every", "3", "--scale", "2")
    frames = imageio.imread(tmp_path / "run.mp4", index=None)
    assert frames.shape == (21, 400, 400, 3)
    assert (tmp_path / "run.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_policy_of_ones_own(tmp_path):
    (tmp_path / "mine.py").write_text(
        "def climb(observation):\n    return [128, 128, 255] * 4\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(tmp_path)] + [p for p in [env.get("PYTHONPATH")] if p])
    out = record(tmp_path, "--policy", "mine:climb", "--video", "",
                 "--plot", "", "--turns", "50", env=env)
    _, score = pictures(50, 1000, lambda o: [128, 128, 255] * 4)
    assert out.startswith(f"50 turns, score {score:.2f}")
