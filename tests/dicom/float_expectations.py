#!/usr/bin/python3
"""Makes DICOM files of Float Pixel Data and Double Float Pixel Data (parametric maps) with
pydicom, and writes what pydicom's pixel_array makes of each for the test to compare with.

Usage: float_expectations.py OUTPUT_DIR
Writes the files and OUTPUT_DIR/expectations.txt, one block per file:
  file PATH SAMPLE FRAMES ROWS COLUMNS BIG   SAMPLE f32 or f64, BIG 1 for big-endian data
  values PATH                                pixel_array of every frame as little-endian f8
  window CENTRE WIDTH                        the file's window, or "window - -"
  end
Needs Debian's python3-pydicom and numpy.
"""
import os
import sys
import warnings

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

warnings.simplefilter("ignore")

PARAMETRIC_MAP = "1.2.840.10008.5.1.4.1.1.30"


def write(path, values, syntax, window=None):
    """values: frames x rows x columns of float32 or float64."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = syntax
    ds.file_meta.MediaStorageSOPClassUID = PARAMETRIC_MAP
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4." + str(abs(hash(path)) % 10**9)
    ds.SOPClassUID = PARAMETRIC_MAP
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "MR"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = values.shape[0]
    ds.Rows, ds.Columns = values.shape[1:]
    ds.BitsAllocated = values.dtype.itemsize * 8
    if window:
        ds.WindowCenter, ds.WindowWidth = window
    big = syntax == ExplicitVRBigEndian
    # The value's bytes are written as they are: in the data set's byte order.
    data = values.astype(values.dtype.newbyteorder(">" if big else "<")).tobytes()
    if values.dtype.itemsize == 4:
        ds.FloatPixelData = data
    else:
        ds.DoubleFloatPixelData = data
    ds.is_little_endian = not big
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.save_as(path, write_like_original=False)


def field(frames, rows, columns, dtype, low, high, seed):
    """A smooth field from low to high plus a little noise, per frame."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:rows, 0:columns]
    base = (x + y) / (rows + columns - 2)
    stack = numpy.stack([numpy.roll(base, k, axis=1) for k in range(frames)])
    stack = stack + rng.random(stack.shape) * 0.01
    stack = (stack - stack.min()) / (stack.max() - stack.min())
    return (low + (high - low) * stack).astype(dtype)


def main(out):
    cases = []
    single = field(1, 40, 30, "f4", -2.5, 7.25, 1)
    cases.append(("single.dcm", single, ExplicitVRLittleEndian, ("1.5", "4")))
    stack = field(3, 17, 23, "f4", 0.0, 1500.0, 2)
    stack[1, 3, 4] = numpy.nan
    stack[1, 8, 9] = numpy.inf
    stack[2, 0, 0] = -numpy.inf
    cases.append(("big_stack.dcm", stack, ExplicitVRBigEndian, None))
    doubles = field(2, 19, 11, "f8", 1e-4, 3e-4, 3)
    cases.append(("implicit_double.dcm", doubles, ImplicitVRLittleEndian, ("2e-4", "1e-4")))
    tiny = field(1, 9, 13, "f8", -1e6, -1e6 + 0.5, 4)
    cases.append(("big_double.dcm", tiny, ExplicitVRBigEndian, None))

    with open(os.path.join(out, "expectations.txt"), "w") as lines:
        for name, values, syntax, window in cases:
            path = os.path.join(out, name)
            write(path, values, syntax, window)
            read = pydicom.dcmread(path).pixel_array.reshape(values.shape)
            assert numpy.array_equal(read, values, equal_nan=True), name
            values_path = path + ".values"
            read.astype("<f8").tofile(values_path)
            sample = "f32" if values.dtype.itemsize == 4 else "f64"
            frames, rows, columns = values.shape
            big = 1 if syntax == ExplicitVRBigEndian else 0
            lines.write("file %s %s %d %d %d %d\n" % (path, sample, frames, rows, columns, big))
            lines.write("values %s\n" % values_path)
            lines.write("window %s %s\n" % (window if window else ("-", "-")))
            lines.write("end\n")


if __name__ == "__main__":
    main(sys.argv[1])
