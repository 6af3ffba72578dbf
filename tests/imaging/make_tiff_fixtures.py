#!/usr/bin/python3
"""Makes the TIFF files of the TIFF tests with tools no one here wrote: tifffile, tiffcp
(libtiff-tools), Pillow and ImageMagick's convert, and writes a manifest beside them.

  make_tiff_fixtures.py FOLDER reads|refusals

reads: one TIFF per row of READS, with FILE.samples beside it (every page's samples, one page
after the other, little-endian in the TIFF's sample type), and a manifest line
  read FILE TYPE WIDTH HEIGHT FRAMES MINISWHITE BIGENDIAN NONFINITE
refusals: files that are not grey images of the types read, damaged ones and hostile ones,
each with a manifest line
  refuse FILE CAUSE      (CAUSE: the start of the refusal's text, to the end of the line)
  opens FILE FRAMES      (damage the reader steps round: the pages that are left)"""
import os
import struct
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

WIDTH, HEIGHT = 37, 29  # odd, so that the last strip is short and the edge tiles reach out
TYPES = {"u8": np.uint8, "u16": np.uint16, "i16": np.int16, "f32": np.float32}


def pages(kind, count, seed):
    """count pages of smooth structure plus noise in the type, each unlike the others."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    out = []
    for p in range(count):
        base = np.sin(x / 5.0 + p) * np.cos(y / 7.0) + rng.normal(0, 0.1, (HEIGHT, WIDTH))
        if kind == "u8":
            page = np.clip(128 + 100 * base, 0, 255)
        elif kind == "u16":
            page = np.clip(30000 + 30000 * base, 0, 65535)
        elif kind == "i16":
            page = np.clip(20000 * base - 3000, -32768, 32767)
        else:
            page = 120.0 * base - 7.25
        out.append(page.astype(TYPES[kind]))
    return np.stack(out)


def write_tifffile(path, data, **options):
    tifffile.imwrite(path, data if len(data) > 1 else data[0],
                     photometric=options.pop("photometric", "minisblack"), **options)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write_tiffcp(path, data, *flags, big_endian=False):
    """tiffcp's copy, with its flags, of an uncompressed file of the data."""
    plain = path + ".plain.tif"
    write_tifffile(plain, data)
    run("tiffcp", *flags, *(["-B"] if big_endian else []), plain, path)
    os.remove(plain)


PIL_MODES = {"u8": "L", "u16": "I;16", "f32": "F"}


def write_pillow(path, data, compression=None):
    images = [Image.frombytes(PIL_MODES[kind_of(page)], (WIDTH, HEIGHT),
                              page.astype(page.dtype.newbyteorder("<")).tobytes())
              for page in data]
    options = {"compression": compression} if compression else {}
    images[0].save(path, save_all=len(images) > 1, append_images=images[1:], **options)


def kind_of(page):
    return {np.dtype(t): k for k, t in TYPES.items()}[page.dtype]


IM_DEPTH = {"u8": ["-depth", "8"], "u16": ["-depth", "16"],
            "f32": ["-depth", "32", "-define", "quantum:format=floating-point"]}


def write_convert(path, data, *flags):
    """ImageMagick's convert of the raw samples of each page."""
    kind = kind_of(data[0])
    inputs = []
    for i, page in enumerate(data):
        raw = "%s.%d.gray" % (path, i)
        page.astype(page.dtype.newbyteorder("<")).tofile(raw)
        inputs.append(raw)
    run("convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "-endian", "LSB", *IM_DEPTH[kind],
        *["gray:" + raw for raw in inputs], *IM_DEPTH[kind], *flags, path)
    for raw in inputs:
        os.remove(raw)


def stored_samples(path):
    """The samples as stored, read back by tifffile from tiffcp's uncompressed copy: for a
    generator that changes what it is given (ImageMagick's float quantum)."""
    plain = path + ".check.tif"
    run("tiffcp", "-c", "none", path, plain)
    data = tifffile.imread(plain, key=None)
    os.remove(plain)
    return data.reshape((-1, HEIGHT, WIDTH))


