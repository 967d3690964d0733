import os

import pytest


@pytest.fixture
def display():
    """The "human" window needs an X display (CI runs an Xvfb)."""
    from velkor.gym import RENDER_MODES

    if "human" in RENDER_MODES and not os.environ.get("DISPLAY"):
        pytest.skip("no DISPLAY for the human render mode")
