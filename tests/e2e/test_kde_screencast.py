"""The screen cast on a real KDE desktop: the real program, as a Wayland client of a headless
KWin, asks KDE's own desktop portal (xdg-desktop-portal-kde) for a cast of the screen. The share
dialog is KDE's own window, answered with KWin's fake input as a user would; the test sees the
screen through KWin's screenshot API.

KWin's virtual screen sends where the pointer is but never a picture into a cast, so no colour
can be checked here: what is checked is that the cast starts once the dialog is answered, that
the pointer's position reaches the program, that the permission is asked once, and how each way
of ending reads. And that KWin, which draws window frames, draws the program's. One desktop
serves the whole module; each test starts its own copies of the program."""

import configparser
import json
import os
import sys
import time
import unittest

from controls import PLAIN_SPOT
from kdesession import KdeSession, missing_packages
from screencastsession import take_fixture_arguments
from waylandsession import mesa_mapped

EXE = None
FIXTURE = None
FIXTURE_MISSING = None
DESKTOP = None
SKIP = None

WHITE = (255, 255, 255)
# The dialog's list of screens is the only white area this wide (the program's list is narrower).
LIST_WIDTH = 400
# From the list's bottom-right corner to the middle of the dialog's Share and Cancel buttons.
SHARE = (-129, 46)
CANCEL = (-41, 46)
# Where the pointer goes once the cast runs: away from the program's window and the dialog.
POINTS = [(100, 100), (1200, 120), (150, 950), (1180, 900), (300, 200)]
POINTER_KNOWN = "tells where the pointer is"
POINTER_COMPLAINT = "never where the pointer is"


def setUpModule():
    global DESKTOP, SKIP
    missing = missing_packages()
    if FIXTURE_MISSING:
        missing.append(FIXTURE_MISSING)
    if missing:
        SKIP = ("needs the Debian packages " + " ".join(missing) +
                " (scripts/install-deps installs them)")
        return
    DESKTOP = KdeSession(FIXTURE)


def tearDownModule():
    if DESKTOP is not None:
        DESKTOP.close()


def share_list(shot):
    """The dialog's list of screens as (left, top, right, bottom), or None when no dialog shows:
    the rows that hold a run of white at least LIST_WIDTH long (over and under its cards)."""
    rows = []
    for y in range(0, shot.height, 2):
        row = shot.pixels[y * shot.width * 3:(y + 1) * shot.width * 3]
        if bytes(WHITE) * LIST_WIDTH in row:
            rows.append(y)
    if len(rows) < 40:
        return None
    bottom = rows[-1]
    row = shot.pixels[bottom * shot.width * 3:(bottom + 1) * shot.width * 3]
    left = row.find(bytes(WHITE) * LIST_WIDTH) // 3
    right = left
    while right + 1 < shot.width and shot.at(right + 1, bottom) == WHITE:
        right += 1
    return left, rows[0], right, bottom


