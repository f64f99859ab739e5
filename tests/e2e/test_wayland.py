"""In a Wayland session where the screen cannot be read (through XWayland, or as a Wayland
client with no desktop portal), the real program shows no colour, captures none with F2 and
says why on standard error; its window still works. As a Wayland client it leaves its window's
frame to sway."""

import configparser
import json
import os
import sys
import unittest

from screencastsession import take_fixture_arguments
from waylandsession import WaylandSession, mesa_mapped, missing_packages

EXE = FIXTURE = FIXTURE_MISSING = None

# Client coordinates (window -> group box -> control).
SWATCH = (8 + 141 + 15, 4 + 53 + 15)  # the swatch's middle
BESIDE_SWATCH = (8 + 141 + 15, 4 + 53 - 5)  # the group box's face above its panel
LABEL = (8 + 14, 4 + 111)  # the live label's top-left
LINE0 = (8 + 9 + 3, 143 + 49 + 2 + 6)  # the middle row of the capture list's first line
BACKGROUND = (0x12, 0xAB, 0xEF)  # the desktop behind the window


class UnreadableWaylandTest(unittest.TestCase):
    def setUp(self):
        missing = missing_packages()
        if missing:
            self.skipTest("needs the Debian packages " + " ".join(missing) +
                          " (scripts/install-deps installs them)")

    def shot(self, session, window):
        at = session.pixels(session.screenshot())
        return lambda x, y: at(window[0] + x, window[1] + y)

    @staticmethod
    def label_ink(at):
        """The rightmost dark pixel of the live label's rows, relative to its left edge."""
        right = -1
        for y in range(LABEL[1], LABEL[1] + 13):
            for x in range(LABEL[0], 8 + 250):
                if max(at(x, y)) < 110:
                    right = max(right, x - LABEL[0])
        return right

    def check_honest(self, through_xwayland, session_variables, words):
        with WaylandSession(background="#%02X%02X%02X" % BACKGROUND) as session:
            process, stderr_path = session.start_program(EXE, through_xwayland,
                                                         session_variables, screen_copy=False)
            window = session.wait_for(session.placed_window, "the Swatchhound window")
            # A tick has come once the design text (about 90 pixels) gives way to a longer one.
            at = session.wait_for(
                lambda: (lambda at: at if self.label_ink(at) > 150 else None)(
                    self.shot(session, window)), "a tick to write the live label")
            face = at(*BESIDE_SWATCH)
            self.assertEqual(at(*SWATCH), face, "the swatch stays empty, not black or white")
            self.assertNotEqual(at(*SWATCH), BACKGROUND)
            empty_line = [at(x, LINE0[1]) for x in range(LINE0[0], LINE0[0] + 200)]
            self.assertEqual(len(set(empty_line)), 1, "the list starts empty")

            session.key(through_xwayland, "F2", "F2", "F2")
            at = self.shot(session, window)
            self.assertEqual(at(*SWATCH), face, "still no colour in the swatch")
            line = [at(x, LINE0[1]) for x in range(LINE0[0], LINE0[0] + 200)]
            self.assertEqual(line, empty_line, "F2 added no line")

            # The exit button's mnemonic ends the program as everywhere else; by then the F2
            # presses before it have been handled. A capture would have put the template into
            # the format history, which the program saves as it ends.
            session.key(through_xwayland, "alt+x")
            self.assertEqual(process.wait(timeout=20), 0, session.read(session.stderr_path))
            settings = configparser.ConfigParser(interpolation=None)
            settings.read(os.path.join(session.app_folder, "Swatchhound.ini"))
            self.assertFalse(settings.has_section("FormatHistory"),
                             "F2 captured nothing, so promoted no template")
            # Through XWayland the X server says where the window is; a Wayland client is never
            # told, so no made-up position is stored.
            self.assertEqual(settings.has_section("WindowState"), through_xwayland,
                             "the window's position is stored only where it is known")
            stderr = session.read(stderr_path)
            for word in ("the screen cannot be read", "screen cast reports the pointer", *words):
                self.assertIn(word, stderr)

    def test_honest_states(self):
        cases = [
            ("through XWayland", True, True, ["XWayland"]),
            ("through XWayland without the session's variables", True, False, ["XWayland"]),
            ("as a Wayland client with no portal", False, True, ["Wayland client"]),
        ]
        for name, through_xwayland, session_variables, words in cases:
            with self.subTest(name):
                self.check_honest(through_xwayland, session_variables, words)


