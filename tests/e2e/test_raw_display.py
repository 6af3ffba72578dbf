#!/usr/bin/python3
"""A RAW file named on the command line, seen on the screen.

A 1000 x 800 12-bit gradient is opened with -h800. The viewer must show, pixel for pixel, the
inverted full-range conversion of the file's top-left 800 x 405 samples; after a click on the
threshold button, the inverted conversion through the automatic level window; after a zoom
typed into the zoom field, the display size in the size fields. Every expected picture is
computed here from the conversion arithmetic, independently of the program. The time from the
start of the process to the first correct frame is printed.
"""
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402


def windowed(samples, low, high):
    """Level window low..high onto 0..255, inverted."""
    lo, hi = np.float32(low), np.float32(high)
    scale = np.float32(255) / (hi - lo)
    clamped = np.clip(samples.astype(np.float32), lo, hi)
    return 255 - e2e.to_byte((clamped - lo) * scale)


def auto_window(samples):
    """Widest dense run of the smoothed histogram (and the end of a wider-second run above
    it), with the low end forced to 0 as the program does after a load."""
    counts = np.bincount(samples.ravel(), minlength=65536)
    runs, start, a = [], None, 0
    for level in range(int(samples.max())):
        a = (a + int(counts[level])) // 2
        if a > 100 and start is None:
            start = level
        elif a < 100 and start is not None:
            runs.append((start, level))
            start = None
    assert runs, "the gradient has no dense run"
    widest, second = None, None
    for i, (s, e) in enumerate(runs):
        if widest is None or e - s > runs[widest][1] - runs[widest][0]:
            widest, second = i, widest
        elif second is None or e - s > runs[second][1] - runs[second][0]:
            second = i
    high = runs[widest][1]
    if second is not None and second > widest:
        high = runs[second][1]
    return 0, high


class RawDisplayTest(unittest.TestCase):
    def setUp(self):
        samples = e2e.gradient()
        self.full = e2e.full_range(samples, int(samples.max()))
        low, high = auto_window(samples)
        self.thresholded = windowed(samples, low, high)
        self.assertTrue((self.full != self.thresholded).any())
        self.app = e2e.App(["-h800"])
        self.path = self.app.path("gradient.raw")
        samples.astype("<u2").tofile(self.path)
        self.app.args.append(self.path)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def assert_viewer_shows(self, expected, what):
        """Waits for the viewer to show `expected`; returns when the matching look began."""
        shot = None

        def matches():
            nonlocal shot
            shot = self.app.screenshot()
            return e2e.viewer_mismatch(shot, expected) == 0
        shown, began = e2e.poll(matches)
        if not shown:
            shot.save(self.app.path(f"{what}.png"))
        self.assertTrue(shown,
                        f"{what}: {e2e.viewer_mismatch(shot, expected)} viewer pixels differ")
        return began

    def test_full_range_threshold_and_zoom(self):
        started = time.monotonic()
        app = self.app.start(name=self.path)
        loaded = time.monotonic()  # the title names the file: it has been read
        shown = self.assert_viewer_shows(self.full, "full_range")
        print(f"start to loaded title: {(loaded - started) * 1000:.0f} ms, to the first correct "
              f"frame: at most {(shown - started) * 1000:.0f} ms (both include the 0.5 s delay "
              "before the command-line file is read)")

        # Clicks are dropped until the zoom worker of the load has given the controls back.
        self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *e2e.ZOOM_FIELD) == "1.00"))
        e2e.click(app, 40, 420)  # threshold button
        self.assert_viewer_shows(self.thresholded, "threshold")

        e2e.click(app, *e2e.ZOOM_FIELD)
        e2e.run("xdotool", "key", "ctrl+a", "2", "Return")
        self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, 295, 420) == "2000"))
        self.assertEqual(e2e.wait_for(lambda: e2e.field_text(app, 365, 420)), "1600")

        app.key("Escape")
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
