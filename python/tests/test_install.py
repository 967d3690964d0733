"""`pip install` of the package into a new virtual environment, offline."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import venv
from pathlib import Path

from support import MODULE

SOURCE = Path(__file__).resolve().parent.parent
# Without the source tree on the path, what imports is what was installed.
CLEAN = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}

PROBE = """
import sys, velkor
game = velkor.Velkor(sys.argv[1])
game.begin()
print(velkor.__file__)
print(game.turn, game.position(1))
"""


class InstallTest(unittest.TestCase):
    def test_installs_offline_and_runs_outside_the_source_tree(self):
        with tempfile.TemporaryDirectory() as root:
            root = Path(root)
            # Offline, the build backend comes from the system's packages.
            try:
                venv.create(root / "env", with_pip=True,
                            system_site_packages=True)
            except (subprocess.CalledProcessError, OSError) as error:
                self.skipTest(f"no virtual environment with pip here: {error}")
            python = root / "env" / ("Scripts" if sys.platform == "win32"
                                     else "bin") / "python"
            backend = subprocess.run(
                [python, "-c", "import setuptools, wheel"], env=CLEAN,
                capture_output=True)
            if backend.returncode != 0:
                self.skipTest(f"{sys.executable} has no setuptools and wheel "
                              "to build with offline")
            # A copy, so that the build leaves nothing in the source tree.
            package = root / "python"
            shutil.copytree(SOURCE, package,
                            ignore=shutil.ignore_patterns(
                                "tests", "__pycache__", "build", "*.egg-info"))
            install = subprocess.run(
                [python, "-m", "pip", "install", "--no-build-isolation",
                 "--no-index", "--disable-pip-version-check", str(package)],
                env=CLEAN, capture_output=True, text=True)
            self.assertEqual(install.returncode, 0, install.stderr)
            probe = subprocess.run([python, "-c", PROBE, MODULE], cwd=root,
                                   env=CLEAN, capture_output=True, text=True)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            where, state = probe.stdout.splitlines()
            self.assertIn("site-packages", where)
            self.assertEqual(state, "0 (0.0, 50.0, -100.0)")


if __name__ == "__main__":
    unittest.main()
