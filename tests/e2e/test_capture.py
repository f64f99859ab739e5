"""F2 captures in the real program; Copy through the popup menu reaches the X clipboard."""

import os
import subprocess
import sys
import unittest

from controls import handled, list_line, type_template, wait_for_swatch
from desktop import Desktop
from x11session import X11Session

EXE = None

COLOUR = (0x12, 0xAB, 0xEF)


class CaptureTest(unittest.TestCase):
    def paint_background(self, session):
        """Fills the root window with a known colour; the pointer is put over it."""
        image = os.path.join(session.tmp, "colour.png")
        subprocess.run(["convert", "-size", "64x64", "xc:#%02x%02x%02x" % COLOUR, image],
                       check=True)
        session.paint_root(image)

    def manager_holds(self, session, text):
        """The clipboard manager has taken a copy of the text (it keeps it in its history)."""
        history = os.path.join(session.env["HOME"], ".local/share/parcellite/history")
        try:
            with open(history, "rb") as file:
                return text in file.read()
        except FileNotFoundError:
            return False

    def test_f2_capture_and_copy_through_the_menu(self):
        with X11Session(window_manager=True) as session:
            self.paint_background(session)
            session.spawn(["parcellite", "-n"])
            process, window = session.start_program(EXE)
            desktop = Desktop(session.display)
            self.addCleanup(desktop.close)
            session.activate(window)
            # Commit a template in the field, then put the pointer over the painted colour.
            type_template(session, window, "#%R%G%B")
            session.move_pointer(20, 20)
            wait_for_swatch(session, window, COLOUR)
            for _ in range(3):
                session.run(["xdotool", "key", "F2"])
            session.run(["xdotool", "key", "--delay", "50", "F2"])
            handled(session, window)
            # Select lines 3 then 1 (Ctrl), copy through the context menu.
            session.click(window, *list_line(3))
            session.run(["xdotool", "keydown", "ctrl"])
            session.click(window, *list_line(1))
            session.run(["xdotool", "keyup", "ctrl"])
            session.click(window, *list_line(1), button=3)
            session.wait_for(lambda: len(desktop.viewable_windows(process.pid)) > 1,
                             "the popup menu")
            session.run(["xdotool", "key", "c"])  # the item's mnemonic
            expected = b"#12ABEF\r\n" * 2
            session.wait_for(lambda: session.clipboard() == expected, "the copied lines",
                             timeout=10)
            # The text stays pasteable after the program ends while a clipboard manager runs.
            self.assertIsNone(process.poll(), "still running after the copy")
            session.wait_for(lambda: self.manager_holds(session, expected),
                             "the clipboard manager to take a copy")
            session.activate(window)
            session.run(["xdotool", "key", "alt+F4"])  # the window manager's close
            self.assertEqual(process.wait(timeout=10), 0)
            session.wait_for(lambda: session.clipboard() == expected,
                             "the clipboard manager to keep the text", timeout=10)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
