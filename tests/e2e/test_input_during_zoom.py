#!/usr/bin/python3
"""Input right after a zoom is served at once: a zoom never makes the window inactive.

A 3072 x 3072 image is zoomed to 5 with the digit key and the threshold button is clicked
straight away, while the viewer's workers compute the tiles in view. The click must switch
the button on, the zoomed picture must arrive, and the size fields must show the new size.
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


def poll(condition, seconds):
    deadline = time.time() + seconds
    while not condition():
        if time.time() > deadline:
            return False
        time.sleep(0.1)
    return True


class InputDuringZoomTest(unittest.TestCase):
    def test_clicks_during_a_zoom_are_served(self):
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
            app.key("0")                      # zoom 5: a 15360 x 15360 display image
            e2e.click(app, *THRESHOLD_BUTTON)
            self.assertTrue(poll(lambda: threshold_on(app), 10), "the click was not served")
            self.assertTrue(poll(lambda: view(app) != before, 10), "no zoomed picture")
            self.assertTrue(poll(lambda: e2e.field_text(app, *WIDTH_FIELD) == str(SIDE * 5), 10))
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
