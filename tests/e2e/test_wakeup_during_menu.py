#!/usr/bin/python3
"""A wake-up that arrives together with the click opening a menu never freezes the window.

The toolkit watches two descriptors in one wait: the X connection and the pipe through which
the workers wake the UI thread. When both are ready and the connection's events are handled
first, the click opens the Resize Method list, whose own event loop runs inside that handling
and reads the pipe; once the list has closed, the outer wait must not block on the pipe it
still took for ready.

The program is stopped (SIGSTOP) on a 3072 x 3072 image whose tiles are all in, a click on
the Resize Method choice is queued and one wake-up message is written into the pipe from
outside (exactly the bytes a worker's wake-up writes: a null message), and the program is
continued. The list must open; once Escape has closed it, the window must answer within a
second: the clipboard, which it owns, must tell its targets, which only a running event loop
can.
"""
import os
import signal
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402

SIDE = 3072
WIDTH_FIELD = (295, 420)
RESIZE_CHOICE = (747, 420)  # the middle of the Resize Method choice (700, 410, 95, 20)
CHOICE_WIDTH = 95
ANSWER_LIMIT = 1.0
O_ACCMODE, O_WRONLY, O_NONBLOCK = 0o3, 0o1, 0o4000


def wake_up_pipe(pid):
    """The descriptors of the toolkit's wake-up pipe in the process, as ((reading end, its
    flags), writing end): the one pipe of which the process holds both ends, the writing one
    non-blocking."""
    ends = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as info:
                flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
        except OSError:
            continue
        if target.startswith("pipe:"):
            ends.setdefault(target, []).append((int(name), flags))
    found = []
    for held in ends.values():
        writers = [fd for fd, flags in held if flags & O_ACCMODE == O_WRONLY and flags & O_NONBLOCK]
        readers = [(fd, flags) for fd, flags in held if flags & O_ACCMODE != O_WRONLY]
        if len(held) == 2 and len(writers) == 1 and len(readers) == 1:
            found.append((readers[0], writers[0]))
    if len(found) != 1:
        raise RuntimeError("no single wake-up pipe among %r" % ends)
    return found[0]


def stopped(pid):
    """Every thread of the process is stopped."""
    tasks = os.listdir("/proc/%d/task" % pid)
    for tid in tasks:
        with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] != "T":
                return False
    return True


def answers(timeout):
    """True when the clipboard's owner tells its targets within timeout seconds."""
    try:
        asked = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        return False
    return asked.returncode == 0


def open_lists():
    """The visible pulldown lists as wide as the Resize Method choice (menu windows have no
    title and no class)."""
    found = e2e.run("xdotool", "search", "--onlyvisible", "--name", "", "getwindowgeometry",
                    "--shell", "%@")
    widths = [int(line[6:]) for line in found.splitlines() if line.startswith("WIDTH=")]
    return [w for w in widths if w == CHOICE_WIDTH]


class WakeUpDuringMenuTest(unittest.TestCase):
    def setUp(self):
        self.app = e2e.LoggedApp(["-h%d" % SIDE])
        image = (np.random.default_rng(11).random((SIDE, SIDE)) * 4095).astype("<u2")
        self.image = self.app.write("big.raw", image.tobytes())
        self.app.args.append(self.image)

    def tearDown(self):
        if self.app.process is not None and self.app.process.poll() is None:
            os.kill(self.app.process.pid, signal.SIGCONT)
        self.app.stop()
        self.app.remove()

    def test_the_window_answers_after_the_list_closes(self):
        app = self.app.start(name=self.image)
        pid = app.process.pid
        # The first frame is up; the width field's text is copied, so the program owns the
        # clipboard. Then every tile in view is drawn: the view stops changing.
        self.assertTrue(e2e.wait_for(lambda: e2e.field_text(app, *WIDTH_FIELD) == str(SIDE)))
        previous = [None]

        def settled():
            shot = app.screenshot().tobytes()
            same, previous[0] = shot == previous[0], shot
            return same
        self.assertTrue(e2e.wait_for(settled))
        self.assertTrue(answers(e2e.TIMEOUT), "the program does not own the clipboard")
        (_, reader_flags), writer = wake_up_pipe(pid)
        self.assertTrue(reader_flags & O_NONBLOCK, "the pipe's reading end blocks")
        self.assertEqual(open_lists(), [])

        os.kill(pid, signal.SIGSTOP)
        self.assertTrue(e2e.wait_for(lambda: stopped(pid)), "the program did not stop")
        e2e.click(app, *RESIZE_CHOICE)
        with open("/proc/%d/fd/%d" % (pid, writer), "wb", buffering=0) as pipe:
            pipe.write(bytes(8))  # a null wake-up message, as a worker writes it
        os.kill(pid, signal.SIGCONT)

        self.assertTrue(e2e.wait_for(lambda: open_lists()), "the list did not open")
        e2e.run("xdotool", "key", "Escape")  # the open list holds the keyboard
        self.assertTrue(e2e.wait_for(lambda: not open_lists()), "the list stays open")
        began = time.monotonic()
        self.assertTrue(answers(ANSWER_LIMIT), "no answer within %g s after the list closed"
                        % ANSWER_LIMIT)
        print("answered %.3f s after the list closed" % (time.monotonic() - began))
        self.assertIsNone(app.process.poll())
        self.assertIsNone(app.sanitizer_report(), app.log()[-3000:])


if __name__ == "__main__":
    unittest.main()
