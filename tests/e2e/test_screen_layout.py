"""The sampler keeps the screen's size and monitors between ticks and reads them again when the
X server reports a change: monitors added, removed and the screen resized while the program runs
are respected at the next tick."""

import sys
import unittest

import test_sampler
from test_sampler import SEAM, SamplerSession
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


if __name__ == "__main__":
    test_sampler.EXE = sys.argv.pop(1)
    unittest.main()
