"""The real program under Xvfb: compact start, the width switch, and the exit button."""

import math
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from controls import EXIT_BUTTON, MAGNIFIER_ORIGIN, SWITCH_BUTTON
from desktop import Desktop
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

    def test_the_compact_window_shows_nothing_of_the_helper_panel(self):
        # The helper panel begins at x = 267, the compact window's last column; the group boxes
        # end at 261. Right of them the compact window shows its own background only.
        helper_left = 267
        with X11Session() as session:
            process, window = session.start_program(EXE)
            session.move_pointer(1200, 1000)  # no tooltip over the window

            def strip(width):
                session.wait_for(lambda: session.geometry(window)[2] == width, f"width {width}")
                x, y = session.client_origin(window)
                at = session.pixels(session.screenshot())
                return [[at(x + column, y + row) for row in range(322)]
                        for column in range(262, helper_left + 1)]

            for press in range(2):
                columns = strip(268)
                background = columns[0][0]
                for offset, column in enumerate(columns):
                    others = sorted({pixel for pixel in column if pixel != background})
                    self.assertEqual(others, [], f"compact window (after {2 * press} presses of "
                                     f"\"...\"), column {262 + offset}: {others[:5]} beside the "
                                     f"background {background}")
                session.click(window, *SWITCH_BUTTON)
                # The full width draws the panel's links from its first column on: blue there
                # is what the compact window must not show.
                self.assertIn((0, 0, 255), strip(484)[-1], "the helper panel's links at full "
                              "width, from its first column")
                session.click(window, *SWITCH_BUTTON)

            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)

    def switch_width(self, session, window, scale):
        width = session.geometry(window)[2]
        left, _, right, _ = session.frame_rect(window)
        margins = right - left - width
        x, y = SWITCH_BUTTON
        session.click(window, round(x * scale), round(y * scale))
        session.wait_for(lambda: session.geometry(window)[2] != width, "the width switch")
        # The window manager fits its frame to the new width in a step of its own.
        session.wait_for(lambda: session.frame_rect(window)[2] - session.frame_rect(window)[0]
                         == session.geometry(window)[2] + margins, "the frame at the new width")

    def assert_frame_settles(self, session, window, want, what):
        """The frame's rectangle (or its first len(want) numbers) comes to `want` and stays."""
        try:
            session.wait_for(lambda: session.frame_rect(window)[:len(want)] == want, what,
                             timeout=3)
        except TimeoutError:
            pass
        time.sleep(0.3)  # a late step of the window manager's would show here
        self.assertEqual(session.frame_rect(window)[:len(want)], want, what)

    def test_a_far_off_saved_position_keeps_the_full_width_frame_on_screen(self):
        # Under interface scaling Qt rounds the screen, the frame and the position to logical
        # pixels; the frame must still end on the screen's last column and row, not a pixel short.
        for scale in [1, 1.5, 2]:
            with self.subTest(scale=scale), X11Session() as session:
                folder = os.path.join(session.tmp, "app")
                os.makedirs(folder)
                with open(os.path.join(folder, "Swatchhound.ini"), "w", encoding="utf-8") as ini:
                    ini.write("[WindowState]\nLeft=100000\nTop=100000\n")
                process, window = session.start_program(
                    EXE, folder=folder, extra_env={"QT_SCALE_FACTOR": str(scale)})
                session.wait_for(lambda: session.frame_rect(window)[2] < session.size[0] - 200,
                                 "the window framed and placed")
                compact = session.frame_rect(window)
                margins = compact[2] - compact[0] - session.geometry(window)[2]
                self.switch_width(session, window, scale)
                width = session.geometry(window)[2] + margins
                self.assert_frame_settles(
                    session, window, (session.size[0] - width, compact[1], *session.size),
                    "the full-width frame ends at the screen's right and bottom edges")
                self.switch_width(session, window, scale)
                self.assert_frame_settles(session, window, compact,
                                          "the compact frame comes back where it was")
                session.click(window, *(round(value * scale) for value in EXIT_BUTTON))
                self.assertEqual(process.wait(timeout=10), 0)

    def test_the_width_switch_keeps_a_scaled_window_where_it_was_put(self):
        # Qt sends the position again with each resize, rounded through logical pixels: at 1.5
        # one device column in three, at 2 every odd one, would move by a pixel at each switch.
        for scale in [1.5, 2]:
            with self.subTest(scale=scale), X11Session() as session:
                process, window = session.start_program(
                    EXE, extra_env={"QT_SCALE_FACTOR": str(scale)})
                for place in [(100, 60), (101, 61), (102, 62)]:
                    session.run(["xdotool", "windowmove", "--sync", window, *map(str, place)])
                    before = session.frame_rect(window)[:2]
                    for press in range(2):
                        self.switch_width(session, window, scale)
                        self.assert_frame_settles(
                            session, window, before, f"the frame's top-left after press "
                            f"{press + 1} of \"...\", with the window put at {place}")
                process.terminate()
                self.assertEqual(process.wait(timeout=10), 0)


