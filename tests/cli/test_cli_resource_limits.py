#!/usr/bin/python3
"""build/quorvel-cli under an address-space limit (ulimit -v): a batch bends, it does not break.

Sixteen 3072 x 3072 inputs are rendered at zoom 2 under the limit where the batch used to end
in std::terminate (-j 16: a job thread could not be started) or in libgomp's "Thread creation
failed" (-j 4: a job's team could not be), and with -j 16 under a limit too small for the
stacks of sixteen job threads. The program must end with status 0 or
2 (2 when an input failed); every input is either written whole or named on standard error
with a memory or thread cause; a shortage of job threads gives one warning and no more.

A sanitizer build reserves far more address space than any such limit allows, so there the
test is skipped (exit status 77, which ctest reports as skipped).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
CLI = os.path.join(BINARY_DIR, "quorvel-cli")
SKIPPED = 77

SIDE = 3072
INPUTS = 16
ZOOM = 2
STACK_KIB = 8192  # each job thread's stack, as the shell's default gives it
CAUSES = re.compile(r"not enough memory( for an image of \d+ x \d+)?"
                    r"|no thread could be started: .+")
WARNING = re.compile(r"quorvel-cli: warning: (\d+) of (\d+) jobs could be started \(.+\); "
                     r"the inputs run (\d+) at a time")


def sanitized():
    """True for a program built with AddressSanitizer."""
    linked = subprocess.run(["ldd", CLI], stdout=subprocess.PIPE, text=True, timeout=60).stdout
    return "libasan" in linked


class ResourceLimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quorvel_cli_limits_")
        samples = (np.random.default_rng(5).random((SIDE, SIDE)) * 4095).astype("<u2")
        first = os.path.join(cls.folder, "in00.raw")
        samples.tofile(first)
        cls.inputs = [first]
        # One file under many names: the program reads each name as an input of its own.
        for i in range(1, INPUTS):
            name = os.path.join(cls.folder, "in%02d.raw" % i)
            os.link(first, name)
            cls.inputs.append(name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def render_under(self, limit_kib, jobs):
        """(exit status, standard error lines, output folder) of the batch under the limit."""
        out = os.path.join(self.folder, "out%d" % limit_kib)
        shutil.rmtree(out, ignore_errors=True)
        command = 'ulimit -s %d && ulimit -v %d && exec "$@"' % (STACK_KIB, limit_kib)
        done = subprocess.run(["bash", "-c", command, "bash", CLI, "render", "-j", str(jobs),
                               "--height", str(SIDE), "--zoom", str(ZOOM), *self.inputs, "-o", out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        return done.returncode, done.stderr.splitlines(), out

    def check_batch(self, limit_kib, jobs):
        """Checks what every input gave; returns the warnings."""
        status, lines, out = self.render_under(limit_kib, jobs)
        self.assertIn(status, (0, 2), "\n".join(lines[-20:]))
        warnings = [line for line in lines if WARNING.fullmatch(line)]
        failed = {}
        for line in lines:
            if line in warnings:
                continue
            name, _, cause = line[len("quorvel-cli: "):].partition(": ")
            self.assertTrue(line.startswith("quorvel-cli: ") and name in self.inputs, line)
            self.assertRegex(cause, CAUSES, line)
            self.assertNotIn(name, failed, "named twice: " + line)
            failed[name] = cause
        self.assertEqual(status, 2 if failed else 0)
        for path in self.inputs:
            png = os.path.join(out, os.path.basename(path)[:-len(".raw")] + ".png")
            if path in failed:
                self.assertFalse(os.path.exists(png), png)
            else:
                with Image.open(png) as written:
                    self.assertEqual((written.mode, written.size), ("L", (SIDE * ZOOM,) * 2))
        self.assertLessEqual(len(warnings), 1, warnings)
        print("limit %d KiB, -j %d: %d of %d inputs written, %s" % (
            limit_kib, jobs, INPUTS - len(failed), INPUTS,
            warnings[0] if warnings else "no warning"))
        return warnings

    def test_memory_runs_out_for_some_inputs(self):
        for jobs in (16, 4):
            with self.subTest(jobs=jobs):
                self.check_batch(400000, jobs)

    def test_too_little_room_for_every_job_thread(self):
        # Less than sixteen job stacks alone take: some job threads cannot be started.
        limit = 120000
        self.assertLess(limit, INPUTS * STACK_KIB)
        warnings = self.check_batch(limit, INPUTS)
        self.assertEqual(len(warnings), 1, "no warning about the jobs")
        started, wanted, running = map(int, WARNING.fullmatch(warnings[0]).groups())
        self.assertEqual(wanted, INPUTS)
        self.assertLess(started, INPUTS)
        self.assertEqual(running, max(started, 1))


if __name__ == "__main__":
    if sanitized():
        print("skipped: a sanitizer build cannot run under an address-space limit")
        sys.exit(SKIPPED)
    unittest.main()
