#!/usr/bin/python3
"""Derives, with pydicom, what the DICOM reader must report for pydicom's own test files.

Usage: pydicom_expectations.py OUTPUT_DIR
Writes OUTPUT_DIR/expectations.txt, one block per file, and OUTPUT_DIR/<name>.pixels holding
the pixel bytes pydicom decodes for uncompressed images. Lines of a block:
  file NAME PATH
  opened 0|1
  info OK|- ROWS COLUMNS BITS SPACING_ROW|- SPACING_COLUMN|-   what ReadImageInfo gives
  pixels PIXEL_FILE VALUE_LENGTH      the value must start with these bytes and be that long
  encapsulated VR                     (7FE0,0010) is chosen, with that VR and no value
  tags N HEX...                       the element list must start with exactly these tags
  full                                ...and hold nothing else
  end
Needs Debian's python3-pydicom (and numpy for the pixel arrays).
"""
import os
import sys
import warnings

import numpy
import pydicom
from pydicom.filereader import data_element_generator

warnings.simplefilter("ignore")

LITTLE_ENDIAN = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}
BIG_ENDIAN = "1.2.840.10008.1.2.2"
DEFLATED = "1.2.840.10008.1.2.1.99"
LONG_FORM = {"OB", "OF", "OL", "OW", "SQ", "UC", "UN", "UT"}
GEOMETRY = ("Rows", "Columns", "BitsStored")


def test_files():
    return os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def file_vr(dataset, tag):
    """The VR as the reader sees it: the one written in the file (pydicom replaces "UN" when it
    converts an element); for an implicit element "OW" in the pixel groups, otherwise the first
    VR the dictionary allows."""
    vr = dataset.get_item(tag).VR
    if vr is not None and len(vr) == 2:
        return vr[0] + vr[1]
    if tag > 0x7FE00000 and tag >> 24 == 0x7F:
        return "OW"
    try:
        return pydicom.datadict.dictionary_VR(tag).split(" or ")[0]
    except KeyError:
        return ""


def visible(dataset):
    """(dataset, tag, VR) of the elements in the order the flat reader meets them: the content of
    a sequence or item of defined length is one value and stays hidden. The VRs are taken before
    pydicom converts the elements, so walk a data set only once."""
    for tag in list(dataset.keys()):
        vr = file_vr(dataset, tag)
        yield dataset, tag, vr
        element = dataset[tag]
        if element.VR == "SQ" and element.is_undefined_length:
            for item in element.value:
                if item.is_undefined_length_sequence_item:
                    yield from visible(item)


def first_value(order, keyword):
    """(VR, element) of the first occurrence in reading order, or (None, None)."""
    tag = pydicom.datadict.tag_for_keyword(keyword)
    for dataset, seen, vr in order:
        if seen == tag:
            return vr, dataset[tag]
    return None, None


def integer(vr, element):
    return int(element.value) if vr in ("US", "SS", "UL", "SL") and element.value is not None else 0


def has_sequences(ds):
    return any(e.VR == "SQ" for e in ds.iterall())


def truncation(path, size):
    """For an explicit little-endian file: (index, discarded) of the first element whose value
    runs past the end of the file, or None."""
    with open(path, "rb") as f:
        f.seek(132)
        try:
            for index, raw in enumerate(data_element_generator(f, False, True, defer_size=64)):
                if raw.length != 0xFFFFFFFF and raw.value_tell + raw.length > size:
                    header = raw.value_tell - (8 if raw.VR in LONG_FORM else 4)
                    return index, header + raw.length > size
        except Exception:
            pass
    return None


def spacing_text(vr, element):
    if element is None or vr != "DS":
        return ["-", "-"]
    values = element.value if isinstance(element.value, pydicom.multival.MultiValue) else None
    if not values or len(values) < 2:
        return ["-", "-"]
    return [repr(float(numpy.float32(float(values[0])))), repr(float(numpy.float32(float(values[1]))))]


def describe(name, path, out_dir):
    lines = ["file %s %s" % (name, path)]
    with open(path, "rb") as f:
        raw = f.read()
    if len(raw) < 132 or raw[128:132] != b"DICM":
        return lines + ["opened 0", "end"]
    lines.append("opened 1")
    ds = pydicom.dcmread(path, force=True)
    order = list(visible(ds))  # first: it must see the elements before pydicom converts them
    syntax = str(getattr(ds.file_meta, "TransferSyntaxUID", ""))
    meta_tags = [int(e.tag) for e in ds.file_meta]
    if syntax == BIG_ENDIAN:
        # Only the meta group is little-endian; the data set reads as swapped tags.
        lines.append("info 0 0 0 0 - -")
        lines.append("tags %d %s" % (len(meta_tags), " ".join("%08X" % t for t in meta_tags)))
        return lines + ["end"]
    if syntax in ("", DEFLATED):
        return lines + ["end"]

    tags = meta_tags + [int(e.tag) for e in ds]
    cut = truncation(path, len(raw)) if syntax == "1.2.840.10008.1.2.1" else None
    pixel_vr = next((vr for _, tag, vr in order if tag == 0x7FE00010), "")
    geometry = [first_value(order, k) for k in GEOMETRY]
    ints = [integer(vr, e) for vr, e in geometry]
    pixel = ds.get((0x7FE0, 0x0010))
    # Past a damaged element the reader sees value bytes as elements: whether it then finds pixel
    # data is not pydicom's to say.
    ok = "-" if cut else "%d" % (any(e is not None for _, e in geometry) and pixel is not None)
    lines.append("info %s %d %d %d %s" % (ok, ints[0], ints[1], ints[2],
                                          " ".join(spacing_text(*first_value(order, "PixelSpacing")))))
    encapsulated = pixel is not None and pixel.is_undefined_length
    if encapsulated:
        lines.append("encapsulated %s" % pixel_vr)
    elif pixel is not None and cut is None and syntax in LITTLE_ENDIAN:
        interleaved = int(ds.get("SamplesPerPixel", 1)) == 1 or int(ds.get("PlanarConfiguration", 0)) == 0
        plain = not str(ds.get("PhotometricInterpretation", "")).startswith("YBR_")
        try:
            array = ds.pixel_array if interleaved and plain else None
        except Exception:
            array = None  # pydicom cannot decode it either (a damaged header)
        if array is not None and int(ds.BitsAllocated) in (8, 16, 32):
            pixel_file = os.path.join(out_dir, name + ".pixels")
            with open(pixel_file, "wb") as f:
                f.write(array.astype(array.dtype.newbyteorder("<")).tobytes())
            lines.append("pixels %s %d" % (pixel_file, len(pixel.value)))
    if not has_sequences(ds) and not encapsulated:
        if cut is None:
            lines.append("tags %d %s" % (len(tags), " ".join("%08X" % t for t in tags)))
            lines.append("full")
        else:
            # The damaged element is discarded (or kept zero-filled); the elements before it stay.
            index, discarded = cut
            kept = tags[:index + (0 if discarded else 1)]
            lines.append("tags %d %s" % (len(kept), " ".join("%08X" % t for t in kept)))
    return lines + ["end"]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    folder = test_files()
    blocks = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".dcm"):
            blocks += describe(name, os.path.join(folder, name), out_dir)
    with open(os.path.join(out_dir, "expectations.txt"), "w") as f:
        f.write("\n".join(blocks) + "\n")


if __name__ == "__main__":
    main()
