"""Logging out under an X session manager: the manager asks the program to save (XSMP's
SaveYourself, as a desktop does before it ends its clients), and what was captured is in the
settings file even when the program is then killed. The manager is a small one of the test's own,
made with the X session management library's own server side (session_manager/)."""

import os
import select
import signal
import subprocess
import sys
import unittest

from controls import DEFAULT_TEMPLATE as DEFAULT, handled, list_line
from screencastsession import take_fixture_arguments
from x11session import X11Session

EXE = None
FIXTURE = None
FIXTURE_MISSING = None


class SessionManager:
    """The manager as a process of the test: its SESSION_MANAGER value, and its events, a line
    each."""

    def __init__(self, fixture, env):
        self.process = subprocess.Popen([fixture], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True)
        self.address = self.next_line(10)

    def next_line(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise TimeoutError("the session manager said nothing")
        line = self.process.stdout.readline()
        if not line:
            raise EOFError("the session manager ended")
        return line.rstrip("\n")

    def wait_for(self, event, timeout=15):
        """Skips the manager's other events up to `event`."""
        seen = []
        while True:
            line = self.next_line(timeout)
            if line == event:
                return
            seen.append(line)
            if line.startswith(event):
                raise AssertionError(f"the session manager said {line!r}")

    def save(self):
        self.process.stdin.write("save\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def saved_lines(ini):
    if not os.path.exists(ini):
        return []
    with open(ini, encoding="utf-8") as saved:
        return saved.read().splitlines()


class LogoutTest(unittest.TestCase):
    def setUp(self):
        if FIXTURE_MISSING:
            self.skipTest(f"needs the Debian package {FIXTURE_MISSING} "
                          "(scripts/install-deps installs it)")

    def test_the_history_is_saved_when_the_session_manager_asks(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            ini = os.path.join(folder, "Swatchhound.ini")
            manager = SessionManager(FIXTURE, session.env)
            try:
                process, window = session.start_program(
                    EXE, folder=folder, extra_env={"SESSION_MANAGER": manager.address})
                manager.wait_for("registered")
                session.activate(window)
                session.run(["xdotool", "key", "F2"])
                session.click(window, *list_line(0))
                handled(session, window)
                self.assertNotIn("item0=" + DEFAULT, saved_lines(ini),
                                 "the history was saved before the logout")
                manager.save()
                manager.wait_for("save-yourself-done")
                # A desktop ends what does not end by itself; nothing after the save may matter.
                process.send_signal(signal.SIGKILL)
                process.wait(timeout=10)
            finally:
                manager.close()
            self.assertEqual(saved_lines(ini)[:2], ["[FormatHistory]", "item0=" + DEFAULT])


if __name__ == "__main__":
    EXE, FIXTURE, FIXTURE_MISSING = take_fixture_arguments(sys.argv)
    unittest.main()
