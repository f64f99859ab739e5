"""On a wlroots desktop (headless sway) F2 freezes the screen with wlroots' screen copy and takes
the exact device pixel the user clicks, on outputs at scale 1 and 2, one not at the origin, while
its window's place keeps showing the magnifier and the swatch; through XWayland the same at scale 1,
and no colour at scale 2 or a fractional one. The test's hands are wlroots' virtual pointer
(tests/e2e/wlr_input) and wtype, and for an X client sway's own seat commands; what the program
took is read back through its copy to the clipboard."""

import json
import os
import subprocess
import sys
import unittest

from controls import PLAIN_SPOT, SWATCH_MIDDLE, list_line
from pattern_window import pattern
from screencastsession import take_fixture_arguments
from test_screencast import BLOCK, OFFSET, magnifier_point
from waylandsession import WaylandSession, mesa_mapped, missing_packages

EXE = FIXTURE = FIXTURE_MISSING = None

# (name, x, y, width, height, scale): position logical, size device pixels. The program's own
# window has an output of its own, so that no pattern window covers it.
OUTPUTS = [("HEADLESS-1", 0, 0, 640, 480, 1),
           ("HEADLESS-2", 640, 60, 640, 480, 2),
           ("HEADLESS-3", 0, 480, 640, 480, 1)]
LAYOUT = (960, 960)  # the outputs' bounding box, logical
MARKS = {"HEADLESS-1": 1, "HEADLESS-2": 2}

# A check pixel on each output, ((x, y) logical, scale), and what it shows live and while frozen:
# the patterns and the desktop. None is near a point the test clicks, as headless sway draws the
# pointer into the picture.
LIVE = {((620, 20), 1): pattern(620, 20, 1), ((940, 80), 2): pattern(600, 40, 2),
        ((5, 485), 1): (0x12, 0xAB, 0xEF)}

# (output, device pixel) the user clicks: corners and inside, odd and even at scale 2.
PICKS = [("HEADLESS-1", (0, 0)), ("HEADLESS-1", (639, 479)), ("HEADLESS-1", (301, 177)),
         ("HEADLESS-2", (0, 0)), ("HEADLESS-2", (639, 479)), ("HEADLESS-2", (258, 131))]
# Of those, where the test also watches the program's window while the pointer is there.
WATCHED = {("HEADLESS-1", (301, 177)), ("HEADLESS-2", (258, 131))}


# Through XWayland: the same outputs, all at scale 1, where an X window shows every device pixel.
X_OUTPUTS = [(name, x, y, width, height, 1) for name, x, y, width, height, _ in OUTPUTS]
X_LIVE = {((620, 20), 1): pattern(620, 20, 1), ((940, 80), 1): pattern(300, 20, 2),
          ((5, 485), 1): (0x12, 0xAB, 0xEF)}
X_PICKS = [("HEADLESS-1", (0, 0)), ("HEADLESS-1", (301, 177)), ("HEADLESS-2", (639, 479))]


def logical_point(output, pixel, outputs=OUTPUTS):
    """The layout point in the middle of a device pixel of an output."""
    _, x, y, _, _, scale = next(o for o in outputs if o[0] == output)
    return x + (pixel[0] + 0.5) / scale, y + (pixel[1] + 0.5) / scale


def hex_colour(output, pixel):
    return "#%02X%02X%02X" % pattern(*pixel, MARKS[output])


