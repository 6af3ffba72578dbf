#!/usr/bin/python3
"""RAW layouts on the command line: a table of files made here (every sample type, both byte
orders, headers, several frames) exported as 16-bit levels and compared with the levels numpy
computes from the same samples; every frame to numbered files; samples left over as a
warning; layouts and values refused by name; an export reopened at its sidecar's size.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
CLI = os.path.join(BINARY_DIR, "quorvel-cli")

WIDTH, HEIGHT = 41, 29
DTYPES = {"u8": "u1", "u16": "u2", "i16": "i2", "u32": "u4", "i32": "i4", "f32": "f4",
          "f64": "f8"}


def cli(*args):
    """(exit code, stdout, stderr) of one run."""
    done = subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


def samples(name, frames, seed):
    """frames x HEIGHT x WIDTH samples of the type: a slope across the frame plus noise, over
    most of the type's range."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    smooth = (x + 2 * y) / (WIDTH + 2 * HEIGHT)
    field = np.stack([smooth + 0.1 * k for k in range(frames)]) + rng.random((frames, HEIGHT, WIDTH)) * 0.05
    field /= field.max()
    dtype = np.dtype(DTYPES[name])
    if dtype.kind == "f":
        values = (field * 200.0 - 50.0).astype(dtype)
        values[0, 0, 3] = np.nan
        return values
    info = np.iinfo(dtype)
    return (info.min + field * (float(info.max) - info.min)).astype(dtype)


def levels(values):
    """The levels the rule gives the samples: unsigned ones of 16 bits or fewer as they are,
    other integers shifted by their lowest and scaled down into 16 bits, floats spread over
    0..65535 from their finite minimum to their maximum, NaN at 0."""
    if values.dtype.kind == "f":
        finite = values[np.isfinite(values)].astype(np.float64)
        low, high = finite.min(), finite.max()
        spread = (values.astype(np.float64) - low) * (65535.0 / (high - low)) + 0.5
        return np.where(np.isfinite(values), np.clip(np.floor(spread), 0, 65535), 0).astype(np.uint16)
    wide = values.astype(np.int64)
    low, high = int(wide.min()), int(wide.max())
    if low >= 0 and high <= 65535:
        return wide.astype(np.uint16)
    shift = 0
    while (high - low) >> shift > 65535:
        shift += 1
    return ((wide - low) >> shift).astype(np.uint16)


class RawLayoutsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorvel_cli_layouts_")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_every_type_order_header_and_frame_count_exports_its_levels(self):
        rows = []
        for index, name in enumerate(DTYPES):
            for big in (False, True):
                header = (0, 512, 77)[(index + big) % 3]
                frames = (1, 3)[(index + big) % 2]
                rows.append((name, big, header, frames))
        for name, big, header, frames in rows:
            with self.subTest(sample=name, big=big, header=header, frames=frames):
                values = samples(name, frames, seed=len(name) + header)
                stored = values.astype(values.dtype.newbyteorder(">" if big else "<"))
                source = self.path("%s_%d_%d_%d.raw" % (name, big, header, frames))
                with open(source, "wb") as f:
                    f.write(os.urandom(header) + stored.tobytes())
                out = self.path("out_%s_%d.raw" % (name, big))
                args = ["export", "--invert", "--width", str(WIDTH), "--height", str(HEIGHT),
                        "--offset", str(header), "--sample", name, "--frames", str(frames),
                        "--frame", "all", source, "-o", out]
                if big:
                    args.insert(1, "--big-endian")
                code, _, err = cli(*args)
                self.assertEqual((code, err), (0, ""))
                expected = levels(values)
                for k in range(frames):
                    written = np.fromfile(out[:-4] + "_%04d.raw" % (k + 1), dtype="<u2")
                    written = written.reshape(HEIGHT, WIDTH)
                    if values.dtype.kind == "f":
                        # The product in double precision may round the other way at a half.
                        self.assertLessEqual(int(np.abs(written.astype(int) - expected[k]).max()), 1)
                    else:
                        np.testing.assert_array_equal(written, expected[k])
                self.assertFalse(os.path.exists(out[:-4] + "_%04d.raw" % (frames + 1)))

    def test_one_frame_renders_as_the_same_frame_of_all(self):
        values = samples("u16", 3, seed=1)
        source = self.path("stack.raw")
        values.astype("<u2").tofile(source)
        layout = ["--width", str(WIDTH), "--height", str(HEIGHT), "--frames", "0"]
        self.assertEqual(cli("render", *layout, "--frame", "all", source, "-o", self.path("all.png"))[0], 0)
        self.assertEqual(cli("render", *layout, "--frame", "2", source, "-o", self.path("two.png"))[0], 0)
        with Image.open(self.path("all_0002.png")) as a, Image.open(self.path("two.png")) as b:
            self.assertEqual(a.size, (WIDTH, HEIGHT))
            self.assertEqual(a.tobytes(), b.tobytes())
        self.assertTrue(os.path.exists(self.path("all_0003.png")))
        self.assertFalse(os.path.exists(self.path("all_0004.png")))
        # A batch into a folder numbers each input's frames after its name.
        shutil.copy(source, self.path("other.raw"))
        code, _, err = cli("render", *layout, "--frame", "all", source, self.path("other.raw"),
                           "-o", self.path("frames"))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("frames"))),
                         ["other_0001.png", "other_0002.png", "other_0003.png",
                          "stack_0001.png", "stack_0002.png", "stack_0003.png"])
        code, _, err = cli("info", *layout, "--frame", "4", source)
        self.assertEqual(code, 2)
        self.assertIn("stack.raw: has no frame 4: it has 3", err)

    def test_samples_left_over_are_a_warning(self):
        source = self.path("odd.raw")
        np.arange(WIDTH * HEIGHT + 17, dtype="<u2").tofile(source)
        for layout, left in ((["--height", str(HEIGHT)], "17 samples after the last whole row"),
                             (["--width", str(WIDTH), "--height", str(HEIGHT)],
                              "17 samples after the last whole frame")):
            code, _, err = cli("render", *layout, source, "-o", self.path("odd.png"))
            self.assertEqual(code, 0, err)
            self.assertEqual(err, "quorvel-cli: %s: warning: %s are not shown.\n" % (source, left))

    def test_bad_values_and_layouts_are_refused_by_name(self):
        for args, cause in [(("--sample", "u12"), "--sample is one of u8, u16, i16, u32, i32, f32, f64, not 'u12'"),
                            (("--width", "0"), "--width needs a whole number of columns"),
                            (("--offset", "-4"), "--offset needs a whole number of header bytes, not '-4'"),
                            (("--frames", "x"), "--frames needs a whole number of frames"),
                            (("--frame", "0"), "--frame needs a frame number from 1 or all, not '0'"),
                            (("--single-byte", "--sample", "i16"), "--single-byte and --sample i16 disagree")]:
            code, out, err = cli("render", *args, "a.raw", "-o", "a.png")
            self.assertEqual((code, out), (1, ""), args)
            self.assertTrue(err.startswith("quorvel-cli: " + cause), err)
        code, _, err = cli("info", "--frame", "all", "a.raw")
        self.assertEqual(code, 1)
        self.assertIn("--frame all applies to render and export", err)

        source = self.path("short.raw")
        with open(source, "wb") as f:
            f.truncate(3000000)
        code, _, err = cli("render", "--width", "1000", "--height", "1000", "--frames", "2",
                           "--offset", "512", source, "-o", self.path("short.png"))
        self.assertEqual(code, 2)
        self.assertEqual(err, "quorvel-cli: %s: is smaller than its layout: 1000 x 1000 x 2 frames "
                              "of u16 after 512 header bytes need 4000512 bytes, the file has "
                              "3000000\n" % source)

    def test_an_export_reopens_at_its_sidecars_size(self):
        source = self.path("scan.raw")
        samples("u16", 1, seed=4).astype("<u2").tofile(source)
        half = self.path("half.raw")
        code, _, err = cli("export", "--invert", "--height", str(HEIGHT), "--zoom", "0.5", source,
                           "-o", half)
        self.assertEqual((code, err), (0, ""))
        # Without a height the sidecar gives the size; the default height would give another.
        again = self.path("again.raw")
        code, _, err = cli("export", "--invert", half, "-o", again)
        self.assertEqual((code, err), (0, ""))
        with open(again + ".xml", encoding="utf-8") as f:
            sidecar = f.read()
        self.assertIn('<source width="%d" height="%d" />' % (WIDTH // 2, HEIGHT // 2), sidecar)
        with open(half, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
