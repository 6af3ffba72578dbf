"""The program installed like a desktop application.

One DESTDIR install of the build into a temporary folder serves every test: the tree holds
each file, the desktop entry, the AppStream data and the manual page pass their checkers, the
file types resolve as a desktop resolves them, the program started from that tree with its
bin/ read-only keeps its settings in a temporary XDG_CONFIG_HOME, and the Debian package
holds the same files and names its dependencies.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import e2e_common  # noqa: E402

SOURCE_DIR = e2e_common.SOURCE_DIR
BINARY_DIR = e2e_common.BINARY_DIR
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
DICOM_SAMPLE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"


def expected_files():
    """Every file the install must hold, relative to the prefix /usr."""
    files = {
        "bin/quorvel",
        "bin/quorvel-cli",
        "share/applications/quorvel.desktop",
        "share/mime/packages/quorvel.xml",
        "share/metainfo/org.quorvel.quorvel.metainfo.xml",
        "share/man/man1/quorvel.1",
        "share/man/man1/quorvel-cli.1",
    }
    files |= {"share/icons/hicolor/%dx%d/apps/quorvel.png" % (s, s) for s in ICON_SIZES}
    return files


def run(*command, **kwargs):
    """Runs a command; returns (exit code, stdout and stderr together)."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    return done.returncode, done.stdout


