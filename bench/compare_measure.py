#!/usr/bin/python3
"""Times the statistics of a whole 8192 x 8192 region (mean, SD with n - 1, median) against
numpy's np.mean, np.std(ddof=1) and np.median on the float64 values of the same image, in the
same run, and prints both times and their ratio (goal: 0.5 or below) after checking that the
numbers agree to 10 significant digits; then the update of a 1000 x 1000 region (goal: 16 ms
or below). --cpus runs both sides on those processors only (e.g. 0,1); numpy's reductions
use one of them.

Runs <build>/bench/measure_bench with JSON output; --smoke runs each side briefly, to check
that both still run."""
import math
import os
import statistics
import sys

import numpy as np

from compare_common import arguments, bench_runs, median_ms

SIDE = 8192


def test_values():
    # measure_bench's image: the top 16 bits of Knuth's multiplicative hash of the index, and
    # its rescale 0.5 x level - 1024.
    # Unsigned 32-bit products wrap as the hash wants.
    k = np.arange(SIDE * SIDE, dtype=np.uint32)
    levels = (k * np.uint32(2654435761)) >> np.uint32(16)
    del k
    return levels.astype(np.float64) * 0.5 - 1024.0


def numpy_stats(values):
    return {"mean": np.mean(values), "sd": np.std(values, ddof=1), "median": np.median(values)}


def bench_ms_by_name(bench, pattern, min_time, repetitions):
    """The median time of each case the pattern selects, and its counters."""
    times, counters = {}, {}
    for b in bench_runs(bench, pattern, min_time, repetitions):
        times.setdefault(b["run_name"], []).append(b["real_time"])
        counters[b["run_name"]] = b
    return {name: statistics.median(t) for name, t in times.items()}, counters


def main():
    args, bench = arguments(__doc__, "measure_bench", min_time=1.0, add=lambda parser: (
        parser.add_argument("--cpus", help="processors to run on, e.g. 0,1 (default: all)")))
    if args.cpus:
        # The benchmark inherits the mask, and its OpenMP team takes its size from it.
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    min_time, repetitions = args.min_time, args.repetitions

    processors = len(os.sched_getaffinity(0))
    values = test_values()
    times, counters = bench_ms_by_name(bench, "^WholeImageStats", min_time, repetitions)
    ours = times["WholeImageStats/real_time"]
    theirs = median_ms(lambda: numpy_stats(values), min_time, repetitions)
    reference = numpy_stats(values)
    for key, expected in reference.items():
        got = counters["WholeImageStats/real_time"][key]
        if not math.isclose(got, expected, rel_tol=1e-10):
            sys.exit(f"the {key} is {got!r}, numpy's {expected!r}")
    print(f"on {processors} processors")
    print(f"{'whole 8192 x 8192 region':<28} {'ours ms':>9} {'numpy ms':>9} {'ratio':>7}")
    print(f"{'mean, SD, median':<28} {ours:9.1f} {theirs:9.1f} {ours / theirs:7.3f}")
    print(f"{'':<28} mean, SD and median agree with numpy's to 10 significant digits")
    updates = bench_ms_by_name(bench, "^RegionUpdate", min_time, repetitions)[0]
    for name, ms in sorted(updates.items()):
        shape = "rectangle" if "shape:0" in name else "ellipse"
        print(f"1000 x 1000 {shape} update   {ms:9.2f} ms (goal 16 ms)")


if __name__ == "__main__":
    main()
