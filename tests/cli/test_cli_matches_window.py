#!/usr/bin/python3
"""The command line renders and exports what the window exports, byte for byte.

build/quorvel is driven on the virtual display as a person would: a RAW file from its command
line, a DICOM file through the load button; a resize method picked from its choice, a zoom
typed into the zoom field, the threshold button clicked; then Alt+P, Alt+R and Alt+T save the PNG,
the RAW export and the TIFF export through the save dialog. build/quorvel-cli is given the same
state as options, and its files must equal the window's: the PNG pixel for pixel (and byte for
byte), the RAW and TIFF files byte for byte, the sidecar except for the file name it records.

Every wait polls for the state it needs: the menu on the screen, the name typed into the
dialog read back through the clipboard, the controls active again, the file complete.
"""
import os
import subprocess
import sys
import unittest

import numpy as np
import pydicom
import tifffile
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import e2e_common as e2e  # noqa: E402

CLI = os.path.join(e2e.BINARY_DIR, "quorvel-cli")
MR_SMALL = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")
WIDTH, HEIGHT = 300, 200
ZOOM_FIELD = (150, 420)
THRESHOLD_BUTTON = (40, 420)
RESIZE_CHOICE = (747, 420)
LOAD_BUTTON = (650, 500)
KERNELS = ["nearest", "bilinear", "bicubic", "lanczos3"]  # the choice's entries in order


def exposure():
    """A 12-bit ramp with seeded noise, dense enough in 1000..1450 for an automatic window, with
    a dark and a bright speck: sharp enough for the kernels to differ, and a full range that
    differs from the window."""
    random = np.random.default_rng(11)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    levels = 1000 + (x * 7 + y * 11) % 400 + random.integers(0, 50, (HEIGHT, WIDTH))
    levels[50, 60] = 4095
    levels[120, 200] = 10
    return levels.astype(np.uint16)


def wait_for(condition, timeout=20.0, what="a state"):
    result = e2e.poll(condition, timeout)[0]
    if not result:
        raise AssertionError("timed out waiting for " + what)
    return result


