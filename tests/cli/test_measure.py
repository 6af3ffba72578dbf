#!/usr/bin/python3
"""build/quorvel-cli stats and profile against numpy, computed here from the definitions on
images made here: a constant, a ramp, seeded noise and a disc as RAW files, and DICOM files
made with pydicom (signed samples with a rescale and Pixel Spacing, several frames, Imager
Pixel Spacing with and without the magnification factor), whose values pydicom's own
modality LUT gives. Float RAW files wait for the RAW layout options of the command line.
"""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
CLI = os.path.join(BINARY_DIR, "quorvel-cli")
CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
DX_STORAGE = "1.2.840.10008.5.1.4.1.1.1.1"
SRB_UM = 130.0


def cli(*args):
    done = subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def stats_json(*args):
    code, out, err = cli("stats", "--json", *args)
    if code != 0:
        raise AssertionError(f"stats {args}: exit {code}: {err}")
    return json.loads(out)


# ---- The definitions, in numpy ----

def region_mask(shape, roi):
    """The pixels of the region X,Y,W,H[,ellipse] inside an image of that (rows, columns)
    shape, by the exact integer form of the ellipse's inequality."""
    rows, columns = shape
    x, y, w, h = (int(v) for v in roi.split(",")[:4])
    j, i = np.mgrid[0:rows, 0:columns].astype(np.int64)
    mask = (i >= x) & (i < x + w) & (j >= y) & (j < y + h)
    if roi.endswith(",ellipse"):
        a, b = 2 * (i - x) - w + 1, 2 * (j - y) - h + 1
        mask &= a * a * h * h + b * b * w * w <= w * w * h * h
    return mask


def numpy_stats(values, roi, pixel_area_mm2):
    chosen = values[region_mask(values.shape, roi)]
    n = chosen.size
    sd = float(np.std(chosen, ddof=1)) if n > 1 else None
    mean = float(np.mean(chosen))
    return {"n": n, "mean": mean, "sd": sd, "min": float(chosen.min()),
            "max": float(chosen.max()), "median": float(np.median(chosen)), "areaPx": n,
            "areaMm2": n * pixel_area_mm2 if pixel_area_mm2 else None,
            "snr": mean / sd if sd else None}


def bilinear(values, x, y):
    rows, columns = values.shape
    x, y = np.clip(x, 0, columns - 1), np.clip(y, 0, rows - 1)
    x0, y0 = np.floor(x).astype(np.int64), np.floor(y).astype(np.int64)
    x1, y1 = np.minimum(x0 + 1, columns - 1), np.minimum(y0 + 1, rows - 1)
    fx, fy = x - x0, y - y0
    top = (1 - fx) * values[y0, x0] + fx * values[y0, x1]
    bottom = (1 - fx) * values[y1, x0] + fx * values[y1, x1]
    return (1 - fy) * top + fy * bottom


def numpy_profile(values, line, width, spacing_mm):
    x1, y1, x2, y2 = (float(v) for v in line.split(","))
    dx, dy = x2 - x1, y2 - y1
    length = math.hypot(dx, dy)
    n = int(math.floor(length + 0.5)) + 1
    t = np.arange(n, dtype=np.float64)
    steps = max(n - 1, 1)
    across = np.arange(width, dtype=np.float64) - (width - 1) / 2
    px = x1 + t[:, None] * dx / steps + across[None, :] * (-dy / length)
    py = y1 + t[:, None] * dy / steps + across[None, :] * (dx / length)
    profile = bilinear(values, px, py).mean(axis=1)
    distance_px = t * length / steps
    distance_mm = None
    if spacing_mm:
        distance_mm = t * math.hypot(dx * spacing_mm[0], dy * spacing_mm[1]) / steps
    return distance_px, distance_mm, profile


def parse_csv(text):
    rows = list(csv.reader(io.StringIO(text)))
    assert rows[0] == ["distance_px", "distance_mm", "value"], rows[0]
    return rows[1:]


# ---- The images ----

def seeded(seed):
    return np.random.default_rng(seed)


