#!/usr/bin/python3
"""Writes seeds for fuzz_dicom_decoders into OUTPUT_DIR and prints OUTPUT_DIR: the first frame
of each compressed file of pydicom's test data (and of FIXTURE_DIRs, when given) behind the
layout bytes the fuzzer reads, plus the small files themselves.

Usage: decoder_seeds.py OUTPUT_DIR [FIXTURE_DIR...]
"""
import glob
import os
import shutil
import sys
import warnings

import pydicom
from pydicom.encaps import generate_pixel_data

warnings.simplefilter("ignore")

DECODERS = {"1.2.840.10008.1.2.5": 1, "1.2.840.10008.1.2.4.50": 2, "1.2.840.10008.1.2.4.51": 2,
            "1.2.840.10008.1.2.4.57": 2, "1.2.840.10008.1.2.4.70": 2, "1.2.840.10008.1.2.4.80": 3,
            "1.2.840.10008.1.2.4.81": 3, "1.2.840.10008.1.2.4.90": 4, "1.2.840.10008.1.2.4.91": 4,
            "1.2.840.10008.1.2.4.201": 4, "1.2.840.10008.1.2.8.1": 5}
PHOTOMETRIC = ["MONOCHROME2", "MONOCHROME1", "RGB", "YBR_FULL", "YBR_FULL_422", "PALETTE COLOR", "YBR_RCT", "YBR_ICT"]
BITS = {1: 0, 8: 1, 16: 2, 32: 3}


def seed(path):
    ds = pydicom.dcmread(path, force=True)
    syntax = str(ds.file_meta.get("TransferSyntaxUID", ""))
    if syntax not in DECODERS or ds.Rows > 256 or ds.Columns > 256 or "PixelData" not in ds:
        return None
    photometric = str(ds.PhotometricInterpretation)
    flags = (1 if ds.SamplesPerPixel == 3 else 0) | (4 if ds.PixelRepresentation else 0)
    flags |= (8 if ds.get("PlanarConfiguration", 0) else 0)
    flags |= (PHOTOMETRIC.index(photometric) if photometric in PHOTOMETRIC else 0) << 4
    head = bytes([DECODERS[syntax], ds.Rows - 1, ds.Columns - 1, flags, BITS.get(ds.BitsAllocated, 2),
                  (ds.BitsStored - 1) % 256, 0, 0])
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    fragments = next(generate_pixel_data(ds.PixelData, frames))
    return head + b"FRAG".join(fragments)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = glob.glob(os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "*.dcm"))
    for folder in sys.argv[2:]:
        files += glob.glob(os.path.join(folder, "*.dcm"))
    for index, path in enumerate(sorted(files)):
        try:
            data = seed(path)
        except Exception:
            data = None
        if data:
            with open(os.path.join(out, "frame%03d" % index), "wb") as f:
                f.write(data)
        if os.path.getsize(path) < 40000:
            shutil.copy(path, os.path.join(out, "file%03d" % index))
    print(out)


if __name__ == "__main__":
    main()
