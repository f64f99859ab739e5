"""Live sampling through the desktop portal's screen cast: the real program, as a Wayland client
of a headless sway, reads a fake portal's PipeWire streams of a known pattern, with the pointer
where the test puts it. The swatch and the magnifier show the device pixels under that pointer at
any scale and on several monitors, F2 and Copy give their exact text, the portal's permission is
asked once, and a cast that ends leaves the honest empty state, never a frozen frame."""

import configparser
import math
import os
import sys
import unittest

from controls import DEFAULT_TEMPLATE, LIST, LINE_HEIGHT, LIVE_LABEL, MAGNIFIER_ORIGIN
from controls import SWATCH_MIDDLE, SWATCH_ORIGIN
from screencastsession import (ScreenCastSession, missing_packages, pattern,
                               take_fixture_arguments)

EXE = None
FIXTURE = None
FIXTURE_MISSING = None

BLOCK = 15
OFFSET = 7
MAGNIFIER = 80
EMPTY = (255, 255, 255)  # the magnifier's face where no pixel was read, as on X11 off the screen
BESIDE_SWATCH = (SWATCH_ORIGIN[0] - 1 + 15, SWATCH_ORIGIN[1] - 1 - 5)  # the group box's face
# Tabs from the window's first focus (the exit button) to the capture list.
TABS_TO_LIST = 1


def default_text(colour):
    """A colour through the default template, "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd"."""
    red, green, blue = colour
    return (f"RGB = {red:02x}{green:02x}{blue:02x} / {red:02X}{green:02X}{blue:02X} / "
            f"{red},{green},{blue}")


def run_start(index, runs, length):
    """First target pixel of source pixel `index` when `runs` pixels are spread over `length`."""
    return math.ceil(index * length / runs)


def magnifier_point(i, j):
    """The middle of block pixel (i, j)'s run in the magnifier, in client pixels."""
    mx = (run_start(i, BLOCK, MAGNIFIER) + run_start(i + 1, BLOCK, MAGNIFIER) - 1) // 2
    my = (run_start(j, BLOCK, MAGNIFIER) + run_start(j + 1, BLOCK, MAGNIFIER) - 1) // 2
    return MAGNIFIER_ORIGIN[0] + mx, MAGNIFIER_ORIGIN[1] + my


def line_y(index):
    """The middle row of a capture-list line."""
    return LIST[1] + 2 + index * LINE_HEIGHT + LINE_HEIGHT // 2


def line_row(at, index=0):
    """The middle row of a capture-list line, across the list."""
    return [at(x, line_y(index)) for x in range(LIST[0] + 3, LIST[0] + 203)]


def label_pixels(at):
    """The live label's pixels, row by row."""
    x, y, width, height = LIVE_LABEL
    return [[at(x + dx, y + dy) for dx in range(width)] for dy in range(height)]


def first_difference(label, other):
    """The first column where two live labels differ (the label's width where none does)."""
    return next((column for column in range(LIVE_LABEL[2])
                 if any(label[row][column] != other[row][column]
                        for row in range(LIVE_LABEL[3]))), LIVE_LABEL[2])


# The unreadable states' labels start "画面を読めません：", nine characters of 11 pixels.
PREFIX_COLUMNS = 9 * 11 - 4


class Desktop:
    """The fake portal's monitors ("WxH+X+Y@SCALE") laid out as the program lays them out: each
    stream's frame at its logical position times its scale, in device pixels. Streams the portal
    did not place lie at the origin, and of several such streams only the pointer's own is read:
    nobody knows which lies beside which."""

    def __init__(self, monitors, placed=True):
        self.placed = placed
        self.frames = []
        for monitor in monitors:
            size, rest = monitor.split("+", 1)
            width, height = (int(v) for v in size.split("x"))
            position, scale = rest.split("@")
            x, y = (int(v) for v in position.split("+"))
            scale = int(scale)
            if not placed:
                x = y = 0
            self.frames.append((x * scale, y * scale, width * scale, height * scale))

    def colour(self, x, y, shift=0, pointer_monitor=0):
        """The pattern at a device pixel of the desktop, or None where no monitor is. Where
        monitors of two scales overlap on the desktop, the pointer's own monitor is read."""
        order = [pointer_monitor]
        if self.placed:
            order += [index for index in range(len(self.frames)) if index != pointer_monitor]
        for index in order:
            fx, fy, width, height = self.frames[index]
            if fx <= x < fx + width and fy <= y < fy + height:
                return pattern(index, x - fx, y - fy, shift)
        return None

    def pointer(self, monitor, x, y):
        fx, fy, _, _ = self.frames[monitor]
        return fx + x, fy + y


