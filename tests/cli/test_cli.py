#!/usr/bin/python3
"""build/quorvel-cli as scripts use it: exit codes, usage errors, batches with a bad input, the
order of the output under -j, the progress line on a terminal only, the JSON of info, the dump
of pydicom's MR_small.dcm checked element by element against pydicom's own reading, and info and
dump of pydicom's files that differ only in byte order, VR style or preamble giving the same
facts and elements.
"""
import json
import os
import pty
import select
import shutil
import subprocess
import tempfile
import unittest
import warnings

import numpy as np
import pydicom
from PIL import Image
from pydicom.filereader import data_element_generator

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
CLI = os.path.join(BINARY_DIR, "quorvel-cli")
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
MR_SMALL = os.path.join(TEST_FILES, "MR_small.dcm")
TEXT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC",
            "UI", "UR", "UT"}
NUMBER_FORMATS = {"US": "<u2", "SS": "<i2", "UL": "<u4", "SL": "<i4"}
# The texts of info's JSON; every other value is a number, a truth value, null or an object.
JSON_TEXTS = {"file", "kind", "sample", "byteOrder", "unit", "transferSyntax",
              "transferSyntaxName", "photometricInterpretation", "presentationLutShape"}
# pydicom's files of the same content, each written in another transfer syntax.
TWINS = [("MR_small.dcm", "MR_small_bigendian.dcm"), ("MR_small.dcm", "MR_small_expb.dcm"),
         ("MR_small.dcm", "MR_small_implicit.dcm"), ("liver_1frame.dcm", "liver_expb_1frame.dcm"),
         ("rtdose.dcm", "rtdose_expb.dcm"), ("rtdose_1frame.dcm", "rtdose_expb_1frame.dcm")]
# VRs whose values are words shown as the bytes stand in the file.
WORD_VRS = {"OW", "OF", "OL", "OD"}


def cli(*args):
    """(exit code, stdout, stderr) of one run."""
    done = subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