class WlrootsPickTest(unittest.TestCase):
    outputs, live, x11 = OUTPUTS, LIVE, False

    def setUp(self):
        missing = missing_packages()
        if FIXTURE_MISSING:
            missing.append(FIXTURE_MISSING)
        if missing:
            self.skipTest("needs the Debian packages " + " ".join(missing) +
                          " (scripts/install-deps installs them)")

    def frozen(self, session):
        if self.x11:
            # X windows the window manager leaves alone: sway's tree does not hold them.
            return sorted(session._x(["xdotool", "search", "--onlyvisible", "--name",
                                      "^Swatchhound frozen"]).stdout.split())
        tree = json.loads(session.run(["swaymsg", "-t", "get_tree", "-r"]))
        stack, names = [tree], []
        while stack:
            node = stack.pop()
            name = node.get("name") or ""
            if name.startswith("Swatchhound frozen") and node.get("visible"):
                # Counted once sway has put it full screen on its own output.
                output = next(o for o in self.outputs if name.endswith(o[0]))
                rect = node["rect"]
                if (rect["x"], rect["y"]) == output[1:3] and node.get("fullscreen_mode") == 1:
                    names.append(name)
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return sorted(names)

    @staticmethod
    def shows_none(session, colours):
        """Whether no output shows the colour given for its check pixel."""
        return all(session.device_pixel(*point, scale) != colour
                   for (point, scale), colour in colours.items())

    @staticmethod
    def shows(session, colours):
        """Whether every output shows the colour given for its check pixel."""
        return all(session.device_pixel(*point, scale) == colour
                   for (point, scale), colour in colours.items())

    def focus_program(self, session, window):
        self.click(session, window[0] + PLAIN_SPOT[0], window[1] + PLAIN_SPOT[1])

    def press(self, session, key):
        session.key(self.x11, key)

    def move(self, session, x, y):
        if self.x11:
            session.run(["swaymsg", "seat", "seat0", "cursor", "set", str(x), str(y)])
        else:
            session.move(x, y)

    def click(self, session, x, y, button=272):
        """A click at a layout point. An X client's is sway's own: after wlroots' virtual
        pointer enters another X window, XWayland 22 moves the pointer once more by that
        motion's step at the next event, so a press could land elsewhere than it is shown."""
        if not self.x11:
            session.click(x, y, button)
            return
        self.move(session, x, y)
        name = {272: "button1", 273: "button3"}[button]
        for action in ("press", "release"):
            session.run(["swaymsg", "seat", "seat0", "cursor", action, name])

    def freeze(self, session, window):
        """F2 over the patterns; returns once the frozen copies are what the outputs show, with
        the live backgrounds behind them gone, so that a colour taken from the live screen
        cannot pass for the frozen one."""
        self.focus_program(session, window)
        self.press(session, "F2")
        session.wait_for(lambda: len(self.frozen(session)) == len(self.outputs),
                         "the frozen screen")
        # sway reports a window full screen before it draws it there, and a click meanwhile
        # goes to what is drawn: wait for the copies to show where the patterns have gone.
        # Only on the outputs at scale 1: grim's copy of the scale-2 output, where sway scans
        # the frozen window out directly, now and then reads sway's bare grey while clicks
        # there reach the window. sway puts the scale-2 window in place in the same
        # transaction as the one on the program's output (its log shows both entering together).
        session.unpaint(self.painter)
        scale_1 = {check: colour for check, colour in self.live.items() if check[1] == 1}
        session.wait_for(lambda: self.shows(session, scale_1), "the frozen copies on the screen")

    def thawed(self, session):
        session.wait_for(lambda: not self.frozen(session), "the frozen screen to go")
        session.wait_for(lambda: self.shows_none(session, self.live), "the frozen copies to go")
        self.paint(session)

    def paint(self, session):
        self.painter = session.paint_backgrounds(self.backgrounds)
        session.wait_for(lambda: self.shows(session, self.live), "the patterns")

    @staticmethod
    def program_differences(session, window, output, pixel, scale=1):
        """What the program's window (on an output at `scale`), as the screen shows it while
        frozen, gets wrong of the swatch and the magnifier's block pixels (but the cross-hair's)
        around device pixel `pixel` of `output`."""
        path = os.path.join(session.runtime, "program.png")
        session.run(["grim", "-s", str(scale), "-g",
                     f"{window[0]},{window[1]} {window[2]}x{window[3]}", path])
        pixels = session.pixels(path)
        shot = lambda x, y: pixels(x * scale, y * scale)
        wrong = []
        got = shot(*SWATCH_MIDDLE)
        if got != pattern(*pixel, MARKS[output]):
            wrong.append(f"swatch: got {got}")
        for j in range(BLOCK):
            for i in range(BLOCK):
                if OFFSET in (i, j):
                    continue  # under the cross-hair
                expected = pattern(pixel[0] - OFFSET + i, pixel[1] - OFFSET + j, MARKS[output])
                got = shot(*magnifier_point(i, j))
                if got != expected:
                    wrong.append(f"block ({i}, {j}): got {got}, expected {expected}")
        return wrong

    @staticmethod
    def x_monitor_at(session, place):
        """XWayland's size of the screen at `place` ("+X+Y"), as xrandr lists it."""
        listed = session._x(["xrandr", "--listmonitors"]).stdout.decode().split()
        return next((word for word in listed if word.endswith(place)), "")

    def list_text(self, session, window):
        """Every line of the capture list, copied as the user copies them: through the list's
        menu."""
        line = (window[0] + list_line(0)[0], window[1] + list_line(0)[1])
        self.click(session, *line)
        self.press(session, "ctrl+a")
        self.click(session, *line, button=273)
        self.press(session, "c")
        if self.x11:
            return session.x_clipboard().decode()
        # As bytes: a CR LF must not pass for a line feed.
        return subprocess.run(session._as_user(["wl-paste", "-n"]), env=session.env,
                              capture_output=True, timeout=30).stdout.decode()

    def test_wayland_client(self):
        with WaylandSession(background=None) as session:
            session.set_outputs(OUTPUTS)
            self.backgrounds = {name: session.pattern_image(name, mark, 640, 480)
                                for name, mark in MARKS.items()}
            self.backgrounds["HEADLESS-3"] = "#12ABEF"
            self.paint(session)
            session.start_pointer(FIXTURE, *LAYOUT)
            session.focus_output("HEADLESS-3")
            process, stderr_path = session.start_program(
                EXE, through_xwayland=False, settings="[FormatHistory]\nitem0=#%R%G%B\n")
            window = session.wait_for(session.placed_window, "the Swatchhound window")
            session.wait_for(lambda: "F2 freezes the screen" in session.read(stderr_path),
                             "the program to find the screen copy")
            expected = []
            for output, pixel in PICKS:
                with self.subTest(output=output, pixel=pixel):
                    self.freeze(session, window)
                    if (output, pixel) in WATCHED:
                        # The frozen screen covers the program's window, but its place keeps
                        # showing the magnifier and the swatch of the pixels under the pointer.
                        session.move(*logical_point(output, pixel))
                        try:
                            session.wait_for(lambda: not self.program_differences(
                                session, window, output, pixel), "the program's window")
                        except TimeoutError:
                            self.fail(self.program_differences(session, window, output,
                                                               pixel)[:8])
                    session.click(*logical_point(output, pixel))
                    self.thawed(session)
                    expected.append(hex_colour(output, pixel))

            with self.subTest("Esc and a right click end the freeze with nothing taken"):
                for end in ("Escape", "right"):
                    self.freeze(session, window)
                    session.move(*logical_point("HEADLESS-1", (5, 5)))
                    if end == "right":
                        session.click(*logical_point("HEADLESS-1", (5, 5)), button=273)
                    else:
                        self.press(session, "Escape")
                    self.thawed(session)

            with self.subTest("Enter takes the pixel pointed at"):
                self.freeze(session, window)
                session.move(*logical_point("HEADLESS-1", (40, 30)))
                self.press(session, "Return")
                self.thawed(session)
                expected.append(hex_colour("HEADLESS-1", (40, 30)))

            text = session.wait_for(
                lambda: self.list_text(session, window) or None,
                "the copied lines")
            self.assertEqual(text, "".join(line + "\r\n" for line in expected))
            self.assertIsNone(process.poll(), session.read(stderr_path))
            # All with the frame left to sway, as a Wayland client does where the compositor
            # draws frames: Qt has loaded no Mesa.
            self.assertEqual(mesa_mapped(process.pid), [])

    def test_program_window_at_scale_2(self):
        # Found on the copy and drawn over it at its device pixels. sway hands the frozen window
        # of the program's output to it as it is, and grim's copies of the headless output then
        # keep its first frame: here sway composes every frame.
        self.outputs = [("HEADLESS-1", 0, 0, 640, 480, 1), ("HEADLESS-2", 0, 480, 1280, 960, 2)]
        self.live = {((620, 20), 1): pattern(620, 20, 1), ((5, 485), 1): (0x12, 0xAB, 0xEF)}
        with WaylandSession(background=None, scanout=False) as session:
            session.set_outputs(self.outputs)
            self.backgrounds = {"HEADLESS-1": session.pattern_image("HEADLESS-1", 1, 640, 480),
                                "HEADLESS-2": "#12ABEF"}
            self.paint(session)
            session.start_pointer(FIXTURE, 640, 960)
            session.focus_output("HEADLESS-2")
            process, stderr_path = session.start_program(EXE, through_xwayland=False)
            window = session.wait_for(session.placed_window, "the Swatchhound window")
            session.wait_for(lambda: "F2 freezes the screen" in session.read(stderr_path),
                             "the program to find the screen copy")
            self.freeze(session, window)
            session.move(*logical_point("HEADLESS-1", (301, 177), self.outputs))
            try:
                session.wait_for(lambda: not self.program_differences(
                    session, window, "HEADLESS-1", (301, 177), scale=2), "the program's window")
            except TimeoutError:
                self.fail(self.program_differences(session, window, "HEADLESS-1", (301, 177),
                                                   scale=2)[:8])
            self.press(session, "Escape")
            self.thawed(session)
            self.assertIsNone(process.poll(), session.read(stderr_path))

    def test_through_xwayland(self):
        # The frozen windows are X windows placed over each output by the program; at scale 1
        # they show every device pixel, at any other scale they could not, and F2 refuses.
        self.outputs, self.live, self.x11 = X_OUTPUTS, X_LIVE, True
        with WaylandSession(background=None) as session:
            session.set_outputs(self.outputs)
            self.backgrounds = {name: session.pattern_image(name, mark, 640, 480)
                                for name, mark in MARKS.items()}
            self.backgrounds["HEADLESS-3"] = "#12ABEF"
            self.paint(session)
            # Unused but as the seat's pointer: without one sway's seat commands move nothing.
            session.start_pointer(FIXTURE, 1280, 960)
            session.focus_output("HEADLESS-3")
            process, stderr_path = session.start_program(
                EXE, through_xwayland=True, settings="[FormatHistory]\nitem0=#%R%G%B\n")
            window = session.wait_for(session.placed_window, "the Swatchhound window")
            session.wait_for(lambda: "F2 freezes the screen" in session.read(stderr_path),
                             "the program to find the screen copy")
            point = lambda output, pixel: logical_point(output, pixel, self.outputs)
            expected = []
            for output, pixel in X_PICKS:
                with self.subTest(output=output, pixel=pixel):
                    self.freeze(session, window)
                    if (output, pixel) in WATCHED:
                        self.move(session, *point(output, pixel))
                        try:
                            session.wait_for(lambda: not self.program_differences(
                                session, window, output, pixel), "the program's window")
                        except TimeoutError:
                            self.fail(self.program_differences(session, window, output,
                                                               pixel)[:8])
                    self.click(session, *point(output, pixel))
                    self.thawed(session)
                    expected.append(hex_colour(output, pixel))

            with self.subTest("a click right after a mouse's step onto another output"):
                # XWayland 22 moves the X pointer once more by a step that enters another X
                # window: with a window per output the click took the pixel 6 further right.
                self.freeze(session, window)
                self.move(session, *point("HEADLESS-1", (636, 140 + 60)))
                session.pointer_command("step 6 0")
                session.pointer_command("button 272 1")
                session.pointer_command("button 272 0")
                self.thawed(session)
                expected.append(hex_colour("HEADLESS-2", (2, 140)))

            with self.subTest("Esc ends the freeze with nothing taken"):
                self.freeze(session, window)
                self.move(session, *point("HEADLESS-1", (5, 5)))
                self.press(session, "Escape")
                self.thawed(session)

            for scale, why in (("2", "through XWayland the output HEADLESS-2 is at scale 2"),
                               ("1.5", "the output HEADLESS-2 is at a fractional scale")):
                with self.subTest("no colour through XWayland", scale=scale):
                    session.run(["swaymsg", f"output HEADLESS-2 scale {scale}"])
                    session.wait_for(lambda: not self.x_monitor_at(session, "+640+60")
                                     .startswith("640/"), "XWayland's new screen")
                    # Qt may still hold the old screens a moment: then no screen matches.
                    for _ in range(5):
                        before = len(session.read(stderr_path))
                        self.focus_program(session, window)
                        self.press(session, "F2")
                        refused = session.wait_for(lambda: "F2 took no colour" in session.read(
                            stderr_path)[before:] and session.read(stderr_path)[before:],
                                                   "F2 to refuse")
                        if why in refused:
                            break
                    self.assertIn(why, refused)
                    self.assertEqual(self.frozen(session), [])
            session.run(["swaymsg", "output HEADLESS-2 scale 1"])

            text = session.wait_for(lambda: self.list_text(session, window) or None,
                                    "the copied lines")
            self.assertEqual(text, "".join(line + "\r\n" for line in expected))
            self.assertIsNone(process.poll(), session.read(stderr_path))


if __name__ == "__main__":
    EXE, FIXTURE, FIXTURE_MISSING = take_fixture_arguments(sys.argv)
    unittest.main()
