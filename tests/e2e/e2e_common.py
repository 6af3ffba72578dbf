"""Drives build/quorvel on the X display for the end-to-end tests.

Every App runs the program from a private temporary folder (a symbolic link named
"quorvel" to the built binary), so the program folder and its "Quorvel.ini" belong to the
test alone. Windows are found with xdotool, read with xprop and photographed with import;
the pixels are read with PIL.

Nothing here waits a fixed time: every wait polls for the state the test needs (a window, a
picture on the screen, a text on the clipboard) until a generous time limit, so a slow or
busy machine only makes the tests slower.
"""
import atexit
import ctypes
import ctypes.util
import itertools
import contextlib
import ctypes
import os
import shutil
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image

SOURCE_DIR = os.environ.get(
    "QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BINARY_DIR = os.environ.get("QUORVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
PROGRAM = os.path.join(BINARY_DIR, "quorvel")

TITLE = ("Pellbrook' Vantiq Image Viewer (w/FLTK&PTHREAD) v0.7.12.232 "
         "[ SSE3 SSSE3 SSE4.1 SSE4.2 AVX ]")


# Time limit of a wait for something the program does at once (a window, a redraw, a copy).
TIMEOUT = 20.0
# Pause between two polls.
POLL = 0.02

# The window's default layout (800 x 515): the zoom field of the tool row.
ZOOM_FIELD = (150, 420)


def run(*command):
    """Runs a command and returns its standard output as text. A command that has not ended
    after a minute fails the test instead of holding it up."""
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, timeout=60).stdout


def poll(condition, timeout=TIMEOUT):
    """Polls condition() until it returns a true value or the timeout has passed. Returns the
    last value and the time the poll that returned it began."""
    end = time.monotonic() + timeout
    while True:
        began = time.monotonic()
        result = condition()
        if result or began > end:
            return result, began
        time.sleep(POLL)


def wait_for(condition, timeout=TIMEOUT):
    """condition()'s first true value, or its last value when the timeout has passed."""
    return poll(condition, timeout)[0]


_keeper = None


def _end_keeper():
    if _keeper is not None and _keeper.poll() is None:
        _keeper.kill()
        _keeper.wait()


atexit.register(_end_keeper)


def keep_display_open():
    """The X server starts over when its last client leaves and turns connections away
    meanwhile, so a program started at that moment could not open the display. A background
    client holding the SECONDARY selection (which nothing here uses) stays connected until
    the test ends; this returns once it is."""
    global _keeper
    marker = "quorvel-e2e-keeper-%d" % os.getpid()

    def connected():
        global _keeper
        if _keeper is None or _keeper.poll() is not None:
            # -quiet keeps it in the foreground, so that it can be ended with the test.
            _keeper = subprocess.Popen(["xclip", "-i", "-quiet", "-selection", "secondary"],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, text=True)
            _keeper.stdin.write(marker)
            _keeper.stdin.close()
        return clipboard(selection="secondary") == marker.encode()
    if not wait_for(connected):
        raise RuntimeError("no client stays connected to the display")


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

    def start(self, timeout=TIMEOUT, name=TITLE):
        """Starts the program and waits for its window titled `name`."""
        link = self.path("quorvel")
        if not os.path.lexists(link):
            os.symlink(PROGRAM, link)
        keep_display_open()
        # The desktop's file dialog records recently used files in the user's data folder: a
        # hidden one inside the test's folder takes them.
        data = self.path(".data")
        os.makedirs(data, exist_ok=True)
        environment = dict(os.environ, XDG_DATA_HOME=data)
        environment.update(self.environment())
        # The program's error output goes to the test's, where a sanitizer's report is seen,
        # unless the test keeps it.
        with self.error_output() as errors:
            self.process = subprocess.Popen([link] + self.args, cwd=self.folder, env=environment,
                                            stdout=subprocess.DEVNULL, stderr=errors)
        self.window = self.find_window(timeout, name)
        return self

    def environment(self):
        """Variables the program gets on top of the test's own."""
        return {}

    def error_output(self):
        """Where the program's standard error goes: the test's own."""
        return contextlib.nullcontext(None)

    def find_window(self, timeout=TIMEOUT, name=TITLE):
        """The id of the visible program window whose title is `name`."""
        def titled():
            if self.process.poll() is not None:
                raise RuntimeError("quorvel ended early with %d" % self.process.returncode)
            for wid in visible_windows(**{"class": "QUORVEL"}):
                if self.title(wid) == name:
                    return wid
            return None
        wid = wait_for(titled, timeout)
        if wid is None:
            raise RuntimeError("no window titled %r" % name)
        return wid

    def title(self, wid=None):
        found = subprocess.run(["xdotool", "getwindowname", wid or self.window],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               timeout=60)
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
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def wait(self, timeout=TIMEOUT):
        """Waits for the program to end and returns its exit code."""
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def remove(self):
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_box(app):
    """Asks the program window to close as its close box does: the window manager's
    WM_DELETE_WINDOW message, sent straight to the window (the display has no manager)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no display"
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(app.window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    x11.XSendEvent(display, int(app.window), False, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def sanitizer_build():
    """True when the program is the sanitizer build's, which runs several times slower."""
    return "libasan" in run("ldd", PROGRAM)