def cli_on_terminal(*args):
    """(exit code, everything written to the terminal) of one run whose stderr is a terminal
    (stdout goes to a pipe and is thrown away)."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([CLI, *args], stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    seen = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(controller)
    return process.wait(timeout=30), seen.decode("utf-8", "replace")


def json_texts(value, key=None):
    """The keys of every text value in a JSON value."""
    if isinstance(value, dict):
        return set().union(*(json_texts(v, k) for k, v in value.items()))
    return {key} if isinstance(value, str) else set()


def without_preamble(source, target, meta=True):
    """target: source without its 128-byte preamble and "DICM", and without the meta group
    unless meta (the group must start with its length, (0002,0000) UL)."""
    with open(source, "rb") as f:
        data = f.read()
    start = 132
    if not meta:
        start += 12 + int.from_bytes(data[140:144], "little")
    with open(target, "wb") as f:
        f.write(data[start:])
    return target


def data_set_lines(dump):
    """The dump lines of the data set in one form: the meta group and the delimiters left out
    (a file of defined lengths has none), and so are the lengths of sequences and items
    (defined in one file, undefined in another), the padding at the end (FFFC,FFFC) and the
    bytes of word values (in the file's byte order)."""
    lines = []
    for line in dump.splitlines():
        tag, vr, length, *value = line.split(" ", 3)
        if tag.startswith("(0002,") or tag in ("(FFFE,E00D)", "(FFFE,E0DD)", "(FFFC,FFFC)"):
            continue
        if vr == "SQ" or tag == "(FFFE,E000)":
            length = "-"
        if vr in WORD_VRS:
            value = []
        lines.append(" ".join([tag, vr, length] + value))
    return lines


def expected_dump_value(vr, value):
    """The value part of a dump line for these value bytes."""
    if not value:
        return ""
    if vr in TEXT_VRS:
        text = value.rstrip(b" \0")
        shown = "".join(chr(c) if 0x20 <= c <= 0x7E else "\\x%02X" % c for c in text[:64])
        return " [" + shown + ("...]" if len(text) > 64 else "]")
    if vr in NUMBER_FORMATS:
        numbers = np.frombuffer(value[:len(value) // np.dtype(NUMBER_FORMATS[vr]).itemsize
                                      * np.dtype(NUMBER_FORMATS[vr]).itemsize],
                                dtype=NUMBER_FORMATS[vr])
        text = "\\".join(str(int(n)) for n in numbers[:16])
        return " " + text + ("..." if len(numbers) > 16 or len(value) % numbers.itemsize else "")
    hex_text = " ".join("%02X" % b for b in value[:16])
    return " " + hex_text + (" ..." if len(value) > 16 else "")


class CliTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorvel_cli_")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_usage_errors_exit_1_with_the_cause_on_stderr(self):
        for args, cause in [((), "no verb given"),
                            (("paint", "a"), "no verb 'paint'"),
                            (("info",), "info needs at least one input file"),
                            (("render", "a.raw"), "render needs -o OUT"),
                            (("info", "--zoom", "2", "a"), "'--zoom' does not apply to info"),
                            (("render", "a", "-o", "b", "--kernel", "box"), "--kernel is one of")]:
            code, out, err = cli(*args)
            self.assertEqual(code, 1, args)
            self.assertEqual(out, "", args)
            self.assertTrue(err.startswith("quorvel-cli: "), err)
            self.assertIn(cause, err)

    def test_help_and_version_go_to_stdout_and_exit_0(self):
        code, out, err = cli("--help")
        self.assertEqual((code, err), (0, ""))
        for verb in ("info", "render", "export", "dump"):
            self.assertIn("  " + verb + " ", out)
            code, out_verb, _ = cli(verb, "--help")
            self.assertEqual(code, 0)
            self.assertTrue(out_verb.startswith("Usage: quorvel-cli " + verb), out_verb)
        self.assertEqual(cli("--version"), (0, "quorvel-cli 0.7.12.232\n", ""))

    def test_the_program_uses_no_toolkit(self):
        # The toolkit may still be named by the link (a library the engines share carries it
        # for the window), but not one of its symbols may be used.
        def dynamic_symbols(path, *which):
            listed = subprocess.run(["nm", "-D", *which, path], stdout=subprocess.PIPE,
                                    text=True, check=True).stdout
            return {line.split()[-1] for line in listed.splitlines() if line.strip()}

        used = dynamic_symbols(CLI, "--undefined-only")
        self.assertTrue(any(name.startswith("png_") for name in used))
        for library in ("libfltk.so", "libX11.so"):
            library = os.path.join("/usr/lib/x86_64-linux-gnu", library)
            self.assertEqual(used & dynamic_symbols(library, "--defined-only"), set(), library)

    def test_the_manual_page_source_formats_without_warnings(self):
        page = os.path.join(SOURCE_DIR, "data", "man", "quorvel-cli.1")
        shown = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        for heading in ("NAME", "SYNOPSIS", "VERBS", "OPTIONS", "EXIT STATUS"):
            self.assertIn("\n" + heading + "\n", shown.stdout)
        # Every option of the help texts is documented.
        for verb in ("info", "render", "export", "dump", "stats", "profile"):
            for word in cli(verb, "--help")[1].split():
                if word.startswith("--"):
                    self.assertIn(word.rstrip(","), shown.stdout.replace("\u2010", "-"), verb)

    def test_dump_matches_pydicom_element_by_element(self):
        code, out, err = cli("dump", MR_SMALL)
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        with open(MR_SMALL, "rb") as f:
            f.seek(132)  # preamble and "DICM"
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                raw = list(data_element_generator(f, False, True))
        self.assertEqual(len(lines), len(raw))
        for line, element in zip(lines, raw):
            tag = "(%04X,%04X)" % (element.tag >> 16, element.tag & 0xFFFF)
            head = "%s %s %d" % (tag, element.VR, element.length)
            self.assertEqual(line, head + expected_dump_value(element.VR, element.value))
        # Pixel data: 64 x 64 16-bit samples, the first 16 bytes shown; the file ends with
        # a padding element.
        self.assertTrue(lines[-2].startswith("(7FE0,0010) OW 8192 "), lines[-2])
        self.assertTrue(lines[-1].startswith("(FFFC,FFFC) OB 126 "), lines[-1])

    def test_a_bad_input_fails_alone_with_its_name_and_exit_2(self):
        not_dicom = self.path("not_dicom.dcm")
        with open(not_dicom, "wb") as f:
            f.write(b"\0" * 200)
        missing = self.path("missing.dcm")
        code, out, err = cli("dump", MR_SMALL, not_dicom, missing, MR_SMALL)
        self.assertEqual(code, 2)
        single = cli("dump", MR_SMALL)[1]
        self.assertEqual(out, "# %s\n%s# %s\n%s" % (MR_SMALL, single, MR_SMALL, single))
        err_lines = err.splitlines()
        self.assertEqual(len(err_lines), 2, err)
        self.assertEqual(err_lines[0], "quorvel-cli: %s: is not a DICOM file" % not_dicom)
        self.assertEqual(err_lines[1], "quorvel-cli: %s: no such file" % missing)

    def test_output_order_does_not_depend_on_the_jobs(self):
        files = [MR_SMALL] + sorted(
            os.path.join(TEST_FILES, n) for n in os.listdir(TEST_FILES) if n.endswith(".dcm"))[:20]
        one = cli("dump", *files)
        for jobs in ("2", "8"):
            self.assertEqual(cli("dump", "-j", jobs, *files), one)

    def test_progress_only_on_a_terminal(self):
        code, seen = cli_on_terminal("dump", MR_SMALL, MR_SMALL, self.path("missing.dcm"))
        self.assertEqual(code, 2)
        self.assertIn("[1/3] " + MR_SMALL, seen)
        self.assertIn("[3/3] ", seen)
        self.assertIn("no such file", seen)
        # The line is cleared at the end, and not written at all into a pipe.
        self.assertTrue(seen.endswith("\r\x1b[K"), repr(seen[-40:]))
        self.assertNotIn("[1/3]", cli("dump", MR_SMALL, MR_SMALL, self.path("missing.dcm"))[2])


    def write_raw(self, name, samples):
        path = self.path(name)
        samples.astype("<u2").tofile(path)
        return path

    def test_info_json_shape_and_values(self):
        samples = (np.arange(40 * 30, dtype=np.uint32) * 7 % 4000 + 20).astype(np.uint16)
        raw = self.write_raw("ramp.raw", samples)
        code, out, err = cli("info", "--json", "--height", "30", raw, MR_SMALL,
                             self.path("missing.raw"))
        self.assertEqual(code, 2)
        self.assertEqual(err, "quorvel-cli: %s: no such file\n" % self.path("missing.raw"))
        entries = json.loads(out)
        self.assertEqual(len(entries), 3)
        first, second, third = entries
        self.assertEqual(first["file"], raw)
        self.assertEqual(first["kind"], "raw")
        self.assertEqual(first["fileBytes"], 2400)
        self.assertEqual((first["width"], first["height"], first["samples"]), (40, 30, 1200))
        self.assertEqual(first["bitDepth"], 12)
        self.assertEqual((first["min"], first["max"]), (int(samples.min()), int(samples.max())))
        self.assertEqual(first["median"], int(np.sort(samples)[(samples.size - 1) // 2]))
        self.assertEqual(set(first["autoWindow"]), {"low", "high"})
        self.assertNotIn("dicom", first)

        self.assertEqual(second["kind"], "dicom")
        self.assertEqual((first["frames"], first["sample"], first["byteOrder"]), (1, "u16", "little"))
        self.assertEqual((first["offset"], first["guessed"]), (0, False))
        self.assertEqual(first["values"], {"min": first["min"], "max": first["max"],
                                           "median": first["median"], "unit": ""})

        self.assertEqual((second["width"], second["height"], second["frames"]), (64, 64, 1))
        self.assertEqual((second["sample"], second["byteOrder"]), ("i16", "little"))
        dicom = second["dicom"]
        self.assertEqual(dicom["transferSyntax"], "1.2.840.10008.1.2.1")
        self.assertEqual(dicom["transferSyntaxName"], "Explicit VR Little Endian")
        self.assertEqual(dicom["photometricInterpretation"], "MONOCHROME2")
        self.assertEqual((dicom["bitsAllocated"], dicom["bitsStored"]), (16, 16))
        self.assertEqual(dicom["frames"], 1)
        self.assertEqual((dicom["rescaleIntercept"], dicom["rescaleSlope"]), (0, 1))
        self.assertEqual((dicom["windowCenter"], dicom["windowWidth"]), (600, 1600))
        self.assertIsNone(dicom["presentationLutShape"])
        self.assertEqual(json_texts(first) | json_texts(second), JSON_TEXTS - {
            "presentationLutShape"})
        self.assertEqual(dicom["fileWindow"], {"low": 0, "high": 1599})
        self.assertFalse(dicom["inverse"])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = pydicom.dcmread(MR_SMALL)
        # The levels are the samples lifted by 200, so that the file's window, which reaches
        # down to -200, starts at level 0.
        levels = ds.pixel_array.astype(np.int64) + 200
        self.assertEqual((second["min"], second["max"]), (int(levels.min()), int(levels.max())))
        self.assertEqual((second["values"]["min"], second["values"]["max"]),
                         (int(ds.pixel_array.min()), int(ds.pixel_array.max())))
        self.assertEqual(third, {"file": self.path("missing.raw"), "error": "no such file"})

    def test_info_text_for_people(self):
        code, out, err = cli("info", MR_SMALL)
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], MR_SMALL)
        self.assertIn("  kind:             DICOM", lines)
        self.assertIn("  image:            64 x 64", lines)
        self.assertIn("  file window:      centre 600, width 1600: levels 0..1599", lines)

    def twins(self):
        """(name, file, twin) of pydicom's twins and of files made from them without preamble,
        or without preamble and meta group (whose transfer syntax is then found from the
        elements)."""
        cases = [(b, os.path.join(TEST_FILES, a), os.path.join(TEST_FILES, b)) for a, b in TWINS]
        for name, meta in (("MR_small.dcm", True), ("MR_small_expb.dcm", False),
                           ("MR_small_implicit.dcm", False)):
            cut = without_preamble(os.path.join(TEST_FILES, name), self.path(name), meta)
            cases.append(("%s without preamble%s" % (name, "" if meta else " and meta group"),
                          MR_SMALL, cut))
        return cases

    def test_info_gives_the_same_facts_in_every_transfer_syntax(self):
        # Only the file's size, its byte order and the transfer syntax itself may differ.
        def facts(path):
            code, out, err = cli("info", "--json", path)
            self.assertEqual((code, err), (0, ""), path)
            entry = json.loads(out)[0]
            for key in ("file", "fileBytes", "byteOrder"):
                del entry[key]
            del entry["dicom"]["transferSyntax"], entry["dicom"]["transferSyntaxName"]
            return entry

        for name, path, twin in self.twins():
            with self.subTest(name):
                self.assertEqual(facts(twin), facts(path))
        # A file that names no transfer syntax is given the one its elements are read in.
        for name, syntax in (("MR_small_expb.dcm", "1.2.840.10008.1.2.2"),
                             ("MR_small_implicit.dcm", "1.2.840.10008.1.2")):
            entry = json.loads(cli("info", "--json", self.path(name))[1])[0]
            self.assertEqual(entry["dicom"]["transferSyntax"], syntax, name)
        # A file written big-endian says so, with its photometric and bits (which the
        # little-endian-only reading of the past showed as none).
        code, out, _ = cli("info", os.path.join(TEST_FILES, "MR_small_bigendian.dcm"))
        self.assertEqual(code, 0)
        for line in ("  byte order:       big-endian",
                     "  transfer syntax:  1.2.840.10008.1.2.2 (Explicit VR Big Endian)",
                     "  photometric:      MONOCHROME2", "  bits:             16 allocated, 16 stored",
                     "  file window:      centre 600, width 1600: levels 0..1599"):
            self.assertIn(line, out.splitlines())

    def test_dump_lists_the_same_elements_in_every_transfer_syntax(self):
        for name, path, twin in self.twins():
            if "implicit" in name:
                continue  # private elements have no VR there
            with self.subTest(name):
                first, second = cli("dump", path), cli("dump", twin)
                self.assertEqual((first[0], second[0], second[2]), (0, 0, ""))
                self.assertEqual(data_set_lines(second[1]), data_set_lines(first[1]))
        # Without preamble the meta group is listed as it stands.
        self.assertEqual(cli("dump", without_preamble(MR_SMALL, self.path("bare.dcm")))[1],
                         cli("dump", MR_SMALL)[1])

    def test_render_and_export_batches_into_folders(self):
        ramp = (np.arange(20 * 10, dtype=np.uint16) * 13 % 3000).reshape(10, 20)
        inputs = [self.write_raw("a.raw", ramp), self.write_raw("b.img", ramp[::-1].copy()),
                  self.path("gone.raw")]
        out = self.path("pictures")  # made by the call
        code, _, err = cli("render", "--height", "10", "-j", "3", *inputs, "-o", out)
        self.assertEqual(code, 2)
        self.assertEqual(err, "quorvel-cli: %s: no such file\n" % inputs[2])
        self.assertEqual(sorted(os.listdir(out)), ["a.png", "b.png"])
        with Image.open(os.path.join(out, "a.png")) as a, \
                Image.open(os.path.join(out, "b.png")) as b:
            self.assertEqual((a.mode, a.size), ("L", (20, 10)))
            self.assertTrue((np.asarray(a)[::-1] == np.asarray(b)).all())

        code, _, err = cli("export", "--height", "10", "--zoom", "2", *inputs[:2], "-o", out)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(sorted(os.listdir(out)), ["a.png", "a.raw", "a.raw.xml", "b.png",
                                                   "b.raw", "b.raw.xml"])
        self.assertEqual(os.path.getsize(os.path.join(out, "a.raw")), 40 * 20 * 2)

        # One input into an existing folder takes the input's name; a file is taken as named.
        self.assertEqual(cli("render", "--height", "10", inputs[0], "-o", out)[0], 0)
        self.assertEqual(cli("render", "--height", "10", inputs[0], "-o", self.path("x.png"))[0],
                         0)
        self.assertTrue(os.path.exists(self.path("x.png")))

    def test_output_names_that_clash_or_a_file_for_many_inputs_are_usage_errors(self):
        os.mkdir(self.path("other"))
        first = self.write_raw("same.raw", np.zeros(4, dtype=np.uint16))
        second = self.write_raw(os.path.join("other", "same.raw"), np.zeros(4, dtype=np.uint16))
        code, out, err = cli("render", first, second, "-o", self.path("pictures"))
        self.assertEqual(code, 1)
        self.assertEqual(err, "quorvel-cli: inputs %s and %s would both be written to same.png\n"
                         % (first, second))
        self.assertFalse(os.path.exists(self.path("pictures")))
        open(self.path("file.png"), "w").close()
        code, _, err = cli("render", first, self.path("third.raw"), "-o", self.path("file.png"))
        self.assertEqual(code, 1)
        self.assertIn("must be a folder for several inputs", err)


if __name__ == "__main__":
    unittest.main()
