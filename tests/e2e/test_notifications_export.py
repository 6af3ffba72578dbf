#!/usr/bin/python3
"""The level popup, the clipboard copy, the PNG export and a DICOM file, used as a person would.

A 1000 x 800 12-bit gradient is opened from the command line. A right click opens the level
popup next to the pointer with the clicked level's gray in its centre cell; Ctrl+C puts a
picture of the view's size on the clipboard; Alt+P opens the save dialog, and the name typed
there receives a PNG that matches the screen. A DICOM file picked through the load button is
shown through the window its file gives, with the threshold button lit.
"""
import io
import os
import sys
import unittest

import numpy as np
import pydicom
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

MR_SMALL = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")
# Popup cells: 26 x 13 pixels from (3, 5); the centre cell is column 9 of row 6.
CELL_W, CELL_H, CELLS_X, CELLS_Y = 26, 13, 3, 5


def window_geometry(wid):
    values = {}
    for line in e2e.run("xdotool", "getwindowgeometry", "--shell", wid).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def screen_part(app, x, y, w, h):
    """A part of the screen as an RGB array."""
    shot = app.path("screen.png")
    e2e.run("import", "-window", "root", shot)
    part = np.asarray(Image.open(shot).convert("RGB").crop((x, y, x + w, y + h)))
    os.remove(shot)
    return part


def mouse(app, x, y, button):
    e2e.run("xdotool", "mousemove", "--window", app.window, str(x), str(y), "click", str(button))


def answer_chooser(title, path):
    """Types path into the file dialog titled `title` and confirms it."""
    found = e2e.wait_for(lambda: e2e.visible_windows(name="^" + title + "$"))
    assert found, "no file dialog titled %r" % title

    def typed():
        # Keys that reach the dialog before it is ready are lost, and without a window manager
        # it may open behind the program's window: the name is typed over the whole entry
        # until the entry reads back as typed.
        e2e.run("xdotool", "windowraise", found[0])
        e2e.run("xdotool", "windowfocus", "--sync", found[0])
        e2e.run("xdotool", "key", "ctrl+a")
        e2e.run("xdotool", "type", "--delay", "20", path)
        return e2e.copied_text("ctrl+a", "ctrl+c") == path
    assert e2e.wait_for(typed), "the file dialog did not take the name %r" % path
    e2e.run("xdotool", "key", "Return")


def viewer_gray(shot):
    """The viewer part of a window picture as gray levels (its pixels are gray)."""
    return np.asarray(shot)[:e2e.VIEW_H, :e2e.VIEW_W, 0].astype(np.int16)


