"""The real program samples the real screen: the swatch and the magnifier show the device pixels
around the pointer, at any interface scale, on several monitors, at the screen's corner and over
the program's own window."""

import math
import os
import sys
import time
import unittest

from controls import MAGNIFIER_ORIGIN, PLAIN_SPOT, SWATCH_ORIGIN, SWATCH_SIZE
from x11session import X11Session

EXE = None

BLOCK = 15
OFFSET = 7
MAGNIFIER = 80
WHITE = (255, 255, 255)

BASE = (90, 60, 200)
PLAIN = (30, 160, 90)
CHECK_EVEN = (250, 40, 10)  # where x + y is even
CHECK_ODD = (20, 90, 230)
LEFT_OF_SEAM = (200, 30, 30)
RIGHT_OF_SEAM = (30, 30, 200)
SEAM = 1000


def pattern_colour(x, y):
    """The test pattern, in device pixels; every feature lies above the program's window."""
    if x < 16 and y < 16:
        return (40 + x * 10, 40 + y * 10, 7)  # one colour per pixel at the corner
    if 100 <= x < 200 and 100 <= y < 200:
        return PLAIN
    if 300 <= x < 400 and 100 <= y < 200:
        return CHECK_EVEN if (x + y) % 2 == 0 else CHECK_ODD
    if 500 <= x < 564 and 100 <= y < 164:
        return ((x - 500) * 4, (y - 100) * 4, 200)  # one colour per pixel
    if SEAM - 100 <= x < SEAM and y < 800:
        return LEFT_OF_SEAM
    if SEAM <= x < SEAM + 100 and y < 800:
        return RIGHT_OF_SEAM
    return BASE


def write_pattern(path, width, height):
    rows = []
    base_row = bytes(BASE) * width
    for y in range(height):
        if y >= 800:
            rows.append(base_row)
            continue
        row = bytearray(base_row)
        for x in list(range(0, 16)) + list(range(100, 564)) + list(range(SEAM - 100, SEAM + 100)):
            if x < width:
                row[x * 3:x * 3 + 3] = bytes(pattern_colour(x, y))
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.writelines(rows)


def masked(colour):
    return tuple(c & 0x7F for c in colour)


def run_start(index, runs, length):
    """First target pixel of source pixel `index` when `runs` pixels are spread over `length`."""
    return math.ceil(index * length / runs)


class SamplerSession:
    """One program under its own Xvfb, at one scale, with the pattern on the root window."""

    def __init__(self, session, scale=None, monitors=None):
        self.session = session
        self.scale = float(scale or 1)
        self.monitors = monitors
        width, height = session.size
        if monitors:
            session.set_monitors(monitors)
        pattern = os.path.join(session.tmp, "pattern.ppm")
        write_pattern(pattern, width, height)
        session.paint_root(pattern)
        extra = {"QT_SCALE_FACTOR": str(scale)} if scale else {}
        self.process, self.window = session.start_program(EXE, extra_env=extra)
        self.client = session.client_origin(self.window)
        session.move_pointer(5, height - 5)
        # What the root shows, as the server stores it (it may hold fewer bits than the pattern).
        self.root = session.pixels(session.screenshot("root"))

    def on_monitor(self, x, y):
        width, height = self.session.size
        if not (0 <= x < width and 0 <= y < height):
            return False
        if not self.monitors:
            return True
        return any(mx <= x < mx + mw and my <= y < my + mh
                   for _, mx, my, mw, mh in self.monitors)

    def device(self, logical_x, logical_y):
        """The device pixel in the middle of a logical client pixel."""
        return (math.floor((logical_x + 0.5) * self.scale),
                math.floor((logical_y + 0.5) * self.scale))

    def screen_colour(self, x, y):
        return self.root(x, y) if self.on_monitor(x, y) else WHITE

    def expectations(self, pointer, colour_at=None):
        """(where in the window's screenshot, expected colour, what) for the swatch and for the
        middle of every block pixel's run in the magnifier."""
        colour_at = colour_at or self.screen_colour
        px, py = pointer
        checks = []
        half = SWATCH_SIZE // 2
        checks.append((self.device(SWATCH_ORIGIN[0] + half, SWATCH_ORIGIN[1] + half),
                       colour_at(px, py), f"swatch for pointer {pointer}"))
        for j in range(BLOCK):
            for i in range(BLOCK):
                # The middle of the block pixel's run, away from its ends and from the
                # cross-hair lines, with the runs spread evenly as the magnifier lays them out.
                mx = (run_start(i, BLOCK, MAGNIFIER) + run_start(i + 1, BLOCK, MAGNIFIER) - 1) // 2
                my = (run_start(j, BLOCK, MAGNIFIER) + run_start(j + 1, BLOCK, MAGNIFIER) - 1) // 2
                where = self.device(MAGNIFIER_ORIGIN[0] + mx, MAGNIFIER_ORIGIN[1] + my)
                source = (px - OFFSET + i, py - OFFSET + j)
                checks.append((where, colour_at(*source),
                               f"magnifier block pixel ({i}, {j}) = screen {source}"))
        return checks

    def wrong(self, checks):
        shot = self.session.pixels(self.session.screenshot(self.window))
        return [f"{what}: got {shot(*where)}, expected {expected}"
                for where, expected, what in checks if shot(*where) != expected]

    def sample(self, pointer, checks=None):
        """Puts the pointer on a device pixel and waits for a tick to show what is expected;
        returns the differences that remain."""
        checks = checks or self.expectations(pointer)
        self.session.move_pointer(*pointer)
        deadline = time.monotonic() + 3.0
        while True:
            differences = self.wrong(checks)
            if not differences or time.monotonic() > deadline:
                return differences
            time.sleep(0.1)


