"""The tools around the build: the build backend's check of what the C++
build needs, scripts/skipped_tests.py's reasons for ctest's skips, and
scripts/lib.sh's check of the package index. Standard library only."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python" / "backend"))
sys.path.insert(0, str(ROOT / "scripts"))

import skipped_tests  # noqa: E402
import velkor_build  # noqa: E402

# A pkg-config that has every module but those in $ABSENT.
FAKE_PKG_CONFIG = """#!/bin/sh
for absent in $ABSENT; do [ "$2" = "$absent" ] && exit 1; done
exit 0
"""


@unittest.skipUnless(sys.platform.startswith("linux"), "checks Linux builds")
class BuildBackendCheck(unittest.TestCase):
    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory()
        self.bin = Path(self._scratch.name)
        self.addCleanup(self._scratch.cleanup)

    def tools(self, *names):
        for name in names:
            tool = self.bin / name
            tool.write_text(FAKE_PKG_CONFIG if name == "pkg-config"
                            else "#!/bin/sh\n")
            tool.chmod(0o755)

    def test_names_each_missing_piece_with_its_package(self):
        everything = ("gcc", "g++", "pkg-config")
        cases = [  # (tools on PATH, environment, expected)
            (everything, {}, []),
            (("clang", "clang++", "pkg-config"), {}, []),
            ((), {}, ["a C compiler (gcc)", "a C++ compiler (g++)",
                      "pkg-config (pkg-config)"]),
            (("gcc", "pkg-config"), {}, ["a C++ compiler (g++)"]),
            # CC and CXX name the compilers, as they do for CMake.
            (everything, {"CXX": "g++-99 -O2"},
             ["a C++ compiler (g++-99)"]),
            (everything, {"ABSENT": "xcb-icccm zlib"},
             ["the development files of xcb-icccm (libxcb-icccm4-dev)",
              "the development files of zlib (zlib1g-dev)"]),
            # Without a window system the X libraries are not linked.
            (everything, {"ABSENT": "xcb xcb-shm",
                          "CMAKE_ARGS": "-DVELKOR_HEADLESS:BOOL=ON"}, []),
            (everything, {"ABSENT": "xcb",
                          "CMAKE_ARGS": "-DVELKOR_HEADLESS=OFF"},
             ["the development files of xcb (libxcb1-dev)"]),
        ]
        for tools, environment, expected in cases:
            with self.subTest(tools=tools, environment=environment):
                for old in self.bin.iterdir():
                    old.unlink()
                self.tools(*tools)
                environ = {"PATH": str(self.bin), **environment}
                self.assertEqual(velkor_build.missing(environ), expected)

    def test_a_config_setting_asks_for_a_build_without_a_window_system(self):
        self.tools("gcc", "g++", "pkg-config")
        environ = {"PATH": str(self.bin), "ABSENT": "xcb"}
        self.assertEqual(velkor_build.missing(
            environ, {"cmake.define.VELKOR_HEADLESS": "ON"}), [])

    def test_this_machine_has_what_the_build_needs(self):
        # The libraries under test were just built here.
        self.assertEqual(velkor_build.missing(), [])

    def test_the_hook_fails_before_the_build_and_names_the_script(self):
        done = subprocess.run(
            [sys.executable, "-c", "import velkor_build\n"
             "velkor_build.get_requires_for_build_wheel()"],
            cwd=ROOT / "python" / "backend", capture_output=True, text=True,
            env={"PATH": str(self.bin)}, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("a C++ compiler (g++)", done.stderr)
        self.assertIn("scripts/install-deps.sh build", done.stderr)
        self.assertNotIn("Traceback", done.stderr)


JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite tests="6" failures="1" skipped="4">
 <testcase name="Window.Shows" status="notrun">
  <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
  <system-out>[ RUN      ] Window.Shows
/home/a checkout/tests/window_test.cpp:35: Skipped
no display; CI runs these
under an Xvfb of its own
[  SKIPPED ] Window.Shows (0 ms)
</system-out>
 </testcase>
 <testcase name="python.batch" status="notrun">
  <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
  <system-out>test_batch.py::test_a SKIPPED (no NumPy)
SKIPPED [3] test_batch.py:12: no NumPy
SKIPPED [1] test_batch.py:40: no NumPy
SKIPPED [1] test_batch.py:90: no Xvfb
===== 5 skipped in 0.02s =====
</system-out>
 </testcase>
 <testcase name="example.live" status="notrun">
  <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
  <system-out>skipped: no display
</system-out>
 </testcase>
 <testcase name="python.arena" status="notrun">
  <skipped message="SKIP_RETURN_CODE=5"/>
  <system-out>collected 0 items

no tests ran in 0.01s
</system-out>
 </testcase>
 <testcase name="ok" status="run"><system-out>fine</system-out></testcase>
 <testcase name="bad" status="fail"><failure message=""/>
  <system-out>Skipped</system-out></testcase>
</testsuite>
"""


class SkippedTests(unittest.TestCase):
    def run_script(self, *args):
        return subprocess.run(
            [sys.executable, str(ROOT / "scripts" / "skipped_tests.py"),
             *args], capture_output=True, text=True, timeout=60)

    def test_each_skipped_test_with_its_reasons_and_no_other(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = Path(folder) / "ctest.xml"
            junit.write_text(JUNIT)
            done = self.run_script(str(junit))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "Skipped, 4 test(s):",
            "  Window.Shows: no display; CI runs these under an Xvfb of its"
            " own",
            # Each reason once, where it was first given.
            "  python.batch: test_batch.py:12: no NumPy",
            "                test_batch.py:90: no Xvfb",
            "  example.live: skipped: no display",
            "  python.arena: no tests ran in 0.01s",
        ])

    def test_nothing_skipped_prints_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = Path(folder) / "ctest.xml"
            junit.write_text('<testsuite><testcase name="ok" status="run"/>'
                             '</testsuite>')
            done = self.run_script(str(junit))
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_an_unreadable_file_is_named(self):
        for content in (None, "<testsuite>"):
            with self.subTest(content=content), \
                    tempfile.TemporaryDirectory() as folder:
                junit = Path(folder) / "ctest.xml"
                if content is not None:
                    junit.write_text(content)
                done = self.run_script(str(junit))
                self.assertEqual(done.returncode, 2)
                self.assertIn(str(junit), done.stderr)

    def test_reasons_of_gtest_without_a_message(self):
        self.assertEqual(skipped_tests.reasons(
            "a.cpp:3: Skipped\n\n[  SKIPPED ] A.B (0 ms)\n"),
            ["no reason given"])


class PackageIndex(unittest.TestCase):
    def test_an_unreachable_index_says_how_to_skip_the_install_test(self):
        # Port 9 (discard) on the loopback: nothing listens there.
        done = subprocess.run(
            ["bash", "-c", '. scripts/lib.sh; require_package_index; '
             'echo "went on"'], cwd=ROOT, capture_output=True, text=True,
            env={**os.environ, "PIP_INDEX_URL": "http://127.0.0.1:9/simple"},
            timeout=120)
        self.assertEqual(done.returncode, 2)
        self.assertNotIn("went on", done.stdout)
        self.assertIn("http://127.0.0.1:9/simple", done.stderr)
        self.assertIn("VELKOR_OFFLINE=1 scripts/test.sh", done.stderr)


if __name__ == "__main__":
    unittest.main()