# Motif window manager hints: functions and decorations.
FUNCTIONS = {"resize": 0x02, "move": 0x04, "minimise": 0x08, "maximise": 0x10, "close": 0x20}
DECORATIONS = {"border": 0x02, "resize handles": 0x04, "title": 0x08, "window menu": 0x10,
               "minimise box": 0x20, "maximise box": 0x40}


def property_values(session, window, name):
    out = session.run(["xprop", "-id", window, name])
    return [value.strip() for value in out.split("=", 1)[1].split(",")] if "=" in out else []


class HelperTooltipTest(unittest.TestCase):
    # Two links side by side on one line of the helper panel (%rd and %gd), client coordinates;
    # a link's tooltip has its top-left corner 10 pixels right of and above the pointer.
    LINKS = [(267 + 8, 99 + 13 + 6), (267 + 30, 99 + 13 + 6)]
    TIP_OFFSET = (10, -10)

    def test_the_pointer_moved_from_link_to_link_gets_the_next_links_tooltip(self):
        with X11Session() as session:
            process, window = session.start_program(EXE)
            session.click(window, *SWITCH_BUTTON)
            session.wait_for(lambda: session.geometry(window)[2] == 484, "full width")
            session.activate(window)  # tooltips show over the active window only
            desktop = Desktop(session.display)
            try:
                origin = session.client_origin(window)

                def tip_at(link):
                    want = (origin[0] + link[0] + self.TIP_OFFSET[0],
                            origin[1] + link[1] + self.TIP_OFFSET[1])
                    return any(geometry[:2] == want for window_id, geometry
                               in desktop.viewable_windows(process.pid)
                               if window_id != int(window))

                for link in self.LINKS:
                    # Straight from one link onto the next, as a quick hand does.
                    session.run(["xdotool", "mousemove", "--sync",
                                 str(origin[0] + link[0]), str(origin[1] + link[1])])
                    moved = time.monotonic()
                    session.wait_for(lambda: tip_at(link), f"the tooltip of the link at {link}",
                                     timeout=5)
                    self.assertGreater(time.monotonic() - moved, 0.3,
                                       "the tooltip comes after the usual delay")
            finally:
                desktop.close()


class CrossHairTest(unittest.TestCase):
    def test_the_cross_hairs_lines_are_all_one_width_at_every_scale(self):
        # Over white the cross-hair shows grey; across each bar its two lines, each one logical
        # pixel rounded to device pixels.
        white = (255, 255, 255)

        def widths(pixels):
            runs, run = [], 0
            for pixel in pixels + [white]:
                if pixel != white:
                    run += 1
                elif run:
                    runs.append(run)
                    run = 0
            return runs

        for scale in [1, 1.5, 2]:
            with self.subTest(scale=scale), X11Session() as session:
                desktop = Desktop(session.display)
                try:
                    desktop.set_background(white)
                    process, window = session.start_program(
                        EXE, extra_env={"QT_SCALE_FACTOR": str(scale)})
                    session.move_pointer(1200, 1000)  # over the white background
                    left, top = (math.floor(value * scale) for value in MAGNIFIER_ORIGIN)
                    size = math.floor(80 * scale)
                    # Past the first tick, which fills the magnifier.
                    time.sleep(1)
                    at = session.pixels(session.screenshot(window))
                    middle_x = left + math.floor(20 * scale)
                    middle_y = top + math.floor(20 * scale)
                    line = round(scale)
                    self.assertEqual(widths([at(middle_x, y) for y in range(top, top + size)]),
                                     [line, line], "the horizontal bar's lines")
                    self.assertEqual(widths([at(x, middle_y) for x in range(left, left + size)]),
                                     [line, line], "the vertical bar's lines")
                    process.terminate()
                    self.assertEqual(process.wait(timeout=10), 0)
                finally:
                    desktop.close()