class Run:
    """One run of the program on the desktop, in its own folder."""

    def __init__(self, test, folder):
        self.test = test
        self.folder = folder
        self.process = None

    def start(self, **variables):
        self.process, self.stderr_path = DESKTOP.start_program(EXE, self.folder, **variables)
        self.test.addCleanup(self.stop)

    def stop(self):
        # A dialog left open would hold up the next run's.
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        DESKTOP.wait_for(lambda: share_list(DESKTOP.shot()) is None, "the share dialog to go")

    def stderr(self):
        return DESKTOP.read(self.stderr_path)

    def settings(self):
        settings = configparser.ConfigParser(interpolation=None)
        settings.optionxform = str
        settings.read(os.path.join(DESKTOP.app_folder, "Swatchhound.ini"), encoding="utf-8")
        return settings

    def wait_for_stderr(self, text, what, timeout=20):
        try:
            DESKTOP.wait_for(lambda: text in self.stderr(), what, timeout=timeout)
        except TimeoutError:
            raise AssertionError(f"{what}: no {text!r} on standard error: {self.stderr()}")

    # the share dialog ---------------------------------------------------------------------
    def wait_for_dialog(self, timeout=60):
        return DESKTOP.wait_for_shot(lambda shot: share_list(shot) is not None,
                                     "KDE's share dialog", timeout=timeout)

    def share(self):
        """Picks the screen in KDE's share dialog and presses Share, with the pointer."""
        left, top, right, bottom = share_list(self.wait_for_dialog())
        # The list offers a new virtual screen first, then the screen there is.
        screen = (left + (right - left) * 3 // 4, top + 120)
        unpicked = DESKTOP.shot().at(*screen)
        DESKTOP.click(screen)
        DESKTOP.wait_for_shot(lambda shot: shot.at(*screen) != unpicked,
                              "the screen to show as picked", timeout=5)
        DESKTOP.click((right + SHARE[0], bottom + SHARE[1]))
        DESKTOP.wait_for_shot(lambda shot: share_list(shot) is None, "the dialog to close")

    def decline(self):
        """Presses the dialog's Cancel button."""
        _, _, right, bottom = share_list(self.wait_for_dialog())
        DESKTOP.click((right + CANCEL[0], bottom + CANCEL[1]))
        DESKTOP.wait_for_shot(lambda shot: share_list(shot) is None, "the dialog to close")

    # the cast -----------------------------------------------------------------------------
    def cast_links(self):
        """The PipeWire links from KWin's streams to the program's, with their states."""
        objects = json.loads(DESKTOP.run(["pw-dump"]))
        names = {item["id"]: item["info"]["props"].get("node.name") for item in objects
                 if item.get("type") == "PipeWire:Interface:Node"}
        return [item["info"].get("state") for item in objects
                if item.get("type") == "PipeWire:Interface:Link" and
                names.get(item["info"].get("output-node-id")) == "kwin_wayland" and
                names.get(item["info"].get("input-node-id")) == "Swatchhound"]

    def wait_for_cast(self, dialog_allowed):
        """Until the program's stream takes KWin's; the dialog must not show unless allowed."""
        def running():
            if not dialog_allowed and share_list(DESKTOP.shot()) is not None:
                raise AssertionError("the share dialog showed again")
            return "active" in self.cast_links()
        DESKTOP.wait_for(running, "the cast to run", timeout=30)

    def pointer_arrives(self):
        """Moves the pointer over the screen until the program says where the pointer is has
        come (KWin sends it with each move, and no picture ever)."""
        deadline = time.monotonic() + 20
        index = 0
        while POINTER_KNOWN not in self.stderr():
            if time.monotonic() > deadline:
                raise AssertionError(f"the pointer's position never came: {self.stderr()}")
            DESKTOP.move(*POINTS[index % len(POINTS)])
            index += 1
            time.sleep(0.3)
        self.test.assertNotIn(POINTER_COMPLAINT, self.stderr())



class KdeScreenCastTest(unittest.TestCase):
    def setUp(self):
        if SKIP:
            self.skipTest(SKIP)

    def test_asked_once_and_the_pointer_arrives(self):
        run = Run(self, "asked-once")
        run.start()
        run.share()
        run.wait_for_cast(dialog_allowed=True)
        run.pointer_arrives()
        self.assertTrue(run.settings().get("ScreenCast", "RestoreToken", fallback=""),
                        "the restore token is kept as soon as it comes")
        run.stop()

        # The second start restores the first one's choice: no dialog.
        run.start()
        run.wait_for_cast(dialog_allowed=False)
        run.pointer_arrives()

    def test_a_declined_share(self):
        run = Run(self, "declined")
        run.start()
        run.decline()
        run.wait_for_stderr("not shared", "the program to say the screen was not shared")
        self.assertNotIn("screen cast ended", run.stderr())
        self.assertEqual(run.cast_links(), [])
        self.assertFalse(run.settings().get("ScreenCast", "RestoreToken", fallback=""),
                         "nothing was shared: nothing to restore")

    def test_the_portal_stopped_during_a_cast(self):
        cases = [
            # name, how the portal stops, how it comes back
            ("KDE's portal backend ends", DESKTOP.stop_backend, DESKTOP.start_backend),
            ("the portal ends", DESKTOP.stop_frontend, DESKTOP.start_frontend),
        ]
        for index, (name, stop, restart) in enumerate(cases):
            with self.subTest(name):
                run = Run(self, f"portal-stopped-{index}")
                try:
                    run.start()
                    run.share()
                    run.wait_for_cast(dialog_allowed=True)
                    stop()
                    run.wait_for_stderr("screen cast ended", "the program to say the cast ended")
                    self.assertIn("restart", run.stderr().lower())
                    self.assertNotIn("not shared", run.stderr())
                finally:
                    run.stop()
                    restart()


class KdeFrameTest(unittest.TestCase):
    """KWin draws window frames (it offers xdg-decoration), so the program as its Wayland client
    leaves its frame to KWin: Qt then maps no Mesa (its EGL driver, llvmpipe's LLVM), and the
    window shows exactly what it shows where Qt asks EGL first, as the user who sets
    QT_WAYLAND_DISABLE_WINDOWDECORATION to 0 still has it."""

    def setUp(self):
        if SKIP:
            self.skipTest(SKIP)

    def test_kwin_draws_the_frame_and_qt_loads_no_mesa(self):
        looks = []
        for name, variables in (("left to KWin", {}),
                                ("the user's choice", {"QT_WAYLAND_DISABLE_WINDOWDECORATION": "0"})):
            with self.subTest(name):
                run = Run(self, f"frame-{len(looks)}")
                run.start(**variables)
                run.decline()  # the dialog would cover the window
                run.wait_for_stderr("not shared", "the program to say the screen was not shared")
                window = DESKTOP.wait_for(lambda: DESKTOP.window(run.process.pid),
                                          "the Swatchhound window")
                client = {key: int(window["buffer"][key]) for key in ("x", "y", "width", "height")}

                def look(shot):
                    return [shot.at(client["x"] + x, client["y"] + y)
                            for y in range(client["height"]) for x in range(client["width"])]

                # Settled: the live label says so from the tick after the refusal on.
                last = []

                def settled():
                    shot = DESKTOP.shot()
                    now = look(shot)
                    steady = now == last[-1:][0] if last else False
                    last[:] = [now]
                    return shot if steady else None
                shot = DESKTOP.wait_for(settled, "the window to settle", interval=0.7)
                looks.append(look(shot))
                self.assertFalse(window["noBorder"], "KWin draws the frame")
                self.assertGreater(window["frame"]["height"], client["height"] + 20,
                                   "with its title bar above the client area")
                face = shot.at(client["x"] + PLAIN_SPOT[0], client["y"] + PLAIN_SPOT[1])
                self.assertNotEqual(shot.at(client["x"] + 20, client["y"] - 10), face,
                                    "the title bar is KWin's, not the window's face")
                mapped = mesa_mapped(run.process.pid)
                if variables:
                    self.assertNotEqual(mapped, [], "the user's choice is Qt's own check")
                else:
                    self.assertEqual(mapped, [], "Qt loaded Mesa to ask EGL about frames")
                run.stop()
        self.assertEqual(len(looks), 2)
        differing = sum(a != b for a, b in zip(*looks))
        self.assertEqual(differing, 0, "the window looks the same either way")


if __name__ == "__main__":
    EXE, FIXTURE, FIXTURE_MISSING = take_fixture_arguments(sys.argv)
    unittest.main()