# name: (writer, type, pages, options); the writer gets path, data and the options.
READS = {
    # tifffile: the types, strips and tiles, Deflate, BigTIFF, both byte orders, MinIsWhite.
    "tifffile_u8": ("tifffile", "u8", 1, {}),
    "tifffile_u16_strips_of_7_rows": ("tifffile", "u16", 1, {"rowsperstrip": 7}),
    "tifffile_i16": ("tifffile", "i16", 1, {}),
    "tifffile_f32": ("tifffile", "f32", 1, {}),
    "tifffile_u16_deflate_tiles_predictor": (
        "tifffile", "u16", 1, {"compression": "zlib", "tile": (16, 16), "predictor": True}),
    "tifffile_u16_bigtiff_3_pages": ("tifffile", "u16", 3, {"bigtiff": True}),
    "tifffile_u16_big_endian": ("tifffile", "u16", 1, {"byteorder": ">"}),
    "tifffile_i16_big_endian_deflate_3_pages": (
        "tifffile", "i16", 3, {"byteorder": ">", "compression": "zlib"}),
    "tifffile_f32_big_endian_tiles": (
        "tifffile", "f32", 1, {"byteorder": ">", "tile": (16, 32)}),
    "tifffile_u16_miniswhite": ("tifffile", "u16", 1, {"photometric": "miniswhite"}),
    "tifffile_u8_miniswhite_3_pages": ("tifffile", "u8", 3, {"photometric": "miniswhite"}),
    "tifffile_f32_nan_and_infinity": ("tifffile", "f32", 1, {"nonfinite": True}),
    # tiffcp: LZW, Deflate and PackBits, predictors, tiles, BigTIFF, big-endian.
    "tiffcp_u16_lzw_predictor_strips_of_5": (
        "tiffcp", "u16", 1, {"flags": ["-c", "lzw:2", "-r", "5"]}),
    "tiffcp_u16_deflate_tiles": (
        "tiffcp", "u16", 1, {"flags": ["-c", "zip", "-t", "-w", "16", "-l", "16"]}),
    "tiffcp_u16_packbits": ("tiffcp", "u16", 1, {"flags": ["-c", "packbits"]}),
    "tiffcp_u8_lzw_tiles": (
        "tiffcp", "u8", 1, {"flags": ["-c", "lzw", "-t", "-w", "32", "-l", "16"]}),
    "tiffcp_u8_packbits_3_pages": ("tiffcp", "u8", 3, {"flags": ["-c", "packbits", "-r", "4"]}),
    "tiffcp_i16_lzw_predictor_big_endian": (
        "tiffcp", "i16", 1, {"flags": ["-c", "lzw:2"], "big_endian": True}),
    "tiffcp_i16_deflate_3_pages": ("tiffcp", "i16", 3, {"flags": ["-c", "zip:2", "-r", "3"]}),
    "tiffcp_f32_deflate_float_predictor": ("tiffcp", "f32", 1, {"flags": ["-c", "zip:3"]}),
    "tiffcp_f32_lzw_tiles_3_pages": (
        "tiffcp", "f32", 3, {"flags": ["-c", "lzw", "-t", "-w", "16", "-l", "32"]}),
    "tiffcp_u16_bigtiff_lzw_tiles_3_pages": (
        "tiffcp", "u16", 3, {"flags": ["-8", "-c", "lzw:2", "-t", "-w", "16", "-l", "16"]}),
    "tiffcp_u16_bigtiff_big_endian_deflate": (
        "tiffcp", "u16", 1, {"flags": ["-8", "-c", "zip"], "big_endian": True}),
    # Pillow: its libtiff writer's compressions and its pages.
    "pillow_u8": ("pillow", "u8", 1, {}),
    "pillow_u8_lzw": ("pillow", "u8", 1, {"compression": "tiff_lzw"}),
    "pillow_u16_packbits": ("pillow", "u16", 1, {"compression": "packbits"}),
    "pillow_u16_adobe_deflate": ("pillow", "u16", 1, {"compression": "tiff_adobe_deflate"}),
    "pillow_u16_lzw_3_pages": ("pillow", "u16", 3, {"compression": "tiff_lzw"}),
    "pillow_f32_deflate": ("pillow", "f32", 1, {"compression": "tiff_deflate"}),
    # ImageMagick: its own TIFF writer's strips and tiles.
    "convert_u16": ("convert", "u16", 1, {"flags": ["-compress", "None"]}),
    "convert_u16_lzw": ("convert", "u16", 1, {"flags": ["-compress", "LZW"]}),
    "convert_u16_zip_tiles": (
        "convert", "u16", 1, {"flags": ["-compress", "Zip", "-define", "tiff:tile-geometry=16x16"]}),
    "convert_u8_packbits_3_pages": ("convert", "u8", 3, {"flags": ["-compress", "RLE"]}),
    "convert_f32_zip": ("convert", "f32", 1, {"flags": ["-compress", "Zip"]}),
}


