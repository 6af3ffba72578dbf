#!/usr/bin/python3
"""Makes the DICOM image fixtures at test time and a manifest of what each must decode to.

Usage: make_image_fixtures.py OUTPUT_DIR
Writes the fixtures into OUTPUT_DIR and OUTPUT_DIR/manifest.txt, one line per fixture:
  FILE REFERENCE TOLERANCE
REFERENCE is the uncompressed file whose levels FILE must give ("-": FILE itself, decoded by
GDCM for comparison, for the lossy syntaxes). Sources: pydicom's CT_small and MR_small, and
files derived from them here (8 and 12 bits, several frames, MONOCHROME1, rescaled, a window
narrower than 1, SIGMOID windows, VOI LUT and Modality LUT Sequences of 8- and 16-bit
entries, overlay bits above a 12-bit value, 1-bit, all zero, a frame whose JPEG header is
wrong, segmented palettes from pydicom's palettes folder). Encoders: gdcmconv, dcmconv,
dcmcrle, dcmcjpeg, dcmcjpls, ojph_compress for High-Throughput JPEG 2000, and zlib here for
Deflated Image Frame Compression. A tool that fails makes the script fail.
"""
import os
import subprocess
import sys
import zlib

import numpy
import pydicom
from pydicom.encaps import encapsulate, encapsulate_extended, generate_pixel_data_frame
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.pixel_data_handlers.util import apply_color_lut
from pydicom._uid_dict import UID_dictionary
from pydicom.uid import ExplicitVRLittleEndian, UID

TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
PALETTES = os.path.join(os.path.dirname(pydicom.__file__), "data", "palettes")


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def save(ds, path, syntax=ExplicitVRLittleEndian):
    ds.file_meta.TransferSyntaxUID = syntax
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return path


def derived(source, out, change):
    """An uncompressed copy of source with its pixels and attributes changed by change(ds, array)."""
    ds = pydicom.dcmread(source)
    array = ds.pixel_array
    change(ds, array)
    return save(ds, out)


def twelve_bit(ds, array):
    values = array.astype(numpy.int64) - int(array.min())
    ds.PixelData = numpy.clip(values, 0, 4095).astype("<u2").tobytes()
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 12, 11, 0
    ds.WindowCenter, ds.WindowWidth = 1000, 1500


