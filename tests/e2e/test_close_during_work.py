#!/usr/bin/python3
"""Closing the window while background work runs, in a real process.

The close box is used while a 15360 x 15360 PNG export writes and while a 16384 x 16384 RAW
file is read: the program stops the work and ends within a second (the sanitizer build is
given longer), with status 0, without any sanitizer report, with the settings saved and with
no file or temporary left by the export. Escape closes as before while only a zoom
re-renders, and after a cancelled export chooser. A close asked for through the window manager
while the load chooser is open (the toolkit then hands the chooser every event) is carried out
once the chooser has been cancelled. Runs against whichever build's program the test was
configured with, the sanitizer build included.
"""
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402
from test_notifications_export import answer_chooser  # noqa: E402

SIDE = 3072
WIDTH_FIELD = (295, 420)
LOAD_BUTTON = (650, 500)
LOAD_CHOOSER = "Choose a RAW/DCM image file to open"
# A flat band of the footer row (gray 128), which the busy overlay darkens to about half.
BAND = (10, 500)
# How soon the program must have ended after the close box was used.
CLOSE_SECONDS = 20.0 if e2e.sanitizer_build() else 1.0


class CloseDuringWorkTest(unittest.TestCase):
    def setUp(self):
        self.app = e2e.LoggedApp(["-h%d" % SIDE])
        y, x = np.mgrid[0:SIDE, 0:SIDE]
        noise = np.random.default_rng(3).integers(0, 64, (SIDE, SIDE))
        samples = ((x + y) * 4000 // (2 * SIDE) + noise).astype("<u2")
        self.image = self.app.path("big.raw")
        samples.tofile(self.image)
        self.app.args.append(self.image)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def start(self):
        app = self.app.start(name=self.image)
        self.wait_for_width(app, SIDE)  # the first frame is up
        e2e.click(app, 400, 200)  # the viewer takes the keyboard focus
        return app

    def wait_for_width(self, app, width):
        self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *WIDTH_FIELD) == str(width)),
                        "the width field does not show %d" % width)

    def expect_clean_end(self, app):
        self.assertEqual(app.wait(timeout=120), 0, app.log()[-3000:])
        self.assertIsNone(app.sanitizer_report(), app.log()[-3000:])
        with open(app.path("Quorvel.ini")) as f:
            self.assertIn("[POSITION]", f.read())

    def close_soon(self, app):
        """Presses Escape until the program has ended and returns when it has: the first
        presses may still meet the closing chooser, which the toolkit lets have every event."""
        deadline = time.time() + 120
        while app.process.poll() is None and time.time() < deadline:
            app.key("Escape")
            time.sleep(0.2)
        self.expect_clean_end(app)

    def close_now(self, app):
        """Uses the close box and returns the seconds until the program has ended."""
        asked = time.monotonic()
        e2e.close_box(app)
        app.wait(timeout=120)
        ended = time.monotonic() - asked
        self.expect_clean_end(app)
        return ended

    def expect_nothing_written(self):
        self.assertEqual(sorted(os.listdir(self.app.folder)),
                         [".data", "Quorvel.ini", "big.raw", "quorvel", "stderr.log"])

    def test_close_asked_for_during_the_load_chooser(self):
        app = self.start()
        e2e.click(app, *LOAD_BUTTON)
        found = e2e.wait_for(lambda: e2e.visible_windows(name="^" + LOAD_CHOOSER + "$"))
        self.assertTrue(found, "no chooser")
        e2e.request_close(app.window)
        self.assertTrue(e2e.cancel_chooser(LOAD_CHOOSER), "the chooser stays open")
        # Nothing more is asked: the kept close ends the program.
        self.expect_clean_end(app)
    def test_close_during_png_export(self):
        app = self.start()
        app.key("0")  # zoom 5: a 15360 x 15360 display image, more than a second to write
        self.wait_for_width(app, 5 * SIDE)
        e2e.click(app, 400, 200)
        title = "Select PNG file to save."
        app.key("alt+p")
        answer_chooser(title, self.app.path("out.png"))
        self.assertTrue(e2e.wait_for(lambda: not e2e.visible_windows(name="^" + title + "$")),
                        "the chooser stays open")
        self.assertLessEqual(self.close_now(app), CLOSE_SECONDS)
        self.expect_nothing_written()

    def test_close_during_load(self):
        huge = self.app.path("huge.raw")
        with open(huge, "wb") as f:
            f.truncate(16384 * 16384 * 2)  # sparse: made at once, read as zeros
        try:
            self.app.args = ["-h16384", huge]
            app = self.app.start()

            def overlay_up():
                return 40 < app.screenshot().getpixel(BAND)[0] < 100
            self.assertTrue(e2e.wait_for(overlay_up), "the load shows no overlay")
            self.assertLessEqual(self.close_now(app), CLOSE_SECONDS)
        finally:
            os.remove(huge)
        self.expect_nothing_written()

    def test_cancelled_export_chooser(self):
        app = self.start()
        title = "Select PNG file to save."
        app.key("alt+p")
        found = e2e.wait_for(lambda: e2e.visible_windows(name="^" + title + "$"))
        self.assertTrue(found, "no chooser")
        self.assertTrue(e2e.cancel_chooser(title), "the chooser stays open")
        self.close_soon(app)
        self.expect_nothing_written()

    def test_zoom(self):
        app = self.start()
        app.key("0")  # zoom 5: a 15360 x 15360 display image
        self.close_soon(app)
        with open(app.path("Quorvel.ini"), newline="") as f:
            self.assertIn("W=800\r\nH=515", f.read())


if __name__ == "__main__":
    unittest.main()