def raw_images():
    """name -> 16-bit levels (rows x columns), the values of a RAW file."""
    disc = seeded(3).normal(1000, 20, (120, 160))
    j, i = np.mgrid[0:120, 0:160]
    disc[(i - 80.0) ** 2 + (j - 60.0) ** 2 <= 30 ** 2] += 2000
    return {
        "constant": np.full((48, 64), 1234, dtype=np.uint16),
        "ramp": (3 * np.arange(64)[None, :] + 7 * np.arange(48)[:, None]).astype(np.uint16),
        "noise": seeded(5).integers(0, 65536, (193, 257), dtype=np.uint16),
        "disc": np.clip(np.rint(disc), 0, 65535).astype(np.uint16),
    }


def write_dicom(path, samples, modality, sop_class, **attributes):
    """An explicit VR little endian file of 16-bit samples (frames x rows x columns or rows x
    columns), signed when their dtype is."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.Modality = modality
    ds.Rows, ds.Columns = samples.shape[-2:]
    if samples.ndim == 3:
        ds.NumberOfFrames = samples.shape[0]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    ds.PixelRepresentation = 1 if samples.dtype.kind == "i" else 0
    for keyword, value in attributes.items():
        setattr(ds, keyword, value)
    ds.PixelData = samples.astype("<i2" if samples.dtype.kind == "i" else "<u2").tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return path


def dicom_values(path, frame=0):
    ds = pydicom.dcmread(path)
    pixels = ds.pixel_array
    if pixels.ndim == 3:
        pixels = pixels[frame]
    return np.asarray(apply_modality_lut(pixels, ds), dtype=np.float64)


class MeasureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quorvel_measure_")
        cls.raw = {}
        for name, levels in raw_images().items():
            path = os.path.join(cls.folder, name + ".raw")
            levels.astype("<u2").tofile(path)
            cls.raw[name] = (path, levels.astype(np.float64))
        ct = seeded(9).normal(-200, 300, (90, 110)).astype(np.int16)
        cls.ct = write_dicom(os.path.join(cls.folder, "ct.dcm"), ct, "CT", CT_STORAGE,
                             RescaleSlope="0.75", RescaleIntercept="-100.5",
                             PixelSpacing=["0.5", "0.25"])  # rows 0.5 mm apart, columns 0.25
        frames = np.stack([seeded(20 + k).normal(500 * (k + 1), 50, (40, 50)) for k in range(3)])
        cls.frames = write_dicom(os.path.join(cls.folder, "frames.dcm"),
                                 np.clip(frames, 0, 65535).astype(np.uint16), "CT", CT_STORAGE,
                                 RescaleSlope="1", RescaleIntercept="-1024")
        dx = seeded(11).normal(8000, 400, (60, 80)).astype(np.uint16)
        cls.dx_magnified = write_dicom(os.path.join(cls.folder, "dx_magnified.dcm"), dx, "DX",
                                       DX_STORAGE, ImagerPixelSpacing=["0.15", "0.15"],
                                       EstimatedRadiographicMagnificationFactor="1.25")
        cls.dx_detector = write_dicom(os.path.join(cls.folder, "dx_detector.dcm"), dx, "DX",
                                      DX_STORAGE, ImagerPixelSpacing=["0.1", "0.2"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assertNumbers(self, ours, theirs, scale, what):
        """Equal to at least 10 significant digits, relative to the values' size."""
        for key, expected in theirs.items():
            got = ours[key]
            if expected is None or got is None:
                self.assertEqual(got, expected, f"{what}: {key}")
            else:
                self.assertTrue(math.isclose(got, expected, rel_tol=1e-10, abs_tol=1e-12 * scale),
                                f"{what}: {key} {got!r} against numpy's {expected!r}")

    def test_regions_of_raw_images_match_numpy(self):
        rois = ["5,7,20,11", "0,0,64,48", "-3,-4,10,9", "50,40,30,30", "2,3,1,1",
                "4,4,13,9,ellipse", "10,6,14,20,ellipse", "-6,-5,20,14,ellipse", "30,20,2,10,ellipse",
                "150,0,200,300", "60,50,41,41,ellipse"]
        for name, (path, values) in self.raw.items():
            rows, columns = values.shape
            usable = [r for r in rois if region_mask(values.shape, r).any()]
            args = [path, "--height", str(rows)]
            for roi in usable:
                args += ["--roi", roi]
            [result] = stats_json(*args)
            self.assertEqual(result["file"], path)
            self.assertIsNone(result["pixelSpacing"])
            self.assertEqual(len(result["regions"]), len(usable))
            scale = float(np.abs(values).max()) or 1.0
            for roi, region in zip(usable, result["regions"]):
                self.assertNumbers(region, numpy_stats(values, roi, None), scale, f"{name} {roi}")

    def test_dicom_values_follow_the_rescale_and_pixel_spacing(self):
        values = dicom_values(self.ct)
        self.assertLess(values.min(), -1000)  # signed samples well below zero
        rois = ["0,0,110,90", "10,10,31,17,ellipse", "-20,50,60,60,ellipse", "70,0,40,1"]
        args = [self.ct, "--cnr", "--srb", str(SRB_UM)]
        for roi in rois:
            args += ["--roi", roi]
        [result] = stats_json(*args)
        self.assertEqual(result["unit"], "HU")
        self.assertEqual(result["pixelSpacing"], {"x": 0.25, "y": 0.5, "atDetector": False})
        for roi, region in zip(rois, result["regions"]):
            expected = numpy_stats(values, roi, 0.125)
            expected["snrN"] = expected["snr"] * 88.6 / SRB_UM
            self.assertNumbers(region, expected, 1000.0, roi)
        first, second = (numpy_stats(values, roi, None) for roi in rois[:2])
        self.assertNumbers(result, {"cnr": abs(first["mean"] - second["mean"]) / second["sd"]},
                           1.0, "cnr")

    def test_a_frame_of_several(self):
        for frame in (1, 3):
            [result] = stats_json(self.frames, "--frame", str(frame), "--roi", "3,4,30,20,ellipse")
            self.assertEqual(result["frame"], frame)
            expected = numpy_stats(dicom_values(self.frames, frame - 1), "3,4,30,20,ellipse", None)
            self.assertNumbers(result["regions"][0], expected, 2000.0, f"frame {frame}")
        code, out, err = cli("stats", self.frames, "--frame", "4", "--roi", "0,0,5,5")
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, f"quorvel-cli: {self.frames}: has no frame 4 (it holds 3)\n")

    def test_pixel_size_from_the_detector_pitch(self):
        [magnified, detector] = stats_json(self.dx_magnified, self.dx_detector, "--roi", "0,0,10,10")
        self.assertEqual(magnified["pixelSpacing"], {"x": 0.15 / 1.25, "y": 0.15 / 1.25,
                                                     "atDetector": False})
        self.assertAlmostEqual(magnified["regions"][0]["areaMm2"], 100 * 0.12 * 0.12, places=12)
        self.assertEqual(detector["pixelSpacing"], {"x": 0.2, "y": 0.1, "atDetector": True})
        code, out, _ = cli("stats", self.dx_detector, "--roi", "0,0,10,10")
        self.assertEqual(code, 0)
        self.assertIn("  pixel size: 0.2 x 0.1 mm (at the detector)\n", out)
        # The command line's spacing wins over the file's.
        [given] = stats_json(self.dx_detector, "--roi", "0,0,10,10", "--pixel-spacing", "0.05")
        self.assertEqual(given["pixelSpacing"], {"x": 0.05, "y": 0.05, "atDetector": False})
        self.assertAlmostEqual(given["regions"][0]["areaMm2"], 0.25, places=12)

    def test_profiles_match_numpy(self):
        path, ramp = self.raw["ramp"]
        noise_path, noise = self.raw["noise"]
        disc_path, disc = self.raw["disc"]
        ct_values = dicom_values(self.ct)
        cases = [
            (path, ramp, "2,3,40,3", 1, None),
            (path, ramp, "50.5,40.25,3.75,1.5", 3, [0.1, 0.1]),
            (path, ramp, "-10,-10,70,60", 1, None),  # ends clamped to the border
            (noise_path, noise, "0,0,256,192", 1, None),
            (noise_path, noise, "10,100,200,20.5", 4, [0.2, 0.1]),
            (noise_path, noise, "100,5,100,180", 5, None),
            (disc_path, disc, "20,60,140,60", 7, None),
            (self.ct, ct_values, "5,80,100,3", 3, None),  # the file's own spacing
        ]
        for path, values, line, width, spacing in cases:
            args = ["profile", path, "--line", line, "--width", str(width)]
            if path.endswith(".raw"):
                args += ["--height", str(values.shape[0])]
            if spacing:
                args += ["--pixel-spacing", ",".join(map(str, spacing))]
            code, out, err = cli(*args)
            self.assertEqual((code, err), (0, ""), line)
            rows = parse_csv(out)
            if path == self.ct:
                spacing = [0.25, 0.5]
            distance_px, distance_mm, expected = numpy_profile(values, line, width, spacing)
            self.assertEqual(len(rows), len(expected), line)
            got = np.array([[float(r[0]), float(r[2])] for r in rows])
            np.testing.assert_allclose(got[:, 0], distance_px, rtol=1e-12, atol=1e-12)
            np.testing.assert_allclose(got[:, 1], expected, rtol=1e-10,
                                       atol=1e-10 * np.abs(values).max(), err_msg=line)
            if spacing:
                np.testing.assert_allclose([float(r[1]) for r in rows], distance_mm, rtol=1e-12)
            else:
                self.assertTrue(all(r[1] == "" for r in rows), line)

    def test_profile_to_a_file_reports_the_fwhm(self):
        # A disc of radius 30 across its centre: 61 samples at or above half height.
        path, disc = self.raw["disc"]
        target = os.path.join(self.folder, "disc.csv")
        code, out, err = cli("profile", path, "--height", "120", "--line", "20,60,140,60",
                             "--pixel-spacing", "0.5", "-o", target)
        self.assertEqual((code, err), (0, ""))
        fwhm_px = float(out.split("FWHM ")[1].split(" px")[0])
        self.assertTrue(out.startswith(f"{path}: 121 samples over 120 px (60 mm), FWHM "), out)
        self.assertLess(abs(fwhm_px - 61), 1.5)
        self.assertIn(f"({fwhm_px * 0.5:g} mm)", out)
        with open(target) as f:
            self.assertEqual(len(parse_csv(f.read())), 121)

    def test_many_inputs_and_jobs(self):
        paths = [self.raw[name][0] for name in ("constant", "ramp", "noise")]
        args = ["--height", "48", "--roi", "0,0,10,10", "--roi", "5,5,3,3,ellipse"]
        one = stats_json(*paths, *args)
        self.assertEqual(stats_json(*paths, *args, "-j", "3"), one)
        self.assertEqual([r["file"] for r in one], paths)
        # A constant region has SD 0: its SNR is not a number.
        self.assertEqual((one[0]["regions"][0]["sd"], one[0]["regions"][0]["snr"]), (0, None))
        # A region outside one input fails that input alone.
        code, out, err = cli("stats", "--json", paths[0], self.ct, "--height", "48",
                             "--roi", "100,0,10,10")
        self.assertEqual(code, 2)
        self.assertEqual([r["file"] for r in json.loads(out)], [paths[0], self.ct])
        self.assertIn("error", json.loads(out)[0])
        self.assertIn(f"{paths[0]}: region 1 (rectangle 100,0,10,10) holds no pixel of the "
                      "64 x 48 image\n", err)

        code, out, err = cli("profile", *paths, "--height", "48", "--line", "0,0,5,0")
        self.assertEqual((code, err), (0, ""))
        blocks = out.split("# ")[1:]
        self.assertEqual([b.splitlines()[0] for b in blocks], paths)
        folder = os.path.join(self.folder, "profiles")
        code, out, err = cli("profile", *paths, "--height", "48", "--line", "0,0,5,0",
                             "-j", "2", "-o", folder)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(folder)), ["constant.csv", "noise.csv", "ramp.csv"])
        with open(os.path.join(folder, "ramp.csv")) as f:
            self.assertEqual(f.read(), blocks[1].split("\n", 1)[1])

    def test_text_for_people(self):
        code, out, err = cli("stats", self.ct, "--roi", "0,0,10,10", "--roi", "20,20,5,5,ellipse",
                             "--cnr", "--srb", "100")
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[:4], [self.ct, "  values in:  HU", "  pixel size: 0.25 x 0.5 mm",
                                     "  region 1:   rectangle 0,0,10,10"])
        self.assertRegex(lines[4], r"^    N 100, mean \S+, SD \S+, min \S+, max \S+, median \S+$")
        self.assertRegex(lines[5], r"^    area 100 px \(12.5 mm2\), SNR \S+, SNRN \S+$")
        self.assertEqual(lines[6], "  region 2:   ellipse 20,20,5,5")
        self.assertRegex(lines[-1], r"^  CNR:        \S+ \(region 1 against region 2\)$")


if __name__ == "__main__":
    unittest.main()