class FrameTest(unittest.TestCase):
    def test_a_fixed_dialog_frame_with_the_window_menu_and_the_close_box(self):
        with X11Session() as session:
            process, window = session.start_program(EXE)
            hints = [int(value, 16) for value in
                     property_values(session, window, "_MOTIF_WM_HINTS")]
            self.assertGreaterEqual(len(hints), 3, "the window asks for its frame")
            self.assertEqual(hints[0] & 0x3, 0x3, "functions and decorations are both given")
            offered = {name for name, bit in FUNCTIONS.items() if hints[1] & bit}
            drawn = {name for name, bit in DECORATIONS.items() if hints[2] & bit}
            self.assertEqual(offered, {"move", "close"})
            self.assertEqual(drawn, {"border", "title", "window menu"})
            # What the window manager made of them: openbox lists what the user may do.
            allowed = property_values(session, window, "_NET_WM_ALLOWED_ACTIONS")
            for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                           "_NET_WM_ACTION_MAXIMIZE_VERT"):
                self.assertNotIn(action, allowed)
            self.assertIn("_NET_WM_ACTION_CLOSE", allowed)
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)

    def test_the_window_icon_carries_32_and_16_pixel_images_at_every_scale(self):
        # A desktop picks the icon sizes it draws by their pixels, whatever the program's scale.
        for scale in ["1", "1.5", "2"]:
            with self.subTest(scale=scale), X11Session(window_manager=False) as session:
                process, window = session.start_program(
                    EXE, extra_env={"QT_SCALE_FACTOR": scale})
                out = session.run(["xprop", "-id", window, "_NET_WM_ICON"])
                sizes = set(re.findall(r"Icon \((\d+ x \d+)\)", out))
                self.assertEqual(sizes, {"32 x 32", "16 x 16"})
                process.terminate()
                self.assertEqual(process.wait(timeout=10), 0)

    def test_the_width_switch_never_changes_the_height(self):
        # Device pixels of the client area's height at each interface scale.
        heights = {"1": 322, "1.5": 483, "2": 644}
        for scale, height in heights.items():
            with self.subTest(scale=scale), X11Session() as session:
                process, window = session.start_program(EXE,
                                                        extra_env={"QT_SCALE_FACTOR": scale})
                widths = []
                for press in range(4):
                    width = session.geometry(window)[2]
                    widths.append(width)
                    self.assertEqual(session.geometry(window)[3], height,
                                     f"the height before press {press + 1} of \"...\"")
                    x, y = SWITCH_BUTTON
                    session.click(window, round(x * float(scale)), round(y * float(scale)))
                    session.wait_for(lambda: session.geometry(window)[2] != width,
                                     "the width switch")
                self.assertEqual(session.geometry(window)[3], height, "the height at the end")
                self.assertEqual(widths[0], widths[2], "the compact width comes back")
                process.terminate()
                process.wait(timeout=10)


class MaximizedTest(unittest.TestCase):
    def test_maximized_shows_the_window_whole_at_the_top_left_and_saves_that_corner(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            ini = os.path.join(folder, "Swatchhound.ini")
            with open(ini, "w", encoding="utf-8") as settings:
                settings.write("[WindowState]\nLeft=300\nTop=200\nMaximized=1\n")
            process, window = session.start_program(EXE, folder=folder)
            session.wait_for(lambda: session.frame_rect(window)[:2] == (0, 0),
                             "the frame at the screen's top-left corner", timeout=5)
            left, top, right, bottom = session.frame_rect(window)
            self.assertLessEqual((right, bottom), session.size, "the frame is whole on screen")
            x, y, width, height = session.geometry(window)
            self.assertEqual((width, height), (268, 322), "the window keeps its size")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            with open(ini, encoding="utf-8") as settings:
                lines = settings.read().splitlines()
            self.assertIn("Left=0", lines)
            self.assertIn("Top=0", lines)


class DisplayDepthTest(unittest.TestCase):
    def test_the_screen_display_names_decides_and_an_8_bit_one_is_refused_with_a_message(self):
        cases = {
            # what: (screen 0's depth, further screens' depths, screen DISPLAY names, refused)
            "one 8-bit screen": (8, [], 0, True),
            "started on a 24-bit screen 1 beside an 8-bit screen 0": (8, [24], 1, False),
            "started on an 8-bit screen 1 beside a 24-bit screen 0": (24, [8], 1, True),
        }
        for what, (depth, more, screen, refused) in cases.items():
            with self.subTest(what), X11Session(
                    screen_depth=depth, window_manager=False,
                    more_screens=[(800, 600, more_depth) for more_depth in more]) as session:
                env = dict(session.env, DISPLAY=f"{session.display}.{screen}")
                # A copy of its own, as its settings file goes beside it.
                folder = os.path.join(session.tmp, "app")
                os.makedirs(folder)
                program = shutil.copy2(EXE, os.path.join(folder, "Swatchhound"))
                errors_path = os.path.join(session.tmp, "stderr.txt")
                with open(errors_path, "w") as errors:
                    process = session.spawn([program], env=env, stderr=errors)
                session.wait_for(lambda: session.find_window() or process.poll() is not None,
                                 "the window, or the program's end", timeout=30)
                with open(errors_path, encoding="utf-8", errors="replace") as errors:
                    message = errors.read()
                if refused:
                    self.assertIsNone(session.find_window(), "not refused")
                    code = process.wait(timeout=30)
                    self.assertEqual(code, 1,
                                     f"refused, not crashed (exit code {code}): {message}")
                    self.assertIn("8 ビット", message)
                else:
                    self.assertIsNone(process.poll(),
                                      f"refused on a screen that can show it: {message}")


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