def make_reads(folder, manifest):
    for seed, (name, (writer, kind, count, options)) in enumerate(sorted(READS.items())):
        options = dict(options)
        data = pages(kind, count, seed)
        if options.pop("nonfinite", False):
            data[0, 0, :4] = [np.nan, np.inf, -np.inf, np.nan]
        if kind_of(data[0]) == "f32" and writer == "convert":
            data = np.clip(data / 256.0 + 0.5, 0, 1).astype(np.float32)  # its quantum's range
        path = os.path.join(folder, name + ".tif")
        if writer == "tifffile":
            write_tifffile(path, data, **options)
        elif writer == "tiffcp":
            write_tiffcp(path, data, *options["flags"],
                         big_endian=options.get("big_endian", False))
        elif writer == "pillow":
            write_pillow(path, data, options.get("compression"))
        else:
            write_convert(path, data, *options["flags"])
        if writer == "convert" and kind == "f32":
            data = stored_samples(path)
        data.astype(data.dtype.newbyteorder("<")).tofile(path + ".samples")
        with tifffile.TiffFile(path) as tif:
            big = tif.byteorder == ">"
            white = tif.pages[0].photometric == tifffile.PHOTOMETRIC.MINISWHITE
        nonfinite = int(np.count_nonzero(~np.isfinite(data))) if kind == "f32" else 0
        manifest.append("read %s.tif %s %d %d %d %d %d %d" %
                        (name, kind, WIDTH, HEIGHT, count, white, big, nonfinite))


def patched(data, offset, value, fmt="<I"):
    data = bytearray(data)
    data[offset:offset + struct.calcsize(fmt)] = struct.pack(fmt, value)
    return bytes(data)


