#!/usr/bin/python3
"""Times the rescaler's benchmark against Pillow's Image.resize on the same image and prints,
per case, our time, Pillow's time and their ratio (below 1: we are faster).

Runs <build>/bench/resize_bench with JSON output, one case at a time; --smoke runs one case
briefly on each side, to check that both still run."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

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


def pillow_ms(img, side, kernel, min_seconds, repetitions):
    # Like the benchmark's own figure: the median over repetitions of the mean time per call.
    means = []
    for _ in range(repetitions):
        runs, start = 0, time.perf_counter()
        while True:
            img.resize((side, side), kernel)
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds:
                break
        means.append(elapsed * 1000.0 / runs)
    return statistics.median(means)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="build folder holding bench/resize_bench (default: %(default)s)")
    parser.add_argument("--smoke", action="store_true", help="one quick case only")
    parser.add_argument("--min-time", type=float, default=0.5,
                        help="seconds per repetition of a case on each side (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="repetitions per case; the median counts (default: %(default)s)")
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "resize_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no benchmark program at {bench}; build the resize_bench target first")
    min_time = 0.01 if args.smoke else args.min_time
    repetitions = 1 if args.smoke else args.repetitions
    cases = [(k, z) for k in KERNELS for z in ("0.25", "0.50", "1.50", "2.00")]
    if args.smoke:
        cases = cases[:1]

    img = test_image()
    print(f"{'case':<16} {'ours ms':>9} {'Pillow ms':>10} {'ratio':>7}")
    worst = 0.0
    # Case by case, each side straight after the other, so that a busy machine skews both alike.
    for kernel, zoom in cases:
        command = [bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                   f"--benchmark_repetitions={repetitions}",
                   f"--benchmark_filter=^Rescale/{kernel}/{zoom}/"]
        run = subprocess.run(command, check=True, capture_output=True, text=True)
        results = json.loads(run.stdout)["benchmarks"]
        times = [b["real_time"] for b in results if b.get("run_type") == "iteration"]
        ours = statistics.median(times)
        theirs = pillow_ms(img, int(SIDE * float(zoom)), KERNELS[kernel], min_time, repetitions)
        worst = max(worst, ours / theirs)
        line = f"{kernel + ' ' + zoom:<16} {ours:9.1f} {theirs:10.1f} {ours / theirs:7.2f}"
        print(line, flush=True)
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