def eight_bit(ds, array):
    values = array.astype(numpy.int64) - int(array.min())
    ds.PixelData = (values * 255 // max(int(values.max()), 1)).astype("u1").tobytes()
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit, ds.PixelRepresentation = 7, 0
    for keyword in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue"):
        if keyword in ds:
            delattr(ds, keyword)


def one_bit(ds, array):
    ds.PixelData = pack_bits(array > numpy.median(array))
    ds.BitsAllocated = ds.BitsStored = 1
    ds.HighBit, ds.PixelRepresentation = 0, 0
    for keyword in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue"):
        if keyword in ds:
            delattr(ds, keyword)


def zeros(ds, array):
    ds.PixelData = numpy.zeros_like(array).tobytes()


def three_frames(ds, array):
    frames = [array, array[::-1, :], -array]
    ds.PixelData = numpy.stack(frames).astype("<i2").tobytes()
    ds.NumberOfFrames = 3


def monochrome1(ds, array):
    ds.PhotometricInterpretation = "MONOCHROME1"


def rescaled(ds, array):
    ds.RescaleSlope, ds.RescaleIntercept = "2.5", "-1024"
    ds.WindowCenter, ds.WindowWidth = ["40", "400"], ["400", "1500"]


def narrow_window(ds, array):
    """A slope that makes the modality values a small fraction, with a window narrower than 1."""
    ds.RescaleSlope, ds.RescaleIntercept = "5.6e-6", "0"
    ds.WindowCenter, ds.WindowWidth = "0.0056", "0.0042"


def sigmoid(slope, intercept, centre, width):
    """The VOI LUT Function SIGMOID over a window, with a rescale."""
    def change(ds, array):
        ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
        ds.WindowCenter, ds.WindowWidth = centre, width
        ds.VOILUTFunction = "SIGMOID"
    return change


def voi_lut(first, entries, bits):
    """A VOI LUT Sequence of a curve (beside a linear window, which it comes before): a signed
    first value as SS, the data as OW for 16 bits, as US words for 8."""
    def change(ds, array):
        top = 2 ** bits - 1
        data = [int(top * (i / (entries - 1)) ** 0.5) for i in range(entries)]
        item = pydicom.Dataset()
        item.add_new(0x00283002, "SS" if first < 0 else "US", [entries, first, bits])
        if bits == 8:
            item.add_new(0x00283006, "US", data)
        else:
            item.add_new(0x00283006, "OW", numpy.array(data, "<u2").tobytes())
        ds.VOILUTSequence = [item]
        ds.WindowCenter, ds.WindowWidth = "100", "50"
    return change


def modality_lut(first, entries, bits, centre, width):
    """A Modality LUT Sequence of a curve in place of the rescale, with a window over its values."""
    def change(ds, array):
        top = 2 ** bits - 1
        data = [int(top * (i / (entries - 1)) ** 0.7) for i in range(entries)]
        item = pydicom.Dataset()
        item.add_new(0x00283002, "SS" if first < 0 else "US", [entries, first, bits])
        item.add_new(0x00283004, "LO", "OD")
        if bits == 8:
            item.add_new(0x00283006, "US", data)
        else:
            item.add_new(0x00283006, "OW", numpy.array(data, "<u2").tobytes())
        ds.ModalityLUTSequence = [item]
        for keyword in ("RescaleSlope", "RescaleIntercept", "RescaleType"):
            if keyword in ds:
                delattr(ds, keyword)
        ds.WindowCenter, ds.WindowWidth = centre, width
    return change


def overlay_bits(signed):
    def change(ds, array):
        clean = array.astype(numpy.int64) - int(array.min()) - (2048 if signed else 0)
        clean = numpy.clip(clean, -2048 if signed else 0, 2047 if signed else 4095) & 0xFFF
        noise = numpy.random.default_rng(12).integers(0, 16, clean.shape) << 12
        ds.PixelData = (clean | noise).astype("<u2").tobytes()
        ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 12, 11, 1 if signed else 0
    return change


def without_overlay(signed):
    def change(ds, array):
        clean = array.astype(numpy.int64) - int(array.min()) - (2048 if signed else 0)
        clean = numpy.clip(clean, -2048 if signed else 0, 2047 if signed else 4095)
        ds.PixelData = clean.astype("<i2" if signed else "<u2").tobytes()
        ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 12, 11, 1 if signed else 0
    return change


def re_encapsulated(source, out, mode):
    """The frames of a compressed file split into three fragments each, behind a basic offset
    table, an extended offset table, or no table at all."""
    ds = pydicom.dcmread(source)
    frames = list(generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames)))
    if mode == "extended":
        ds.PixelData, ds.ExtendedOffsetTable, ds.ExtendedOffsetTableLengths = encapsulate_extended(frames)
    else:
        ds.PixelData = encapsulate(frames, fragments_per_frame=3, has_bot=mode == "basic")
    ds["PixelData"].is_undefined_length = True
    ds.save_as(out, write_like_original=False)
    return out


