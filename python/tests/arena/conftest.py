import importlib.util
import os

import pytest

# Under ctest the suites whose frameworks this Python lacks are left out;
# the CI suites install them all, and there a missing one is an error.
FRAMEWORKS = {
    "test_gym.py": ["gymnasium", "cloudpickle"],
    "test_multi.py": ["gymnasium", "pettingzoo", "cloudpickle"],
    "test_record.py": ["gymnasium"],
    "test_replay.py": ["gymnasium"],
    "test_sb3.py": ["stable_baselines3", "cloudpickle"],
    "test_supersuit.py": ["supersuit", "stable_baselines3", "pettingzoo"],
    "test_ray.py": ["ray"],
    "test_dataset.py": ["gymnasium", "minari", "h5py", "jax"],
    "test_train_bc.py": ["stable_baselines3", "matplotlib"],
    "test_finetune_ppo.py": ["stable_baselines3", "torch", "matplotlib"],
    "test_shared_policy.py": ["gymnasium", "pettingzoo"],
}
collect_ignore = []
absent = {}
if os.environ.get("VELKOR_ARENA_FRAMEWORKS_OPTIONAL"):
    absent = {name: [m for m in modules
                     if importlib.util.find_spec(m) is None]
              for name, modules in FRAMEWORKS.items()}
    absent = {name: missing for name, missing in absent.items() if missing}
    collect_ignore = list(absent)


def pytest_report_header(config):
    # Why suites are missing from the run (scripts/skipped_tests.py shows
    # this line where none is left).
    return [f"left out {name}: no {', '.join(missing)}"
            for name, missing in absent.items()]


@pytest.fixture
def display():
    """The "human" window needs an X display (CI runs an Xvfb)."""
    from velkor.gym import RENDER_MODES

    if "human" in RENDER_MODES and not os.environ.get("DISPLAY"):
        pytest.skip("no DISPLAY for the human render mode")