def make_refusals(folder, manifest):
    def path(name):
        return os.path.join(folder, name)

    grey = pages("u16", 1, 99)
    rgb = np.dstack([(grey[0] >> 8).astype(np.uint8)] * 3)
    Image.fromarray(rgb).save(path("pillow_rgb.tif"))
    manifest.append("refuse pillow_rgb.tif is a colour TIFF")
    Image.fromarray(rgb).save(path("pillow_rgb_jpeg.tif"), compression="jpeg")
    manifest.append("refuse pillow_rgb_jpeg.tif is a colour TIFF")
    Image.fromarray(rgb).convert("P").save(path("pillow_palette.tif"))
    manifest.append("refuse pillow_palette.tif is a palette TIFF")
    Image.fromarray(rgb).convert("1").save(path("pillow_1_bit.tif"))
    manifest.append("refuse pillow_1_bit.tif is a 1-bit (black and white) TIFF")
    tifffile.imwrite(path("tifffile_grey_and_alpha.tif"), np.dstack([rgb[..., 0]] * 2),
                     photometric="minisblack", extrasamples=[2])
    manifest.append("refuse tifffile_grey_and_alpha.tif is a grey TIFF of 2 samples per pixel")
    for kind, text in [(np.float64, "64-bit floating-point"), (np.uint32, "32-bit unsigned"),
                       (np.int8, "8-bit signed"), (np.int32, "32-bit signed")]:
        name = "tifffile_%s.tif" % np.dtype(kind).name
        tifffile.imwrite(path(name), grey[0].astype(kind))
        manifest.append("refuse %s is a TIFF of %s samples: only 8- and 16-bit unsigned"
                        % (name, text))
    grey[0].astype("<u2").tofile(path("twelve.gray"))
    run("convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "16", "-endian", "LSB",
        "gray:" + path("twelve.gray"), "-depth", "12", path("convert_12_bit.tif"))
    os.remove(path("twelve.gray"))
    manifest.append("refuse convert_12_bit.tif is a TIFF of 12-bit unsigned samples")

    # A .tif name on other content is judged by its content.
    with open(path("words.tif"), "wb") as f:
        f.write(b"not an image at all\n")
    manifest.append("refuse words.tif is not a TIFF file")

    # Damage: the reader names it and never crashes. The files of tifffile hold their first
    # directory before the image data, those of tiffcp after it.
    tifffile.imwrite(path("whole.tif"), grey[0], compression="zlib", rowsperstrip=4)
    with open(path("whole.tif"), "rb") as f:
        whole = f.read()
    with tifffile.TiffFile(path("whole.tif")) as tif:
        page = tif.pages[0]
        strips_at = page.tags["StripOffsets"].valueoffset
        last_strip = page.dataoffsets[-1]
    os.remove(path("whole.tif"))
    damaged = {
        "truncated_in_the_image_data.tif": (whole[:last_strip + 3], "holds damaged image data"),
        "strip_beyond_the_end.tif": (patched(whole, strips_at, len(whole) + 4096),
                                     "holds damaged image data"),
        "directory_beyond_the_end.tif": (patched(whole, 4, 0x7FFFFF00), "is a damaged TIFF"),
        "header_only.tif": (b"II*\0\0\0\0\0", "is a damaged TIFF"),
        "bigtiff_header_only.tif": (b"MM\0+\0\x08\0\0" + b"\0" * 8, "is a damaged TIFF"),
    }
    write_tiffcp(path("tiffcp_lzw.tif"), grey, "-c", "lzw")
    with open(path("tiffcp_lzw.tif"), "rb") as f:
        lzw = f.read()
    with tifffile.TiffFile(path("tiffcp_lzw.tif")) as tif:
        directory = tif.pages[0].offset
    os.remove(path("tiffcp_lzw.tif"))
    damaged["truncated_in_the_directory.tif"] = (lzw[:directory + 40], "is a damaged TIFF")
    # A header that claims 65535 x 65535 samples of 16 bits, which the store cannot hold.
    tifffile.imwrite(path("small.tif"), np.zeros((1, 1), np.uint16))
    with tifffile.TiffFile(path("small.tif")) as tif:
        tags = tif.pages[0].tags
        width_at, height_at = tags["ImageWidth"].valueoffset, tags["ImageLength"].valueoffset
        width_fmt = "<I" if tags["ImageWidth"].dtype == 4 else "<H"
        height_fmt = "<I" if tags["ImageLength"].dtype == 4 else "<H"
    with open(path("small.tif"), "rb") as f:
        small = f.read()
    os.remove(path("small.tif"))
    huge = patched(patched(small, width_at, 65535, width_fmt), height_at, 65535, height_fmt)
    damaged["huge_size_claimed.tif"] = (huge, "is too large")
    for name, (data, cause) in damaged.items():
        with open(path(name), "wb") as f:
            f.write(data)
        manifest.append("refuse %s %s" % (name, cause))

    # A second directory that points back at the first: the loop ends the pages.
    write_tifffile(path("directory_loop.tif"), pages("u16", 2, 7))
    with tifffile.TiffFile(path("directory_loop.tif")) as tif:
        first, second = tif.pages[0].offset, tif.pages[1].offset
        entries = len(tif.pages[1].tags)
    with open(path("directory_loop.tif"), "rb") as f:
        looped = patched(f.read(), second + 2 + 12 * entries, first)
    with open(path("directory_loop.tif"), "wb") as f:
        f.write(looped)
    manifest.append("opens directory_loop.tif 2")

    # Pages unlike the first (a thumbnail, other samples) are left out of the frames.
    with tifffile.TiffWriter(path("mixed_pages.tif")) as tif:
        tif.write(grey[0], photometric="minisblack")
        tif.write(grey[0][:8, :8], photometric="minisblack")
        tif.write(grey[0].astype(np.uint8), photometric="minisblack")
        tif.write(grey[0], photometric="minisblack")
    manifest.append("opens mixed_pages.tif 2")


def main():
    folder, which = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    manifest = []
    {"reads": make_reads, "refusals": make_refusals}[which](folder, manifest)
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
