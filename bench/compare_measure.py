#!/usr/bin/python3
"""Times the statistics of a whole 8192 x 8192 region (mean, SD with n - 1, median) against
numpy's np.mean, np.std(ddof=1) and np.median on the float64 values of the same image, in the
same run, and prints both times and their ratio (goal: 0.5 or below) after checking that the
numbers agree to 10 significant digits; then the update of a 1000 x 1000 region (goal: 16 ms
or below). --cpus runs both sides on those processors only (e.g. 0,1); numpy's reductions
use one of them.

Runs <build>/bench/measure_bench with JSON output; --smoke runs each side briefly, to check
that both still run."""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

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


def numpy_ms(values, min_seconds, repetitions):
    # Like the benchmark's own figure: the median over repetitions of the mean time per call.
    means = []
    for _ in range(repetitions):
        runs, start = 0, time.perf_counter()
        while True:
            numpy_stats(values)
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds:
                break
        means.append(elapsed * 1000.0 / runs)
    return statistics.median(means)


def bench_ms(bench, pattern, min_time, repetitions):
    command = [bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
               f"--benchmark_repetitions={repetitions}", f"--benchmark_filter={pattern}"]
    run = subprocess.run(command, check=True, capture_output=True, text=True)
    times, counters = {}, {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            times.setdefault(b["run_name"], []).append(b["real_time"])
            counters[b["run_name"]] = b
    return {name: statistics.median(t) for name, t in times.items()}, counters


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="build folder holding bench/measure_bench (default: %(default)s)")
    parser.add_argument("--smoke", action="store_true", help="each side once, briefly")
    parser.add_argument("--cpus", help="processors to run on, e.g. 0,1 (default: all)")
    parser.add_argument("--min-time", type=float, default=1.0,
                        help="seconds per repetition on each side (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="repetitions; the median counts (default: %(default)s)")
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "measure_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no benchmark program at {bench}; build the measure_bench target first")
    if args.cpus:
        # The benchmark inherits the mask, and its OpenMP team takes its size from it.
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    min_time = 0.01 if args.smoke else args.min_time
    repetitions = 1 if args.smoke else args.repetitions

    processors = len(os.sched_getaffinity(0))
    values = test_values()
    times, counters = bench_ms(bench, "^WholeImageStats", min_time, repetitions)
    ours = times["WholeImageStats/real_time"]
    theirs = numpy_ms(values, min_time, repetitions)
    reference = numpy_stats(values)
    for key, expected in reference.items():
        got = counters["WholeImageStats/real_time"][key]
        if not math.isclose(got, expected, rel_tol=1e-10):
            sys.exit(f"the {key} is {got!r}, numpy's {expected!r}")
    print(f"on {processors} processors")
    print(f"{'whole 8192 x 8192 region':<28} {'ours ms':>9} {'numpy ms':>9} {'ratio':>7}")
    print(f"{'mean, SD, median':<28} {ours:9.1f} {theirs:9.1f} {ours / theirs:7.3f}")
    print(f"{'':<28} mean, SD and median agree with numpy's to 10 significant digits")
    updates = bench_ms(bench, "^RegionUpdate", min_time, repetitions)[0]
    for name, ms in sorted(updates.items()):
        shape = "rectangle" if "shape:0" in name else "ellipse"
        print(f"1000 x 1000 {shape} update   {ms:9.2f} ms (goal 16 ms)")


if __name__ == "__main__":
    main()
