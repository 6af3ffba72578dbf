#!/usr/bin/python3
"""Input that arrives while the zoom worker runs is dropped, not replayed afterwards.

A 3072 x 3072 image is zoomed to 5 with the digit key, and the threshold button is clicked
right after it: the program handles the click after the key, so while the controls are given
to the worker. Once the work is done the button must still be off (the click met an inactive
window), and a click after the work must switch it on.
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
WORK_TIMEOUT = 120.0              # a 15360 x 15360 rendering, maybe under a sanitizer


def threshold_on(app):
    r, g, b = app.screenshot().getpixel(INDICATOR)
    return r > 200 and g > 200 and b < 100


class InputDuringZoomTest(unittest.TestCase):
    def test_clicks_while_busy_are_dropped(self):
        app = e2e.App(["-h%d" % SIDE])
        rng = np.random.default_rng(7)
        image = (rng.random((SIDE, SIDE)) * 4095).astype("<u2")
        path = app.write("big.raw", image.tobytes())
        app.args.append(path)
        try:
            app.start(name=path)
            # The load's own zoom worker has given the controls back.
            self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *WIDTH_FIELD) == str(SIDE)))
            self.assertFalse(threshold_on(app))
            e2e.click(app, 300, 200)           # the viewer takes the keyboard focus
            app.key("0")                       # zoom 5: a 15360 x 15360 display image
            e2e.click(app, *THRESHOLD_BUTTON)  # handled after the key, during the work
            # The size fields take input again and show the new size once the work is over.
            # The program handled the click before it gave the text to the clipboard, and drew
            # its result before that too, so the screen now shows whether it was replayed.
            self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *WIDTH_FIELD) ==
                                         str(SIDE * 5), WORK_TIMEOUT), "the zoom did not end")
            self.assertFalse(threshold_on(app), "a click made during the work was replayed")
            e2e.click(app, *THRESHOLD_BUTTON)
            self.assertTrue(e2e.wait_for(lambda: threshold_on(app)),
                            "the controls did not come back")
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
