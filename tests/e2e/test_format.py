"""Typing a template in the real program: nothing changes before Enter, the next tick after
Enter shows the new template, and captures use the committed template only."""

import os
import subprocess
import sys
import time
import unittest

from x11session import X11Session

EXE = None

FIELD_EDIT = (8 + 2 + 2 + 60, 143 + 15 + 11)
LIVE_LABEL = (8 + 14, 4 + 111, 230, 13)  # x, y, width, height in client coordinates
LIST_LINE0 = (8 + 9 + 40, 143 + 49 + 2 + 6)
COLOUR = "#12abef"


class FormatFieldTest(unittest.TestCase):
    def label_pixels(self, session, window):
        shot = session.screenshot(window)
        at = session.pixels(shot)
        x0, y0, width, height = LIVE_LABEL
        return [at(x, y) for y in range(y0, y0 + height) for x in range(x0, x0 + width)]

    def clipboard(self, session):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=session.env,
                              capture_output=True, timeout=10).stdout

    def test_typed_template_takes_effect_on_enter_only(self):
        with X11Session() as session:
            image = os.path.join(session.tmp, "colour.png")
            subprocess.run(["convert", "-size", "64x64", "xc:" + COLOUR, image], check=True)
            session.paint_root(image)
            process, window = session.start_program(EXE)
            session.activate(window)
            session.move_pointer(20, 20)
            time.sleep(0.8)
            before = self.label_pixels(session, window)

            session.click(window, *FIELD_EDIT)
            session.run(["xdotool", "key", "ctrl+a"])
            session.run(["xdotool", "type", "--delay", "20", "#%R%G%B"])
            session.move_pointer(20, 20)  # back over the colour; the field keeps the focus
            time.sleep(0.8)  # two ticks with the edit uncommitted
            self.assertEqual(self.label_pixels(session, window), before,
                             "the live label keeps the committed template while typing")
            session.run(["xdotool", "key", "F2"])  # captures with the committed template

            session.run(["xdotool", "key", "Return"])
            time.sleep(0.8)
            self.assertNotEqual(self.label_pixels(session, window), before,
                                "the next tick shows the template committed with Enter")
            session.run(["xdotool", "key", "F2"])
            time.sleep(0.2)

            # Both lines selected and copied through the tool bar's copy button.
            session.click(window, *LIST_LINE0)
            session.run(["xdotool", "key", "shift+Down"])
            session.click(window, 8 + 2 + 226 + 11, 143 + 15 + 11)
            expected = b"RGB = 12abef / 12ABEF / 18,171,239\r\n#12ABEF\r\n"
            session.wait_for(lambda: self.clipboard(session) == expected, "the copied lines")
            session.key(window, "alt+F4")
            process.wait(timeout=10)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