class NotificationsExportTest(unittest.TestCase):
    def setUp(self):
        self.samples = e2e.gradient()
        self.app = e2e.App(["-h800"])
        self.path = self.app.path("gradient.raw")
        self.samples.astype("<u2").tofile(self.path)
        self.app.args.append(self.path)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def start_with_gradient(self):
        """Starts on the gradient; returns the program and the picture of its window once it
        shows the gradient and its controls are back from the first zoom."""
        app = self.app.start(name=self.path)
        expected = e2e.full_range(self.samples, int(self.samples.max()))
        shot = e2e.wait_for_screen(app, lambda shot: e2e.viewer_mismatch(shot, expected) == 0)
        self.assertEqual(e2e.viewer_mismatch(shot, expected), 0, "the gradient is not shown")
        self.assertTrue(e2e.wait_for_controls(app), "the controls did not come back")
        return app, shot

    def test_right_click_opens_the_level_popup_beside_the_pointer(self):
        app, _ = self.start_with_gradient()
        wx, wy, _, _ = app.geometry()
        # Pointer moves over the viewer carry the hidden popup along; the click opens it beside
        # the pointer, also when the toolkit hands the last move over after the click.
        e2e.run("xdotool", "mousemove", "--window", app.window, "60", "60")
        e2e.run("xdotool", "mousemove", "--window", app.window, "5", "300")
        e2e.run("xdotool", "click", "3")
        popup = e2e.wait_for(lambda: [w for w in e2e.visible_windows(**{"class": "QUORVEL"})
                                      if window_geometry(w)[2:] == (500, 200)])
        self.assertTrue(popup, "the level popup did not open")
        # The window is mapped before the server has moved it into place: its position is
        # polled for.
        beside = (wx + 15, wy + 310)
        e2e.wait_for(lambda: window_geometry(popup[0])[:2] == beside)
        px, py, _, _ = window_geometry(popup[0])
        self.assertEqual((px, py), beside)
        centre_at = (CELLS_Y + 6 * CELL_H + 3, CELLS_X + 9 * CELL_W + 3)
        # The popup is drawn after it is mapped: its cells are read once they are filled in.
        cells = None

        def drawn():
            nonlocal cells
            cells = screen_part(app, px, py, 500, 200)
            return tuple(cells[centre_at]) != (0, 0, 0)
        self.assertTrue(e2e.wait_for(drawn), "the popup's cells were not drawn")
        # Pixel (5, 300) of the inverted picture: 4095 - 694 scaled by 256 / 4095 is 212.
        level = int(self.samples[300, 5])
        gray = int(np.float32(4095 - level) * np.float32(256.0 / 4095))
        self.assertEqual(gray, 212)
        centre = cells[centre_at]
        self.assertEqual(tuple(centre), (gray, gray, gray))
        # Column 5 - 9 lies left of the picture: a black cell.
        self.assertEqual(tuple(cells[CELLS_Y + 6 * CELL_H + 3, CELLS_X + 3]), (0, 0, 0))
        # The close button hides it again.
        e2e.run("xdotool", "mousemove", "--window", popup[0], "14", "186", "click", "1")
        self.assertTrue(e2e.wait_for(
            lambda: popup[0] not in e2e.visible_windows(**{"class": "QUORVEL"})))
        app.key("Escape")
        self.assertEqual(app.wait(), 0)

    def test_ctrl_c_copies_a_picture_of_the_view(self):
        app, shot = self.start_with_gradient()
        shown = viewer_gray(shot)  # before the notice covers part of it
        mouse(app, 400, 200, 1)  # the viewer takes the keyboard focus
        e2e.run("xdotool", "key", "ctrl+c")

        def clipboard_picture():
            targets = e2e.clipboard("TARGETS") or b""
            kinds = [t for t in targets.decode().split() if t.startswith("image/")]
            if not kinds:
                return None
            data = e2e.clipboard(kinds[0])
            return Image.open(io.BytesIO(data)).convert("RGB") if data else None

        picture = e2e.wait_for(clipboard_picture)
        self.assertIsNotNone(picture, "nothing on the clipboard")
        self.assertEqual(picture.size, (e2e.VIEW_W, e2e.VIEW_H))
        # The picture is what the viewer shows (navigator corner left out).
        copied = np.asarray(picture)[:, :, 0].astype(np.int16)
        differs = copied != shown
        differs[e2e.NAV_Y:, e2e.NAV_X:] = False
        self.assertEqual(int(differs.sum()), 0)
        app.key("Escape")

    def test_alt_p_saves_the_displayed_picture_as_png(self):
        app, shot = self.start_with_gradient()
        shown = viewer_gray(shot)
        e2e.run("xdotool", "mousemove", "--window", app.window, "400", "200")
        e2e.run("xdotool", "key", "alt+p")
        target = app.path("export")  # no extension: ".png" is added
        answer_chooser("Select PNG file to save.", target)

        def written():
            # Whole once it decodes; a partly written file would not.
            try:
                with Image.open(target + ".png") as png:
                    png.load()
                    return png.copy()
            except (OSError, SyntaxError):
                return None
        png = e2e.wait_for(written)
        self.assertIsNotNone(png, "no PNG written")
        self.assertEqual(png.mode, "L")
        self.assertEqual(png.size, (e2e.GRADIENT_W, e2e.GRADIENT_H))
        saved = np.asarray(png)[:e2e.VIEW_H, :e2e.VIEW_W].astype(np.int16)
        differs = saved != shown
        differs[e2e.NAV_Y:, e2e.NAV_X:] = False
        self.assertEqual(int(differs.sum()), 0)
        self.assertFalse(os.path.exists(target))

    def test_dicom_from_the_load_button_shows_its_window(self):
        # An empty program folder: the open dialog would put a listed file's name into the
        # typed location.
        os.remove(self.path)
        self.app.args = []
        app = self.app.start()
        mouse(app, 650, 500, 1)  # "Load File"
        answer_chooser("Choose a RAW/DCM image file to open", MR_SMALL)
        self.assertTrue(e2e.wait_for(lambda: app.title() == MR_SMALL), "the title did not change")
        ds = pydicom.dcmread(MR_SMALL)
        samples = ds.pixel_array.astype(np.int64)
        # The file's window, centre 600 and width 1600, spans the values -200..1399; the lowest
        # one becomes level 0 (it lies below every sample), so levels are samples + 200 and the
        # window 0..1599. Not inverted.
        c, w = float(ds.WindowCenter), float(ds.WindowWidth)
        low, high = c - 0.5 - (w - 1) / 2, c - 0.5 + (w - 1) / 2
        base = min(int(samples.min()), int(np.floor(low)))
        lo, hi = np.float32(round(low - base)), np.float32(round(high - base))
        self.assertEqual((lo, hi), (0, 1599))
        levels = (np.clip((samples - base).astype(np.float32), lo, hi) - lo) * (np.float32(255) / (hi - lo))
        expected = np.where(levels < 255, levels, 255).astype(np.uint8).astype(np.int16)

        def lit(shot):
            light = np.asarray(shot)[412:428, 8:16].reshape(-1, 3)
            return any(r > 200 and g > 200 and b < 100 for r, g, b in light)

        def shown(shot):
            return int((viewer_gray(shot)[:64, :64] != expected).sum()) == 0 and lit(shot)
        shot = e2e.wait_for_screen(app, shown)
        shot.save(app.path("dicom.png"))
        self.assertEqual(int((viewer_gray(shot)[:64, :64] != expected).sum()), 0)
        self.assertTrue(lit(shot), "the threshold light is off")
        app.key("Escape")


if __name__ == "__main__":
    unittest.main()