class SamplerTest(unittest.TestCase):
    def assertSamples(self, sampler, pointer, checks=None):
        differences = sampler.sample(pointer, checks)
        self.assertEqual(differences[:8], [], f"pointer at {pointer}, scale {sampler.scale}: "
                         f"{len(differences)} pixels differ")

    def test_unscaled_plain_ramp_and_screen_corner(self):
        with X11Session(1400, 1000) as session:
            sampler = SamplerSession(session)
            with self.subTest("plain colour"):
                plain = (150, 150)
                checks = sampler.expectations(plain)
                # Over a plain colour the cross-hair shows: each channel loses its top bit.
                for line in ((10, 37), (37, 10), (60, 42), (42, 60)):
                    where = sampler.device(MAGNIFIER_ORIGIN[0] + line[0],
                                           MAGNIFIER_ORIGIN[1] + line[1])
                    checks.append((where, masked(PLAIN), f"cross-hair at {line}"))
                self.assertEqual(sampler.root(*plain), PLAIN)
                self.assertSamples(sampler, plain, checks)
            with self.subTest("one colour per pixel: the block lies at pointer - 7"):
                self.assertSamples(sampler, (530, 130))
            with self.subTest("screen corner: pixel (0, 0), white off the screen"):
                self.assertSamples(sampler, (0, 0))
            with self.subTest("the opposite corner"):
                self.assertSamples(sampler, (1399, 999))

    def test_screen_resized_while_running(self):
        with X11Session(1400, 1000) as session:
            sampler = SamplerSession(session)
            self.assertSamples(sampler, (150, 150))
            # The screen shrinks under the running program (no monitor is left active, which
            # Xvfb reports after such a change): its new edge is respected.
            session.run(["xrandr", "--fb", "1200x900"], check=False)
            session.size = (1200, 900)
            sampler.root = session.pixels(session.screenshot("root"))
            self.assertSamples(sampler, (1199, 899))

    def test_own_window_is_sampled_like_the_rest_of_the_screen(self):
        with X11Session(1400, 1000) as session:
            sampler = SamplerSession(session)
            shot = session.pixels(session.screenshot(sampler.window))
            spot = sampler.device(*PLAIN_SPOT)
            background = shot(*spot)
            self.assertNotEqual(background, BASE)
            pointer = (sampler.client[0] + spot[0], sampler.client[1] + spot[1])
            self.assertSamples(sampler, pointer,
                               sampler.expectations(pointer, lambda x, y: background))

    def check_checkerboard(self, scale):
        with X11Session(1800, 1700) as session:
            sampler = SamplerSession(session, scale=scale)
            for pointer in ((350, 150), (351, 150), (351, 151), (353, 152)):
                with self.subTest(pointer=pointer):
                    expected = CHECK_EVEN if sum(pointer) % 2 == 0 else CHECK_ODD
                    self.assertEqual(sampler.root(*pointer), expected)
                    self.assertSamples(sampler, pointer)
            with self.subTest("one colour per pixel at odd coordinates"):
                self.assertSamples(sampler, (531, 133))
            with self.subTest("screen corner"):
                self.assertSamples(sampler, (0, 0))

    def test_checkerboard_at_scale_2(self):
        self.check_checkerboard(2)

    def test_checkerboard_at_scale_1_5(self):
        self.check_checkerboard(1.5)

    def test_two_monitors_neither_block_nor_pixels_off_them(self):
        # One wide screen as two monitors; the second starts at (1000, 100). Below and above it
        # the screen holds pixels that lie on no monitor.
        monitors = [("A", 0, 0, SEAM, 1200), ("B", SEAM, 100, 800, 600)]
        with X11Session(1800, 1200) as session:
            sampler = SamplerSession(session, monitors=monitors)
            listed = session.run(["xrandr", "--listmonitors"])
            self.assertIn("Monitors: 2", listed)
            cases = {
                "a block spanning both monitors": (SEAM + 3, 150),
                "the second monitor's corner, partly on no monitor": (SEAM, 100),
                "a block reaching above the second monitor": (SEAM + 5, 103),
                "a block reaching below the second monitor": (1500, 697),
            }
            for what, pointer in cases.items():
                with self.subTest(what):
                    self.assertSamples(sampler, pointer)

    def test_sixteen_bit_screen(self):
        with X11Session(1400, 1000, screen_depth=16) as session:
            sampler = SamplerSession(session)
            for pointer in ((150, 150), (530, 130), (351, 150)):
                with self.subTest(pointer=pointer):
                    self.assertSamples(sampler, pointer)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
