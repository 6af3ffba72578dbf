"""Drives build/quorvel on the X display for the end-to-end tests.

Every App runs the program from a private temporary folder (a symbolic link named
"quorvel" to the built binary), so the program folder and its "Quorvel.ini" belong to the
test alone. Windows are found with xdotool, read with xprop and photographed with import;
the pixels are read with PIL.
"""
import os
import shutil
import subprocess
import tempfile
import time

from PIL import Image

SOURCE_DIR = os.environ.get(
    "QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
PROGRAM = os.path.join(BINARY_DIR, "quorvel")

TITLE = ("Pellbrook' Vantiq Image Viewer (w/FLTK&PTHREAD) v0.7.12.232 "
         "[ SSE3 SSSE3 SSE4.1 SSE4.2 AVX ]")


def run(*command):
    """Runs a command and returns its standard output as text."""
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout


class App:
    """One run of the program. Use as a context manager; the folder survives between runs
    when the same folder is passed again."""

    def __init__(self, args=(), folder=None, settings=None):
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="quorvel_e2e_")
        self.args = list(args)
        if settings is not None:
            self.write("Quorvel.ini", settings)
        self.process = None
        self.window = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode, newline="" if mode == "w" else None) as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def start(self, timeout=10.0, name=TITLE):
        """Starts the program and waits for its window titled `name`."""
        link = self.path("quorvel")
        if not os.path.lexists(link):
            os.symlink(PROGRAM, link)
        self.process = subprocess.Popen([link] + self.args, cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = self.find_window(timeout, name)
        return self

    def find_window(self, timeout=10.0, name=TITLE):
        """The id of the visible program window whose title is `name`."""
        end = time.time() + timeout
        while time.time() < end:
            if self.process.poll() is not None:
                raise RuntimeError("quorvel ended early with %d" % self.process.returncode)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "QUORVEL"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            for wid in found.stdout.split():
                if self.title(wid) == name:
                    time.sleep(0.3)  # let the first frames settle
                    return wid
            time.sleep(0.1)
        raise RuntimeError("no window titled %r" % name)

    def title(self, wid=None):
        found = subprocess.run(["xdotool", "getwindowname", wid or self.window],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return found.stdout.rstrip("\n")

    def wm_class(self):
        """WM_CLASS as (instance, class)."""
        text = run("xprop", "-id", self.window, "WM_CLASS")
        parts = text.split("=", 1)[1].strip().split(", ")
        return tuple(p.strip('"') for p in parts)

    def geometry(self):
        """(x, y, width, height) of the program window on the screen."""
        values = {}
        for line in run("xdotool", "getwindowgeometry", "--shell", self.window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def screenshot(self):
        """The program window as an RGB PIL image (window coordinates)."""
        x, y, w, h = self.geometry()
        with tempfile.NamedTemporaryFile(suffix=".png", dir=self.folder, delete=False) as shot:
            name = shot.name
        run("import", "-window", "root", name)
        image = Image.open(name).convert("RGB").crop((x, y, x + w, y + h))
        image.load()
        os.remove(name)
        return image

    def key(self, *keys):
        """Sends key strokes to the window. A key that closes the window makes the sending
        of its release fail, so the result is not checked."""
        subprocess.run(["xdotool", "key", "--window", self.window, *keys],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=10.0):
        """Waits for the program to end and returns its exit code."""
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def remove(self):
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def click(app, x, y):
    """A left click at window coordinates (x, y)."""
    run("xdotool", "mousemove", "--window", app.window, str(x), str(y), "click", "1")


def field_text(app, x, y):
    """The whole text of the input field at (x, y), read back through the clipboard; "" when
    nothing was copied (input is dropped while a worker runs, so callers poll)."""
    click(app, x, y)
    run("xdotool", "key", "ctrl+a", "ctrl+c")
    time.sleep(0.1)
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return copied.stdout if copied.returncode == 0 else ""


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: ThreadSanitizer")


class LoggedApp(App):
    """An App whose standard error is kept, so that sanitizer reports can be read."""

    def start(self, timeout=20.0, name=TITLE):
        link = self.path("quorvel")
        if not os.path.lexists(link):
            os.symlink(PROGRAM, link)
        self.log_path = self.path("stderr.log")
        env = dict(os.environ)
        # Leak checking is the unit tests' business; here the exit status must mean the close.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([link] + self.args, cwd=self.folder, env=env,
                                            stdout=subprocess.DEVNULL, stderr=log)
        self.window = self.find_window(timeout, name)
        return self

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def sanitizer_report(self):
        """The first sanitizer mark found in the log, or None."""
        log = self.log()
        return next((mark for mark in SANITIZER_MARKS if mark in log), None)
