#!/usr/bin/python3
"""Races the TIFF row's reading against tifffile, Pillow and vips on the same files and prints,
per compression, each reader's time, the fastest peer and our ratio to it (below 1: we are
faster), beside the store's own cost of taking 3072 x 3072 samples from memory (its copy and
level count), which every read into the store pays and no peer does.

<build>/bench/tiff_bench writes its 3072 x 3072 16-bit files (uncompressed, LZW and Deflate,
with the horizontal predictor, in strips of 64 rows) into a folder of ours and times reading
one into a store; then each peer reads the same file into memory: tifffile.imread, Pillow's
Image.open().load(), and the vips program's `avg` of the file, less its start on a 1 x 1 TIFF.
tifffile reads LZW only with imagecodecs, which Debian does not package: n/a there. --smoke
runs one case briefly on each side, to check that all still run."""
import os
import shutil
import subprocess
import tempfile

import numpy as np
import tifffile
from PIL import Image

from compare_common import arguments, bench_ms, median_ms

CASES = ["none", "lzw", "deflate"]


def pillow_read(path):
    with Image.open(path) as image:
        image.load()


def vips_read(path):
    subprocess.run(["vips", "avg", path], check=True, stdout=subprocess.DEVNULL)


def tifffile_read(path, case):
    if case == "lzw":
        try:
            import imagecodecs  # noqa: F401
        except ImportError:
            return None
    return lambda: tifffile.imread(path)


def main():
    args, bench = arguments(__doc__, "tiff_bench")
    min_time, repetitions = args.min_time, args.repetitions
    cases = CASES[:1] if args.smoke else CASES

    folder = tempfile.mkdtemp(prefix="quorvel-tiff-compare-")
    try:
        tiny = os.path.join(folder, "tiny.tif")
        tifffile.imwrite(tiny, np.zeros((1, 1), np.uint16))
        vips_start = median_ms(lambda: vips_read(tiny), min_time, repetitions)
        env = dict(os.environ, QUORVEL_TIFF_BENCH_DIR=folder)
        print(f"{'case':<9} {'ours ms':>8} {'store':>6} {'tifffile':>9} {'Pillow':>8} {'vips':>8} "
              f"{'ratio':>7}")
        worst = 0.0
        # Case by case, each side straight after the other, so that a busy machine skews all alike.
        for case in cases:
            ours = bench_ms(bench, f"^ReadTiff/{case}/", min_time, repetitions, env)
            floor = bench_ms(bench, "^StoreFloor/", min_time, repetitions, env)
            path = os.path.join(folder, case + ".tif")
            read = tifffile_read(path, case)
            peers = {
                "tifffile": median_ms(read, min_time, repetitions) if read else None,
                "Pillow": median_ms(lambda: pillow_read(path), min_time, repetitions),
                "vips": max(median_ms(lambda: vips_read(path), min_time, repetitions) - vips_start,
                            0.001),
            }
            fastest = min(t for t in peers.values() if t is not None)
            worst = max(worst, ours / fastest)
            shown = ["%9.1f" % t if t is not None else "      n/a" for t in peers.values()]
            print(f"{case:<9} {ours:8.1f} {floor:6.1f} {shown[0]} {shown[1][1:]} {shown[2][1:]} "
                  f"{ours / fastest:7.2f}", flush=True)
        print(f"vips start {vips_start:.1f} ms (taken off its times); worst ratio {worst:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