class Window:
    """The program on the screen, with the steps a person takes."""

    def __init__(self, app):
        self.app = app

    def controls_back(self, zoom_text):
        """Waits until the controls take input again (the zoom field can be copied)."""
        wait_for(lambda: e2e.field_text(self.app, *ZOOM_FIELD) == zoom_text,
                 what="the controls with zoom " + zoom_text)

    def pick_kernel(self, kernel, zoom_text="1.00"):
        x, y = RESIZE_CHOICE
        e2e.click(self.app, x, y)

        def menu_open():
            # The open menu shows its current entry highlighted white over the dark choice.
            shot = np.asarray(self.app.screenshot())
            return shot[y - 2, x + 5].min() > 200

        wait_for(menu_open, what="the resize-method menu")
        e2e.run("xdotool", "key", *(["Down"] * KERNELS.index(kernel)), "Return")
        self.controls_back(zoom_text)

    def type_zoom(self, zoom_text):
        e2e.click(self.app, *ZOOM_FIELD)
        e2e.run("xdotool", "key", "ctrl+a")
        e2e.run("xdotool", "type", zoom_text)
        e2e.run("xdotool", "key", "Return")
        self.controls_back(zoom_text)

    def answer_chooser(self, title, path):
        """Types path into the dialog titled `title`, checks it arrived, and confirms."""
        dialog = wait_for(lambda: e2e.visible_windows(name="^" + title + "$"), what="the dialog " + title)[0]

        def typed():
            # Keys typed before the dialog is ready are lost, so the name is read back.
            e2e.run("xdotool", "windowraise", dialog)
            e2e.run("xdotool", "windowfocus", "--sync", dialog)
            e2e.run("xdotool", "key", "ctrl+a")
            e2e.run("xdotool", "type", "--delay", "10", path)
            e2e.run("xdotool", "key", "ctrl+a", "ctrl+c")
            return e2e.clipboard_text() == path

        wait_for(typed, what="the name typed into the dialog")
        e2e.run("xdotool", "key", "Return")
        wait_for(lambda: dialog not in e2e.visible_windows(name="^" + title + "$"), what="the dialog closed")

    def export(self, shortcut, title, path, caption, zoom_text):
        """Saves through the export menu's shortcut; closes the success notice."""
        e2e.run("xdotool", "mousemove", "--window", self.app.window, "400", "200")
        self.app.key(shortcut)
        self.answer_chooser(title, path)
        notice = wait_for(lambda: e2e.visible_windows(name="^" + caption + "$"), what="the notice " + caption)

        def closed():
            # The box takes Return for its button once it has the focus.
            subprocess.run(["xdotool", "windowfocus", "--sync", notice[0]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "Return"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return e2e.wait_for(lambda: not e2e.visible_windows(name="^" + caption + "$"), 2.0)

        wait_for(closed, what="the notice closed")
        self.controls_back(zoom_text)

    def save_png(self, path, zoom_text):
        self.export("alt+p", "Select PNG file to save.", path, "Save to PNG", zoom_text)

    def save_raw(self, path, zoom_text):
        self.export("alt+r", "Select RAW/IMG file to save.", path, "Save to RAW", zoom_text)

    def save_tiff(self, path, zoom_text):
        self.export("alt+t", "Select TIFF file to save.", path, "Save to TIFF", zoom_text)


def cli(*args):
    done = subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)
    return done.returncode, done.stderr


class CliMatchesWindowTest(unittest.TestCase):
    def setUp(self):
        self.app = e2e.App(["-h%d" % HEIGHT])
        self.raw = self.app.path("exposure.raw")
        exposure().astype("<u2").tofile(self.raw)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def start_raw(self, kernel, zoom_text):
        """The RAW file opened from the command line, shown with the kernel at the zoom."""
        self.app.args.append(self.raw)
        app = self.app.start(name=self.raw)
        window = Window(app)
        window.controls_back("1.00")
        window.pick_kernel(kernel)
        window.type_zoom(zoom_text)
        return app, window

    def assert_same_png(self, window_png, cli_png):
        with Image.open(window_png) as w, Image.open(cli_png) as c:
            self.assertEqual((w.mode, w.size), (c.mode, c.size))
            differs = int((np.asarray(w) != np.asarray(c)).sum())
        self.assertEqual(differs, 0, "pixels differ")
        with open(window_png, "rb") as w, open(cli_png, "rb") as c:
            self.assertEqual(w.read(), c.read(), "same pixels, other bytes")

    def test_raw_threshold_bicubic_zoom_png_raw_and_tiff_export(self):
        app, window = self.start_raw("bicubic", "0.75")
        e2e.click(app, *THRESHOLD_BUTTON)
        window.controls_back("0.75")
        window.save_png(app.path("window.png"), "0.75")
        window.save_raw(app.path("window.raw"), "0.75")
        window.save_tiff(app.path("window.tif"), "0.75")

        options = ["--height", str(HEIGHT), "--window", "auto", "--zoom", "0.75", "--kernel",
                   "bicubic"]
        self.assertEqual(cli("render", *options, self.raw, "-o", app.path("cli.png")), (0, ""))
        self.assert_same_png(app.path("window.png"), app.path("cli.png"))
        with Image.open(app.path("cli.png")) as picture:
            self.assertEqual(picture.size, (225, 150))

        raw_options = ["--height", str(HEIGHT), "--zoom", "0.75", "--kernel", "bicubic"]
        self.assertEqual(cli("export", *raw_options, self.raw, "-o", app.path("cli.raw")), (0, ""))
        self.assertEqual(app.read("window.raw"), app.read("cli.raw"))
        self.assertEqual(len(app.read("cli.raw")), 225 * 150 * 2)
        window_xml = app.read("window.raw.xml").replace(app.path("window.raw").encode(), b"NAME")
        cli_xml = app.read("cli.raw.xml").replace(app.path("cli.raw").encode(), b"NAME")
        self.assertEqual(window_xml, cli_xml)
        self.assertIn(b'<source width="300" height="200" />', cli_xml)

        # The TIFF export: the RAW export's samples in one file, the same from both.
        self.assertEqual(cli("export", *raw_options, self.raw, "-o", app.path("cli.tif")), (0, ""))
        self.assertEqual(app.read("window.tif"), app.read("cli.tif"))
        samples = np.frombuffer(app.read("cli.raw"), "<u2").reshape(150, 225)
        self.assertTrue(np.array_equal(tifffile.imread(app.path("cli.tif")), samples))
        app.key("Escape")

    def test_raw_full_range_lanczos_enlarged(self):
        app, window = self.start_raw("lanczos3", "1.35")
        window.save_png(app.path("window.png"), "1.35")
        options = ["--height", str(HEIGHT), "--zoom", "1.35", "--kernel", "lanczos3"]
        self.assertEqual(cli("render", *options, self.raw, "-o", app.path("cli.png")), (0, ""))
        self.assert_same_png(app.path("window.png"), app.path("cli.png"))
        # The full range, inverted: not the thresholded picture.
        self.assertEqual(cli("render", "--window", "auto", *options, self.raw, "-o",
                             app.path("auto.png")), (0, ""))
        with Image.open(app.path("cli.png")) as a, Image.open(app.path("auto.png")) as b:
            self.assertTrue((np.asarray(a) != np.asarray(b)).any())
        app.key("Escape")

    def test_dicom_through_the_load_button_with_its_window(self):
        app = self.app.start()  # no file: the open dialog starts in an empty folder
        os.remove(self.raw)
        window = Window(app)
        e2e.click(app, *LOAD_BUTTON)
        window.answer_chooser("Choose a RAW/DCM image file to open", MR_SMALL)
        wait_for(lambda: app.title() == MR_SMALL, what="the DICOM title")
        window.controls_back("1.00")
        window.pick_kernel("bilinear")
        window.type_zoom("2.50")
        window.save_png(app.path("window.png"), "2.50")
        window.save_tiff(app.path("window.tif"), "2.50")
        self.assertEqual(cli("render", "--zoom", "2.5", "--kernel", "bilinear", MR_SMALL, "-o",
                             app.path("cli.png")), (0, ""))
        self.assert_same_png(app.path("window.png"), app.path("cli.png"))
        with Image.open(app.path("cli.png")) as picture:
            self.assertEqual(picture.size, (160, 160))
        self.assertEqual(cli("export", "--zoom", "2.5", "--kernel", "bilinear", MR_SMALL, "-o",
                             app.path("cli.tif")), (0, ""))
        self.assertEqual(app.read("window.tif"), app.read("cli.tif"))
        # Pixel Spacing 0.3125 mm, enlarged 2.5 times: 80 pixels per centimetre.
        with tifffile.TiffFile(app.path("cli.tif")) as tif:
            tags = tif.pages[0].tags
            self.assertEqual(tif.pages[0].shape, (160, 160))
            for name in ("XResolution", "YResolution"):
                numerator, denominator = tags[name].value
                self.assertAlmostEqual(numerator / denominator, 80.0, places=3)
            self.assertEqual(tags["ResolutionUnit"].value, 3)  # centimetres
        app.key("Escape")


if __name__ == "__main__":
    unittest.main()
