#!/usr/bin/python3
"""Input right after a zoom is served at once: a zoom never makes the window inactive.

A 3072 x 3072 image is zoomed to 5 with the digit key and the threshold button is clicked
straight away, while the viewer's workers compute the tiles in view. The click must switch
the button on, the zoomed picture must arrive, and the size fields must show the new size.
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

SIDE = 3072
THRESHOLD_BUTTON = (45, 420)      # inside control #7 (5, 410, 70, 20), left of its label
INDICATOR = (10, 420)             # the light of the light button
WIDTH_FIELD = (295, 420)
VIEW = (0, 0, 640, 280)           # part of the viewer, clear of the navigator
WORK_TIMEOUT = 120.0              # a 15360 x 15360 rendering, maybe under a sanitizer


def threshold_on(app):
    r, g, b = app.screenshot().getpixel(INDICATOR)
    return r > 200 and g > 200 and b < 100


def view(app):
    return app.screenshot().crop(VIEW).tobytes()


class InputDuringZoomTest(unittest.TestCase):
    def test_clicks_during_a_zoom_are_served(self):
        app = e2e.App(["-h%d" % SIDE])
        rng = np.random.default_rng(7)
        image = (rng.random((SIDE, SIDE)) * 4095).astype("<u2")
        path = app.write("big.raw", image.tobytes())
        app.args.append(path)
        try:
            app.start(name=path)
            # The first frame is up: the size fields show the loaded size.
            self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *WIDTH_FIELD) == str(SIDE)))
            self.assertFalse(threshold_on(app))
            e2e.click(app, 300, 200)          # the viewer takes the keyboard focus
            before = view(app)
            app.key("0")                      # zoom 5: a 15360 x 15360 display image
            e2e.click(app, *THRESHOLD_BUTTON)
            self.assertTrue(e2e.wait_for(lambda: threshold_on(app), WORK_TIMEOUT),
                            "the click was not served")
            self.assertTrue(e2e.wait_for(lambda: view(app) != before, WORK_TIMEOUT),
                            "no zoomed picture")
            self.assertTrue(e2e.wait_for(
                lambda: e2e.field_text(app, *WIDTH_FIELD) == str(SIDE * 5), WORK_TIMEOUT))
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
