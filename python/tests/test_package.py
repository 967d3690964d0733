"""The package as Python users expect it: its version, its public names,
its type information, and its code clean by ruff and mypy --strict (where
this Python has them: the CI suites do)."""

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velkor

ROOT = Path(__file__).resolve().parents[2]


def test_version_is_the_projects():
    project = (ROOT / "pyproject.toml").read_text()
    (version,) = re.findall(r'^version = "([^"]+)"', project, re.MULTILINE)
    assert velkor.__version__ == version


def test_all_names_todays_api():
    for name in velkor.__all__:
        assert hasattr(velkor, name), name
    namespace = {}
    exec("from velkor import *", namespace)
    assert set(velkor.__all__) <= set(namespace)
    # The learners' observation, not the module env's 26 values.
    assert velkor.OBSERVATION_SIZE == 30 and velkor.ACTION_SIZE == 12
    from velkor import env, layout

    assert env.OBSERVATION_SIZE == layout.BATCH_OBSERVATION == 26
    assert "__version__" in velkor.__all__
    if importlib.util.find_spec("numpy") is None:
        assert "Batch" not in velkor.__all__
        with pytest.raises(ImportError, match="NumPy"):
            velkor.Batch  # noqa: B018
    else:
        assert "Batch" in velkor.__all__ and "find_batch" in velkor.__all__


def test_the_package_says_it_is_typed():
    assert (Path(velkor.__file__).parent / "py.typed").is_file()


def test_import_velkor_without_gymnasium_imports_no_framework():
    script = ("import sys, velkor\n"
              "print(sorted(m for m in ('torch', 'ray', 'pettingzoo', "
              "'stable_baselines3', 'velkor.gym') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", script], check=True,
                         capture_output=True, text=True).stdout
    assert out.strip() == "[]"


@pytest.mark.parametrize("tool, arguments", [
    ("ruff", ["check", "python"]),
    ("mypy", []),  # the files and --strict from pyproject.toml
])
def test_clean_by(tool, arguments):
    if importlib.util.find_spec(tool) is None:
        pytest.skip(f"{tool} is not installed for this Python")
    frameworks = ("gymnasium", "pettingzoo", "stable_baselines3", "ray")
    missing = [m for m in frameworks if importlib.util.find_spec(m) is None]
    if tool == "mypy" and missing:
        pytest.skip(f"mypy checks the adapters against the frameworks: "
                    f"{missing} missing")
    done = subprocess.run([sys.executable, "-m", tool, *arguments], cwd=ROOT,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_layout_mirrors_the_batch_engines_header():
    from velkor import layout

    header = (ROOT / "include" / "velkor_batch.h").read_text()
    defined = dict(re.findall(r"#define VELKOR_BATCH_(\w+) (\d+)", header))
    assert int(defined["OBSERVATION"]) == layout.BATCH_OBSERVATION
    assert int(defined["CONTROLS"]) == layout.ACTION_SIZE
    side = int(defined["PICTURE_SIDE"])
    assert layout.PICTURE_SHAPE == (side, side, 3)
    # "the turn at 24 and the score at 25"
    assert re.search(rf"turn at {layout.TURN} and the score at "
                     rf"{layout.SCORE}", header)
