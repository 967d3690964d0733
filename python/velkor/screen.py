"""What an environment of one game renders: the picture of its game as an
array ("rgb_array"), or shown in a window of the viewer library ("human").
Needs NumPy, not Gymnasium."""

from __future__ import annotations

import time
from typing import Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

RENDER_FPS = 60  # turns per second shown in a window, as the autopilot shows
RENDER_MODES = ["human", "rgb_array"]


def check_render_mode(render_mode: Optional[str],
                      modes: Sequence[str]) -> None:
    if render_mode is not None and render_mode not in modes:
        raise ValueError(f"render_mode {render_mode!r}: None or one of "
                         f"{list(modes)}")


class Screen:
    """Renders game `game` of `arena` by `render_mode`; "human" opens its
    window at once (a RuntimeError saying why where none can be opened) and
    shows a picture at most `fps` times a second."""

    def __init__(self, render_mode: Optional[str], arena: Any,
                 fps: float = RENDER_FPS, game: int = 0) -> None:
        self.mode = render_mode
        self._arena = arena
        self._game = game
        self._period = 1.0 / fps
        self._due = 0.0
        self._viewer: Any = None
        if render_mode == "human":
            from .viewer import Viewer

            try:
                self._viewer = Viewer("velkor arena")
            except (OSError, RuntimeError) as error:
                raise RuntimeError(
                    f'render_mode "human" shows the arena in a window, and '
                    f'none can be opened here ({error}); use "rgb_array" or '
                    f'None without a display') from None

    def render(self) -> Optional[npt.NDArray[np.uint8]]:
        if self.mode == "rgb_array":
            picture: npt.NDArray[np.uint8] = self._arena.render(self._game)
            return picture
        self.show()
        return None

    def show(self) -> None:
        """Shows the picture where the mode is "human"."""
        if self._viewer is None:
            return
        wait = self._due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self._viewer.show(self._arena.render(self._game))
        self._due = time.monotonic() + self._period

    def close(self) -> None:
        if self._viewer is not None:
            self._viewer.close()
            self._viewer = None
