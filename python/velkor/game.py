"""The eight exports of the velkor_dll module, with Python names."""

from __future__ import annotations

import ctypes
import os
import warnings
from pathlib import Path
from typing import Any, Optional, Union

MODULE_NAME = "velkor_dll.dll" if os.name == "nt" else "velkor_dll.so"

SLOTS = (1, 2, 3, 4)


PathLike = Union[str, "os.PathLike[str]"]


def find_module(path: Optional[PathLike] = None) -> str:
    """Returns the path of the module to load, the first of:

    1. `path`, if given;
    2. the environment variable VELKOR_MODULE, if set;
    3. in a source tree, its build folder's module (build/velkor_dll.so), so
       that every new build is the one loaded;
    4. the module next to this package's files (velkor/velkor_dll.so), where
       a wheel puts it. A copy there in a source tree that also has a build
       is not taken; a warning says so.

    Raises FileNotFoundError when there is none.
    """
    if path is None and os.environ.get("VELKOR_MODULE"):
        path = os.environ["VELKOR_MODULE"]
    return _find(MODULE_NAME, path, "VELKOR_MODULE")


def _find(name: str, path: Optional[PathLike],
          variable: Optional[str] = None) -> str:
    """`path`, else the build folder's `name`, else the one beside the
    package (see find_module); `variable`, if any, is the environment
    variable that chooses the file."""
    if path is not None:
        return os.fspath(path)
    here = Path(__file__).resolve().parent
    build = here.parent.parent / "build" / name
    beside = here / name
    choose = f"set {variable}" if variable else "pass its path"
    if build.is_file():
        if beside.is_file():
            warnings.warn(f"loading {build}, not the copy at {beside} "
                          f"({choose} to choose)", stacklevel=3)
        return str(build)
    if beside.is_file():
        return str(beside)
    raise FileNotFoundError(
        f"{name} is not at {build} or {beside}; build it (scripts/test.sh, "
        f"or cmake --build build), or {choose}")


def _load(path: str) -> Any:
    # 32-bit Windows exports its functions with the stdcall convention.
    # getattr: ctypes has WinDLL on Windows only.
    loader = getattr(ctypes, "WinDLL") if os.name == "nt" else ctypes.CDLL  # noqa: B009
    lib = loader(path)
    f, i32, u32 = ctypes.c_float, ctypes.c_int32, ctypes.c_uint32
    out = ctypes.POINTER(ctypes.c_float)
    types = {
        "M_BEGIN": ([], None),
        "M_HOD": ([], None),
        "M_UPR": ([i32, f, f, f], None),
        "M_GET": ([i32, out, out, out], None),
        "M_GET_SKOR": ([i32, out, out, out], None),
        "M_OTRIS": ([u32], None),
        "M_GET_HOD": ([], f),
        "M_GET_SCORE": ([], f),
    }
    for name, (argtypes, restype) in types.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


def _check_slot(slot: int) -> None:
    if slot not in SLOTS:
        raise ValueError(f"slot {slot!r} is not one of 1, 2, 3, 4")


class Velkor:
    """The game of one loaded module: four drones, the window, the score.

    One loaded module holds one run, for the life of the process: begin()
    starts it, 3001 draw() calls end it, and nothing starts another. Loading
    the same file again in the same process hands back the module already
    loaded, with its run as it stands. For a new run use a new process, for
    example with run_fresh().

    Positions are in arena units (the cube -100..100 on each axis, z up),
    velocities in arena units per step. Values are the module's 32-bit
    floats, widened to Python floats exactly.
    """

    def __init__(self, path: Optional[PathLike] = None) -> None:
        """Loads the module: `path`, or where find_module() finds it."""
        self.path = find_module(path)
        self._lib = _load(self.path)

    def begin(self) -> None:
        """Starts the run: drones landed on their circle, window open.
        Only the first call acts."""
        self._lib.M_BEGIN()

    def position(self, slot: int) -> tuple[float, float, float]:
        """(x, y, z) of the drone in slot 1..4."""
        return self._read(self._lib.M_GET, slot)

    def velocity(self, slot: int) -> tuple[float, float, float]:
        """(vx, vy, vz) of the drone in slot 1..4, per step; the drift of
        0.1 per step in x and y comes on top and is not included."""
        return self._read(self._lib.M_GET_SKOR, slot)

    def steer(self, slot: int, x: float, y: float, z: float) -> None:
        """Sets the three control values of a drone from the next step on.

        Each is taken if it lies in 0..255 and rounded to an integer, ties
        to even; any other value (NaN too) leaves that control as it was.
        128 is neutral; each unit away from it changes the velocity by 0.01
        per step. z >= 128 makes a landed drone take off.
        """
        _check_slot(slot)
        self._lib.M_UPR(slot, x, y, z)

    def step(self) -> None:
        """One simulation step: moves, collisions, scoring. Does nothing
        once the run is over."""
        self._lib.M_HOD()

    def draw(self, count_only: bool = False) -> None:
        """Draws the picture (or, with count_only, draws nothing) and counts
        the turn."""
        self._lib.M_OTRIS(2 if count_only else 1)

    @property
    def turn(self) -> int:
        """The turn counter: 0..3000 while the run lasts, -1 once it is
        over (the module returns it as a float; it is always whole)."""
        return int(self._lib.M_GET_HOD())

    @property
    def score(self) -> float:
        """The total score of the four drones."""
        return float(self._lib.M_GET_SCORE())

    def _read(self, function: Any,
              slot: int) -> tuple[float, float, float]:
        _check_slot(slot)
        values = (ctypes.c_float(), ctypes.c_float(), ctypes.c_float())
        function(slot, *(ctypes.byref(v) for v in values))
        return values[0].value, values[1].value, values[2].value
