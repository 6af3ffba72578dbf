#!/usr/bin/python3
"""Closing the window while background work runs, in a real process.

Escape is pressed while a zoom re-renders, while a PNG export writes and while a RAW export
writes. The program must wait for the work, then end with status 0 and without any
sanitizer report; the exported file is complete and the settings are saved after it. A
cancelled export ends the same way with no file written. A close asked for through the
window manager while the load chooser is open (the toolkit then hands the chooser every event)
is carried out once the chooser has been cancelled. Runs against whichever build's program the
test was configured with, the sanitizer build included.
"""
import os
import sys
import time
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402
from test_notifications_export import answer_chooser  # noqa: E402

SIDE = 2048
WIDTH_FIELD = (295, 420)
LOAD_BUTTON = (650, 500)
LOAD_CHOOSER = "Choose a RAW/DCM image file to open"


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
        presses may still meet the closing chooser, which the toolkit lets have every event,
        and a press after the work has ended may first close its notice."""
        deadline = time.time() + 120
        while app.process.poll() is None and time.time() < deadline:
            app.key("Escape")
            time.sleep(0.2)
        self.expect_clean_end(app)

    def export_and_close(self, keys, title, target):
        """Starts an export, answers its chooser with target (None: cancels it) and asks to
        close as soon as the chooser has gone; returns when the program has ended."""
        app = self.start()
        if keys == "alt+r":
            app.key("9")  # zoom 3: more samples to resample and write
            self.wait_for_width(app, 3 * SIDE)
            e2e.click(app, 400, 200)
        app.key(keys)
        if target is None:
            found = e2e.wait_for(lambda: e2e.visible_windows(name="^" + title + "$"))
            self.assertTrue(found, "no chooser")
            e2e.run("xdotool", "windowfocus", "--sync", found[0])
            e2e.run("xdotool", "key", "Escape")  # cancels the chooser
        else:
            answer_chooser(title, target)
        self.assertTrue(e2e.wait_for(lambda: not e2e.visible_windows(name="^" + title + "$")),
                        "the chooser stays open")
        self.close_soon(app)

    def test_png_export(self):
        target = self.app.path("out.png")
        self.export_and_close("alt+p", "Select PNG file to save.", target)
        png = Image.open(target)
        png.load()  # a truncated file fails here
        self.assertEqual((png.mode, png.size), ("L", (SIDE, SIDE)))
        self.assertGreaterEqual(os.stat(self.app.path("Quorvel.ini")).st_mtime_ns,
                                os.stat(target).st_mtime_ns)

    def test_raw_export(self):
        target = self.app.path("out.raw")
        self.export_and_close("alt+r", "Select RAW/IMG file to save.", target)
        self.assertEqual(os.path.getsize(target), (3 * SIDE) ** 2 * 2)
        with open(target + ".xml") as f:
            self.assertIn('<scaled width="%d" height="%d" />' % (3 * SIDE, 3 * SIDE), f.read())
        self.assertGreaterEqual(os.stat(self.app.path("Quorvel.ini")).st_mtime_ns,
                                os.stat(target + ".xml").st_mtime_ns)

    def test_cancelled_export_chooser(self):
        self.export_and_close("alt+p", "Select PNG file to save.", None)
        self.assertEqual(sorted(os.listdir(self.app.folder)),
                         [".data", "Quorvel.ini", "big.raw", "quorvel", "stderr.log"])

    def test_close_asked_for_during_the_load_chooser(self):
        app = self.start()
        e2e.click(app, *LOAD_BUTTON)
        found = e2e.wait_for(lambda: e2e.visible_windows(name="^" + LOAD_CHOOSER + "$"))
        self.assertTrue(found, "no chooser")
        e2e.request_close(app.window)
        e2e.run("xdotool", "windowfocus", "--sync", found[0])
        e2e.run("xdotool", "key", "Escape")  # cancels the chooser
        self.assertTrue(e2e.wait_for(lambda: not e2e.visible_windows(
            name="^" + LOAD_CHOOSER + "$")), "the chooser stays open")
        # Nothing more is asked: the kept close ends the program.
        self.expect_clean_end(app)

    def test_zoom(self):
        app = self.start()
        app.key("0")  # zoom 5: a 10240 x 10240 display image
        self.close_soon(app)
        with open(app.path("Quorvel.ini"), newline="") as f:
            self.assertIn("W=800\r\nH=515", f.read())


if __name__ == "__main__":
    unittest.main()
