"""What the scripts that race a benchmark against a peer share: their command line, the
benchmark's own runs and the peer's timing, measured alike."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def arguments(description, program, min_time=0.5, add=None):
    """The parsed command line: --build, --smoke, --min-time and --repetitions, plus what add
    (a function of the parser) adds; and the benchmark program's path, checked."""
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help=f"build folder holding bench/{program} (default: %(default)s)")
    parser.add_argument("--smoke", action="store_true", help="each side once, briefly")
    parser.add_argument("--min-time", type=float, default=min_time,
                        help="seconds per repetition of a case on each side (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="repetitions per case; the median counts (default: %(default)s)")
    if add is not None:
        add(parser)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", program)
    if not os.access(bench, os.X_OK):
        sys.exit(f"no benchmark program at {bench}; build the {program} target first")
    # A smoke run only checks that both sides still run.
    if args.smoke:
        args.min_time, args.repetitions = 0.01, 1
    return args, bench


def median_ms(call, min_seconds, repetitions):
    """Like the benchmark's own figure: the median over repetitions of the mean time of a call
    repeated for at least min_seconds."""
    means = []
    for _ in range(repetitions):
        runs, start = 0, time.perf_counter()
        while True:
            call()
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds:
                break
        means.append(elapsed * 1000.0 / runs)
    return statistics.median(means)


def bench_runs(bench, pattern, min_time, repetitions, env=None):
    """The benchmark's iterations of the cases the pattern selects, as its JSON gives them."""
    command = [bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
               f"--benchmark_repetitions={repetitions}", f"--benchmark_filter={pattern}"]
    run = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    return [b for b in json.loads(run.stdout)["benchmarks"] if b.get("run_type") == "iteration"]


def bench_ms(bench, pattern, min_time, repetitions, env=None):
    """The median real time in ms of the cases the pattern selects."""
    return statistics.median(
        [b["real_time"] for b in bench_runs(bench, pattern, min_time, repetitions, env)])
