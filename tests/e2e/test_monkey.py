#!/usr/bin/python3
"""A seeded monkey: random clicks, drags, wheel turns, keys, junk typed into every field,
exports answered and cancelled and loads through the chooser, on a 512 x 512 RAW image (or
QUORVEL_MONKEY_SIDE x QUORVEL_MONKEY_SIDE: the suite also runs it on 3072 x 3072, where the
tiles of a change arrive while the monkey goes on) and a small DICOM file.

The run is bounded by an event count and a time budget and then closes the program, which
must end with status 0. It fails on any sanitizer report, on the program ending by itself,
and on a window that stops answering for 10 s: every few events the clipboard, which the
program owns, is asked for its targets, which only a running event loop can answer.

The seed is printed first. The test suite runs one fixed seed, so that its verdict is the
same on every run; QUORVEL_MONKEY_SEED picks another (a number replays that run, "random"
takes a new one), QUORVEL_MONKEY_EVENTS and QUORVEL_MONKEY_SECONDS change its bounds.
"""
import os
import random
import subprocess
import sys
import time
import unittest

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

SIDE = int(os.environ.get("QUORVEL_MONKEY_SIDE", "512"))
CT_SMALL = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "CT_small.dcm")
EVENTS = int(os.environ.get("QUORVEL_MONKEY_EVENTS", "300"))
SECONDS = float(os.environ.get("QUORVEL_MONKEY_SECONDS", "50"))
ANSWER_LIMIT = 10.0  # a window that does not answer this long has stopped

CHOOSERS = ("Select PNG file to save.", "Select RAW/IMG file to save.",
            "Choose a RAW/DCM image file to open")
# Controls of the 800 x 515 window: (x, y, w, h).
FIELDS = {"zoom": (130, 410, 50, 20), "width": (270, 410, 50, 20),
          "height": (340, 410, 50, 20), "raw height": (170, 490, 50, 20)}
BUTTONS = {"threshold": (5, 410, 70, 20), "fit width": (555, 410, 30, 20),
           "one to one": (585, 410, 30, 20), "load": (605, 490, 90, 20)}
RESIZE_CHOICE = (700, 410, 95, 20)
HISTOGRAM = (0, 435, 800, 50)
VIEWER = (0, 0, 800, 405)
KEYS = ["Left", "Right", "Up", "Down", "Page_Up", "Page_Down", "Home", "End", "space",
        "ctrl+Left", "ctrl+End", "ctrl+Page_Down", "ctrl+c", "ctrl+shift+c", "c", "x", "F1",
        "Tab", "BackSpace", "Return"] + [str(d) for d in range(10)]
JUNK = ["", "0", "-1", "1", "7", "0.05", "5.09", "99999999999", "-2147483648", "abc", "1e9",
        " 12", "%n%s%x", "9999", "3", "512", "12x", "@@", "\\\\", "+", "00000000000000000001"]


