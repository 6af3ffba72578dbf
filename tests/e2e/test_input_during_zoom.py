#!/usr/bin/python3
"""Input that arrives while the zoom worker runs is dropped, not replayed afterwards.

A 3072 x 3072 image is zoomed to 5 with the digit key; while the worker re-renders, the
threshold button is clicked. Once the work is done the button must still be off (the click met
an inactive window), and a click after the work must switch it on.
"""
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

SIDE = 3072
THRESHOLD_BUTTON = (45, 420)      # inside control #7 (5, 410, 70, 20), left of its label
INDICATOR = (10, 420)             # the light of the light button
WIDTH_FIELD = (295, 420)
VIEW = (0, 0, 640, 280)           # part of the viewer, clear of the navigator


def threshold_on(app):
    r, g, b = app.screenshot().getpixel(INDICATOR)
    return r > 200 and g > 200 and b < 100


def view(app):
    return app.screenshot().crop(VIEW).tobytes()


class InputDuringZoomTest(unittest.TestCase):
    def test_clicks_while_busy_are_dropped(self):
        app = e2e.App(["-h%d" % SIDE])
        rng = np.random.default_rng(7)
        image = (rng.random((SIDE, SIDE)) * 4095).astype("<u2")
        path = app.write("big.raw", image.tobytes())
        app.args.append(path)
        try:
            app.start(name=path, timeout=20)
            self.assertFalse(threshold_on(app))
            e2e.click(app, 300, 200)          # the viewer takes the keyboard focus
            before = view(app)
            app.key("0")                  # zoom 5: a 15360 x 15360 display image
            time.sleep(0.15)
            e2e.click(app, *THRESHOLD_BUTTON)  # queued while the worker holds the toolkit
            deadline = time.time() + 60
            # The window cannot repaint while the worker holds the toolkit: the zoomed picture
            # on screen means the work is over.
            while view(app) == before and time.time() < deadline:
                time.sleep(0.2)
            time.sleep(1.0)
            self.assertFalse(threshold_on(app), "a click made during the work was replayed")
            e2e.click(app, *THRESHOLD_BUTTON)
            time.sleep(1.0)
            self.assertTrue(threshold_on(app), "the controls did not come back")
            self.assertEqual(e2e.field_text(app, *WIDTH_FIELD), str(SIDE * 5))
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
