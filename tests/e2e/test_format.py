"""Typing a template in the real program: nothing changes before Enter, the next tick after
Enter shows the new template, and captures use the committed template only."""

import sys
import unittest

from controls import COPY_BUTTON, LIVE_LABEL, list_line, type_template, wait_for_swatch
from desktop import Desktop
from x11session import X11Session

EXE = None

COLOUR = (0x12, 0xAB, 0xEF)
SECOND_COLOUR = (0x34, 0x56, 0x78)


class FormatFieldTest(unittest.TestCase):
    def label_ink_width(self, session, window):
        """How far the live label's text reaches from its left edge, in pixels."""
        at = session.pixels(session.screenshot(window))
        x0, y0, width, height = LIVE_LABEL
        background = at(x0 + width - 1, y0)
        inked = [x for x in range(x0, x0 + width) for y in range(y0, y0 + height)
                 if at(x, y) != background]
        return max(inked) - x0 + 1 if inked else 0

    def test_typed_template_takes_effect_on_enter_only(self):
        with X11Session() as session:
            desktop = Desktop(session.display)
            self.addCleanup(desktop.close)
            desktop.set_background(COLOUR)
            process, window = session.start_program(EXE)
            session.activate(window)
            session.move_pointer(20, 20)
            wait_for_swatch(session, window, COLOUR)
            # The default template's text is wide; "#%R%G%B" gives seven characters.
            self.assertGreater(self.label_ink_width(session, window), 120)

            type_template(session, window, "#%R%G%B", key=None)
            session.move_pointer(20, 20)  # back over the colour; the field keeps the focus
            desktop.set_background(SECOND_COLOUR)
            wait_for_swatch(session, window, SECOND_COLOUR)  # a tick with the edit uncommitted
            self.assertGreater(self.label_ink_width(session, window), 120,
                               "the live label keeps the committed template while typing")
            session.run(["xdotool", "key", "F2"])  # captures with the committed template

            session.run(["xdotool", "key", "Return"])
            session.wait_for(lambda: self.label_ink_width(session, window) < 80,
                             "the next tick to show the template committed with Enter")
            session.run(["xdotool", "key", "F2"])

            # Both lines selected and copied through the tool bar's copy button.
            session.click(window, *list_line(0))
            session.run(["xdotool", "key", "shift+Down"])
            session.click(window, *COPY_BUTTON)
            expected = b"RGB = 345678 / 345678 / 52,86,120\r\n#345678\r\n"
            session.wait_for(lambda: session.clipboard() == expected, "the copied lines")
            session.key(window, "alt+F4")
            process.wait(timeout=10)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