def xdo(*args):
    """Runs xdotool; True when it succeeded (a vanished window makes it fail)."""
    return subprocess.run(["xdotool", *args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=ANSWER_LIMIT).returncode == 0


def run_text(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=ANSWER_LIMIT).stdout


def windows(skip=()):
    """(id, title, width, height) of every visible window but those in skip (whose title
    is not asked for)."""
    listed = []
    values = {}
    for line in run_text("xdotool", "search", "--onlyvisible", "--name", "",
                         "getwindowgeometry", "--shell", "%@").splitlines() + ["WINDOW="]:
        key, _, value = line.partition("=")
        if key == "WINDOW":
            if "HEIGHT" in values and values["WINDOW"] not in skip:
                title = run_text("xdotool", "getwindowname", values["WINDOW"]).rstrip("\n")
                listed.append((values["WINDOW"], title, int(values["WIDTH"]),
                               int(values["HEIGHT"])))
            values = {}
        values[key] = value
    return listed


class Monkey:
    def __init__(self, app, seed):
        self.app = app
        self.events = random.Random(seed)
        self.random = self.events
        self.counts = {}
        self.boxes = 0
        self.answers = 0
        self.trail = []  # what was done, newest last: printed when a run fails
        # The main window and the screen's root: never a dialog.
        self.known = {app.window} | {w for w, title, _, _ in windows() if w != app.window and
                                     not title}

    # ---- pointer and keys, in window coordinates ----
    def at(self, rect):
        x, y, w, h = rect
        return x + self.random.randrange(w), y + self.random.randrange(h)

    def move(self, x, y):
        xdo("mousemove", "--window", self.app.window, str(x), str(y))

    def note(self, text):
        self.trail = self.trail[-39:] + [text]

    def click(self, rect, button=1):
        x, y = self.at(rect)
        self.note("click %d at %d,%d" % (button, x, y))
        self.move(x, y)
        xdo("click", str(button))

    def key(self, *keys):
        self.note("key " + " ".join(keys))
        xdo("key", "--delay", "5", *keys)

    def type(self, text):
        if text:
            self.note("type %r" % text)
            xdo("type", "--delay", "5", text)

    # ---- the random actions ----
    def act(self):
        # Each event draws from its own generator, so that what one event does stays the
        # same in a replay even when the dialogs of earlier ones came and went differently.
        self.random = random.Random(self.events.random())
        r = self.random
        kinds = [("click", 20), ("right click", 4), ("drag", 10), ("measure", 5), ("wheel", 10),
                 ("key", 22), ("junk", 12), ("button", 6), ("resize method", 3),
                 ("histogram", 5), ("export", 1.2), ("load", 0.5)]
        kind = r.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.note("-- " + kind)
        if kind == "click":
            self.click((0, 0, 800, 515))
        elif kind == "right click":
            self.click(VIEWER, 3)
        elif kind in ("drag", "measure"):
            x0, y0 = self.at(VIEWER)
            x1, y1 = self.at(VIEWER)
            self.move(x0, y0)
            if kind == "measure":
                xdo("keydown", "shift")
            xdo("mousedown", "1")
            self.move((x0 + x1) // 2, (y0 + y1) // 2)
            self.move(x1, y1)
            xdo("mouseup", "1")
            if kind == "measure":
                xdo("keyup", "shift")
        elif kind == "wheel":
            self.move(*self.at(VIEWER))
            xdo("click", "--repeat", str(r.randint(1, 3)), "--delay", "20", r.choice(["4", "5"]))
        elif kind == "key":
            self.move(*self.at(VIEWER))
            self.key(r.choice(KEYS))
        elif kind == "junk":
            self.click(FIELDS[r.choice(sorted(FIELDS))])
            self.key("ctrl+a")
            self.type(r.choice(JUNK) if r.random() < 0.8 else
                      "".join(r.choice("0123456789-.e x") for _ in range(r.randint(1, 12))))
            self.key(r.choice(["Return", "Tab", "Return"]))
        elif kind == "button":
            self.click(BUTTONS[r.choice(sorted(BUTTONS))])
        elif kind == "resize method":
            self.click(RESIZE_CHOICE)
            time.sleep(0.1)
            x, y, w, _ = RESIZE_CHOICE
            # An entry of the popped-up list, or a miss that closes it.
            self.move(x + w // 2, y + r.randint(-60, 60))
            xdo("click", "1")
        elif kind == "histogram":
            self.click(HISTOGRAM, r.choice([1, 3]))
        elif kind == "export":
            self.move(*self.at(VIEWER))
            self.key(r.choice(["alt+p", "alt+r"]))
            self.wait_for_dialog()
        elif kind == "load":
            self.click(BUTTONS["load"])
            self.wait_for_dialog()
        self.settle()

    def wait_for_dialog(self, seconds=2.0):
        """Gives a chooser or box asked for a moment to appear (a refusal may show none)."""
        end = time.time() + seconds
        while time.time() < end:
            if any(title for _, title, _, _ in windows(self.known)):
                return
            time.sleep(0.05)

    def chooser_open(self):
        return any(title in CHOOSERS for _, title, _, _ in windows(self.known))

    # ---- whatever the action opened ----
    def settle(self):
        """Answers choosers, closes boxes and the level popup, until none is left."""
        tries = {}
        for _ in range(6):
            opened = windows(self.known)
            handled = False
            for wid, title, width, height in opened:
                if title in CHOOSERS:
                    # A folder typed into a chooser opens it instead: after two tries the
                    # chooser is cancelled.
                    tries[wid] = tries.get(wid, 0) + 1
                    self.answer(wid, title, cancel=tries[wid] > 2)
                    handled = True
                elif title == "" and (width, height) == (500, 200):
                    self.note("close the level popup")
                    xdo("mousemove", "--window", wid, "14", "186", "click", "1")
                    handled = True
                elif title and not title.startswith("/") and width >= 200 and height >= 100:
                    self.boxes += 1
                    self.note("OK in box %r" % title)
                    xdo("mousemove", "--window", wid, str(width - 55), str(height - 27),
                        "click", "1")
                    handled = True
            if not handled:
                return
            time.sleep(0.05)

    def answer(self, wid, title, cancel=False):
        r = self.random
        self.answers += 1
        time.sleep(0.4)  # keys typed before the dialog is ready are lost
        cancel = r.random() < 0.3 or cancel
        # Keys meant for a chooser that has just gone would reach the main window; Escape
        # there would close the program, so the chooser is cancelled with its button.
        xdo("windowraise", wid)
        if not xdo("windowfocus", "--sync", wid):
            return
        if cancel:
            self.note("cancel chooser %r" % title)
            width, height = next(((w, h) for i, _, w, h in windows(self.known) if i == wid),
                                 (0, 0))
            if width:
                xdo("mousemove", "--window", wid, str(width - 155), str(height - 30),
                    "click", "1")
            return
        folder = self.app.folder
        if title.startswith("Choose"):
            name = r.choice([os.path.join(folder, "image.raw"), CT_SMALL,
                             os.path.join(folder, "image.raw")])
        else:
            name = os.path.join(folder, r.choice(["out.png", "out", "out.raw", "dir.raw",
                                                  "missing/out.png", "dir.raw/in.png"]))
        self.note("answer chooser %r with %s" % (title, name))
        xdo("type", "--delay", "5", name)
        time.sleep(0.1)
        xdo("key", "Return")
        time.sleep(0.2)

    def load(self, path):
        """Opens path through the load button; True once the window's title names it."""
        for _ in range(2):
            self.settle()
            self.click(BUTTONS["load"])
            self.wait_for_dialog()
            for wid, title, _, _ in windows(self.known):
                if title in CHOOSERS:
                    time.sleep(0.4)
                    xdo("windowraise", wid)
                    if xdo("windowfocus", "--sync", wid):
                        self.note("answer chooser %r with %s" % (title, path))
                        xdo("type", "--delay", "5", path)
                        xdo("key", "Return")
            end = time.time() + 5
            while time.time() < end:
                if self.app.title() == path:
                    return True
                time.sleep(0.1)
        return False

    # ---- is it alive? ----
    def own_clipboard(self):
        """Lets the program own the clipboard: the RAW height field's text is copied, or,
        when the field is empty, the view."""
        self.click(FIELDS["raw height"])
        self.key("ctrl+a", "ctrl+c")
        if self.answers_clipboard() is None:
            self.move(*self.at(VIEWER))
            self.key("ctrl+c")
            self.settle()

    def answers_clipboard(self):
        """True when the clipboard's owner answered in time; None when there is no owner."""
        try:
            asked = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   timeout=ANSWER_LIMIT)
        except subprocess.TimeoutExpired:
            return False
        return True if asked.returncode == 0 else None


class MonkeyTest(unittest.TestCase):
    def test_random_use_finds_no_fault(self):
        chosen = os.environ.get("QUORVEL_MONKEY_SEED", "1")
        seed = int(time.time() * 1000) % 1000000 if chosen == "random" else int(chosen)
        print("monkey seed: %d (replay with QUORVEL_MONKEY_SEED=%d)" % (seed, seed), flush=True)
        app = e2e.LoggedApp(["-h%d" % SIDE])
        rng = np.random.default_rng(seed)
        y, x = np.mgrid[0:SIDE, 0:SIDE]
        samples = ((x + y) * 3 + rng.integers(0, 200, (SIDE, SIDE))).astype("<u2")
        path = app.path("image.raw")
        samples.tofile(path)
        os.mkdir(app.path("dir.raw"))
        app.args.append(path)
        monkey = None
        started = time.time()
        try:
            app.start(name=path)
            monkey = Monkey(app, seed)
            monkey.own_clipboard()
            done = 0
            while done < EVENTS and time.time() - started < SECONDS:
                if done == EVENTS // 2:  # the second half on the DICOM file
                    self.assertTrue(monkey.load(CT_SMALL), "the DICOM file did not open")
                monkey.act()
                done += 1
                self.assertIsNone(app.process.poll(), "the program ended after event %d:\n%s"
                                  % (done, app.log()[-3000:]))
                if done % 15 == 0:
                    alive = monkey.answers_clipboard()
                    # While the desktop's chooser is open the toolkit's own events wait; a
                    # chooser that appeared late is answered, then the question is asked again.
                    if alive is False and monkey.chooser_open():
                        monkey.settle()
                        alive = monkey.answers_clipboard()
                    if alive is None:  # nobody owns the clipboard: take it and ask again
                        monkey.settle()
                        monkey.own_clipboard()
                        alive = monkey.answers_clipboard() is not False
                    self.assertTrue(alive, "no answer for %gs after event %d" % (ANSWER_LIMIT, done))
                self.assertIsNone(app.sanitizer_report(), app.log()[-3000:])
            # Close: answer what is open, then Escape until the program has ended.
            deadline = time.time() + 60
            while app.process.poll() is None and time.time() < deadline:
                monkey.settle()
                xdo("key", "--window", app.window, "Escape")
                time.sleep(0.3)
            self.assertEqual(app.wait(timeout=10), 0, app.log()[-3000:])
            self.assertIsNone(app.sanitizer_report(), app.log()[-3000:])
            print("monkey: %d events in %.1f s, seed %d, %d boxes closed, %d choosers "
                  "answered, kinds %s; no finding" % (done, time.time() - started, seed,
                                                       monkey.boxes, monkey.answers,
                                                       monkey.counts), flush=True)
        except BaseException:
            print("monkey seed %d failed; its last steps:\n  %s" % (
                seed, "\n  ".join(monkey.trail if monkey else [])), flush=True)
            raise
        finally:
            app.stop()
            app.remove()


if __name__ == "__main__":
    unittest.main()
