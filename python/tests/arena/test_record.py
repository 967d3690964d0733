"""python -m velkor record, and python -m velkor replay's video and plot:
the video's frames are the run's pictures, the plot is written, a policy
of one's own flies; a bad option, a failing policy, a failing encoder or a
Ctrl-C leaves no file and says why, and replay refuses a bad option before
it re-simulates."""

import os
import subprocess
import sys

import numpy as np
import pytest

from velkor import replay as R
from velkor.gym import ArenaEnv
from velkor.pilot import Pilot

try:
    from velkor.record import h264_encoder

    ENCODER = h264_encoder()
except ImportError:
    ENCODER = None
needs_encoder = pytest.mark.skipif(ENCODER is None,
                                   reason="no imageio-ffmpeg with H.264")
VIDEOS = ["run.png", pytest.param("run.mp4", marks=needs_encoder)]

# Policies that fail at turn 30 (the 31st call).
POLICIES = """\
import os, signal

calls = 0


def fail_at_30(observation, action):
    global calls
    calls += 1
    if calls == 31:
        action()
    return [128, 128, 255] * 4


def zero_division(observation):
    return fail_at_30(observation, lambda: 1 / 0)


def ctrl_c(observation):
    return fail_at_30(observation,
                      lambda: os.kill(os.getpid(), signal.SIGINT))


def terminated(observation):
    return fail_at_30(observation,
                      lambda: os.kill(os.getpid(), signal.SIGTERM))


def short(observation):
    return [128, 128]


def climb(observation):
    return [128, 128, 255] * 4
"""


def run(folder, *args, env=None):
    env = dict(os.environ if env is None else env)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(folder)] + [p for p in [env.get("PYTHONPATH")] if p])
    return subprocess.run([sys.executable, "-m", "velkor", *args],
                          cwd=folder, capture_output=True, text=True,
                          env=env, timeout=600)


