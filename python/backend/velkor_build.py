"""The package's build backend: scikit-build-core's, after a check that this
machine has what the C++ core's build needs. Without it a missing compiler
or header ends `pip install .` in a CMake or compiler error that names
neither the piece nor scripts/install-deps.sh.

scikit-build-core fetches CMake and Ninja from PyPI where they are missing;
the compilers, pkg-config and the libraries' development files it cannot.
"""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import sys
from typing import Any, Mapping, Optional

# pkg-config's name of each library the build links, with Debian's package.
LIBRARIES = [("xcb", "libxcb1-dev"), ("xcb-shm", "libxcb-shm0-dev"),
             ("xcb-icccm", "libxcb-icccm4-dev"),
             ("freetype2", "libfreetype-dev"),
             ("fontconfig", "libfontconfig-dev"), ("zlib", "zlib1g-dev")]
# A build without a window system (VELKOR_HEADLESS) links no X library.
X_LIBRARIES = {"xcb", "xcb-shm", "xcb-icccm"}
# The names CMake looks for when CC or CXX does not say.
COMPILERS = [("CC", "a C compiler", ["cc", "gcc", "clang"], "gcc"),
             ("CXX", "a C++ compiler", ["c++", "g++", "clang++"], "g++")]


def _found(environ: Mapping[str, str], names: list[str]) -> bool:
    path = environ.get("PATH", "")
    return any(shutil.which(name, path=path) for name in names)


def _headless(environ: Mapping[str, str],
              config_settings: Optional[Mapping[str, Any]]) -> bool:
    """VELKOR_HEADLESS as CMake will get it: CMAKE_ARGS, then
    -C cmake.define.VELKOR_HEADLESS=..."""
    value = None
    for word in shlex.split(environ.get("CMAKE_ARGS", "")):
        name, _, given = word.partition("=")
        if name.split(":")[0] == "-DVELKOR_HEADLESS":
            value = given
    setting = (config_settings or {}).get("cmake.define.VELKOR_HEADLESS")
    if setting is not None:
        value = str(setting)
    return value is not None and value.upper() in ("ON", "1", "TRUE", "YES",
                                                    "Y")


def missing(environ: Mapping[str, str] = os.environ,
            config_settings: Optional[Mapping[str, Any]] = None
            ) -> list[str]:
    """What the build needs and this machine lacks, each with the Debian
    package that brings it. Linux only: elsewhere the build says itself."""
    if not sys.platform.startswith("linux"):
        return []
    lacking = []
    for variable, what, names, package in COMPILERS:
        given = shlex.split(environ.get(variable, ""))[:1]
        if not _found(environ, given or names):
            lacking.append(f"{what} ({given[0] if given else package})")
    pkg_config = shutil.which("pkg-config", path=environ.get("PATH", ""))
    if pkg_config is None:
        lacking.append("pkg-config (pkg-config)")
        return lacking
    headless = _headless(environ, config_settings)
    for module, package in LIBRARIES:
        if headless and module in X_LIBRARIES:
            continue
        done = subprocess.run([pkg_config, "--exists", module],
                              env=dict(environ), capture_output=True)
        if done.returncode != 0:
            lacking.append(f"the development files of {module} ({package})")
    return lacking


def check(config_settings: Optional[Mapping[str, Any]] = None) -> None:
    """Ends the build, saying what is missing and how to get it."""
    lacking = missing(os.environ, config_settings)
    if lacking:
        raise SystemExit(
            "velkor: building the C++ core needs what this machine lacks:\n"
            + "".join(f"  - {piece}\n" for piece in lacking)
            + "In the repository, scripts/install-deps.sh build installs "
            "them all (Debian and Ubuntu; the Debian packages are named "
            "above).")


def get_requires_for_build_wheel(
        config_settings: Optional[dict[str, Any]] = None) -> list[str]:
    check(config_settings)
    from scikit_build_core import build
    return list(build.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_editable(
        config_settings: Optional[dict[str, Any]] = None) -> list[str]:
    check(config_settings)
    from scikit_build_core import build
    return list(build.get_requires_for_build_editable(config_settings))


def build_wheel(wheel_directory: str,
                config_settings: Optional[dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    check(config_settings)  # a frontend may skip the get_requires hook
    from scikit_build_core import build
    return str(build.build_wheel(wheel_directory, config_settings,
                                 metadata_directory))


def build_editable(wheel_directory: str,
                   config_settings: Optional[dict[str, Any]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    check(config_settings)
    from scikit_build_core import build
    return str(build.build_editable(wheel_directory, config_settings,
                                    metadata_directory))


def __getattr__(name: str) -> Any:
    # The other hooks (the sdist's, the metadata's) are scikit-build-core's
    # own; they build nothing.
    from scikit_build_core import build
    return getattr(build, name)
