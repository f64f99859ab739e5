"""Live colours on a real GNOME desktop: the real program, as a Wayland client of a headless mutter
and as an X client through its XWayland, reads the screen through GNOME's own desktop portal
(xdg-desktop-portal-gnome) and mutter's PipeWire stream, over a full-screen window of a known
pattern. The share dialog is GNOME's own window, answered with the pointer and the keyboard; the
test reads the screen back through mutter's remote-desktop screen cast.

One desktop serves the whole module; each test starts its own copies of the program."""

import configparser
import os
import sys
import time
import unittest

from controls import LIST, LIVE_LABEL, SWATCH_MIDDLE, SWATCH_ORIGIN, SWATCH_SIZE
from gnomesession import SIZE, GnomeSession, missing_packages
from screencastsession import pattern
from test_screencast import BLOCK, EMPTY, OFFSET, default_text, line_y, magnifier_point

EXE = None
DESKTOP = None
SKIP = None

WIDTH, HEIGHT = SIZE
BESIDE_SWATCH = (SWATCH_ORIGIN[0] - 1 + 15, SWATCH_ORIGIN[1] - 1 - 5)  # the group box's face
# Tabs from the window's first focus (the exit button) to the capture list.
TABS_TO_LIST = 1
# Where the share dialog's parts are looked for: it opens in the middle of the monitor.
DIALOG = (WIDTH // 2 - 280, HEIGHT // 2 - 240, 560, 480)  # x, y, width, height
TITLE_BAR = 36  # the rows over a window's client area that hold mutter's title bar
HEADER = 160  # the part of DIALOG that holds the dialog's header (and none of the program)
SHARE_WIDTH = 80  # the Share button's blue, without a focus ring, as share_button measures it


def setUpModule():
    global DESKTOP, SKIP
    missing = missing_packages()
    if missing:
        SKIP = ("needs the Debian packages " + " ".join(missing) +
                " (scripts/install-deps installs them)")
        return
    DESKTOP = GnomeSession()
    try:
        DESKTOP.show_pattern()
    except BaseException:
        DESKTOP.close()
        raise


def tearDownModule():
    if DESKTOP is not None:
        DESKTOP.close()


def dialog_blue(colour):
    """A pixel of the dialog's accent (its Share button): bluer than the pattern ever is (its
    blue channel stays below 64)."""
    red, _, blue = colour
    return blue > 150 and blue > red + 60


def share_button(shot):
    """The share dialog's Share button as (x, y, width, height, enabled), or None when no dialog
    shows."""
    x0, y0, width, _ = DIALOG
    # The dialog's header: the top of the dialog, right of the middle.
    points = [(x, y) for y in range(y0, y0 + HEADER, 2) for x in range(WIDTH // 2, x0 + width, 2)
              if dialog_blue(shot.at(x, y))]
    if len(points) < 50:
        return None
    # The accent's largest block is the button; the tick box below it is far smaller.
    top = min(y for _, y in points)
    button = [(x, y) for x, y in points if y < top + 40]
    xs, ys = [x for x, _ in button], [y for _, y in button]
    middle = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    red, _, blue = shot.at(min(xs) + 3, middle[1])
    return min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys), blue - red > 150


def share_focused(shot):
    """Whether the Share button is enabled and has the focus: its focus ring widens it."""
    button = share_button(shot)
    return button is not None and button[4] and button[2] >= SHARE_WIDTH + 4


def monitor_row(shot, button):
    """The middle of the dialog's only monitor row: the first white under the dialog's title
    (the pattern has none)."""
    _, y, _, height, _ = button
    rows = iter(range(y + height, DIALOG[1] + DIALOG[3]))
    top = next((row for row in rows if shot.at(WIDTH // 2, row) == (255, 255, 255)), None)
    if top is None:
        return None
    bottom = next((row for row in rows if shot.at(WIDTH // 2, row) != (255, 255, 255)), top)
    return WIDTH // 2, (top + bottom) // 2


def label_pixels(run, shot):
    """The live label's pixels, row by row."""
    x, y, width, height = LIVE_LABEL
    return [[run.client(shot, (x + dx, y + dy)) for dx in range(width)] for dy in range(height)]


class Run:
    """One run of the program on the desktop, in its own folder."""

    def __init__(self, test, through_xwayland, folder):
        self.test = test
        self.session = DESKTOP
        self.through_xwayland = through_xwayland
        self.folder = folder
        self.lines = []
        self.origin = None
        self.list_focused = False

    def start(self, settings=None):
        self.process, self.stderr_path = self.session.start_program(
            EXE, self.through_xwayland, self.folder, settings)
        self.test.addCleanup(self.stop)
        self.list_focused = False

    def stop(self):
        # A dialog left open would hold up the next run's: GNOME's portal keeps it open after
        # the program that asked has gone. Where keys cannot close it, its backend goes.
        if share_button(self.session.shot()) is not None:
            self.focus_dialog()
            self.session.keys("Escape")
            try:
                self.session.wait_for_shot(lambda shot: share_button(shot) is None,
                                           "the share dialog to close")
            except TimeoutError:
                self.session.stop_backend()
                self.session.start_backend()
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def stderr(self):
        return self.session.read(self.stderr_path)

    def settings(self):
        settings = configparser.ConfigParser(interpolation=None)
        settings.optionxform = str
        settings.read(os.path.join(self.session.app_folder, "Swatchhound.ini"), encoding="utf-8")
        return settings

    # the share dialog ---------------------------------------------------------------------
    def wait_for_dialog(self, timeout=60):
        """The share dialog, faded in: its Share button and its monitor row show."""
        def shown(shot):
            button = share_button(shot)
            return button is not None and monitor_row(shot, button) is not None
        try:
            return self.session.wait_for_shot(shown, "the share dialog", timeout=timeout)
        except TimeoutError:
            raise AssertionError(f"no share dialog; standard error: {self.stderr()}")

    def focus_dialog(self):
        """Clicks the share dialog's title, as a user whose dialog lost the focus would: this
        mutter's clicks focus GTK 4's dialog but do not reach its buttons."""
        button = share_button(self.session.shot())
        if button is not None:
            self.session.click((WIDTH // 2, button[1] + button[3] // 2))

    def share(self):
        """Picks the monitor in the share dialog and shares it, from the keyboard as a user
        would (this mutter's virtual pointer moves over GTK 4's dialog but its clicks do not
        reach its buttons): Tab to the monitor row picks it, back-Tab to Share, space presses
        it."""
        shot = self.wait_for_dialog()
        self.test.assertFalse(share_button(shot)[4], "Share waits for a monitor to be picked")
        # The dialog takes keys once it has the focus; the focus goes from the tick box to
        # the row, which picking enables Share.
        for attempt in range(6):
            if attempt == 2:
                self.focus_dialog()
            self.session.keys("Tab")
            try:
                self.session.wait_for_shot(lambda shot: (share_button(shot) or [0] * 5)[4],
                                           "picking the monitor to enable Share", timeout=2)
                break
            except TimeoutError:
                continue
        for _ in range(4):
            self.session.keys("shift+Tab")
            try:
                self.session.wait_for_shot(share_focused, "the focus on Share", timeout=3)
                break
            except TimeoutError:
                continue
        else:
            raise AssertionError("back-Tab never reaches Share")
        self.session.keys("space")
        try:
            self.session.wait_for_shot(lambda shot: share_button(shot) is None,
                                       "the share dialog to close")
        except TimeoutError:
            raise AssertionError("Share does not close the share dialog\n" +
                                 self.session.log_tails())

    def decline(self):
        """Declines the share dialog with the keyboard (Escape)."""
        self.wait_for_dialog()
        # The dialog takes keys once it has the focus.
        for attempt in range(6):
            if attempt == 2:
                self.focus_dialog()
            self.session.keys("Escape")
            try:
                self.session.wait_for_shot(lambda shot: share_button(shot) is None,
                                           "the share dialog to close", timeout=2)
                return
            except TimeoutError:
                continue
        raise AssertionError("Escape does not close the share dialog\n" +
                             self.session.log_tails())

    # reading --------------------------------------------------------------------------------
    def point_at(self, x, y, dialog_allowed=True):
        """Puts the pointer on a screen pixel and waits for a tick to show its colour in the
        swatch; returns that frame. Learns where the window's client area is from the swatch."""
        self.session.move(x, y)
        expected = pattern(0, x, y)

        def shown(shot):
            if not dialog_allowed and share_button(shot) is not None:
                raise AssertionError("the share dialog showed again")
            return shot.find_square(expected, SWATCH_SIZE) is not None

        try:
            shot = self.session.wait_for_shot(shown, f"the swatch to show {expected}")
        except TimeoutError:
            raise AssertionError(f"the swatch never showed {expected} for ({x}, {y}); "
                                 f"standard error: {self.stderr()}")
        sx, sy = shot.find_square(expected, SWATCH_SIZE)
        self.origin = (sx - SWATCH_ORIGIN[0], sy - SWATCH_ORIGIN[1])
        return shot

    def client(self, shot, point):
        return shot.at(self.origin[0] + point[0], self.origin[1] + point[1])

    def magnifier_differences(self, shot, x, y):
        """The magnifier's block pixels (but the cross-hair's) that differ from the screen
        around (x, y); the screen itself must show the pattern there."""
        wrong = []
        for j in range(BLOCK):
            for i in range(BLOCK):
                if i == OFFSET or j == OFFSET:
                    continue  # under the cross-hair
                px, py = x - OFFSET + i, y - OFFSET + j
                if 0 <= px < WIDTH and 0 <= py < HEIGHT:
                    expected = pattern(0, px, py)
                    self.test.assertEqual(shot.at(px, py), expected,
                                          f"the screen shows the pattern at ({px}, {py})")
                else:
                    expected = EMPTY  # off the monitor: as the emptied magnifier shows it
                got = self.client(shot, magnifier_point(i, j))
                if got != expected:
                    wrong.append(f"block ({i}, {j}): got {got}, expected {expected}")
        return wrong

    def list_row(self, shot, index):
        return [self.client(shot, (x, line_y(index))) for x in range(LIST[0] + 3, LIST[0] + 203)]

    def capture(self, colour):
        """F2 with the swatch showing `colour`; waits for the new line."""
        self.session.keys("F2")
        index = len(self.lines)
        self.lines.append(default_text(colour))
        self.session.wait_for_shot(lambda shot: len(set(self.list_row(shot, index))) > 1,
                                   f"line {index} of the capture list")

    def copy_all(self):
        """Selects every line from the keyboard and copies them through the list's menu; the
        clipboard must hold every line captured so far, each ended with CR LF."""
        if not self.list_focused:
            self.session.keys(*["Tab"] * TABS_TO_LIST)
            self.list_focused = True
        self.session.keys("ctrl+a", "shift+F10", "c")
        expected = "".join(line + "\r\n" for line in self.lines).encode()
        try:
            self.session.wait_for(lambda: self.session.clipboard() == expected,
                                  "the copied lines")
        except TimeoutError:
            raise AssertionError(f"the clipboard holds {self.session.clipboard()!r} "
                                 f"({self.session.clipboard_error!r}), expected {expected!r}")

    def focus(self):
        """Clicks a plain spot of the window (focus may stay with the closed dialog's
        neighbour)."""
        self.session.click((self.origin[0] + 130, self.origin[1] + 100))

    def exit(self):
        """Ends the program with the exit button's mnemonic; returns its settings file."""
        self.session.keys("alt+x")
        self.test.assertEqual(self.process.wait(timeout=20), 0, self.stderr())
        return self.settings()


# Points on the monitor: its four corners (the block reaches off the monitor) and inside, away
# from where mutter puts the program's window and the dialog.
CORNERS = [(0, 0), (WIDTH - 1, 0), (0, HEIGHT - 1), (WIDTH - 1, HEIGHT - 1)]
INSIDE = [(1000, 150), (300, 900), (1101, 777)]


class GnomeScreenCastTest(unittest.TestCase):
    def setUp(self):
        if SKIP:
            self.skipTest(SKIP)

    def check_points(self, run, points):
        """The swatch, every magnifier pixel and F2 at each point; then Copy."""
        if run.origin is None:
            run.point_at(*INSIDE[0])
        run.focus()  # the share dialog's neighbour may have the focus
        for x, y in points:
            shot = run.point_at(x, y)
            self.assertEqual(run.magnifier_differences(shot, x, y)[:8], [],
                             f"the magnifier around ({x}, {y})")
            run.capture(pattern(0, x, y))
        run.copy_all()

    def test_asked_once_then_exact_colours(self):
        for through_xwayland in (False, True):
            with self.subTest("through XWayland" if through_xwayland else "Wayland client"):
                run = Run(self, through_xwayland,
                          "asked-once-x" if through_xwayland else "asked-once")
                try:
                    self.first_and_second_start(run)
                finally:
                    run.stop()

    def first_and_second_start(self, run):
        run.start()
        run.share()
        run.origin = None
        self.check_points(run, CORNERS + INSIDE)
        token = run.settings().get("ScreenCast", "RestoreToken", fallback="")
        self.assertTrue(token, "the restore token is kept as soon as it comes")
        settings = run.exit()
        if run.through_xwayland:
            # mutter tells an X client where its window is: that place is kept.
            left = settings.getint("WindowState", "Left", fallback=-1)
            top = settings.getint("WindowState", "Top", fallback=-1)
            self.assertTrue(0 <= left < WIDTH and 0 <= top < HEIGHT, (left, top))
        else:
            # A Wayland client is never told: no made-up place is kept.
            self.assertFalse(settings.has_section("WindowState"), dict(settings.items()))

        # The second start restores the first one's choice: no dialog, live at once.
        run.lines = []
        run.start()
        run.point_at(*INSIDE[0], dialog_allowed=False)
        self.check_points(run, [CORNERS[3], INSIDE[1]])
        settings = run.exit()
        self.assertTrue(settings.get("ScreenCast", "RestoreToken", fallback=""))

    def test_the_title_bar_by_default(self):
        # Qt's own title bar for a Wayland client covers the start of the title with the icon;
        # started as GNOME starts it, the program's title bar is mutter's, with the whole title
        # from its first letter, exactly as an X client's.
        bars = []
        for folder, through_xwayland in (("title-x", True), ("title-default", None)):
            run = Run(self, through_xwayland, folder)
            try:
                run.start()
                run.share()
                run.point_at(*INSIDE[0])
                run.focus()
                shot = run.point_at(*INSIDE[1])
                x, y = run.origin
                # The bar's opaque middle: its rounded corners and shadow show what is behind.
                bars.append([shot.at(x + dx, y + dy) for dy in range(4 - TITLE_BAR, -2)
                             for dx in range(2, 262)])
                if os.environ.get("SWATCHHOUND_E2E_KEEP"):
                    shot.crop(os.environ["SWATCHHOUND_E2E_KEEP"] + f".{folder}.ppm", x - 8,
                              y - TITLE_BAR, 288, TITLE_BAR)
                run.exit()
            finally:
                run.stop()
        self.assertTrue(bars[0] == bars[1], "the default start's title bar is mutter's")

    def test_a_declined_share_reads_nothing_and_asks_again(self):
        run = Run(self, False, "declined")
        try:
            self.decline_then_share(run)
        finally:
            run.stop()

    def decline_then_share(self, run):
        run.start()
        run.decline()
        run.session.wait_for(lambda: "not shared" in run.stderr(), "the program to say so")
        DESKTOP.move(*INSIDE[0])
        DESKTOP.keys("F2")
        # Where the window is shows only later; its label is read once ticks change nothing.
        previous = [DESKTOP.shot().pixels]

        def settled():
            time.sleep(0.7)
            shot = DESKTOP.shot()
            same = shot.pixels == previous[0]
            previous[0] = shot.pixels
            return shot if same else None
        declined = DESKTOP.wait_for(settled, "the declined window to settle")
        declined_window = declined.window_box(lambda x, y: pattern(0, x, y))
        run.stop()
        # Nothing was shared: nothing to restore, and F2 captured nothing.
        settings = run.settings()
        self.assertFalse(settings.get("ScreenCast", "RestoreToken", fallback=""))
        self.assertFalse(settings.has_section("FormatHistory"), "F2 captured nothing")

        # The next start asks again; its cast that ends says so in other words.
        run.start()
        run.share()
        run.point_at(*INSIDE[2])
        window = DESKTOP.shot().window_box(lambda x, y: pattern(0, x, y))
        live_origin = run.origin
        DESKTOP.stop_backend()
        try:
            ended = DESKTOP.wait_for_shot(
                lambda shot: run.client(shot, SWATCH_MIDDLE) == run.client(shot, BESIDE_SWATCH),
                "the swatch to empty")
        finally:
            DESKTOP.start_backend()
        # The declined run's window was where this one's is, moved as its frame moved.
        run.origin = (live_origin[0] + declined_window[0] - window[0],
                      live_origin[1] + declined_window[1] - window[1])
        self.assertEqual(run.client(declined, SWATCH_MIDDLE),
                         run.client(declined, BESIDE_SWATCH), "the declined run's swatch is empty")
        declined_label = label_pixels(run, declined)
        run.origin = live_origin
        ended_label = label_pixels(run, ended)
        # "画面を読めません：画面共有が拒否されました" against "…画面共有が終了しました": the
        # same first thirteen characters, 11 pixels each, then different ones.
        first_difference = next(
            (column for column in range(LIVE_LABEL[2])
             if any(declined_label[row][column] != ended_label[row][column]
                    for row in range(LIVE_LABEL[3]))), LIVE_LABEL[2])
        self.assertGreaterEqual(first_difference, 13 * 11 - 4,
                                "the declined label starts like the ended one's")
        self.assertLess(first_difference, LIVE_LABEL[2], "and says something else")

    def test_the_portal_stopped_during_a_cast(self):
        cases = [
            # name, how the portal stops, how it comes back
            ("GNOME's portal backend ends", DESKTOP.stop_backend, DESKTOP.start_backend),
            ("the portal ends", DESKTOP.stop_frontend, DESKTOP.start_frontend),
        ]
        for index, (name, stop, restart) in enumerate(cases):
            with self.subTest(name):
                run = Run(self, False, f"portal-stopped-{index}")
                try:
                    self.cast_then_stop(run, stop)
                finally:
                    run.stop()
                    restart()

    def cast_then_stop(self, run, stop):
        run.start()
        run.share()
        run.point_at(*INSIDE[0])
        run.focus()
        live = run.point_at(*INSIDE[1])
        face = run.client(live, BESIDE_SWATCH)
        stop()
        try:
            shot = DESKTOP.wait_for_shot(
                lambda shot: run.client(shot, SWATCH_MIDDLE) == face, "the swatch to empty")
        except TimeoutError:
            raise AssertionError(f"the swatch stays live; standard error: {run.stderr()}")
        magnifier = {run.client(shot, magnifier_point(i, j)) for i in range(BLOCK)
                     for j in range(BLOCK) if i != OFFSET and j != OFFSET}
        self.assertEqual(len(magnifier), 1, "the magnifier is empty, not the last frame")
        self.assertIn("restart", run.stderr().lower())
        # The pointer moves on: nothing is read, and F2 captures nothing.
        DESKTOP.move(*INSIDE[2])
        DESKTOP.keys("F2")
        settings = run.exit()
        self.assertFalse(settings.has_section("FormatHistory"), "F2 captured nothing")


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
