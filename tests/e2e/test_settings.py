"""The real program keeps its format history and window position across runs."""

import os
import subprocess
import sys
import time
import unittest

from x11session import X11Session

EXE = None

FIELD_EDIT = (8 + 2 + 2 + 60, 143 + 15 + 11)
EXIT_BUTTON = (186 + 37, 292 + 12)
LIST_LINE0 = (8 + 9 + 40, 143 + 49 + 2 + 6)
COPY_BUTTON = (8 + 2 + 226 + 11, 143 + 15 + 11)
DEFAULT = "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd"


class SettingsTest(unittest.TestCase):
    def clipboard(self, session):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=session.env,
                              capture_output=True, timeout=10).stdout

    def frame_origin(self, session, window):
        """Top-left of the window's frame on the screen (the window manager's parent)."""
        tree = session.run(["xwininfo", "-children", "-id", window])
        parent = [line for line in tree.splitlines() if "Parent window id" in line][0]
        frame = parent.split(":")[1].split()[0]
        info = session.run(["xwininfo", "-id", frame])
        values = {k.strip(): v.strip() for k, _, v in
                  (line.partition(":") for line in info.splitlines())}
        return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])

    def test_history_and_position_survive_a_restart(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.run(["xdotool", "key", "F2"])  # with the default template
            session.click(window, *FIELD_EDIT)
            session.run(["xdotool", "key", "ctrl+a"])
            session.run(["xdotool", "type", "--delay", "20", "#%R%G%B"])
            session.run(["xdotool", "key", "Return", "F2"])
            session.run(["xdotool", "windowmove", "--sync", window, "300", "200"])
            time.sleep(0.3)
            moved_to = self.frame_origin(session, window)
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)

            with open(os.path.join(folder, "Swatchhound.ini"), encoding="utf-8") as ini:
                lines = ini.read().splitlines()
            self.assertEqual(lines[:3], ["[FormatHistory]", "item0=#%R%G%B", "item1=" + DEFAULT])
            self.assertEqual(lines[3], "[WindowState]")
            self.assertEqual(lines[4:], [f"Left={moved_to[0]}", f"Top={moved_to[1]}"])

            process, window = session.start_program(EXE, folder=folder)
            time.sleep(0.5)
            self.assertEqual(self.frame_origin(session, window), moved_to,
                             "the window reopens exactly where it was closed")
            session.activate(window)
            session.run(["xdotool", "key", "F2"])  # the restored template
            time.sleep(0.2)
            session.click(window, *LIST_LINE0)
            session.click(window, *COPY_BUTTON)
            session.wait_for(lambda: self.clipboard(session).startswith(b"#"),
                             "a capture with the restored template")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
