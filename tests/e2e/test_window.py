"""The real program under Xvfb: compact start, the width switch, and the exit button."""

import os
import subprocess
import sys
import unittest

from controls import EXIT_BUTTON, SWITCH_BUTTON
from x11session import X11Session

EXE = None

# Client coordinates of controls (window -> group box -> dock).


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

    def test_a_far_off_saved_position_keeps_the_full_width_frame_on_screen(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            with open(os.path.join(folder, "Swatchhound.ini"), "w", encoding="utf-8") as ini:
                ini.write("[WindowState]\nLeft=100000\nTop=100000\n")
            process, window = session.start_program(EXE, folder=folder)
            session.wait_for(lambda: session.frame_rect(window)[2] < session.size[0] - 200,
                             "the window framed and placed")
            session.click(window, *SWITCH_BUTTON)
            session.wait_for(lambda: session.geometry(window)[2] == 484, "full width")
            session.wait_for(lambda: session.frame_rect(window)[2] -
                             session.frame_rect(window)[0] > 484, "the frame at full width")
            left, top, right, bottom = session.frame_rect(window)
            self.assertEqual((right, bottom), session.size,
                             f"the full-width frame {left},{top}-{right},{bottom} ends at the "
                             "screen's right and bottom edges")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)


class DisplayDepthTest(unittest.TestCase):
    def test_an_8_bit_display_is_refused_with_a_message(self):
        with X11Session(screen_depth=8, window_manager=False) as session:
            process = session.spawn([EXE], stderr=subprocess.PIPE)
            try:
                code = process.wait(timeout=30)
            finally:
                message = process.stderr.read().decode("utf-8", "replace")
            self.assertEqual(code, 1, f"refused, not crashed (exit code {code}): {message}")
            self.assertIn("8 ビット", message)
            self.assertIsNone(session.find_window())


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
