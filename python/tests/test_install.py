"""`pip install` of the repository's root into fresh virtual environments,
with build isolation (scikit-build-core and CMake's helpers from PyPI): the
wheel builds the C++ core and carries the libraries inside the package; the
sdist builds a wheel too. Needs PyPI: VELKOR_OFFLINE=1 skips it."""

import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import venv
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Without the source tree on the path, what imports is what was installed.
CLEAN = {k: v for k, v in os.environ.items()
         if k not in ("PYTHONPATH", "VELKOR_TEST_MODULE")}
LIBRARY = ".dll" if os.name == "nt" else ".so"

PROBE = """
import importlib.util, velkor
game = velkor.Velkor()
game.begin()
print(game.path)
print(game.turn, game.position(1))
print(importlib.util.find_spec("numpy") is not None)
"""


def expected_libraries():
    """The libraries this tree builds, each to sit inside the package."""
    prefix = "" if os.name == "nt" else "lib"
    return ["velkor_dll" + LIBRARY] + [
        prefix + name + LIBRARY for name in ("velkor_batch", "velkor_viewer")
        if (ROOT / "include" / (name + ".h")).is_file()]


def run(*command, cwd=None):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=CLEAN,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(
            f"{command} failed:\n{done.stdout}\n{done.stderr}")
    return done.stdout


@unittest.skipIf(os.environ.get("VELKOR_OFFLINE") == "1",
                 "needs PyPI, and VELKOR_OFFLINE=1 is set")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory()
        cls.root = Path(cls._scratch.name)
        # A copy without build folders, so that nothing built by hand comes
        # along and the build leaves nothing in the tree; at a path with a
        # space, which the linker's arguments (version scripts) must keep.
        cls.source = cls.root / "source tree"
        shutil.copytree(ROOT, cls.source, ignore=shutil.ignore_patterns(
            ".git", "build*", "__pycache__", "*.egg-info", "dist"))

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def fresh_venv(self, name):
        venv.create(self.root / name, with_pip=True)
        return self.root / name / ("Scripts" if os.name == "nt"
                                   else "bin") / "python"

    def test_wheel_holds_the_libraries_and_runs_without_numpy(self):
        python = self.fresh_venv("wheel")
        run(python, "-m", "pip", "install", self.source)
        where, state, numpy = run(python, "-c", PROBE,
                                  cwd=self.root).splitlines()
        package = Path(where).parent
        self.assertEqual(package.parent.name, "site-packages")
        self.assertEqual(state, "0 (0.0, 50.0, -100.0)")
        self.assertEqual(numpy, "False")
        for name in expected_libraries() + ["py.typed"]:
            self.assertTrue((package / name).is_file(), name)

    def test_without_a_compiler_pip_names_it_and_install_deps(self):
        python = self.fresh_venv("bare")
        empty = self.root / "empty"
        empty.mkdir()
        done = subprocess.run(
            [str(python), "-m", "pip", "install", str(self.source)],
            env={**CLEAN, "PATH": str(empty)}, capture_output=True,
            text=True)
        said = done.stdout + done.stderr
        self.assertNotEqual(done.returncode, 0, said)
        # The backend's check, before CMake or a compiler is asked.
        self.assertIn("a C++ compiler (g++)", said)
        self.assertIn("scripts/install-deps.sh build", said)
        self.assertNotIn("CMake Error", said)

    def test_sdist_builds_a_wheel_with_the_libraries(self):
        python = self.fresh_venv("sdist")
        run(python, "-m", "pip", "install", "scikit-build-core")
        dist = self.root / "dist"
        run(python, "-c", "import sys\n"
            "from scikit_build_core.build import build_sdist\n"
            "print(build_sdist(sys.argv[1]))", dist, cwd=self.source)
        (sdist,) = dist.glob("velkor-*.tar.gz")
        with tarfile.open(sdist) as archive:
            names = {n.split("/", 1)[1] for n in archive.getnames()
                     if "/" in n}
        for needed in ("pyproject.toml", "CMakeLists.txt", "README.md",
                       "python/backend/velkor_build.py",
                       "python/velkor/__init__.py", "include/velkor_dll.h"):
            self.assertIn(needed, names)
        run(python, "-m", "pip", "wheel", "--no-deps", "-w", dist, sdist)
        (wheel,) = dist.glob("velkor-*.whl")
        with zipfile.ZipFile(wheel) as archive:
            names = set(archive.namelist())
            (metadata,) = [n for n in names
                           if n.endswith(".dist-info/METADATA")]
            metadata = archive.read(metadata).decode()
        for name in expected_libraries() + ["py.typed"]:
            self.assertIn("velkor/" + name, names)
        # The package's description on PyPI is the README, as Markdown.
        headers, description = metadata.split("\n\n", 1)
        self.assertIn("Description-Content-Type: text/markdown", headers)
        self.assertEqual(description.strip(),
                         (ROOT / "README.md").read_text().strip())


if __name__ == "__main__":
    unittest.main()