def files_below(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


def desktop_key(path, key):
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvel_install_")
        cls.dest = os.path.join(cls.work, "dest")
        cls.prefix = os.path.join(cls.dest, "usr")
        code, out = run("cmake", "--install", BINARY_DIR, "--prefix", "/usr",
                        env=dict(os.environ, DESTDIR=cls.dest))
        if code != 0:
            raise RuntimeError("cmake --install failed:\n" + out)

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.prefix, "bin"), 0o755)
        shutil.rmtree(cls.work, ignore_errors=True)

    def installed(self, relative):
        return os.path.join(self.prefix, relative)

    def test_tree_holds_every_file(self):
        self.assertEqual(files_below(self.dest), {"usr/" + f for f in expected_files()})
        self.assertTrue(os.access(self.installed("bin/quorvel"), os.X_OK))
        for size in ICON_SIZES:
            with open(self.installed("share/icons/hicolor/%dx%d/apps/quorvel.png"
                                     % (size, size)), "rb") as icon:
                head = icon.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"),
                              int.from_bytes(head[20:24], "big")), (size, size))

    def test_desktop_entry_metainfo_and_manual_pass_their_checkers(self):
        entry = self.installed("share/applications/quorvel.desktop")
        self.assertEqual(run("desktop-file-validate", entry), (0, ""))
        self.assertEqual(desktop_key(entry, "Exec"), "quorvel %f")
        types = desktop_key(entry, "MimeType").split(";")
        self.assertIn("application/dicom", types)
        self.assertIn("image/x-quorvel-raw", types)
        metainfo = self.installed("share/metainfo/org.quorvel.quorvel.metainfo.xml")
        code, out = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(code, 0, out)
        self.assertNotIn("W:", out)
        # The tree as a whole: the launchable desktop entry and the icons are found.
        code, out = run("appstreamcli", "validate-tree", "--no-net", self.dest)
        self.assertEqual(code, 0, out)
        for page in ("quorvel.1", "quorvel-cli.1"):
            path = self.installed("share/man/man1/" + page)
            self.assertEqual(run("groff", "-man", "-ww", "-z", path), (0, ""))
            # Plain text, without the overstrikes of bold and underline.
            code, text = run("groff", "-man", "-Tutf8", "-P-cbou", path)
            self.assertEqual(code, 0)
            self.assertRegex(text, r"SYNOPSIS\s+" + os.path.splitext(page)[0] + " ")

    def test_file_types_resolve_as_on_a_desktop(self):
        # The system's own type list plus ours, compiled as the desktop's triggers do.
        data = os.path.join(self.work, "mimedata")
        packages = os.path.join(data, "mime", "packages")
        os.makedirs(packages)
        shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", packages)
        shutil.copy(self.installed("share/mime/packages/quorvel.xml"), packages)
        self.assertEqual(run("update-mime-database", os.path.join(data, "mime"))[0], 0)
        samples = os.path.join(self.work, "types")
        os.makedirs(samples)

        def sample(name, data_bytes):
            path = os.path.join(samples, name)
            with open(path, "wb") as f:
                f.write(data_bytes)
            return path

        headerless = bytes(range(256)) * 16
        cases = [
            (sample("Thorax 1 ä.raw", headerless), "image/x-quorvel-raw"),
            (sample("detector.IMG", headerless), "image/x-quorvel-raw"),
            # A camera raw keeps its type by its signature.
            (sample("camera.raw", b"IIU\x00\x08\x00\x00\x00" + headerless), "image/x-panasonic-rw"),
            (shutil.copy(DICOM_SAMPLE, os.path.join(samples, "ct.dcm")), "application/dicom"),
        ]
        env = dict(os.environ, XDG_DATA_DIRS=data,
                   XDG_DATA_HOME=os.path.join(self.work, "nodata"))
        for path, wanted in cases:
            with self.subTest(path=os.path.basename(path)):
                code, out = run("gio", "info", "-a", "standard::content-type", path, env=env)
                self.assertEqual(code, 0, out)
                self.assertIn("standard::content-type: " + wanted + "\n", out)

    def test_installed_program_keeps_its_settings_in_the_config_folder(self):
        bin_dir = self.installed("bin")
        os.chmod(bin_dir, 0o555)
        config = os.path.join(self.work, "config")
        home = os.path.join(self.work, "home")
        started_in = os.path.join(self.work, "cwd")
        for folder in (home, started_in):
            os.makedirs(folder, exist_ok=True)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                   XDG_CONFIG_HOME=config, HOME=home)
        settings = os.path.join(config, "quorvel", "Quorvel.ini")

        def run_and_close(command, title=e2e_common.TITLE):
            """Starts the command, waits for the window titled `title`, closes it with Escape
            and returns the settings file then written."""
            app = LaunchedApp(command, env, started_in)
            try:
                app.start(name=title)
                app.key("Escape")
                self.assertEqual(app.wait(), 0)
            finally:
                app.stop()
            with open(settings, "rb") as f:
                return f.read()

        # First run, by name through PATH as a launcher does: the height goes to the settings.
        self.assertIn(b"HEIGHT=777\r\n", run_and_close(["quorvel", "-h777"]))
        self.assertEqual(sorted(os.listdir(bin_dir)),
                         ["quorvel", "quorvel-cli"])
        self.assertEqual(os.listdir(started_in), [])

        # Second run as the file manager starts it: the entry's command with the file for %f.
        # The file has 777 rows, so it shows only if the stored height was read back.
        images = os.path.join(self.work, "Röntgen Aufnahmen")
        os.makedirs(images)
        image = os.path.join(images, "Thorax ä 1.raw")
        with open(image, "wb") as f:
            f.write((bytes(range(256)) * 400)[:64 * 777 * 2])
        command = [image if arg == "%f" else arg for arg in
                   shlex.split(desktop_key(self.installed("share/applications/quorvel.desktop"),
                                           "Exec"))]
        saved = run_and_close(command, title=image)
        self.assertIn(b"HEIGHT=777\r\n", saved)
        self.assertIn(("LASTFOLDER=" + images + "/\r\n").encode(), saved)
        self.assertEqual(os.listdir(started_in), [])

    def test_debian_package_names_its_dependencies(self):
        out_dir = os.path.join(self.work, "package")
        code, out = run("cpack", "-G", "DEB", "--config",
                        os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-B", out_dir)
        self.assertEqual(code, 0, out)
        packages = [n for n in os.listdir(out_dir) if n.endswith(".deb")]
        self.assertEqual(len(packages), 1)
        deb = os.path.join(out_dir, packages[0])
        code, info = run("dpkg-deb", "-I", deb)
        self.assertEqual(code, 0, info)
        depends = next(line for line in info.splitlines() if line.startswith(" Depends: "))
        names = {part.strip().split(" ")[0] for part in depends.split(":", 1)[1].split(",")}
        # Computed from the linked libraries, and the window's font.
        for name in ("fonts-wine", "libfltk1.3", "libpng16-16", "libgomp1", "libfontconfig1",
                     "libc6"):
            self.assertIn(name, names, depends)
        code, listing = run("dpkg-deb", "-c", deb)
        self.assertEqual(code, 0, listing)
        packed = {line.split()[-1][len("./usr/"):] for line in listing.splitlines()
                  if not line.startswith("d")}
        self.assertEqual(packed, expected_files())


class LaunchedApp(e2e_common.App):
    """The program started by a command of our own (not through the build's binary), with
    its own environment and working folder."""

    def __init__(self, command, env, folder):
        super().__init__(folder=folder)
        self.command = command
        self.env = env

    def start(self, timeout=10.0, name=e2e_common.TITLE):
        # As every program the tests start: the display must not start over under it.
        e2e_common.keep_display_open()
        # Its error output goes to the test's, where the cause of an early end is seen.
        self.process = subprocess.Popen(self.command, cwd=self.folder, env=self.env,
                                        stdout=subprocess.DEVNULL)
        self.window = self.find_window(timeout, name)
        return self


if __name__ == "__main__":
    unittest.main()
