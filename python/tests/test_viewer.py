"""velkor.viewer.Viewer: the sizes it takes, the copies it refuses, and
whether show() tells the truth about the window. The window cases need a
display (CI runs them under an Xvfb of its own) and NumPy."""

import copy
import ctypes
import ctypes.util
import os
import pickle
import time
import unittest

try:
    import numpy as np
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

LIBRARY = os.environ.get("VELKOR_TEST_VIEWER")


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
class Sizes(unittest.TestCase):
    def test_sizes_out_of_range_are_refused_not_wrapped(self):
        from velkor.viewer import Viewer
        for width, height in ((2**32 + 64, 64), (64, 2**32 + 64), (2**31, 8),
                              (0, 8), (8, -1), (4097, 8), (-2**32 + 8, 8)):
            with self.subTest(width=width, height=height):
                with self.assertRaisesRegex(ValueError, r"1\.\.4096"):
                    Viewer("bad", width, height, library=LIBRARY)

    def test_sizes_that_are_not_whole_numbers_are_refused(self):
        from velkor.viewer import Viewer
        for width in (8.5, "8", True, None):
            with self.subTest(width=width):
                with self.assertRaises(TypeError):
                    Viewer("bad", width, 8, library=LIBRARY)


def _x11():
    name = ctypes.util.find_library("X11")
    if name is None:
        return None
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for function in (x.XUnmapWindow, x.XMapWindow):
        function.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


@unittest.skipIf(np is None, "NumPy is not installed for this Python")
@unittest.skipUnless(os.environ.get("DISPLAY"), "no display")
class Window(unittest.TestCase):
    def setUp(self):
        from velkor.viewer import Viewer
        self.viewer = Viewer("viewer test", 64, 48, library=LIBRARY)
        self.frame = np.zeros((48, 64, 3), np.uint8)

    def tearDown(self):
        self.viewer.close()

    def test_copies_are_refused_and_the_viewer_goes_on(self):
        for make in (copy.copy, copy.deepcopy, pickle.dumps,
                     lambda v: copy.deepcopy([v])):
            with self.subTest(make=make):
                with self.assertRaisesRegex(TypeError, "owns its window"):
                    make(self.viewer)
        self.assertTrue(self.viewer.show(self.frame))

    def _shown_within(self, want, seconds=10):
        # The server's word on the mapping comes as an event: a few calls.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.viewer.show(self.frame) == want:
                return True
            time.sleep(0.01)
        return False

    def test_show_says_false_while_another_client_has_it_unmapped(self):
        x = _x11()
        if x is None:
            self.skipTest("no libX11 to unmap the window with")
        other = x.XOpenDisplay(None)
        self.assertTrue(other)
        try:
            self.assertTrue(self.viewer.show(self.frame))
            x.XUnmapWindow(other, self.viewer.window)
            x.XSync(other, 0)
            self.assertTrue(self._shown_within(False), "shown while unmapped")
            x.XMapWindow(other, self.viewer.window)
            x.XSync(other, 0)
            self.assertTrue(self._shown_within(True), "not shown once mapped")
        finally:
            x.XCloseDisplay(other)


if __name__ == "__main__":
    unittest.main()
