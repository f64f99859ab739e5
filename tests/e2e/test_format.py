"""Typing a template in the real program: nothing changes before Enter, the next tick after
Enter shows the new template, and captures use the committed template only."""

import math
import os
import sys
import time
import unittest

from controls import (COPY_BUTTON, DROP_ARROW, LIVE_LABEL, list_line, type_template,
                      wait_for_swatch)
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

    def test_history_entry_chosen_by_dragging_from_the_arrow(self):
        # A press on the drop-down arrow, held while the pointer goes down the list and let go
        # on an entry, chooses that entry, as in any drop-down field; a click on the arrow that
        # opens the list chooses nothing with its release.
        with X11Session() as session:
            desktop = Desktop(session.display)
            self.addCleanup(desktop.close)
            desktop.set_background(COLOUR)
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            with open(os.path.join(folder, "Swatchhound.ini"), "w") as ini:
                ini.write("[FormatHistory]\nitem0=(%rd)\nitem1=#%R%G%B\nitem2=%gd\n")
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.move_pointer(20, 20)
            wait_for_swatch(session, window, COLOUR)

            def popups():
                return [box for id_, box in desktop.viewable_windows(process.pid)
                        if id_ != int(window)]

            x, y = session.client_origin(window)
            arrow = (x + DROP_ARROW[0], y + DROP_ARROW[1])
            # The opening click's own release, on the arrow, leaves the list open.
            session.run(["xdotool", "mousemove", "--sync", *map(str, arrow), "click", "1"])
            session.wait_for(popups, "the drop-down list")
            # The pointer stays on the arrow (a "mousemove --sync" that moves nothing would wait
            # for a motion that never comes).
            session.run(["xdotool", "click", "1"])
            session.wait_for(lambda: not popups(), "the list to close on a second click")

            session.run(["xdotool", "mousedown", "1"])
            lx, ly, _, height = session.wait_for(popups, "the drop-down list")[0]
            rows = height // 3
            second = (lx + 20, ly + rows + rows // 2)  # "#%R%G%B"
            session.run(["xdotool", "mousemove", "--sync", str(second[0] - 5), str(second[1]),
                         "mousemove", "--sync", *map(str, second), "mouseup", "1"])
            session.wait_for(lambda: not popups(), "the list to close on the release")

            session.move_pointer(20, 20)
            wait_for_swatch(session, window, COLOUR)
            session.run(["xdotool", "key", "F2"])
            session.click(window, *list_line(0))
            session.click(window, *COPY_BUTTON)
            try:
                session.wait_for(lambda: session.clipboard() == b"#12ABEF\r\n",
                                 "the capture in the chosen template", timeout=5)
            except TimeoutError:
                self.fail(f"the capture is {session.clipboard()!r}")
            session.key(window, "alt+F4")
            process.wait(timeout=10)


class LiveLabelBaselineTest(unittest.TestCase):
    def ascii_rows(self, template, scale):
        """The device rows the live label's first characters ("RGB") ink, with `template` in use
        at interface scale `scale`."""
        with X11Session() as session:
            desktop = Desktop(session.display)
            self.addCleanup(desktop.close)
            desktop.set_background((255, 255, 255))
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            with open(os.path.join(folder, "Swatchhound.ini"), "w", encoding="utf-8") as ini:
                ini.write(f"[FormatHistory]\nitem0={template}\n")
            process, window = session.start_program(
                EXE, folder=folder, extra_env={"QT_SCALE_FACTOR": str(scale)})
            session.move_pointer(1200, 1000)
            time.sleep(1)  # past the first tick, which writes the label
            at = session.pixels(session.screenshot(window))
            x0, y0, width, height = LIVE_LABEL
            left, top = math.floor(x0 * scale), math.floor(y0 * scale)
            background = at(math.floor((x0 + width) * scale) - 1, top)
            # A few rows beyond the cell: text risen or dropped out of it counts too.
            rows = {y for y in range(top - 6, math.floor((y0 + height) * scale) + 6)
                    for x in range(left, left + math.floor(20 * scale))
                    if at(x, y) != background}
            process.terminate()
            self.assertEqual(process.wait(timeout=10), 0)
            return min(rows), max(rows)

    def test_japanese_text_keeps_the_ascii_baseline_at_every_scale(self):
        for scale in [1, 1.5]:
            with self.subTest(scale=scale):
                self.assertEqual(self.ascii_rows("RGB 色は", scale), self.ascii_rows("RGB", scale))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
