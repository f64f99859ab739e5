"""Where the program meets the desktop, proved with the real desktop: the X clipboard, another
program fighting over it, another program holding the keyboard focus, and being told to
terminate."""

import fcntl
import os
import signal
import subprocess
import sys
import unittest

from controls import (COPY_BUTTON, DEFAULT_TEMPLATE as DEFAULT, REPORT_TITLE, handled, list_line,
                      wait_for_swatch)
from desktop import Desktop
from x11session import X11Session

EXE = None

COPY_ATTEMPTS = 40
CLIPBOARD_FAILURE = "クリップボードを開くことができません."


def clipboard(session):
    return session.clipboard().decode()


def capture_one_line(session, window):
    session.activate(window)
    session.run(["xdotool", "key", "F2"])
    session.click(window, *list_line(0))
    handled(session, window)


class ClipboardTest(unittest.TestCase):
    def test_ctrl_c_in_the_capture_list_leaves_the_clipboard_as_it_was(self):
        with X11Session() as session:
            owner = session.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                  stdin=subprocess.PIPE)
            owner.stdin.write(b"before")
            owner.stdin.close()
            session.wait_for(lambda: clipboard(session) == "before", "the other text")
            process, window = session.start_program(EXE)
            capture_one_line(session, window)
            session.run(["xdotool", "key", "ctrl+c"])
            handled(session, window)
            self.assertEqual(clipboard(session), "before", "Ctrl+C in the list copies nothing")
            self.assertIsNone(owner.poll(), "the other program still owns the clipboard")

    def test_copy_while_another_program_keeps_taking_the_clipboard(self):
        with X11Session() as session:
            process, window = session.start_program(EXE)
            capture_one_line(session, window)
            grabber = session.spawn([sys.executable, "clipboard_grabber.py", "other text"],
                                    cwd=sys.path[0])
            session.wait_for(lambda: clipboard(session) == "other text", "the grabber's text")
            # Whether the other program gets in between is a race; a user who meets it sees the
            # report, so the test presses Copy until it has happened.
            report = None
            for _ in range(COPY_ATTEMPTS):
                session.click(window, *COPY_BUTTON)
                try:
                    report = session.wait_for(lambda: session.find_window(REPORT_TITLE),
                                              "the error report", timeout=1)
                    break
                except TimeoutError:
                    pass
            self.assertIsNotNone(report, f"no error report after {COPY_ATTEMPTS} copies while "
                                 "another program kept taking the clipboard")
            self.assertEqual(clipboard(session), "other text",
                             "the clipboard keeps what the other program put there")
            grabber.terminate()
            grabber.wait(timeout=10)
            session.activate(report)
            session.run(["xdotool", "key", "ctrl+c"])  # the report's text, as on the desktop
            session.wait_for(lambda: clipboard(session) == CLIPBOARD_FAILURE,
                             "the report's text on the clipboard")
            session.run(["xdotool", "key", "Return"])
            session.wait_for(lambda: session.find_window(REPORT_TITLE) is None, "OK")
            self.assertIsNone(process.poll(), "the program goes on after the report")


class AnotherProgramTest(unittest.TestCase):
    OTHER_PROGRAM = (900, 100, 200, 150)  # x, y, width, height
    PATTERN_SPOT = (1200, 980)  # the root window: no window goes there

    def test_the_swatch_follows_the_screen_while_another_program_has_the_focus(self):
        with X11Session() as session:
            desktop = Desktop(session.display)
            try:
                session.spawn([sys.executable, "other_program.py",
                               *map(str, self.OTHER_PROGRAM)], cwd=sys.path[0])
                session.wait_for(lambda: session.find_window("^Other program$"),
                                 "the other program")
                process, window = session.start_program(EXE)
                session.wait_for(lambda: desktop.focus_pid() == process.pid,
                                 "the program's focus")
                x, y, width, height = self.OTHER_PROGRAM
                session.run(["xdotool", "mousemove", "--sync", str(x + width // 2),
                             str(y + height // 2), "click", "1"])
                # The other program is an X client of its own: the program has no focus window.
                session.wait_for(lambda: desktop.focus_pid() != process.pid,
                                 "the other program's focus")
                session.move_pointer(*self.PATTERN_SPOT)
                for colour in [(200, 10, 30), (5, 180, 90), (70, 60, 250)]:
                    desktop.set_background(colour)
                    try:
                        wait_for_swatch(session, window, colour)
                    except TimeoutError:
                        self.fail(f"the swatch stopped following the screen ({colour}) while "
                                  "another program had the focus")
                self.assertNotEqual(desktop.focus_pid(), process.pid,
                                    "the other program kept the focus throughout")
            finally:
                desktop.close()


class TerminationTest(unittest.TestCase):
    def test_sigterm_saves_without_a_dialog_and_ends(self):
        cases = {
            # what, history file writable, exit status
            "history written": (True, 0),
            "history cannot be written": (False, 1),
        }
        for what, (writable, status) in cases.items():
            with self.subTest(what), X11Session() as session:
                folder = os.path.join(session.tmp, "app")
                os.makedirs(folder)
                ini = os.path.join(folder, "Swatchhound.ini")
                if not writable:
                    os.mkdir(ini)  # not even root can write a file there
                errors_path = os.path.join(session.tmp, "stderr.txt")
                with open(errors_path, "w") as errors:
                    process, window = session.start_program(EXE, folder=folder, stderr=errors)
                    capture_one_line(session, window)
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(process.wait(timeout=20), status)
                with open(errors_path, encoding="utf-8") as errors:
                    stderr = errors.read()
                self.assertIsNone(session.find_window(), "the window is gone")
                self.assertIsNone(session.find_window(REPORT_TITLE), "no error report is left")
                if writable:
                    with open(ini, encoding="utf-8") as saved:
                        lines = saved.read().splitlines()
                    self.assertEqual(lines[:2], ["[FormatHistory]", "item0=" + DEFAULT])
                    self.assertIn("[WindowState]", lines)
                else:
                    self.assertIn("書き込めません", stderr)

    def test_sigterm_while_another_copy_saves_waits_for_its_lock(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            ini = os.path.join(folder, "Swatchhound.ini")
            process, window = session.start_program(EXE, folder=folder)
            capture_one_line(session, window)
            # Another copy's save holds the lock (an flock on the file itself) for up to a
            # second, or until the program has ended without waiting for it.
            other = os.open(ini, os.O_RDWR | os.O_CREAT, 0o644)
            try:
                fcntl.flock(other, fcntl.LOCK_EX)
                process.send_signal(signal.SIGTERM)
                try:
                    session.wait_for(lambda: process.poll() is not None, "", timeout=1)
                except TimeoutError:
                    pass  # still waiting for the lock, as it should
            finally:
                os.close(other)
            self.assertEqual(process.wait(timeout=20), 0, "the history was not saved")
            with open(ini, encoding="utf-8") as saved:
                lines = saved.read().splitlines()
            self.assertEqual(lines[:2], ["[FormatHistory]", "item0=" + DEFAULT])
            # The whole save, not only the part the termination watchdog would make on its own
            # if it ended the process before the event loop's save was done.
            self.assertIn("[WindowState]", lines)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
