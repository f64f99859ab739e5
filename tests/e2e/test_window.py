"""The real program under Xvfb: compact start, the width switch, and the exit button."""

import sys
import unittest

from x11session import X11Session

EXE = None

# Client coordinates of controls (window -> group box -> dock).
SWITCH_BUTTON = (8 + 2 + 172 + 11, 143 + 15 + 11)
EXIT_BUTTON = (186 + 37, 292 + 12)


class WindowTest(unittest.TestCase):
    def test_starts_compact_switches_width_and_exits(self):
        with X11Session() as session:
            process, window = session.start_program(EXE)
            x, y, width, height = session.geometry(window)
            self.assertEqual((width, height), (268, 322), "compact client size at start")

            session.click(window, *SWITCH_BUTTON)
            session.wait_for(lambda: session.geometry(window)[2] == 484, "full width")
            x2, y2, _, height2 = session.geometry(window)
            self.assertEqual((x2, y2, height2), (x, y, height), "left edge, top and height stay")

            session.click(window, *SWITCH_BUTTON)
            session.wait_for(lambda: session.geometry(window)[2] == 268, "compact again")
            self.assertEqual(session.geometry(window)[0], x, "left edge stays")

            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0, "the program ends with the exit button")
            self.assertIsNone(session.find_window(), "the window is gone")


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
