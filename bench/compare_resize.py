#!/usr/bin/python3
"""Times the rescaler's benchmark against Pillow's Image.resize on the same image and prints,
per case, our time, Pillow's time and their ratio (below 1: we are faster).

Runs <build>/bench/resize_bench with JSON output, one case at a time; --smoke runs one case
briefly on each side, to check that both still run."""

import numpy as np
from PIL import Image

from compare_common import arguments, bench_ms, median_ms

SIDE = 3072
# The viewer's "Nearest" is a box filter (each target pixel averages the source pixels it
# covers), so Pillow's BOX is its counterpart, not its point-sampling NEAREST.
KERNELS = {
    "Nearest": Image.Resampling.BOX,
    "BiLinear": Image.Resampling.BILINEAR,
    "BiCubic": Image.Resampling.BICUBIC,
    "Lanzcos3": Image.Resampling.LANCZOS,
}


def test_image():
    # The benchmark's content: a ramp with a multiplicative ripple, channel c shifted by 101 c.
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.int64)
    planes = [(x * 3 + y * 5 + c * 101 + ((x * y) >> 7)) & 255 for c in range(3)]
    return Image.fromarray(np.dstack(planes).astype(np.uint8), "RGB")


def main():
    args, bench = arguments(__doc__, "resize_bench")
    min_time, repetitions = args.min_time, args.repetitions
    cases = [(k, z) for k in KERNELS for z in ("0.25", "0.50", "1.50", "2.00")]
    if args.smoke:
        cases = cases[:1]

    img = test_image()
    print(f"{'case':<16} {'ours ms':>9} {'Pillow ms':>10} {'ratio':>7}")
    worst = 0.0
    # Case by case, each side straight after the other, so that a busy machine skews both alike.
    for kernel, zoom in cases:
        ours = bench_ms(bench, f"^Rescale/{kernel}/{zoom}/", min_time, repetitions)
        side = int(SIDE * float(zoom))
        theirs = median_ms(lambda: img.resize((side, side), KERNELS[kernel]), min_time,
                           repetitions)
        worst = max(worst, ours / theirs)
        line = f"{kernel + ' ' + zoom:<16} {ours:9.1f} {theirs:10.1f} {ours / theirs:7.2f}"
        print(line, flush=True)
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
