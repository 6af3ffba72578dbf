#!/usr/bin/python3
"""A compressed multi-frame DICOM file named on the command line, seen on the screen.

pydicom's CT_small slice and its upside-down copy become a two-frame file, which gdcmconv
compresses to JPEG-LS lossless. The program, started with that file, must read it through the
DICOM route (the command line no longer reads .dcm files as RAW), name the frame in its title
and show the first frame through the file's view: levels = samples - the lowest sample, the
lowest to the highest level spread over the grays, not inverted. Page Down must show the second
frame and Page Up the first again. Every expected picture is computed here from pydicom's samples
by that rule, independently of the program.
"""
import os
import subprocess
import sys
import unittest

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

CT_SMALL = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "CT_small.dcm")


def shown(levels, low, high):
    """Levels low..high onto 0..255 in single precision, clamped outside, not inverted."""
    lo, hi = np.float32(low), np.float32(high)
    clamped = np.clip(levels.astype(np.float32), lo, hi)
    return e2e.to_byte((clamped - lo) * (np.float32(255) / (hi - lo)))


class DicomFramesTest(unittest.TestCase):
    def setUp(self):
        ds = pydicom.dcmread(CT_SMALL)
        first = ds.pixel_array.astype(np.int64)
        frames = [first, first[::-1, :]]
        self.app = e2e.App()
        plain = self.app.path("plain.dcm")
        ds.PixelData = np.stack(frames).astype("<i2").tobytes()
        ds.NumberOfFrames = 2
        ds.save_as(plain)
        self.path = self.app.path("two frames.dcm")
        subprocess.run(["gdcmconv", "--jpegls", plain, self.path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(str(pydicom.dcmread(self.path).file_meta.TransferSyntaxUID),
                         "1.2.840.10008.1.2.4.80")
        # No window in the file: levels from the lowest sample of all frames, shown from the
        # lowest to the highest level.
        base = min(int(f.min()) for f in frames)
        top = max(int(f.max()) for f in frames) - base
        self.expected = [shown(f - base, 0, top) for f in frames]
        self.assertTrue((self.expected[0] != self.expected[1]).any())
        self.app.args.append(self.path)

    def tearDown(self):
        self.app.stop()
        self.app.remove()

    def assert_frame(self, index):
        expected = self.expected[index].astype(np.int16)
        title = "%s [frame %d/2]" % (self.path, index + 1)
        self.assertTrue(e2e.wait_for(lambda: self.app.title() == title), "title " + self.app.title())

        def looks_right(shot):
            return int((np.asarray(shot)[:128, :128, 0].astype(np.int16) != expected).sum()) == 0
        shot = e2e.wait_for_screen(self.app, looks_right)
        if not looks_right(shot):
            shot.save(self.app.path("frame%d.png" % (index + 1)))
        differs = int((np.asarray(shot)[:128, :128, 0].astype(np.int16) != expected).sum())
        self.assertEqual(differs, 0, "frame %d: %d pixels differ" % (index + 1, differs))

    def press(self, key):
        """A key for the viewer. Keys reach it once the zoom worker of the last picture has
        given the controls back (the wait leaves the focus in the zoom field, and a click on
        the picture brings it back to the viewer)."""
        e2e.wait_for_controls(self.app)
        e2e.click(self.app, 400, 300)
        self.app.key(key)

    def test_frames_of_a_compressed_file(self):
        app = self.app.start(name=self.path + " [frame 1/2]")
        self.assert_frame(0)
        self.press("Next")
        self.assert_frame(1)
        self.press("Next")  # the last frame: nothing changes
        self.press("Prior")
        self.assert_frame(0)
        app.key("Escape")
        self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
