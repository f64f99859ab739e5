"""Random journeys of real user actions on a real desktop (Xvfb + openbox, another program
beside this one): after every step the swatch must follow a colour change on the screen within
two tick periods, whatever the user did before.

    test_journey.py PROGRAM [--seed N]... [--steps N] [--trace] [unittest options]

On failure the seed and the steps so far are printed; run the same seed again to repeat them."""

import argparse
import random
import sys
import time
import unittest

from controls import (CLEAR_BUTTON, COPY_BUTTON, DROP_ARROW, FIELD_EDIT, LIST, PLAIN_SPOT,
                      REPORT_TITLE, SWATCH_MIDDLE, SWITCH_BUTTON, list_line)
from desktop import Desktop
from x11session import X11Session

EXE = None
SEEDS = [1]
STEPS = 60
VERBOSE = False

PERIOD = 0.3
# The test's own X round trips and a loaded machine come on top of the two periods; a sampler
# that has stopped never gets there however long it is given.
MARGIN = 0.4

TOOL_BUTTONS = [SWITCH_BUTTON, CLEAR_BUTTON, COPY_BUTTON]
LIST_AREA = (LIST[0] + 10, LIST[1] + 10, 200, 70)  # x, y, width, height inside the list
FIRST_LINE = list_line(0)
# Links of the helper panel (at 267, 99, lines 13 high): %rd, %gd, %r, %R and an example.
HELPER_LINKS = [(267 + 8, 99 + 13 + 6), (267 + 30, 99 + 13 + 6), (267 + 8, 99 + 26 + 6),
                (267 + 30, 99 + 39 + 6), (267 + 20, 99 + 78 + 6)]
TEMPLATES = ["#%R%G%B", "(%rd, %gd, %bd)", "%r%g%b", "R=%rd"]

SCREEN = (1280, 1024)
OTHER_PROGRAM = (900, 100, 200, 150)
PATTERN_SPOT = (1200, 980)  # root window: no window ever goes there