class CompositorFrameTest(unittest.TestCase):
    """sway draws window frames (it offers xdg-decoration), so the program as a Wayland client
    leaves its frame to sway: Qt then maps no Mesa (its EGL driver, llvmpipe's LLVM), and the
    window shows exactly what it shows where Qt asks EGL first, as the user who sets
    QT_WAYLAND_DISABLE_WINDOWDECORATION to 0 still has it."""

    def setUp(self):
        UnreadableWaylandTest.setUp(self)

    def test_sway_draws_the_frame_and_qt_loads_no_mesa(self):
        with WaylandSession(background="#%02X%02X%02X" % BACKGROUND) as session:
            looks = []
            for name, choice in (("left to sway", None), ("the user's choice", "0")):
                with self.subTest(name):
                    env = dict(session.env, QT_QPA_PLATFORM="wayland", XDG_SESSION_TYPE="wayland")
                    if choice is not None:
                        env["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = choice
                    process, _ = session.start_in_folder(EXE, f"app-{len(looks)}", env)
                    window = session.wait_for(session.placed_window, "the Swatchhound window")
                    session.wait_for(
                        lambda: UnreadableWaylandTest.label_ink(self.shot(session, window)) > 150,
                        "a tick to write the live label")
                    at = session.pixels(session.screenshot())
                    looks.append([at(window[0] + x, window[1] + y)
                                  for y in range(window[3]) for x in range(window[2])])
                    self.assertEqual(session.node(process.pid)["border"], "normal",
                                     "sway draws the frame, its title bar over the window")
                    self.assertNotEqual(at(window[0] + 20, window[1] - 5), BACKGROUND,
                                        "the title bar is drawn above the client area")
                    mapped = mesa_mapped(process.pid)
                    if choice is None:
                        self.assertEqual(mapped, [], "Qt loaded Mesa to ask EGL about frames")
                    else:
                        self.assertNotEqual(mapped, [], "the user's choice is Qt's own check")
                    process.terminate()
                    process.wait(timeout=20)
            self.assertEqual(len(looks), 2)
            differing = sum(a != b for a, b in zip(*looks))
            self.assertEqual(differing, 0, "the window looks the same either way")

    shot = UnreadableWaylandTest.shot


def line_point(window, index):
    """The middle of a line of the capture list, on the screen."""
    return window[0] + LINE0[0] + 40, window[1] + LINE0[1] + index * 12


class PortalPickerTest(unittest.TestCase):
    """Where the portal has no cursor positions to offer (wlroots), F2 picks one colour through
    the real portal's own picker, the real slurp clicked with wlroots' virtual pointer, and it
    takes the capture's road."""

    OVERLAY_CHECK = (1200, 40)  # far from the window and the clicks: slurp's overlay tints it
    CLICK = (5, 5)

    def setUp(self):
        UnreadableWaylandTest.setUp(self)
        if FIXTURE_MISSING:
            self.skipTest("needs the Debian packages " + FIXTURE_MISSING)

    def start(self, session, **options):
        session.start_portal()
        output = json.loads(session.run(["swaymsg", "-r", "-t", "get_outputs"]))[0]["rect"]
        session.start_pointer(FIXTURE, output["width"], output["height"])
        # Through XWayland, whose own pointer can select a line for the copy.
        process, stderr_path = session.start_program(EXE, through_xwayland=True,
                                                     screen_copy=False, **options)
        window = session.wait_for(session.placed_window, "the Swatchhound window")
        session.wait_for(lambda: "F2 picks one colour" in session.read(stderr_path),
                         "the program to find the portal's picker")
        return process, window

    def pick(self, session):
        """F2, then the user's click in slurp once its overlay is up."""
        session.key(True, "F2")
        self.wait_for_overlay(session, shown=True)
        session.click(self.CLICK[0] + 0.5, self.CLICK[1] + 0.5)

    def wait_for_overlay(self, session, shown):
        session.wait_for(lambda: (session.device_pixel(*self.OVERLAY_CHECK, 1) != BACKGROUND) ==
                         shown, "slurp's overlay" + ("" if shown else " to go"))

    def test_f2_picks_through_the_wlroots_portal(self):
        with WaylandSession(background="#%02X%02X%02X" % BACKGROUND) as session:
            process, window = self.start(session, settings="[FormatHistory]\nitem0=#%R%G%B\n")
            shot = UnreadableWaylandTest.shot
            at = session.wait_for(
                lambda: (lambda at: at if UnreadableWaylandTest.label_ink(at) > 150 else None)(
                    shot(self, session, window)), "a tick to write the live label")
            face = at(*BESIDE_SWATCH)
            self.assertEqual(at(*SWATCH), face, "no live colour")
            empty_line = [at(x, LINE0[1]) for x in range(LINE0[0], LINE0[0] + 200)]
            self.assertEqual(len(set(empty_line)), 1, "the list starts empty")

            self.pick(session)
            at = session.wait_for(
                lambda: (lambda at: at if len({at(x, LINE0[1]) for x in range(
                    LINE0[0], LINE0[0] + 200)}) > 1 else None)(shot(self, session, window)),
                "the picked colour's line")
            self.assertEqual(at(*SWATCH), face, "the pick is no live colour")

            # Selected with XWayland's own pointer, copied through the list's menu.
            session.x_click(line_point(window, 0))
            session.x_click(button=3)
            session.key(True, "c")
            copied = session.wait_for(lambda: session.x_clipboard(), "the copied line").decode()
            self.assertRegex(copied, r"^#[0-9A-F]{6}\r\n$", "one line, as the template writes it")
            # The program writes what the portal gives. xdg-desktop-portal-wlr copies the screen
            # while slurp still draws over it (and, on headless sway, with the pointer drawn
            # into it): what it returns is not the clicked pixel. Recorded here, and said in
            # the README, so that a change shows.
            print(f"\nthe wlroots portal returned {copied.strip()} for a "
                  f"#{''.join('%02X' % c for c in BACKGROUND)} pixel", file=sys.stderr)
            self.assertNotEqual(copied, "#%02X%02X%02X\r\n" % BACKGROUND,
                                "the wlroots portal's pick has become exact: say so in the README")
            session.key(True, "alt+x")
            self.assertEqual(process.wait(timeout=20), 0, session.read(session.stderr_path))
            settings = configparser.ConfigParser(interpolation=None)
            settings.read(os.path.join(session.app_folder, "Swatchhound.ini"))
            self.assertEqual(settings.get("FormatHistory", "item0", fallback=None), "#%R%G%B")

    def test_a_portal_that_restarts_mid_pick_leaves_f2_working(self):
        with WaylandSession(background="#%02X%02X%02X" % BACKGROUND) as session:
            process, window = self.start(session)
            session.key(True, "F2")  # slurp waits for a click
            self.wait_for_overlay(session, shown=True)
            session.stop_frontend()
            # The backend finishes its pick into the void, and the portal comes back.
            session.click(self.CLICK[0] + 0.5, self.CLICK[1] + 0.5)
            self.wait_for_overlay(session, shown=False)
            session.start_frontend()
            self.pick(session)
            session.wait_for(
                lambda: (lambda at: at if len({at(x, LINE0[1]) for x in range(
                    LINE0[0], LINE0[0] + 200)}) > 1 else None)(
                        UnreadableWaylandTest.shot(self, session, window)),
                "the second pick's line")
            self.assertIsNone(process.poll())


if __name__ == "__main__":
    EXE, FIXTURE, FIXTURE_MISSING = take_fixture_arguments(sys.argv)
    unittest.main()
