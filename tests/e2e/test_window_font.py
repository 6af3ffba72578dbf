"""The window's face on screen: the footer's first label, "Pixel size (W x H):", right-aligned
against its field at x = 100, is drawn wholly inside the window. A wider stand-in face runs
it past the left edge."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402

DARK = (0x44, 0x44, 0x44)
# The footer row's band left of the pixel-size field, where only its label draws.
LABEL_BAND = (0, 490, 100, 510)


class WindowFontTest(unittest.TestCase):
    def test_footer_label_is_drawn_inside_the_window(self):
        app = e2e_common.App()
        try:
            app.start()
            band = app.screenshot().crop(LABEL_BAND)
            ink = [x for x in range(band.width) for y in range(band.height)
                   if band.getpixel((x, y)) != DARK]
            # "Pixel size (W x H):" has 16 glyphs of ink; each leaves several pixels.
            self.assertGreater(len(ink), 150)
            # A margin of background stays left of the first glyph.
            self.assertGreaterEqual(min(ink), 3)
            self.assertLess(max(ink), 100)
            app.key("Escape")
            self.assertEqual(app.wait(), 0)
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