class Journey:
    def __init__(self, session, seed):
        self.session = session
        self.random = random.Random(seed)
        self.steps = []
        self.desktop = Desktop(session.display)
        session.spawn([sys.executable, "other_program.py", *map(str, OTHER_PROGRAM)],
                      cwd=sys.path[0])
        session.wait_for(lambda: session.find_window("^Other program$"), "the other program")
        self.process, self.window = session.start_program(EXE)
        self.full_width = False
        self.colour = None

    # what the user sees ------------------------------------------------------------------
    def popups(self):
        """Menus, drop-down lists and tooltips the program shows besides its window."""
        return [geometry for window, geometry in self.desktop.viewable_windows(self.process.pid)
                if window != int(self.window)]

    def wait_for_popup(self, what):
        return self.session.wait_for(lambda: self.popups(), what, timeout=5)[0]

    def wait_popups_gone(self, what):
        self.session.wait_for(lambda: not self.popups(), what, timeout=5)

    def ours_focused(self):
        return self.desktop.focus_pid() == self.process.pid

    # input ---------------------------------------------------------------------------------
    def xdotool(self, *args):
        self.session.run(["xdotool", *map(str, args)])

    def move_to(self, x, y):
        """Puts the pointer on a screen point. "mousemove --sync" waits for a motion, and a
        pointer already there makes none: it would wait out xdotool's own limit."""
        if self.desktop.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    def click_client(self, point, button=1):
        x, y = self.session.client_origin(self.window)
        self.move_to(x + point[0], y + point[1])
        self.xdotool("click", button)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def focus_ours(self):
        """A key goes to the focused window: a user clicks the window first when it has not."""
        if not self.ours_focused():
            self.click_client(PLAIN_SPOT)
            self.session.wait_for(self.ours_focused, "the keyboard focus on the program")

    # the steps -------------------------------------------------------------------------------
    def open_menu(self):
        # Anywhere in the list: two right clicks on one spot in quick succession would make a
        # double click, which opens no menu.
        x, y, width, height = LIST_AREA
        self.click_client((x + self.random.randrange(width), y + self.random.randrange(height)),
                          button=3)
        return self.wait_for_popup("the capture list's popup menu")

    def menu_escape(self):
        self.open_menu()
        self.key("Escape")
        self.wait_popups_gone("the menu to close")

    def menu_click_elsewhere(self):
        self.open_menu()
        self.click_client(PLAIN_SPOT)
        self.wait_popups_gone("the menu to close")

    def menu_copy(self):
        self.focus_ours()
        self.key("F2")
        self.click_client(FIRST_LINE)
        x, y, _, _ = self.open_menu()
        self.move_to(x + 30, y + 11)
        self.xdotool("click", 1)
        self.wait_popups_gone("the menu to close")

    def open_drop_down(self):
        self.click_client(DROP_ARROW)
        return self.wait_for_popup("the format field's drop-down list")

    def drop_down_escape(self):
        self.open_drop_down()
        self.key("Escape")
        self.wait_popups_gone("the list to close")

    def drop_down_arrow(self):
        self.open_drop_down()
        self.click_client(DROP_ARROW)
        self.wait_popups_gone("the list to close")

    def drop_down_choose(self):
        x, y, _, _ = self.open_drop_down()
        self.move_to(x + 20, y + 8)
        self.xdotool("click", 1)
        self.wait_popups_gone("the list to close")

    def drop_down_drag(self):
        x, y = self.session.client_origin(self.window)
        self.move_to(x + DROP_ARROW[0], y + DROP_ARROW[1])
        self.xdotool("mousedown", 1)
        lx, ly, _, _ = self.wait_for_popup("the format field's drop-down list")
        self.move_to(lx + 20, ly + 8)
        self.xdotool("mouseup", 1)
        self.wait_popups_gone("the list to close")

    def drop_down_outside(self):
        self.open_drop_down()
        self.click_client(PLAIN_SPOT)
        self.wait_popups_gone("the list to close")

    def switch_size(self):
        self.click_client(SWITCH_BUTTON)
        self.full_width = not self.full_width

    def type_template(self):
        self.click_client(FIELD_EDIT)
        self.key("ctrl+a")
        self.xdotool("type", "--delay", 10, self.random.choice(TEMPLATES))
        self.key(self.random.choice(["Return", "Escape", "Tab"]))

    def tab(self):
        self.focus_ours()
        self.key("Tab")

    def capture(self):
        self.focus_ours()
        self.key("F2")

    def helper_link(self):
        if not self.full_width:
            self.switch_size()
        self.click_client(self.random.choice(HELPER_LINKS), button=self.random.choice([1, 2, 3]))

    def hover_tooltip(self):
        x, y = self.session.client_origin(self.window)
        button = self.random.choice(TOOL_BUTTONS)
        self.move_to(x + button[0], y + button[1])
        self.wait_for_popup("a tooltip")

    def other_program_and_back(self):
        x, y, width, height = OTHER_PROGRAM
        self.move_to(x + width // 2, y + height // 2)
        self.xdotool("click", 1)
        self.session.wait_for(lambda: not self.ours_focused(), "the other program's focus")
        if self.random.random() < 0.5:
            left, _, top, _ = self.desktop.frame_extents(self.window)
            cx, cy = self.session.client_origin(self.window)
            self.move_to(cx + 60, cy - top // 2)
            self.xdotool("click", 1)
        else:
            self.click_client(PLAIN_SPOT)
        self.session.wait_for(self.ours_focused, "the program's focus again")

    def minimise_and_restore(self):
        self.xdotool("windowminimize", "--sync", self.window)
        self.xdotool("windowactivate", "--sync", self.window)

    def move_window(self):
        self.xdotool("windowmove", "--sync", self.window, self.random.randrange(0, 450),
                     self.random.randrange(0, 600))

    STEPS = [menu_escape, menu_click_elsewhere, menu_copy, drop_down_escape, drop_down_arrow,
             drop_down_choose, drop_down_drag, drop_down_outside, switch_size, type_template, tab,
             capture, helper_link, hover_tooltip, other_program_and_back, minimise_and_restore,
             move_window]

    # the invariant ---------------------------------------------------------------------------
    def new_colour(self):
        while True:
            colour = tuple(self.random.randrange(256) for _ in range(3))
            if colour != self.colour:
                return colour

    def swatch_follows_the_screen(self):
        """Recolours the screen under the pointer; returns what the swatch showed last when it
        did not follow within two tick periods, else None."""
        self.colour = self.new_colour()
        self.move_to(*PATTERN_SPOT)
        self.desktop.set_background(self.colour)
        deadline = time.monotonic() + 2 * PERIOD + MARGIN
        x, y = self.session.client_origin(self.window)
        while True:
            shown = self.desktop.pixel(x + SWATCH_MIDDLE[0], y + SWATCH_MIDDLE[1])
            if shown == self.colour:
                return None
            if time.monotonic() > deadline:
                return shown
            time.sleep(0.02)

    def walk(self, count):
        self.capture()  # the drop-down list opens only with an entry in the history
        for _ in range(count):
            step = self.random.choice(self.STEPS)
            self.steps.append(step.__name__)
            try:
                step(self)
            except (TimeoutError, RuntimeError) as error:
                return f"the step went wrong: {error}"
            if VERBOSE:
                print(f"{time.monotonic():.2f} {step.__name__}", file=sys.stderr)
            if self.process.poll() is not None:
                return f"the program ended with status {self.process.returncode}"
            if self.session.find_window(REPORT_TITLE):
                return "the program reported an error"
            shown = self.swatch_follows_the_screen()
            if VERBOSE:
                print(f"{time.monotonic():.2f}   checked", file=sys.stderr)
            if shown is not None:
                return f"the swatch shows {shown}, not the screen's {self.colour}"
        return None


class JourneyTest(unittest.TestCase):
    def test_sampling_follows_the_screen_through_random_journeys(self):
        for seed in SEEDS:
            with self.subTest(seed=seed), X11Session(*SCREEN) as session:
                journey = Journey(session, seed)
                try:
                    failure = journey.walk(STEPS)
                finally:
                    journey.desktop.close()
                self.assertIsNone(failure, f"seed {seed}, after the steps "
                                  f"{', '.join(journey.steps)}: {failure}")


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--seed", type=int, action="append")
    parser.add_argument("--steps", type=int, default=STEPS)
    parser.add_argument("--trace", action="store_true")
    options, rest = parser.parse_known_args()
    SEEDS = options.seed or SEEDS
    STEPS = options.steps
    VERBOSE = options.trace
    unittest.main(argv=[sys.argv[0], *rest])