class Cast:
    """One run of the program against the fake portal in its own session."""

    def __init__(self, test, session, monitors, placed=True):
        self.test = test
        self.session = session
        self.desktop = Desktop(monitors, placed)
        self.lines = []
        self.list_focused = False

    def start_program(self, settings=None):
        # The fake portal stands in for GNOME's and KDE's, whose compositors offer no screen copy
        # of wlroots': F2 keeps to the portal's picker, as it does there.
        self.process, self.stderr_path = self.session.start_program(
            EXE, through_xwayland=False, settings=settings, screen_copy=False)
        self.window = self.session.wait_for(self.session.placed_window, "the Swatchhound window")
        self.list_focused = False

    def shot(self):
        return self.session.shot(self.window)

    def stderr(self):
        return self.session.read(self.stderr_path)

    def wait_for_shot(self, condition, what, timeout=15.0):
        """Screenshots until `condition(at)` holds; returns that screenshot."""
        def check():
            at = self.shot()
            return at if condition(at) else None
        try:
            return self.session.wait_for(check, what, timeout=timeout)
        except TimeoutError:
            at = self.shot()
            raise AssertionError(f"timed out waiting for {what}: the swatch shows "
                                 f"{at(*SWATCH_MIDDLE)}; standard error: {self.stderr()}")

    def point_at(self, monitor, x, y, shift=0):
        """Puts the fake pointer on a device pixel of a monitor's frame and waits for a tick
        to show its colour in the swatch; returns that screenshot."""
        self.session.set_cursor(monitor, x, y)
        expected = pattern(monitor, x, y, shift)
        return self.wait_for_shot(lambda at: at(*SWATCH_MIDDLE) == expected,
                                  f"the swatch to show {expected} for ({x}, {y}) on monitor "
                                  f"{monitor}")

    def magnifier_differences(self, at, monitor, x, y, shift=0):
        """The magnifier's block pixels (but the cross-hair's) that differ from the desktop
        around the pointer."""
        px, py = self.desktop.pointer(monitor, x, y)
        wrong = []
        for j in range(BLOCK):
            for i in range(BLOCK):
                if i == OFFSET or j == OFFSET:
                    continue  # under the cross-hair
                expected = self.desktop.colour(px - OFFSET + i, py - OFFSET + j, shift, monitor)
                if expected is None:
                    expected = EMPTY  # on no monitor: as the emptied magnifier shows it
                got = at(*magnifier_point(i, j))
                if got != expected:
                    wrong.append(f"block ({i}, {j}): got {got}, expected {expected}")
        return wrong

    def capture(self, colour):
        """F2 with the swatch showing `colour`; waits for the new line, so that the pointer
        moves on only once it has been captured."""
        self.session.key(False, "F2")
        index = len(self.lines)
        self.lines.append(default_text(colour))
        self.wait_for_shot(lambda at: len(set(line_row(at, index))) > 1,
                           f"line {index} of the capture list")

    def copy_all(self):
        """Selects every line from the keyboard and copies them through the list's menu (the
        headless desktop has no pointer for a Wayland client); waits for the clipboard to hold
        every line captured so far, each ended with CR LF."""
        if not self.list_focused:
            self.session.key(False, *["Tab"] * TABS_TO_LIST)
            self.list_focused = True
        # One virtual keyboard for all three: the program takes keys in order, so the menu
        # gets the "c", and a new virtual keyboard would close the menu.
        self.session.key(False, "ctrl+a", "shift+F10", "c")
        expected = "".join(line + "\r\n" for line in self.lines).encode()
        try:
            self.session.wait_for(lambda: self.session.clipboard() == expected,
                                  "the copied lines")
        except TimeoutError:
            raise AssertionError(f"the clipboard holds {self.session.clipboard()!r}, expected "
                                 f"{expected!r}")

    def exit(self):
        """Ends the program with the exit button's mnemonic; returns its settings file."""
        self.session.key(False, "alt+x")
        self.test.assertEqual(self.process.wait(timeout=20), 0, self.stderr())
        settings = configparser.ConfigParser(interpolation=None)
        settings.optionxform = str
        settings.read(os.path.join(self.session.app_folder, "Swatchhound.ini"), encoding="utf-8")
        return settings