def click(app, x, y):
    """A left click at window coordinates (x, y)."""
    run("xdotool", "mousemove", "--window", app.window, str(x), str(y), "click", "1")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(wid):
    """Sends the window the close request its close button would send through a window
    manager (WM_DELETE_WINDOW), which xdotool cannot."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_Event)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(wid)
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
    x.XSync(display, 0)
    x.XCloseDisplay(display)


def visible_windows(**search):
    """Ids of the visible windows matching an xdotool search (--name or --class)."""
    args = ["xdotool", "search", "--onlyvisible"]
    for key, value in search.items():
        args += ["--" + key, value]
    found = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           timeout=60)
    return found.stdout.split()


def clipboard(target=None, timeout=2.0, selection="clipboard"):
    """The clipboard's content as bytes (of `target`, e.g. "TARGETS" or "image/png"), or None
    when nobody offers it in time. An owner that does not answer (a program whose event loop
    is busy, or one that gave the clipboard up meanwhile) would keep xclip waiting forever, so
    the read has a time limit and callers poll."""
    command = ["xclip", "-o", "-selection", selection] + (["-t", target] if target else [])
    try:
        found = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return found.stdout if found.returncode == 0 else None


def clipboard_text():
    """The clipboard's text, or None when nobody offers one in time."""
    data = clipboard()
    return data.decode("utf-8", "replace") if data is not None else None


_markers = itertools.count()


def copied_text(*keys, timeout=2.0):
    """Puts a marker text on the clipboard, sends the key strokes (which should copy a text)
    to the focused window and returns what replaced the marker; "" when nothing did within
    the timeout (the keys were dropped or there was nothing to copy)."""
    marker = "quorvel-e2e-marker-%d-%d" % (os.getpid(), next(_markers))
    # xclip stays in the background as the clipboard's owner until someone else copies.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=marker, text=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
    if not wait_for(lambda: clipboard_text() == marker):
        raise RuntimeError("the marker did not reach the clipboard")
    run("xdotool", "key", *keys)
    copied = wait_for(lambda: (lambda text: text if text not in (None, marker) else None)(
        clipboard_text()), timeout)
    return copied or ""


def field_text(app, x, y):
    """The whole text of the input field at (x, y), read back through the clipboard; "" when
    nothing was copied (input is dropped while a worker runs, so callers poll)."""
    click(app, x, y)
    return copied_text("ctrl+a", "ctrl+c")


def cancel_chooser(title):
    """Cancels the visible window titled `title` (a desktop chooser) with Escape, pressed again
    while it stays: a chooser just mapped may not take keys yet. True once it has gone."""
    def gone():
        found = visible_windows(name="^" + title + "$")
        if not found:
            return True
        run("xdotool", "windowfocus", "--sync", found[0])
        run("xdotool", "key", "Escape")
        return wait_for(lambda: not visible_windows(name="^" + title + "$"), 1.0)
    return wait_for(gone)


def wait_for_controls(app):
    """Waits until the controls take input again (a load or zoom worker has given them back):
    the zoom field's text can be copied. Leaves the keyboard focus in the zoom field."""
    return wait_for(lambda: field_text(app, *ZOOM_FIELD) != "")


def wait_for_screen(app, looks_right, timeout=TIMEOUT):
    """Photographs the window until looks_right(picture) holds; returns the last picture (the
    matching one, or the one taken at the timeout)."""
    shot = None

    def take():
        nonlocal shot
        shot = app.screenshot()
        return looks_right(shot)
    wait_for(take, timeout)
    return shot


# ---- The 1000 x 800 12-bit gradient several tests open with -h800 ----

GRADIENT_W, GRADIENT_H = 1000, 800
VIEW_W, VIEW_H = 800, 405  # the viewer part of the default window
# The navigator frame of a 1000 x 800 picture (150 x 120) sits in the viewer's bottom-right
# corner and is drawn over the image.
NAV_X, NAV_Y = VIEW_W - 150, VIEW_H - 120
ONE_OVER_257 = np.array([0x3B7F00FF], dtype=np.uint32).view(np.float32)[0]


def gradient():
    y, x = np.mgrid[0:GRADIENT_H, 0:GRADIENT_W]
    return (((x + y) * 4095) // (GRADIENT_W + GRADIENT_H - 2)).astype(np.uint16)


def to_byte(v):
    """trunc(v) below 255, else 255 (not-a-number included)."""
    out = np.full(v.shape, 255, dtype=np.uint8)
    below = v < np.float32(255)
    out[below] = v[below].astype(np.uint8)
    return out


def full_range(samples, max_level):
    """Full-range conversion through the 16-bit scale, inverted: what a RAW load shows."""
    scale = np.float32(np.float32(65535) / np.float32(max_level)) * ONE_OVER_257
    return 255 - to_byte(samples.astype(np.float32) * scale)


def viewer_mismatch(shot, expected):
    """Pixels of the viewer in a window picture (navigator corner left out) that differ from
    the gray picture `expected`."""
    view = np.asarray(shot)[:VIEW_H, :VIEW_W, :].astype(np.int16)
    gray = expected[:VIEW_H, :VIEW_W].astype(np.int16)
    differs = (view != gray[:, :, None]).any(axis=2)
    differs[NAV_Y:, NAV_X:] = False
    return int(differs.sum())


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: ThreadSanitizer")


class LoggedApp(App):
    """An App whose standard error is kept, so that sanitizer reports can be read."""

    def environment(self):
        # Leak checking is the unit tests' business; here the exit status must mean the close.
        return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0")}

    def error_output(self):
        self.log_path = self.path("stderr.log")
        return open(self.log_path, "wb")

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def sanitizer_report(self):
        """The first sanitizer mark found in the log, or None."""
        log = self.log()
        return next((mark for mark in SANITIZER_MARKS if mark in log), None)
