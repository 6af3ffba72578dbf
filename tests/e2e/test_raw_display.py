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

WIDTH, HEIGHT = 1000, 800
VIEW_W, VIEW_H = 800, 405
# The navigator frame of a 1000 x 800 picture (150 x 120) sits in the viewer's bottom-right
# corner and is drawn over the image.
NAV_X, NAV_Y = VIEW_W - 150, VIEW_H - 120
ONE_OVER_257 = np.array([0x3B7F00FF], dtype=np.uint32).view(np.float32)[0]


def gradient():
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return (((x + y) * 4095) // (WIDTH + HEIGHT - 2)).astype(np.uint16)


def to_byte(v):
    """trunc(v) below 255, else 255 (not-a-number included)."""
    out = np.full(v.shape, 255, dtype=np.uint8)
    below = v < np.float32(255)
    out[below] = v[below].astype(np.uint8)
    return out


def full_range(samples, max_level):
    """Full-range conversion through the 16-bit scale, inverted."""
    scale = np.float32(np.float32(65535) / np.float32(max_level)) * ONE_OVER_257
    return 255 - to_byte(samples.astype(np.float32) * scale)


def windowed(samples, low, high):
    """Level window low..high onto 0..255, inverted."""
    lo, hi = np.float32(low), np.float32(high)
    scale = np.float32(255) / (hi - lo)
    clamped = np.clip(samples.astype(np.float32), lo, hi)
    return 255 - to_byte((clamped - lo) * scale)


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


def viewer_mismatch(app, expected):
    """Pixels of the viewer (navigator corner left out) that differ from the gray picture."""
    shot = np.asarray(app.screenshot())[:VIEW_H, :VIEW_W, :].astype(np.int16)
    gray = expected[:VIEW_H, :VIEW_W].astype(np.int16)
    differs = (shot != gray[:, :, None]).any(axis=2)
    differs[NAV_Y:, NAV_X:] = False
    return int(differs.sum())


def wait_for(condition, timeout=10.0):
    """Polls condition(); returns whether it came true and the time the last poll began."""
    end = time.monotonic() + timeout
    while True:
        began = time.monotonic()
        if condition():
            return True, began
        if began > end:
            return False, began
        time.sleep(0.02)


class RawDisplayTest(unittest.TestCase):
    def setUp(self):
        samples = gradient()
        self.full = full_range(samples, int(samples.max()))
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
        shown, began = wait_for(lambda: viewer_mismatch(self.app, expected) == 0)
        if not shown:
            self.app.screenshot().save(self.app.path(f"{what}.png"))
        self.assertTrue(shown, f"{what}: {viewer_mismatch(self.app, expected)} viewer pixels differ")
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
        self.assertTrue(wait_for(lambda: e2e.field_text(app, 150, 420) == "1.00")[0])
        e2e.click(app, 40, 420)  # threshold button
        self.assert_viewer_shows(self.thresholded, "threshold")

        e2e.click(app, 150, 420)  # zoom field
        e2e.run("xdotool", "key", "ctrl+a", "2", "Return")
        self.assertTrue(wait_for(lambda: e2e.field_text(app, 295, 420) == "2000")[0])
        self.assertEqual(e2e.field_text(app, 365, 420), "1600")

        app.key("Escape")
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
