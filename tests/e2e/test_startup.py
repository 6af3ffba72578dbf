"""Start-up end to end: the first run's window, its look and its settings file, and the
placement restored on the next run."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402

DARK = (0x44, 0x44, 0x44)
VIEWER = (45, 45, 45)  # the dark grey averaged with black, 0.67 : 0.33
FIRST_RUN_INI = (b"[POSITION]\r\nX=20\r\nY=30\r\nW=800\r\nH=515\r\n"
                 b"[DEFAULT]\r\nHEIGHT=3072\r\nROTATE=0\r\n"
                 b"[RAWIMAGE]\r\nINVERT=1\r\n")


def count(image, box, predicate):
    region = image.crop(box)
    return sum(1 for p in region.getdata() if predicate(p))


def light(pixel):
    return min(pixel) >= 0x90


def first_frame(shot):
    """What the first frame must show, as (what, holds) pairs."""
    return [
        # Bands: between the tool-row fields, the footer's notice area, the viewer's corner.
        ("tool-row band", shot.getpixel((450, 415)) == DARK),
        ("notice area", shot.getpixel((400, 500)) == DARK),
        ("viewer's top-left corner", shot.getpixel((10, 10)) == VIEWER),
        ("viewer's bottom-right corner", shot.getpixel((790, 395)) == VIEWER),
        # The placeholder text sits in the middle of the viewer, in the light text colour.
        ("placeholder text", count(shot, (250, 190, 550, 215), light) > 40),
        ("nothing light above it", count(shot, (0, 0, 800, 150), light) == 0),
    ]


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.app = e2e_common.App()

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def test_first_run_then_stored_size(self):
        app = self.app.start()
        self.assertEqual(app.title(), e2e_common.TITLE)
        self.assertEqual(app.wm_class(), ("QUORVEL", "QUORVEL"))
        self.assertTrue(e2e_common.wait_for(lambda: app.geometry() == (20, 30, 800, 515)),
                        app.geometry())
        icons = e2e_common.run("xprop", "-id", app.window, "_NET_WM_ICON")
        self.assertIn("Icon (64 x 64)", icons)
        self.assertIn("Icon (16 x 16)", icons)

        shot = e2e_common.wait_for_screen(app, lambda shot: all(ok for _, ok in first_frame(shot)))
        for what, ok in first_frame(shot):
            self.assertTrue(ok, what)

        app.key("Escape")
        self.assertEqual(app.wait(), 0)
        self.assertEqual(app.read("Quorvel.ini"), FIRST_RUN_INI)

        # A stored size below the minimum height is raised to it.
        ini = FIRST_RUN_INI.replace(b"W=800", b"W=1000").replace(b"H=515", b"H=200")
        app.write("Quorvel.ini", ini)
        second = e2e_common.App(folder=app.folder).start()
        try:
            self.assertTrue(e2e_common.wait_for(lambda: second.geometry() == (20, 30, 1000, 300)),
                            second.geometry())
            second.key("Escape")
            self.assertEqual(second.wait(), 0)
        finally:
            second.stop()
        self.assertIn(b"W=1000\r\nH=300\r\n", app.read("Quorvel.ini"))


if __name__ == "__main__":
    unittest.main()
