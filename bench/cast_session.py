"""The screen cast path for bench/footprint.sh: the real program as a Wayland client of a private
headless sway, reading the fake desktop portal's PipeWire streams (PipeWire and WirePlumber on
the session's own runtime folder and bus, as in the end-to-end tests), with two 3840 x 2160
monitors that send a changing picture and a moving pointer 60 times a second.

    cast_session.py PATH/TO/Swatchhound PATH/TO/fake_screencast_portal PATH/TO/floor_qt

Prints "ready PID FLOOR_RSS_KB" once the program shows live colours (PID: the program's own
process; FLOOR_RSS_KB: the resident memory of the Qt floor, an empty Qt Widgets window with one
Japanese label, as a Wayland client of the same session, measured and ended before), or
"skip REASON" when something it needs is missing. Then, for each line "stats" on its standard
input, prints "stats BUFFERS SECONDS RATES": the buffers the producer has sent on all streams so
far, when it said so (a monotonic clock's seconds) and the frame rates each stream negotiated. Stops everything it started on a line "stop", when
its standard input closes or when it is told to end.
"""

import json
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from controls import SWATCH_MIDDLE, SWITCH_BUTTON  # noqa: E402
from screencastsession import ScreenCastSession, missing_packages  # noqa: E402

MONITORS = ["3840x2160+0+0@1", "3840x2160+3840+0@1"]
FRAMES_PER_SECOND = 60


def rss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Rss:"):
                return int(line.split()[1])
    raise RuntimeError(f"no resident set for {pid}")


def floor_rss_kb(session, floor):
    """The Qt floor's resident memory as a Wayland client, its window mapped and drawn."""
    folder = session._folder("floor")
    copy = os.path.join(folder, "floor_qt")
    shutil.copy2(floor, copy)
    os.chmod(copy, 0o755)
    process = session.spawn([copy], env=dict(session.env, QT_QPA_PLATFORM="wayland"))

    def mapped():
        stack = [json.loads(session.run(["swaymsg", "-t", "get_tree", "-r"]))]
        while stack:
            node = stack.pop()
            if node.get("pid") == process.pid and node.get("visible"):
                return True
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return False
    session.wait_for(mapped, "the Qt floor's window", timeout=60)
    time.sleep(1)  # drawn, as on X11
    kb = rss_kb(process.pid)
    process.terminate()
    process.wait(timeout=10)
    return kb


def say(line):
    print(line, flush=True)


def main():
    program, fixture, floor = (os.path.abspath(path) for path in sys.argv[1:4])
    missing = missing_packages()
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
        floor_kb = floor_rss_kb(session, floor)
        session.start_fake_portal(fixture, MONITORS, animate=FRAMES_PER_SECOND)
        process, _ = session.start_program(program, through_xwayland=False, screen_copy=False)
        window = session.wait_for(session.placed_window, "the Swatchhound window", timeout=60)
        # Full width, the helper panel drawn, as on X11.
        session.click((window[0] + SWITCH_BUTTON[0], window[1] + SWITCH_BUTTON[1]))
        window = session.wait_for(session.placed_window, "the wider window", timeout=30)

        # Live: the swatch follows the changing picture.
        def swatch():
            return session.shot(window)(*SWATCH_MIDDLE)
        first = swatch()
        session.wait_for(lambda: swatch() != first, "live colours from the screen cast",
                         timeout=60, interval=0.5)
        say(f"ready {process.pid} {floor_kb}")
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
