"""The screen cast path for bench/footprint.sh: the real program as a Wayland client of a private
headless sway, reading the fake desktop portal's PipeWire streams (PipeWire and WirePlumber on
the session's own runtime folder and bus, as in the end-to-end tests), with two 3840 x 2160
monitors that send a changing picture and a moving pointer 60 times a second.

    cast_session.py PATH/TO/Swatchhound PATH/TO/fake_screencast_portal PATH/TO/wlr_virtual_pointer

Prints "ready PID" once the program shows live colours at full width, its helper panel drawn
as on X11 (PID: the program's own process; the width switch is clicked with wlroots' virtual
pointer, as the end-to-end tests click), or "skip REASON" when something it needs is missing.
Then, for each line "stats" on its standard
input, prints "stats BUFFERS SECONDS RATES": the buffers the producer has sent on all streams so
far, when it said so (a monotonic clock's seconds) and the frame rates each stream negotiated. Stops everything it started on a line "stop", when
its standard input closes or when it is told to end.
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from controls import SWATCH_MIDDLE, SWITCH_BUTTON  # noqa: E402
from screencastsession import ScreenCastSession, missing_packages  # noqa: E402

MONITORS = ["3840x2160+0+0@1", "3840x2160+3840+0@1"]
FRAMES_PER_SECOND = 60
# The width the switch gives, with the helper panel (the window's width at creation).
FULL_WIDTH = 484


def say(line):
    print(line, flush=True)


def main():
    program, fixture, pointer = (os.path.abspath(path) for path in sys.argv[1:4])
    missing = missing_packages()
    if not os.access(pointer, os.X_OK):
        missing.append("(the bench preset builds wlr_virtual_pointer with libwayland-dev)")
    if missing:
        say("skip needs " + " ".join(missing))
        return 0
    # Told to end (the script's clean-up): leave once, through the session's own clean-up.
    def leave(*_):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sys.exit(1)
    signal.signal(signal.SIGTERM, leave)
    with ScreenCastSession() as session:
        session.start_pipewire()
        session.start_fake_portal(fixture, MONITORS, animate=FRAMES_PER_SECOND)
        output = json.loads(session.run(["swaymsg", "-r", "-t", "get_outputs"]))[0]["rect"]
        session.start_pointer(pointer, output["width"], output["height"])
        process, _ = session.start_program(program, through_xwayland=False, screen_copy=False)
        window = session.wait_for(session.placed_window, "the Swatchhound window", timeout=60)
        # Full width, the helper panel drawn, as on X11.
        session.click(window[0] + SWITCH_BUTTON[0], window[1] + SWITCH_BUTTON[1])
        window = session.wait_for(
            lambda: (lambda w: w if w and w[2] == FULL_WIDTH else None)(session.placed_window()),
            "the full width", timeout=30)

        # Live: the swatch follows the changing picture.
        def swatch():
            return session.shot(window)(*SWATCH_MIDDLE)
        first = swatch()
        session.wait_for(lambda: swatch() != first, "live colours from the screen cast",
                         timeout=60, interval=0.5)
        say(f"ready {process.pid}")
        for line in sys.stdin:
            if line.strip() == "stop":
                break
            if line.strip() == "stats":
                asked = time.monotonic()
                buffers = session.control("BuffersSent")
                answered = time.monotonic()
                rates = session.control("NegotiatedRates")
                say(f"stats {buffers} {(asked + answered) / 2:.3f} {rates}")
            if process.poll() is not None:
                say(f"error the program ended with {process.returncode}")
                return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, TimeoutError) as error:
        say(f"error {error}")
        sys.exit(1)
