"""Pictures in a window of their own: the velkor_viewer library (a window
on an X connection of its own on Linux, a Win32 window on Windows), for
velkor.gym's "human" render mode. Needs NumPy.

    from velkor.viewer import Viewer
    with Viewer("arena") as viewer:
        viewer.show(batch.render(0))       # (800, 800, 3) uint8
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Optional

import numpy as np

from .game import PathLike, _find

VIEWER_NAME = "velkor_viewer.dll" if os.name == "nt" else \
    "libvelkor_viewer.so"


def find_viewer(path: Optional[PathLike] = None) -> str:
    """The path of velkor_viewer, found as find_module() finds the module."""
    return _find(VIEWER_NAME, path)


_loaded: dict[str, Any] = {}


def _load(path: str) -> Any:
    lib = _loaded.get(path)
    if lib is None:
        lib = ctypes.CDLL(path)
        p, i32 = ctypes.c_void_p, ctypes.c_int32
        for name, argtypes, restype in (
                ("velkor_viewer_open", [ctypes.c_char_p, i32, i32], p),
                ("velkor_viewer_show", [p, p], i32),
                ("velkor_viewer_window", [p], ctypes.c_uint64),
                ("velkor_viewer_close", [p], None)):
            function = getattr(lib, name)
            function.argtypes, function.restype = argtypes, restype
        _loaded[path] = lib
    return lib


class Viewer:
    """A window of `width` x `height` pixels titled `title`. RuntimeError
    when no window can be had (no display: on Linux DISPLAY names one)."""

    def __init__(self, title: str = "velkor", width: int = 800,
                 height: int = 800,
                 library: Optional[PathLike] = None) -> None:
        self.shape = (int(height), int(width), 3)
        self._lib = _load(find_viewer(library))
        self._handle = self._lib.velkor_viewer_open(
            str(title).encode(), int(width), int(height))
        if not self._handle:
            raise RuntimeError(
                f"no window of {width} x {height} here: no display "
                f"(DISPLAY is {os.environ.get('DISPLAY')!r}) or a bad size")

    def show(self, frame: Any) -> bool:
        """Shows `frame`, uint8 of shape (height, width, 3), R G B; returns
        False once the window is off the screen (closed by its user, which
        only hides it, or its display lost)."""
        if not self._handle:
            raise ValueError("the viewer is closed")
        frame = np.asarray(frame)
        if frame.dtype != np.uint8 or frame.shape != self.shape:
            raise ValueError(f"a frame is uint8 of shape {self.shape}, not "
                             f"{frame.dtype} of shape {frame.shape}")
        frame = np.ascontiguousarray(frame)
        return bool(self._lib.velkor_viewer_show(self._handle,
                                                 frame.ctypes.data) == 1)

    @property
    def window(self) -> int:
        """The window system's handle of the window (an X window id)."""
        return int(self._lib.velkor_viewer_window(self._handle)) if \
            self._handle else 0

    def close(self) -> None:
        if self._handle:
            self._lib.velkor_viewer_close(self._handle)
            self._handle = None

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            self.close()

    def __enter__(self) -> Viewer:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
