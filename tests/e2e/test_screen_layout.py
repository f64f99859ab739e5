"""The sampler keeps the screen's size and monitors between ticks and reads them again when the
X server reports a change: monitors added, removed and the screen resized while the program runs
are respected at the next tick."""

import sys
import unittest

import test_sampler
from test_sampler import SEAM, SamplerSession
from controls import PLAIN_SPOT, wait_for_swatch
from x11session import X11Session


class ScreenLayoutTest(unittest.TestCase):
    def assertSamples(self, sampler, pointer):
        differences = sampler.sample(pointer)
        self.assertEqual(differences[:8], [], f"pointer at {pointer}: "
                         f"{len(differences)} pixels differ")

    def test_monitors_changed_while_running(self):
        # Left of the seam the screen holds pixels that belong to no monitor once the second
        # layout is set; a kept layout would go on showing them.
        with X11Session(1800, 1200) as session:
            sampler = SamplerSession(session)
            pointer = (SEAM + 3, 150)  # a block that spans the seam
            self.assertSamples(sampler, pointer)
            monitors = [("A", 0, 0, SEAM, 1200), ("B", SEAM, 100, 800, 600)]
            with self.subTest("two monitors set while running"):
                session.set_monitors(monitors)
                sampler.monitors = monitors
                self.assertSamples(sampler, (SEAM + 5, 103))
                self.assertSamples(sampler, (1500, 697))
            with self.subTest("the second monitor removed while running"):
                session.run(["xrandr", "--delmonitor", "B"])
                sampler.monitors = monitors[:1]
                self.assertSamples(sampler, pointer)

    def test_screen_grows_while_running(self):
        with X11Session(1400, 1000) as session:
            sampler = SamplerSession(session)
            session.run(["xrandr", "--fb", "1200x900"], check=False)
            session.size = (1200, 900)
            sampler.root = session.pixels(session.screenshot("root"))
            self.assertSamples(sampler, (1199, 899))
            # Back to the full size: the pixels beyond the old edge are read again.
            session.run(["xrandr", "--fb", "1400x1000"], check=False)
            session.size = (1400, 1000)
            sampler.root = session.pixels(session.screenshot("root"))
            self.assertSamples(sampler, (1205, 905))


class SecondXScreenTest(unittest.TestCase):
    """A display of two X screens, each with its own root window ("Zaphod" heads)."""

    def test_the_screen_the_pointer_is_on_is_read(self):
        first, second = (40, 120, 200), (200, 50, 20)
        with X11Session(1024, 768, window_manager=False,
                        more_screens=[(800, 600, 24)]) as session:
            for screen, colour in ((0, first), (1, second)):
                session.run(["xsetroot", "-display", f"{session.display}.{screen}", "-solid",
                             "#%02x%02x%02x" % colour])
            process, window = session.start_program(test_sampler.EXE)
            session.move_pointer(900, 700)
            wait_for_swatch(session, window, first)
            for x, y in ((100, 100), (799, 599), (5, 400)):
                with self.subTest(f"on screen 1 at {x},{y}"):
                    session.run(["xdotool", "mousemove", "--screen", "1", str(x), str(y)])
                    wait_for_swatch(session, window, second)
            with self.subTest("back on screen 0"):
                session.move_pointer(900, 700)
                wait_for_swatch(session, window, first)
            process.terminate()
            process.wait(timeout=10)

    def test_a_screen_whose_pixels_cannot_be_decoded_shows_nothing(self):
        first = (40, 120, 200)
        with X11Session(1024, 768, window_manager=False,
                        more_screens=[(800, 600, 8)]) as session:
            session.run(["xsetroot", "-solid", "#%02x%02x%02x" % first])
            session.run(["xsetroot", "-display", f"{session.display}.1", "-solid", "white"])
            process, window = session.start_program(test_sampler.EXE)
            x, y = session.client_origin(window)
            face = session.pixel(x + PLAIN_SPOT[0], y + PLAIN_SPOT[1])
            session.move_pointer(900, 700)
            wait_for_swatch(session, window, first)
            # An 8-bit screen's pixels are palette indexes: no colour, white included, is shown
            # for them, only the empty swatch over its panel.
            session.run(["xdotool", "mousemove", "--screen", "1", "100", "100"])
            wait_for_swatch(session, window, face)
            session.move_pointer(900, 700)
            wait_for_swatch(session, window, first)
            process.terminate()
            process.wait(timeout=10)


if __name__ == "__main__":
    test_sampler.EXE = sys.argv.pop(1)
    unittest.main()
