#!/usr/bin/python3
"""A RAW file of another size than the default height expects, seen on the screen.

A 640 x 512 16-bit exposure (smooth structure plus seeded noise) is opened from the command
line with the default height 3072: it opens as given, 106 x 3072, and a notice over the bottom
of the viewer offers the guessed layout. The L key reopens the file with it: the title still
names the file, the size fields and the RAW height field say 640 x 512, the notice is gone and
the viewer shows, pixel for pixel, the inverted full-range conversion of the file's samples.
Both screens are kept in the build tree's e2e-screenshots folder.
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

WIDTH, HEIGHT = 640, 512
NOTICE_BAR = (0x2A, 0x3A, 0x4A)
BAR_TOP = 405 - 26
SHOTS = os.path.join(e2e.BINARY_DIR, "e2e-screenshots")
IMAGE_VIEW = (slice(0, 405), slice(0, WIDTH))  # the viewer's part the picture covers


def exposure():
    """Twelve-bit levels: a tilted background, two soft blobs and seeded noise."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    levels = 1500 + 300 * x / WIDTH - 200 * y / HEIGHT
    levels += 900 * np.exp(-((x - 200) ** 2 / 8000 + (y - 180) ** 2 / 5000))
    levels -= 600 * np.exp(-((x - 470) ** 2 / 4000 + (y - 350) ** 2 / 9000))
    levels += np.random.default_rng(21).normal(0, 12, levels.shape)
    return np.clip(levels, 0, 4095).astype(np.uint16)


def notice_shown(shot):
    """The bar's colour above its text, and light text in it."""
    bar = np.asarray(shot)[BAR_TOP:405, :, :]
    light = int((bar[:, :400, :].min(axis=2) >= 0xC0).sum())
    return shot.getpixel((600, BAR_TOP + 1)) == NOTICE_BAR and light > 40


def keep(shot, name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    shot.save(path)
    return path


class RawLayoutTest(unittest.TestCase):
    def setUp(self):
        self.samples = exposure()
        self.expected = e2e.full_range(self.samples, int(self.samples.max()))
        self.app = e2e.App()
        self.path = self.app.path("detector 640x512.raw")
        self.samples.astype("<u2").tofile(self.path)
        self.app.args.append(self.path)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def fields(self):
        """The size fields and the RAW height field."""
        return (e2e.field_text(self.app, 295, 420), e2e.field_text(self.app, 365, 420),
                e2e.field_text(self.app, 195, 500))

    def test_the_notice_reopens_with_the_guessed_layout(self):
        app = self.app.start(name=self.path)
        shot = e2e.wait_for_screen(app, notice_shown)
        print("notice:", keep(shot, "raw_layout_notice.png"))
        self.assertTrue(notice_shown(shot), "no layout notice over the viewer")
        # The picture as given: 106 columns wide, the viewer's background beside it.
        view = np.asarray(shot)[:BAR_TOP, :WIDTH, :]
        self.assertTrue((view[:, 106:, :] == 45).all())
        self.assertFalse((view[:, :106, :] == 45).all())
        self.assertTrue(e2e.wait_for_controls(app))
        e2e.click(app, 300, 200)  # the keyboard focus back to the viewer
        app.key("l")

        def reopened(shot):
            view = np.asarray(shot)[IMAGE_VIEW[0], IMAGE_VIEW[1], :].astype(np.int16)
            gray = self.expected[IMAGE_VIEW].astype(np.int16)
            return int((view != gray[:, :, None]).any(axis=2).sum()) == 0
        shot = e2e.wait_for_screen(app, reopened)
        print("reopened:", keep(shot, "raw_layout_reopened.png"))
        self.assertTrue(reopened(shot), "the viewer does not show the 640 x 512 picture")
        self.assertFalse(notice_shown(shot))
        self.assertEqual(app.title(), self.path)
        self.assertTrue(e2e.wait_for_controls(app))
        self.assertEqual(self.fields(), ("640", "512", "512"))

        app.key("Escape")
        self.assertEqual(app.wait(), 0)
        self.assertIn(b"[RAWLAYOUTS]\r\n1=655360 640 512 0 u16 little 1 0\r\n",
                      app.read("Quorvel.ini"))


if __name__ == "__main__":
    unittest.main()