def broken_frame(source, reference, out, expected, index):
    """A copy of the JPEG file source whose frame index claims half its rows in its frame header,
    and the levels it must give: those of the uncompressed reference with that frame shown
    black, at the lowest value of the others."""
    ds = pydicom.dcmread(source)
    frames = [bytearray(b) for b in generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames))]
    frame = frames[index]
    at = next(i for i in range(len(frame) - 1) if frame[i] == 0xFF and 0xC0 <= frame[i + 1] <= 0xCF
              and frame[i + 1] not in (0xC4, 0xC8, 0xCC))
    frame[at + 5:at + 7] = (int(ds.Rows) // 2).to_bytes(2, "big")
    ds.PixelData = encapsulate([bytes(f) for f in frames], has_bot=True)
    ds["PixelData"].is_undefined_length = True
    ds.save_as(out, write_like_original=False)

    def shown_black(ref, array):
        others = numpy.delete(array, index, axis=0)
        array[index] = others.min()
        ref.PixelData = array.tobytes()
    derived(reference, expected, shown_black)
    return out


def segmented_palette(source, palette, out, reference):
    """The 8-bit source as PALETTE COLOR indices into the segmented palette of pydicom's palette
    file, and its reference: the RGB image pydicom's apply_color_lut expands it to."""
    ds = pydicom.dcmread(source)
    colours = pydicom.dcmread(os.path.join(PALETTES, palette))
    ds.PhotometricInterpretation = "PALETTE COLOR"
    for colour in ("Red", "Green", "Blue"):
        for keyword in ("%sPaletteColorLookupTableDescriptor", "Segmented%sPaletteColorLookupTableData"):
            ds[keyword % colour] = colours[keyword % colour]
    save(ds, out)
    rgb = apply_color_lut(ds.pixel_array, ds)
    for keyword in list(ds.dir("Palette")):
        delattr(ds, keyword)
    ds.PhotometricInterpretation, ds.SamplesPerPixel, ds.PlanarConfiguration = "RGB", 3, 0
    ds.PixelData = rgb.astype("u1").tobytes()
    save(ds, reference)
    return out


def register_syntax(uid, name, keyword):
    """Lets this pydicom write a transfer syntax it does not know yet."""
    UID_dictionary.setdefault(uid, (name, "Transfer Syntax", "", "", keyword))
    return UID(uid)


def deflated_frames(source, out):
    """Deflated Image Frame Compression: each native frame compressed by raw Deflate (RFC 1951)
    into a fragment of its own."""
    ds = pydicom.dcmread(source)
    frames = int(ds.get("NumberOfFrames", 1))
    size = len(ds.PixelData) // frames
    fragments = []
    for i in range(frames):
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        fragments.append(deflate.compress(ds.PixelData[i * size:(i + 1) * size]) + deflate.flush())
    ds.PixelData = encapsulate(fragments)
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = register_syntax(
        "1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression", "DeflatedImageFrameCompression")
    ds.save_as(out, write_like_original=False)
    return out


def htj2k(source, out, work):
    """A High-Throughput JPEG 2000 file of a 12-bit source, coded by ojph_compress."""
    ds = pydicom.dcmread(source)
    pgm = os.path.join(work, "htj2k.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5 %d %d 4095\n" % (ds.Columns, ds.Rows) + ds.pixel_array.astype(">u2").tobytes())
    stream = os.path.join(work, "htj2k.j2c")
    run("ojph_compress", "-i", pgm, "-o", stream, "-reversible", "true")
    with open(stream, "rb") as f:
        ds.PixelData = encapsulate([f.read()])
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = register_syntax(
        "1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)", "HTJ2KLossless")
    ds.save_as(out, write_like_original=False)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = []

    def add(path, reference="-", tolerance=0):
        manifest.append("%s %s %d" % (path, reference, tolerance))

    def f(name):
        return os.path.join(out, name)

    for stem in ("CT_small", "MR_small"):
        source = save(pydicom.dcmread(os.path.join(TEST_FILES, stem + ".dcm")), f(stem + "_source.dcm"))
        lossless = [
            ("implicit", ["gdcmconv", "--implicit"]), ("explicit", ["gdcmconv", "--explicit"]),
            ("big_endian", ["dcmconv", "+tb"]), ("deflated", ["dcmconv", "+td"]),
            ("rle_dcmtk", ["dcmcrle"]), ("rle_gdcm", ["gdcmconv", "--rle"]),
            ("jpeg_sv1", ["dcmcjpeg", "+e1"]), ("jpeg_process14", ["dcmcjpeg", "+el"]),
            ("jpeg_gdcm", ["gdcmconv", "--jpeg"]), ("jpegls_dcmtk", ["dcmcjpls"]),
            ("jpegls_gdcm", ["gdcmconv", "--jpegls"]), ("j2k_lossless", ["gdcmconv", "--j2k"]),
        ]
        for name, command in lossless:
            run(*command, source, f("%s_%s.dcm" % (stem, name)))
            add(f("%s_%s.dcm" % (stem, name)), source)
        # One frame in many fragments.
        run("gdcmconv", "--split", "512", f(stem + "_j2k_lossless.dcm"), f(stem + "_j2k_fragments.dcm"))
        add(f(stem + "_j2k_fragments.dcm"), source)
        for name, command in [("jpegls_near", ["gdcmconv", "--jpegls", "--lossy", "-e", "2"]), ("j2k_lossy", ["gdcmconv", "--j2k", "--lossy", "-q", "40"])]:
            run(*command, source, f("%s_%s.dcm" % (stem, name)))
            add(f("%s_%s.dcm" % (stem, name)), "-", 1)

        eight = derived(source, f(stem + "_8bit.dcm"), eight_bit)
        twelve = derived(source, f(stem + "_12bit.dcm"), twelve_bit)
        add(eight)
        add(twelve)
        # 8-bit samples in OW words, which big endian turns round in pairs.
        run("dcmconv", "+tb", eight, f(stem + "_8bit_big_endian.dcm"))
        add(f(stem + "_8bit_big_endian.dcm"), eight)
        add(deflated_frames(eight, f(stem + "_8bit_deflated_frames.dcm")), eight)
        run("dcmcjpeg", "+eb", eight, f(stem + "_jpeg_baseline.dcm"))
        add(f(stem + "_jpeg_baseline.dcm"), "-", 1)
        run("dcmcjpeg", "+ee", twelve, f(stem + "_jpeg_extended.dcm"))
        add(f(stem + "_jpeg_extended.dcm"), "-", 1)
        add(htj2k(twelve, f(stem + "_htj2k.dcm"), out), twelve)

    mr = f("MR_small_source.dcm")
    frames = derived(mr, f("MR_frames_source.dcm"), three_frames)
    for name, command in [("rle", ["dcmcrle"]), ("jpeg", ["dcmcjpeg"]), ("jpegls", ["dcmcjpls"]), ("j2k", ["gdcmconv", "--j2k"])]:
        run(*command, frames, f("MR_frames_%s.dcm" % name))
        add(f("MR_frames_%s.dcm" % name), frames)
    add(deflated_frames(frames, f("MR_frames_deflated_frames.dcm")), frames)
    bits = derived(mr, f("MR_1bit.dcm"), one_bit)
    add(bits)
    run("dcmconv", "+tb", bits, f("MR_1bit_big_endian.dcm"))
    add(f("MR_1bit_big_endian.dcm"), bits)
    add(deflated_frames(bits, f("MR_1bit_deflated_frames.dcm")), bits)
    add(broken_frame(f("MR_frames_jpeg.dcm"), frames, f("MR_frames_jpeg_broken.dcm"),
                     f("MR_frames_jpeg_broken_expected.dcm"), 1), f("MR_frames_jpeg_broken_expected.dcm"))
    blank = derived(f("MR_small_8bit.dcm"), f("MR_zeros.dcm"), zeros)
    run("dcmcjpeg", "+eb", blank, f("MR_zeros_jpeg.dcm"))
    add(f("MR_zeros_jpeg.dcm"), blank)
    for palette in ("fall.dcm", "spring.dcm", "summer.dcm", "winter.dcm"):
        stem = "MR_segmented_" + palette[:-4]
        add(segmented_palette(f("MR_small_8bit.dcm"), palette, f(stem + ".dcm"), f(stem + "_rgb.dcm")),
            f(stem + "_rgb.dcm"))
    for mode in ("basic", "extended", "none"):
        add(re_encapsulated(f("MR_frames_jpegls.dcm"), f("MR_frames_fragments_%s.dcm" % mode), mode), frames)

    mono1 = derived(mr, f("MR_monochrome1.dcm"), monochrome1)
    add(mono1, mr)
    run("dcmcrle", mono1, f("MR_monochrome1_rle.dcm"))
    add(f("MR_monochrome1_rle.dcm"), mono1)

    ct = f("CT_small_source.dcm")
    scaled = derived(ct, f("CT_rescaled.dcm"), rescaled)
    add(scaled)
    run("dcmcjpls", scaled, f("CT_rescaled_jpegls.dcm"))
    add(f("CT_rescaled_jpegls.dcm"), scaled)
    add(derived(ct, f("CT_narrow_window.dcm"), narrow_window))
    add(derived(ct, f("CT_sigmoid.dcm"), sigmoid("1", "-1024", "-100", "600")))
    add(derived(ct, f("CT_sigmoid_rescaled.dcm"), sigmoid("2.5", "-1024", "1500", "2000")))
    add(derived(mr, f("MR_sigmoid_narrow.dcm"), sigmoid("0.01", "0", "6", "0.5")))
    table = derived(ct, f("CT_voi_lut_16bit.dcm"), voi_lut(-700, 1500, 12))
    add(table)
    # Implicit VR (the descriptor's sign then comes from the pixel representation) in items of
    # undefined length.
    run("dcmconv", "+ti", "-e", table, f("CT_voi_lut_implicit.dcm"))
    add(f("CT_voi_lut_implicit.dcm"), table)
    add(derived(ct, f("CT_modality_lut_16bit.dcm"), modality_lut(100, 2000, 16, "30000", "20000")))
    add(derived(f("MR_small_8bit.dcm"), f("MR_modality_lut_8bit.dcm"), modality_lut(0, 256, 8, "128", "100")))
    add(derived(f("MR_small_8bit.dcm"), f("MR_voi_lut_8bit.dcm"), voi_lut(20, 200, 8)))

    for signed in (False, True):
        suffix = "signed" if signed else "unsigned"
        clean = derived(ct, f("CT_12bit_%s_clean.dcm" % suffix), without_overlay(signed))
        dirty = derived(ct, f("CT_12bit_%s_overlay.dcm" % suffix), overlay_bits(signed))
        add(clean)
        add(dirty, clean)
        run("dcmcrle", dirty, f("CT_12bit_%s_overlay_rle.dcm" % suffix))
        add(f("CT_12bit_%s_overlay_rle.dcm" % suffix), clean)

    with open(os.path.join(out, "manifest.txt"), "w") as m:
        m.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