class ScreenCastTest(unittest.TestCase):
    def setUp(self):
        missing = missing_packages()
        if FIXTURE_MISSING:
            missing.append(FIXTURE_MISSING)
        if missing:
            self.skipTest("needs the Debian packages " + " ".join(sorted(missing)) +
                          " (scripts/install-deps installs them)")

    def cast(self, monitors, cursor_modes=None, settings=None, pixel_format=None, extra=(),
             positions=True, rate_offer=None):
        """A session with PipeWire, the fake portal (made another producer by `extra` and
        `rate_offer`, and describing its streams without their positions unless `positions`)
        and the program started in it."""
        session = ScreenCastSession()
        self.addCleanup(session.close)
        session.start_pipewire()
        extra = list(extra) + ([] if positions else ["--positions", "no"])
        session.start_fake_portal(FIXTURE, monitors, cursor_modes, pixel_format, extra,
                                  rate_offer=rate_offer)
        cast = Cast(self, session, monitors, placed=positions)
        cast.start_program(settings)
        return cast

    def wait_for_start(self, cast, count=1):
        cast.session.wait_for(lambda: cast.session.control("StartCount") == count,
                              f"Start number {count}")

    # the pattern under the pointer ---------------------------------------------------------
    def test_pointer_over_the_pattern_at_scales_and_on_monitors(self):
        cases = [
            # name, monitors, (monitor, device x, device y) to point at; the magnifier's block
            # is checked pixel by pixel at each.
            ("one monitor at scale 1", ["640x480+0+0@1"],
             [(0, 100, 50), (0, 639, 479), (0, 300, 257)]),
            # Odd device pixels: a reading in logical pixels lands one pixel off.
            ("one monitor at scale 2", ["640x360+0+0@2"],
             [(0, 1279, 719), (0, 301, 77), (0, 777, 515)]),
            # The pointer goes back and forth, and the last block straddles the edge: its left
            # columns come from the first monitor.
            ("two monitors side by side", ["640x480+0+0@1", "640x480+640+0@1"],
             [(0, 20, 30), (1, 300, 400), (0, 600, 100), (1, 3, 260)]),
            ("two monitors at scale 2", ["400x300+0+0@2", "400x300+400+0@2"],
             [(1, 11, 599), (0, 797, 301)]),
            # At their own scales the second monitor's frame lies over the first one's on the
            # desktop: the stream the pointer is on is read, on either side of the overlap.
            ("monitors at scales 2 and 1", ["640x360+0+0@2", "320x200+640+0@1"],
             [(1, 100, 100), (0, 701, 101), (0, 1001, 601)]),
        ]
        for name, monitors, points in cases:
            with self.subTest(name):
                cast = self.cast(monitors)
                self.wait_for_start(cast)
                for monitor, x, y in points:
                    at = cast.point_at(monitor, x, y)
                    self.assertEqual(cast.magnifier_differences(at, monitor, x, y)[:8], [],
                                     f"the magnifier around ({x}, {y}) on monitor {monitor}")
                    cast.capture(pattern(monitor, x, y))
                cast.copy_all()
                self.assertEqual(cast.session.control("StartCount"), 1)
                cast.session.close()  # each case's session ends with it

    def test_frames_in_other_pixel_layouts(self):
        # Desktops differ in the byte order of their frames; a swapped pair of channels shows
        # in a pixel whose red, green and blue all differ.
        for pixel_format in ("BGRA", "RGBx", "xRGB", "ABGR"):
            with self.subTest(pixel_format):
                cast = self.cast(["640x480+0+0@1"], pixel_format=pixel_format)
                self.wait_for_start(cast)
                at = cast.point_at(0, 300, 77)
                self.assertEqual(cast.magnifier_differences(at, 0, 300, 77)[:8], [])
                cast.session.close()

    # what real desktops offer ----------------------------------------------------------------
    def test_cursor_metadata_as_desktops_offer_it(self):
        # Producers fix the cursor metadata's size by the largest cursor bitmap they send; a
        # consumer that asks for one size of its own gets no cursor metadata from the others.
        cases = [
            ("a fixed 384 × 384 cursor, as mutter offers it", "fixed:384"),
            ("a fixed 256 × 256 cursor, as KWin offers it", "fixed:256"),
            ("a fixed 64 × 64 cursor", "fixed:64"),
            ("a range of sizes", "range"),
        ]
        for name, offer in cases:
            with self.subTest(name):
                cast = self.cast(["640x480+0+0@1"], extra=["--cursor-meta", offer])
                self.wait_for_start(cast)
                for x, y in ((301, 77), (639, 0)):
                    at = cast.point_at(0, x, y)
                    self.assertEqual(cast.magnifier_differences(at, 0, x, y)[:8], [])
                cast.session.close()

    def test_streams_without_a_position(self):
        # KWin describes its streams without "position". One such stream is the desktop from
        # the origin; of several, nobody knows which lies beside which, so the block shows only
        # the pointer's own monitor and nothing across its edges.
        cases = [
            ("one monitor", ["640x480+0+0@1"], [(0, 3, 4), (0, 639, 479)]),
            ("one monitor the fake places away from the origin", ["640x480+200+100@1"],
             [(0, 5, 6)]),
            ("two monitors of different sizes", ["800x600+0+0@1", "320x200+800+0@1"],
             [(1, 316, 100), (0, 3, 260), (1, 2, 2), (0, 797, 150)]),
        ]
        for name, monitors, points in cases:
            with self.subTest(name):
                cast = self.cast(monitors, positions=False)
                self.wait_for_start(cast)
                for monitor, x, y in points:
                    at = cast.point_at(monitor, x, y)
                    self.assertEqual(cast.magnifier_differences(at, monitor, x, y)[:8], [],
                                     f"the magnifier around ({x}, {y}) on monitor {monitor}")
                cast.session.close()

    def test_frames_are_live(self):
        cast = self.cast(["640x480+0+0@1"])
        self.wait_for_start(cast)
        cast.point_at(0, 200, 100)
        # New pixels under a pointer that stays where it is.
        for shift in (40, 41):
            cast.session.control("SetPatternShift", ("int32", shift))
            expected = pattern(0, 200, 100, shift)
            at = cast.wait_for_shot(lambda at: at(*SWATCH_MIDDLE) == expected,
                                    f"the swatch to follow the pattern shifted by {shift}")
            self.assertEqual(cast.magnifier_differences(at, 0, 200, 100, shift)[:8], [])
        cast.capture(expected)
        cast.copy_all()

    # how often the desktop sends ------------------------------------------------------------
    def test_streams_ask_for_one_frame_a_tick(self):
        # The tick reads one frame every 300 ms; desktops that send a cast no faster than its
        # consumer's maximum frame rate (mutter, KWin) are asked for that. A producer with a
        # fixed rate of its own cannot go so slow, and the cast still links, at its rate.
        cases = [
            # name, the producer's offer, the frame rate and the maximum PipeWire settled on
            ("a desktop's variable rate", "variable", ("0/1", "10/3")),
            ("a fixed rate", "fixed", ("60/1", None)),
        ]
        for name, offer, expected in cases:
            with self.subTest(name):
                cast = self.cast(["640x480+0+0@1"], rate_offer=offer)
                self.wait_for_start(cast)
                cast.point_at(0, 120, 40)
                self.assertEqual(cast.session.negotiated_rates(), [expected])
                cast.session.close()

    # asking once --------------------------------------------------------------------------
    def test_permission_is_asked_once(self):
        settings = ("[FormatHistory]\nitem0=RGB = %r%g%b / %R%G%B / %rd,%gd,%bd\n"
                    "item1=#%R%G%B\n\n[Elsewhere]\nnote=kept as it was\n")
        cast = self.cast(["640x480+0+0@1"], settings=settings)
        self.wait_for_start(cast)
        ini = os.path.join(cast.session.app_folder, "Swatchhound.ini")
        # The token is kept as soon as the portal gives it, not only when the program ends.
        cast.session.wait_for(lambda: "RestoreToken=fake-token-1" in cast.session.read(ini),
                              "the restore token in the settings file")
        cast.point_at(0, 10, 20)
        first = cast.exit()
        self.assertEqual(cast.session.control("RestoredStarts"), 0, "the first start asks")

        cast.start_program()
        self.wait_for_start(cast, 2)
        self.assertEqual(cast.session.control("RestoredStarts"), 1,
                         "the second start restores the first one's choice")
        cast.point_at(0, 11, 21)
        second = cast.exit()
        for settings, token in ((first, "fake-token-1"), (second, "fake-token-2")):
            self.assertEqual(settings.get("ScreenCast", "RestoreToken", fallback=None), token)
            self.assertEqual(settings.get("FormatHistory", "item0", fallback=None),
                             DEFAULT_TEMPLATE)
            self.assertEqual(settings.get("FormatHistory", "item1", fallback=None), "#%R%G%B")
            self.assertEqual(settings.get("Elsewhere", "note", fallback=None), "kept as it was")
            # A Wayland client is never told where its window is: no position is stored.
            self.assertFalse(settings.has_section("WindowState"))

    # the cast ends --------------------------------------------------------------------------
    def unreadable_label(self):
        """Runs the program against a portal whose screen cast has no cursor metadata, checks
        that it reads nothing, and returns its live label ("画面を読めません：" and the
        reason)."""
        cast = self.cast(["640x480+0+0@1"], cursor_modes=3)
        at = cast.wait_for_shot(lambda at: self.label_ink(at) > 150,
                                "a tick to write the live label")
        self.assertEqual(at(*SWATCH_MIDDLE), at(*BESIDE_SWATCH), "the swatch stays empty")
        self.assertEqual(len(set(line_row(at))), 1, "the list is empty")
        cast.session.key(False, "F2")
        settings = cast.exit()
        self.assertFalse(settings.has_section("FormatHistory"), "F2 captured nothing")
        self.assertEqual(cast.session.control("StartCount"), 0,
                         "no screen cast without cursor metadata")
        cast.session.close()
        return label_pixels(at)

    @staticmethod
    def label_ink(at):
        """The rightmost dark pixel of the live label, relative to its left edge."""
        right = -1
        for y in range(LIVE_LABEL[1], LIVE_LABEL[1] + LIVE_LABEL[3]):
            for x in range(LIVE_LABEL[0], LIVE_LABEL[0] + LIVE_LABEL[2]):
                if max(at(x, y)) < 110:
                    right = max(right, x - LIVE_LABEL[0])
        return right

    def test_without_cursor_metadata_no_screen_cast_starts(self):
        self.unreadable_label()

    def test_an_ended_cast_empties_the_pictures(self):
        reference = self.unreadable_label()
        # The reference says "画面を読めません：Waylandで読取手段なし" and the ended cast
        # "画面を読めません：画面共有が終了しました": the same first nine characters, then
        # different ones.
        prefix_columns = PREFIX_COLUMNS
        cases = [
            # name, how the cast ends, whether the streams are still there for a new start
            ("the user revokes the permission",
             lambda session: session.control("CloseSession"), True),
            ("the desktop stops the streams",
             lambda session: session.control("StopStreams"), False),
            ("PipeWire is killed", lambda session: session.stop_pipewire(kill=True), False),
            ("PipeWire restarts", lambda session: session.restart_pipewire(), False),
        ]
        ended_labels = []
        for name, end, streams_left in cases:
            with self.subTest(name):
                cast = self.cast(["640x480+0+0@1"])
                self.wait_for_start(cast)
                live = cast.point_at(0, 100, 200)
                live_colour = live(*SWATCH_MIDDLE)
                face = live(*BESIDE_SWATCH)
                end(cast.session)
                at = cast.wait_for_shot(lambda at: at(*SWATCH_MIDDLE) == face,
                                        "the swatch to empty")
                self.assertNotEqual(at(*SWATCH_MIDDLE), live_colour)
                magnifier = {at(*magnifier_point(i, j)) for i in range(BLOCK)
                             for j in range(BLOCK) if i != OFFSET and j != OFFSET}
                self.assertEqual(len(magnifier), 1, "the magnifier is empty, not the last frame")
                label = label_pixels(at)
                differs_at = first_difference(label, reference)
                self.assertGreaterEqual(differs_at, prefix_columns,
                                        "the label starts like the unreadable state's")
                self.assertLess(differs_at, LIVE_LABEL[2], "and goes on differently")
                ended_labels.append(label)
                # The pointer moves on: nothing is read any more.
                cast.session.set_cursor(0, 300, 300)
                cast.session.key(False, "F2")
                settings = cast.exit()
                self.assertFalse(settings.has_section("FormatHistory"), "F2 captured nothing")
                self.assertIn("restart", cast.stderr().lower())
                if streams_left:
                    # As standard error says: a new start asks again, and reads again.
                    cast.start_program()
                    self.wait_for_start(cast, 2)
                    cast.point_at(0, 100, 201)
                cast.session.close()
        # Every way a cast ends says the same.
        for label in ended_labels[1:]:
            self.assertEqual(label, ended_labels[0])

    def test_a_declined_share_and_a_cast_without_the_pointer_say_so(self):
        reference = self.unreadable_label()
        cast = self.cast(["640x480+0+0@1"])
        self.wait_for_start(cast)
        cast.point_at(0, 100, 200)
        cast.session.control("CloseSession")
        at = cast.wait_for_shot(
            lambda at: first_difference(label_pixels(at), reference) >= PREFIX_COLUMNS,
            "the ended cast's label")
        ended = label_pixels(at)
        cast.exit()
        cast.session.close()
        cases = [
            # name, how the fake portal behaves, what standard error says, the kind of label
            ("the user cancels the dialog", ["--answer", "Start=1"], "not shared", "declined"),
            ("the dialog ends without a choice", ["--answer", "Start=2"], "not shared",
             "declined"),
            ("the user cancels at the sources' choice", ["--answer", "SelectSources=1"],
             "not shared", "declined"),
            # Frames come, the pointer's place never: not a wait for ever.
            ("frames without cursor metadata", ["--cursor-meta", "none"], "cursor metadata",
             "no pointer"),
        ]
        labels = {}
        for name, extra, said, kind in cases:
            with self.subTest(name):
                cast = self.cast(["640x480+0+0@1"], extra=extra)
                at = cast.wait_for_shot(
                    lambda at: first_difference(label_pixels(at), reference) >= PREFIX_COLUMNS,
                    "the label to say the screen cannot be read")
                label = label_pixels(at)
                self.assertNotEqual(label, reference, "not the session's own unreadable state")
                self.assertNotEqual(label, ended, "not a cast that ended")
                self.assertEqual(at(*SWATCH_MIDDLE), at(*BESIDE_SWATCH), "the swatch is empty")
                self.assertIn(said, cast.stderr())
                cast.session.set_cursor(0, 300, 300)
                cast.session.key(False, "F2")
                settings = cast.exit()
                self.assertFalse(settings.has_section("FormatHistory"), "F2 captured nothing")
                labels.setdefault(kind, []).append(label)
                cast.session.close()
        for kind, same in labels.items():
            for label in same[1:]:
                self.assertEqual(label, same[0], f"every {kind} label says the same")
        if len(labels) == 2:
            self.assertNotEqual(labels["declined"][0], labels["no pointer"][0])


if __name__ == "__main__":
    EXE, FIXTURE, FIXTURE_MISSING = take_fixture_arguments(sys.argv)
    unittest.main()
