#!/usr/bin/python3
"""Derives what DicomImage must give for DICOM files: levels and window, or the failure.

Usage:
  image_expectations.py OUTPUT_DIR                      every file of pydicom's test_files
  image_expectations.py OUTPUT_DIR --fixtures MANIFEST  the files a manifest lists

A manifest line is "FILE REFERENCE TOLERANCE": FILE must decode to the levels of REFERENCE (an
uncompressed file; "-" for FILE itself) within TOLERANCE per level.

Writes OUTPUT_DIR/expectations.txt, one block per file:
  file PATH
  image FRAMES TOLERANCE LEVELS_FILE       LEVELS_FILE: every frame's levels, 16-bit little endian
  window LOW HIGH | window -               the file's window in levels, rounded
  inverted 0|1                             shown with low values white: MONOCHROME1 or an
                                           INVERSE Presentation LUT Shape, turned round once
                                           more by a negative rescale slope
  failure KIND [TEXT]                      instead of image/window: the failure DicomImage gives
  values VALUES_FILE                       with a Modality LUT: frame 0's modality values,
                                           pydicom's apply_modality_lut, 64-bit floats
  grays GRAYS_FILE                         for a window that is no straight line (a VOI LUT
                                           Sequence, SIGMOID, a Modality LUT): frame 0's
                                           grays 0..255, pydicom's apply_voi_lut after
                                           apply_modality_lut over its output range
  reference pydicom|gdcm|file              where the samples came from
  end

The samples are pydicom's pixel_array (of the file itself for uncompressed and RLE data; of
GDCM's decompressed copy, "gdcmconv --raw", for the JPEG family, JPEG-LS and JPEG 2000); the
rule that maps them to levels is written out here in numpy, independently of the C++ code.
Needs Debian's python3-pydicom, python3-numpy and libgdcm-tools.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy
import pydicom
from pydicom.uid import UID

warnings.simplefilter("ignore")

NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.2"}
RLE = "1.2.840.10008.1.2.5"
LOSSY = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.81",
         "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.203"}
DIRECTORY = "1.2.840.10008.1.3.10"


def test_files():
    return os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def read(path):
    try:
        return pydicom.dcmread(path, force=True)
    except Exception:
        return None


def is_dicom(path, ds):
    with open(path, "rb") as f:
        head = f.read(132)
    if len(head) == 132 and head[128:] == b"DICM":
        return True
    return ds is not None and "SOPClassUID" in ds


def frame_count(ds):
    """Number of Frames by its leading digits, as the reader takes it ("1A" is 1); 1 when absent."""
    match = re.match(r"\s*\+?(\d+)", str(ds.get("NumberOfFrames", "1")))
    return max(int(match.group(1)), 1) if match else 1


def frames_of(ds, samples_ds, array):
    """The array as frames of ds, with the pixels of samples_ds: a PALETTE COLOR file's reference
    may be its colours."""
    frames = frame_count(ds)
    colour = int(samples_ds.get("SamplesPerPixel", 1)) == 3
    shape = (frames, int(ds.Rows), int(ds.Columns)) + ((3,) if colour else ())
    return array.reshape(shape)


def values(header, samples_ds, array):
    """The values s of the level rule: the stored bits of the header's Bits Stored and High Bit,
    sign-extended for Pixel Representation 1; the luminance for colour."""
    bits_allocated = int(header.BitsAllocated)
    bits_stored = int(header.get("BitsStored", bits_allocated))
    high_bit = int(header.get("HighBit", bits_stored - 1))
    raw = array.astype(numpy.int64) & ((1 << bits_allocated) - 1)
    v = (raw >> (high_bit + 1 - bits_stored)) & ((1 << bits_stored) - 1)
    if int(header.get("PixelRepresentation", 0)) == 1:
        v = numpy.where(v & (1 << (bits_stored - 1)), v - (1 << bits_stored), v)
    photometric = str(samples_ds.get("PhotometricInterpretation", "MONOCHROME2"))
    if v.ndim == 4:
        if photometric.startswith("YBR_") and photometric not in ("YBR_RCT", "YBR_ICT"):
            return v[..., 0]
        weighted = 299 * v[..., 0] + 587 * v[..., 1] + 114 * v[..., 2] + 500
        return numpy.floor_divide(weighted, 1000)
    return v


def number(ds, keyword, index=0):
    value = ds.get(keyword)
    if value is None or value == "":
        return None
    if isinstance(value, pydicom.multival.MultiValue):
        if len(value) <= index:
            return None
        value = value[index]
    elif index > 0:
        return None
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def window_in_stored(ds):
    centre, width = number(ds, "WindowCenter"), number(ds, "WindowWidth")
    if centre is None or width is None:
        return None
    if width <= 0:
        return None
    # Below a width of 1 the linear rule's ends cross: such a window is taken as exact.
    exact = str(ds.get("VOILUTFunction", "")) == "LINEAR_EXACT" or width < 1
    low = centre - width / 2 if exact else centre - 0.5 - (width - 1) / 2
    high = centre + width / 2 if exact else centre - 0.5 + (width - 1) / 2
    if ds.get("ModalityLUTSequence"):
        # The first and last input the table maps into the window, or its whole input.
        entries, first = modality_table(ds)
        inside = numpy.nonzero((entries >= low) & (entries <= high))[0]
        if len(inside) == 0:
            inside = [0, len(entries) - 1]
        return [first + int(inside[0]), first + int(inside[-1])]
    slope = number(ds, "RescaleSlope") or 1.0
    intercept = number(ds, "RescaleIntercept") or 0.0
    ends = sorted([(low - intercept) / slope, (high - intercept) / slope])
    return ends


def modality_table(ds):
    """The Modality LUT's entries and first mapped value, as pydicom's apply_modality_lut takes them."""
    from pydicom.pixel_data_handlers.util import apply_modality_lut
    descriptor = ds.ModalityLUTSequence[0].LUTDescriptor
    entries = descriptor[0] or 65536
    inputs = numpy.arange(descriptor[1], descriptor[1] + entries)
    return apply_modality_lut(inputs, ds).astype(numpy.float64), descriptor[1]


def levels(ds, s):
    lowest, highest = int(s.min()), int(s.max())
    shift = 0
    while (highest - lowest) >> shift > 65535:
        shift += 1
    base = lowest
    window = window_in_stored(ds)
    if window is not None and window[0] < lowest:
        low = math.floor(window[0])
        if (highest - low) >> shift <= 65535:
            base = low
    out = numpy.clip((s - base) >> shift, 0, 65535).astype("<u2")
    if window is None:
        return out, None
    ends = [(w - base) / 2 ** shift for w in window]
    return out, [int(min(max(math.floor(e + 0.5), 0), 65535)) for e in ends]


def curve_grays(ds, samples_ds, frame):
    """pydicom's grays of a frame for a window that is a table (VOI LUT Sequence, taken first),
    a SIGMOID, or any window over a Modality LUT's values, light at high levels as the reader
    gives them; None for other windows."""
    width = number(ds, "WindowWidth")
    table = bool(ds.get("VOILUTSequence"))
    windowed = number(ds, "WindowCenter") is not None and width is not None and width > 0
    sigmoid = str(ds.get("VOILUTFunction", "")) == "SIGMOID" and windowed
    modality = bool(ds.get("ModalityLUTSequence")) and windowed
    if not table and not sigmoid and not modality:
        return None
    from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_voi_lut
    header = pydicom.Dataset(ds)
    header.PixelRepresentation = samples_ds.get("PixelRepresentation", 0)
    # An OW table is unpacked in the byte order the copy must be told.
    header.is_little_endian, header.is_implicit_VR = ds.is_little_endian, ds.is_implicit_VR
    out = apply_voi_lut(apply_modality_lut(frame, header), header).astype(numpy.float64)
    if table:
        # The table's entries lie within its bits.
        low, high = 0, 2 ** int(ds.VOILUTSequence[0].LUTDescriptor[2]) - 1
    elif modality:
        # apply_windowing's output range after a Modality LUT: the table's bits.
        low, high = 0, 2 ** int(ds.ModalityLUTSequence[0].LUTDescriptor[2]) - 1
    else:
        # The output range apply_windowing maps onto: the stored range through the rescale.
        bits = int(header.BitsStored)
        low, high = (0, 2 ** bits - 1) if int(header.PixelRepresentation) == 0 else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)
        slope, intercept = number(ds, "RescaleSlope"), number(ds, "RescaleIntercept")
        if slope is not None and intercept is not None:
            low, high = low * slope + intercept, high * slope + intercept
    grays = (out - low) / (high - low) * 255
    return numpy.floor(grays + 0.5).astype("u1")


def inverted(ds):
    inverse = (str(ds.get("PhotometricInterpretation", "")) == "MONOCHROME1"
               or str(ds.get("PresentationLUTShape", "")) == "INVERSE")
    return inverse != ((number(ds, "RescaleSlope") or 1.0) < 0)


def needed_bytes(ds):
    try:
        frames = frame_count(ds)
        bits = int(ds.Rows) * int(ds.Columns) * int(ds.get("SamplesPerPixel", 1)) * int(ds.BitsAllocated)
        return (frames * bits + 7) // 8
    except Exception:
        return 1 << 62


def gdcm_raw(path, work):
    out = os.path.join(work, "raw.dcm")
    if os.path.exists(out):
        os.remove(out)
    result = subprocess.run(["gdcmconv", "--raw", path, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode != 0 or not os.path.exists(out):
        return None
    return read(out)


def samples(path, ds, work):
    """(source, dataset the samples describe, array) or None when no reference decodes it."""
    syntax = str(ds.file_meta.get("TransferSyntaxUID", "")) if hasattr(ds, "file_meta") else ""
    if syntax in NATIVE or syntax == RLE or syntax == "":
        try:
            return "pydicom", ds, ds.pixel_array
        except Exception:
            # pydicom refuses some headers that other readers take (a Number of Frames of "1A");
            # GDCM's copy stands in then, unless the pixel data is short, which GDCM pads.
            if syntax == RLE or len(ds.PixelData) < needed_bytes(ds):
                return None
    raw = gdcm_raw(path, work)
    if raw is None or "PixelData" not in raw:
        return None
    try:
        return "gdcm", raw, raw.pixel_array
    except Exception:
        return None


def failure(path, ds):
    """The failure DicomImage must report for a file no reference decodes."""
    if not is_dicom(path, ds):
        return "kNotDicom", ""
    meta_class = str(ds.file_meta.get("MediaStorageSOPClassUID", "")) if hasattr(ds, "file_meta") else ""
    if meta_class == DIRECTORY or "DirectoryRecordSequence" in ds:
        return "kDicomdir", ""
    if "PixelData" not in ds:
        sop = str(ds.get("SOPClassUID", meta_class))
        name = UID(sop).name if sop else ""
        if name and name != sop:
            short = name[:-len(" Storage")] if name.endswith(" Storage") else name
            return "kNoImage", "holds no image (%s)" % short
        return "kNoImage", "holds no image (SOP class %s)" % sop if sop else "holds no image"
    if not ds.get("Rows") or not ds.get("Columns"):
        return "kUnsupportedPixels", ""
    syntax = str(ds.file_meta.get("TransferSyntaxUID", "")) if hasattr(ds, "file_meta") else ""
    if syntax in NATIVE or syntax == "":
        return "kIncompletePixelData", ""
    return "kDamagedData", ""


def describe(path, reference, tolerance, out_dir, index, work):
    lines = ["file %s" % path]
    ds = read(path)
    ref_path = path if reference == "-" else reference
    ref = ds if reference == "-" else read(reference)
    found = samples(ref_path, ref, work) if ref is not None and is_dicom(ref_path, ref) and "PixelData" in ref else None
    if found is None:
        kind, text = failure(path, ds)
        return lines + [("failure %s %s" % (kind, text)).rstrip(), "end"]
    source, samples_ds, array = found
    syntax = str(ds.file_meta.get("TransferSyntaxUID", "")) if hasattr(ds, "file_meta") else ""
    if tolerance is None:
        tolerance = 1 if syntax in LOSSY else 0
    s = values(ds, samples_ds, frames_of(ds, samples_ds, array))
    out, window = levels(ds, s)
    level_file = os.path.join(out_dir, "%03d.levels" % index)
    with open(level_file, "wb") as f:
        f.write(out.tobytes())
    lines.append("image %d %d %s" % (out.shape[0], tolerance, level_file))
    lines.append("window %d %d" % tuple(window) if window else "window -")
    lines.append("inverted %d" % inverted(ds))
    if ds.get("ModalityLUTSequence"):
        from pydicom.pixel_data_handlers.util import apply_modality_lut
        value_file = os.path.join(out_dir, "%03d.values" % index)
        with open(value_file, "wb") as f:
            f.write(apply_modality_lut(frames_of(ds, samples_ds, array)[0], ds).astype("<f8").tobytes())
        lines.append("values %s" % value_file)
    grays = curve_grays(ds, samples_ds, frames_of(ds, samples_ds, array)[0])
    if grays is not None:
        gray_file = os.path.join(out_dir, "%03d.grays" % index)
        with open(gray_file, "wb") as f:
            f.write(grays.tobytes())
        lines.append("grays %s" % gray_file)
    lines.append("reference %s" % (source if reference == "-" else "file"))
    return lines + ["end"]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    entries = []
    if len(sys.argv) > 3 and sys.argv[2] == "--fixtures":
        with open(sys.argv[3]) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    entries.append((parts[0], parts[1], int(parts[2])))
    else:
        for root, _, names in sorted(os.walk(test_files())):
            for name in sorted(names):
                entries.append((os.path.join(root, name), "-", None))
    blocks = []
    with tempfile.TemporaryDirectory() as work:
        for index, (path, reference, tolerance) in enumerate(entries):
            blocks += describe(path, reference, tolerance, out_dir, index, work)
    with open(os.path.join(out_dir, "expectations.txt"), "w") as f:
        f.write("\n".join(blocks) + "\n")


if __name__ == "__main__":
    main()
