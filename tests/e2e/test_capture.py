"""F2 captures in the real program; Copy through the popup menu reaches the X clipboard."""

import os
import subprocess
import sys
import time
import unittest

from x11session import X11Session

EXE = None

# Client coordinates (window -> group box -> control).
LIST = (8 + 9, 143 + 49)  # top-left of the capture list's frame
LINE_HEIGHT = 12
FIELD_EDIT = (8 + 2 + 2 + 60, 143 + 15 + 11)
COLOUR = (0x12, 0xAB, 0xEF)


def line_point(index):
    # Inside the list's frame (1 px), then the line's middle.
    return LIST[0] + 40, LIST[1] + 2 + index * LINE_HEIGHT + LINE_HEIGHT // 2


class CaptureTest(unittest.TestCase):
    def paint_background(self, session):
        """Fills the root window with a known colour; the pointer is put over it."""
        image = os.path.join(session.tmp, "colour.png")
        subprocess.run(["convert", "-size", "64x64", "xc:#%02x%02x%02x" % COLOUR, image],
                       check=True)
        session.paint_root(image)

    def clipboard(self, session):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=session.env,
                                capture_output=True, timeout=10)
        return result.stdout

    def test_f2_capture_and_copy_through_the_menu(self):
        with X11Session(window_manager=True) as session:
            self.paint_background(session)
            manager = session.spawn(["parcellite", "-n"])
            process, window = session.start_program(EXE)
            session.activate(window)
            # Commit a template in the field, then put the pointer over the painted colour.
            session.click(window, *FIELD_EDIT)
            session.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            session.run(["xdotool", "type", "--delay", "20", "#%R%G%B"])
            session.run(["xdotool", "key", "Return"])
            session.move_pointer(20, 20)
            time.sleep(0.8)  # at least two ticks
            for _ in range(3):
                session.run(["xdotool", "key", "F2"])
            session.run(["xdotool", "key", "--delay", "50", "F2"])
            time.sleep(0.3)
            # Select lines 3 then 1 (Ctrl), copy through the context menu.
            session.click(window, *line_point(3))
            session.run(["xdotool", "keydown", "ctrl"])
            session.click(window, *line_point(1))
            session.run(["xdotool", "keyup", "ctrl"])
            session.click(window, *line_point(1), button=3)
            time.sleep(0.4)
            session.run(["xdotool", "key", "c"])  # the item's mnemonic
            expected = b"#12ABEF\r\n" * 2
            session.wait_for(lambda: self.clipboard(session) == expected, "the copied lines",
                             timeout=10)
            self.assertEqual(self.clipboard(session), expected)
            # The text stays pasteable after the program ends while a clipboard manager runs.
            self.assertIsNone(process.poll(), "still running after the copy")
            time.sleep(1.5)  # the manager polls the clipboard
            session.activate(window)
            session.run(["xdotool", "key", "alt+F4"])  # the window manager's close
            self.assertEqual(process.wait(timeout=10), 0)
            session.wait_for(lambda: self.clipboard(session) == expected,
                             "the clipboard manager to keep the text", timeout=10)
            del manager


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