def record(folder, *args, env=None):
    done = run(folder, "record", *args, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout


def climbs(turns):
    """A replay of `turns` turns of every drone climbing, from seed 0."""
    run = R.Replay(0, 1, "test")
    for _ in range(turns):
        run.add_turn([128, 128, 255] * 4)
    outcome = R.play(run)
    run.end(outcome.digest, outcome.observations[-1, 25])
    return run


@pytest.fixture
def folder(tmp_path):
    """A folder with the policies above, a replay of 100 turns (run.vkr)
    and an older video and plot, which a failed run must leave as they
    were."""
    (tmp_path / "mine.py").write_text(POLICIES)
    R.save(climbs(100), tmp_path / "run.vkr")
    for name in ("run.png", "run.mp4", "run-plot.png"):
        (tmp_path / name).write_text("older")
    return tmp_path


def contents(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()
            if path.is_file() and path.suffix != ".pyc"}


def assert_failed(done, status, *named):
    """Exit status `status`, one line on stderr naming each of `named`."""
    assert done.returncode == status, (done.returncode, done.stderr)
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in done.stderr, done.stderr
    for name in named:
        assert name in lines[0], done.stderr


def record_here(folder, args, monkeypatch, capsys, command="record"):
    """record's (or replay's) main in this process, in `folder` (for what
    fails before the flight: no interpreter to start for each case)."""
    import importlib

    main = importlib.import_module(f"velkor.{command}").main
    monkeypatch.chdir(folder)
    monkeypatch.syspath_prepend(str(folder))
    try:
        status = main(args)
    except SystemExit as exit:  # argparse's
        status = exit.code
    return subprocess.CompletedProcess(args, status, "",
                                       capsys.readouterr().err)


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


def test_help_and_unknown_command(tmp_path):
    assert "simulation steps a turn" in record(tmp_path, "--help")
    done = run(tmp_path, "recrod")
    assert done.returncode == 2 and "'recrod'" in done.stderr


# (arguments, what the message names); each fails before anything is flown
# or written.
BAD_OPTIONS = [
    (["--bogus"], "--bogus"),
    (["--turns", "0"], "--turns"),
    (["--turns", "1.5"], "--turns"),
    (["--every", "0"], "--every"),
    (["--steps-per-turn", "0"], "--steps-per-turn"),
    (["--steps-per-turn", str(2**31)], "--steps-per-turn"),
    (["--seed", "-1"], "--seed"),
    (["--seed", str(2**32)], "--seed"),
    (["--scale", "0"], "--scale"),
    (["--scale", "1000"], "--scale"),
    (["--scale", "x"], "--scale"),
    (["--video", "run.png", "--fps", "1e9"], "--fps"),
    (["--fps", "nan"], "--fps"),
    (["--fps", "inf"], "--fps"),
    (["--fps", "0"], "--fps"),
    (["--fps", "-30"], "--fps"),
    (["--fps", "30,5"], "--fps"),
    (["--video", "run.webm"], "--video run.webm"),
    (["--video", "/nonexistent/run.png"], "/nonexistent"),
    (["--video", "mine.py/run.png"], "mine.py"),
    (["--video", "sub.png"], "folder"),
    (["--plot", "/nonexistent/plot.png"], "/nonexistent"),
    (["--plot", "plot.xyz"], "plot.xyz"),
    (["--plot", "plot"], "--plot plot"),
    (["--video", "run.png", "--plot", "run.png"], "run.png"),
    (["--policy", "mine"], "MODULE:CALLABLE"),
    (["--policy", "absent:policy"], "absent"),
    (["--policy", "mine:absent"], "absent"),
    (["--library", "/nonexistent/velkor_batch.so"], "--library"),
    pytest.param(["--video", "run.mp4", "--scale", "3"], "--scale 3",
                 marks=needs_encoder),
    pytest.param(["--video", "run.mp4", "--scale", "800"], "--scale 800",
                 marks=needs_encoder),
]


@pytest.mark.parametrize("args,named", BAD_OPTIONS)
def test_a_bad_option_is_named_and_writes_nothing(folder, args, named,
                                                  monkeypatch, capsys):
    (folder / "sub.png").mkdir()
    before = contents(folder)
    assert_failed(record_here(folder, args, monkeypatch, capsys), 2, named)
    assert contents(folder) == before


FAILURES = [  # (policy, exit status, what the message names)
    ("zero_division", 1, ["mine:zero_division", "turn 30",
                          "ZeroDivisionError"]),
    ("short", 1, ["mine:short", "turn 0", "12"]),
    ("ctrl_c", 130, ["interrupted at turn 30"]),
    ("terminated", 130, ["interrupted at turn 30"]),
]


@pytest.mark.parametrize("video", VIDEOS)
@pytest.mark.parametrize("policy,status,named", FAILURES)
def test_a_failed_run_leaves_no_file(folder, video, policy, status, named):
    before = contents(folder)
    done = run(folder, "record", "--video", video, "--policy",
               f"mine:{policy}", "--every", "1")
    assert_failed(done, status, *named, "no file written")
    assert "frames written" not in done.stderr
    assert contents(folder) == before


# (arguments after `replay run.vkr`, what the message names): each is
# refused before the run is re-simulated.
BAD_REPLAY_OPTIONS = [
    (["--video", "run.webm"], "--video run.webm"),
    (["--video", "/nonexistent/run.png"], "/nonexistent"),
    (["--video", "mine.py/run.png"], "mine.py"),
    (["--video", "sub.png"], "folder"),
    (["--plot", "plot.xyz"], "plot.xyz"),
    (["--plot", "/nonexistent/plot.png"], "/nonexistent"),
    (["--video", "out.png", "--plot", "out.png"], "out.png"),
    (["--video", "out.png", "--html", "out.png"], "out.png"),
    (["--html", "/nonexistent/run.html", "--wasm", "mine.py"],
     "/nonexistent"),
    (["--html", "run.html", "--wasm", "/nonexistent/velkor_batch.wasm"],
     "velkor_batch.wasm"),
    (["--every", "0"], "--every"),
    (["--fps", "0"], "--fps"),
    (["--fps", "nan"], "--fps"),
    (["--scale", "0"], "--scale"),
    (["--scale", "1000"], "--scale"),
    (["--library", "/nonexistent/velkor_batch.so"], "--library"),
    pytest.param(["--video", "out.mp4", "--scale", "3"], "--scale 3",
                 marks=needs_encoder),
]


@pytest.mark.parametrize("args,named", BAD_REPLAY_OPTIONS)
def test_replay_refuses_a_bad_option_before_replaying(folder, args, named,
                                                      monkeypatch, capsys):
    (folder / "sub.png").mkdir()
    before = contents(folder)
    played = []
    monkeypatch.setattr(R, "play", lambda *a, **k: played.append(a))
    done = record_here(folder, ["run.vkr", *args], monkeypatch, capsys,
                       "replay")
    assert_failed(done, 2, named)
    assert played == [] and contents(folder) == before


def interrupt_at_turn_30(monkeypatch):
    """Makes the next replay stop at turn 30, as a Ctrl-C would."""
    play = R.play

    def interrupted(replay, library=None, each_turn=None):
        def turn(number, batch):
            each_turn(number, batch)
            if number == 30:
                raise KeyboardInterrupt
        return play(replay, library, turn)
    monkeypatch.setattr(R, "play", interrupted)


@pytest.mark.parametrize("video", VIDEOS)
def test_an_interrupted_replay_leaves_no_file(folder, video, monkeypatch,
                                              capsys):
    pytest.importorskip("matplotlib")
    interrupt_at_turn_30(monkeypatch)
    before = contents(folder)
    done = record_here(folder, ["run.vkr", "--video", video, "--plot",
                                "run-plot.png", "--every", "1"],
                       monkeypatch, capsys, "replay")
    assert_failed(done, 130, "interrupted", "no file written")
    assert contents(folder) == before


def test_replay_writes_the_video_and_the_plot(folder):
    pytest.importorskip("matplotlib")
    from PIL import Image

    done = run(folder, "replay", "run.vkr", "--video", "x.png", "--plot",
               "y.png", "--every", "25")
    assert done.returncode == 0, done.stderr
    assert "replays exactly" in done.stdout
    assert "video: x.png" in done.stdout and "plot: y.png" in done.stdout
    expected, _ = pictures(100, 25, lambda o: [128, 128, 255] * 4)
    with Image.open(folder / "x.png") as animation:
        assert animation.n_frames == len(expected) == 5
        for index, picture in enumerate(expected):
            animation.seek(index)
            assert np.array_equal(np.asarray(animation.convert("RGB")),
                                  picture), index
    assert (folder / "y.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert not [name for name in os.listdir(folder) if name.startswith(".")]


def test_a_replay_that_disagrees_still_gets_its_files(folder):
    pytest.importorskip("matplotlib")
    wrong = climbs(20)
    wrong.end(wrong.digest ^ 1, wrong.score)
    R.save(wrong, folder / "wrong.vkr")
    done = run(folder, "replay", "wrong.vkr", "--video", "x.png", "--plot",
               "y.svg")
    assert_failed(done, 1, "digest disagrees")
    assert (folder / "x.png").stat().st_size > 0
    assert b"<svg" in (folder / "y.svg").read_bytes()


@needs_encoder
def test_replay_writes_an_mp4(folder):
    imageio = pytest.importorskip("imageio.v3")
    done = run(folder, "replay", "run.vkr", "--video", "x.mp4", "--scale",
               "4")
    assert done.returncode == 0, done.stderr
    frames = imageio.imread(folder / "x.mp4", index=None)
    assert frames.shape == (51, 200, 200, 3)


@needs_encoder
@pytest.mark.parametrize("command", [
    ["record", "--turns", "100"], ["replay", "run.vkr", "--every", "1"]])
@pytest.mark.parametrize("behaviour,named", [
    # Dies after a few frames, as on a full disk.
    ('head -c 5000000 >/dev/null; echo "out of space" >&2; exit 1',
     "out of space"),
    # Takes every frame, says it did well and writes nothing.
    ("cat >/dev/null; exit 0", "empty"),
])
def test_a_failed_encoder_leaves_no_file(folder, command, behaviour,
                                        named):
    real, codec = ENCODER
    fake = folder / "ffmpeg"
    # Lists and tries the encoders as the real one; fails at the recording.
    fake.write_text(f'#!/bin/sh\ncase " $* " in *" -i - "*) {behaviour};; '
                    f'esac\nexec "{real}" "$@"\n')
    fake.chmod(0o755)
    before = contents(folder)
    env = dict(os.environ, IMAGEIO_FFMPEG_EXE=str(fake))
    done = run(folder, *command, "--video", "run.mp4", env=env)
    assert_failed(done, 1, named, "no file written")
    assert contents(folder) == before


def test_animated_png_frames_are_the_pictures_of_the_run(tmp_path):
    out = record(tmp_path, "--video", "run.png", "--turns", "120",
                 "--every", "40", "--plot", "")
    from PIL import Image

    expected, score = pictures(120, 40, Pilot())
    with Image.open(tmp_path / "run.png") as animation:
        assert animation.n_frames == len(expected) == 4
        for index, picture in enumerate(expected):
            animation.seek(index)
            assert np.array_equal(np.asarray(animation.convert("RGB")),
                                  picture), index
    assert f"score {score:.2f}" in out
    assert os.listdir(tmp_path) == ["run.png"]


@pytest.mark.parametrize("fps", ["0.01", "0.5", "29.97", "1000"])
def test_animated_png_frame_delay(tmp_path, fps):
    record(tmp_path, "--video", "run.png", "--turns", "2", "--every", "1",
           "--scale", "100", "--fps", fps, "--plot", "")
    from PIL import Image

    with Image.open(tmp_path / "run.png") as animation:
        assert animation.n_frames == 3
        assert animation.size == (8, 8)
        # PIL gives milliseconds from the stored 16-bit fraction.
        assert animation.info["duration"] == pytest.approx(1000 / float(fps),
                                                           rel=1e-4)


@needs_encoder
def test_mp4_and_plot_named_after_it(tmp_path):
    imageio = pytest.importorskip("imageio.v3")
    pytest.importorskip("matplotlib")
    out = record(tmp_path, "--video", "clip.mp4", "--turns", "60",
                 "--every", "3", "--scale", "2")
    frames = imageio.imread(tmp_path / "clip.mp4", index=None)
    assert frames.shape == (21, 400, 400, 3)
    assert (tmp_path / "clip-plot.png").read_bytes()[:8] == \
        b"\x89PNG\r\n\x1a\n"
    # Nothing temporary left beside them.
    assert sorted(os.listdir(tmp_path)) == ["clip-plot.png", "clip.mp4"]
    assert "plot: clip-plot.png" in out
    # Another recording beside it keeps the first plot.
    record(tmp_path, "--video", "other.png", "--turns", "4", "--scale", "8")
    assert sorted(os.listdir(tmp_path)) == [
        "clip-plot.png", "clip.mp4", "other-plot.png", "other.png"]


def test_a_policy_of_ones_own(folder):
    out = record(folder, "--policy", "mine:climb", "--video", "",
                 "--plot", "", "--turns", "50")
    _, score = pictures(50, 1000, lambda o: [128, 128, 255] * 4)
    assert out.startswith(f"50 turns, score {score:.2f}")


def test_the_file_gets_the_usual_mode(tmp_path):
    record(tmp_path, "--video", "run.png", "--turns", "1", "--scale", "100",
           "--plot", "")
    umask = os.umask(0)
    os.umask(umask)
    assert (tmp_path / "run.png").stat().st_mode & 0o777 == 0o666 & ~umask
