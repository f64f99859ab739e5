"""The program as a Wayland client, for bench/footprint.sh: the real program on a private headless
sway or KWin (the end-to-end tests' sessions, with no desktop portal), its window up at full
width with the helper panel drawn, as on X11.

    wayland_client.py sway PATH/TO/Swatchhound PATH/TO/wlr_virtual_pointer
    wayland_client.py kwin PATH/TO/Swatchhound PATH/TO/kwin_fake_input

The width switch is clicked as the end-to-end tests click: with wlroots' virtual pointer on
sway, with KWin's fake input on KWin.

Prints one line: "rss KB FRAME MESA" once the window is up, with FRAME "compositor" where the
compositor draws the window's frame and "program" where it does not, and MESA "mesa" where Mesa's
EGL driver or LLVM is mapped into the program and "no-mesa" where not; or "skip REASON" where
the session cannot be had. Stops everything it started.
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from controls import SWITCH_BUTTON  # noqa: E402
from waylandsession import mesa_mapped  # noqa: E402

# The width the switch gives, with the helper panel (the window's width at creation).
FULL_WIDTH = 484
def rss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Rss:"):
                return int(line.split()[1])
    raise RuntimeError(f"no resident set for {pid}")


def sway(program, pointer):
    from waylandsession import WaylandSession, missing_packages
    missing = missing_packages()
    if not os.access(pointer, os.X_OK):
        missing.append("(the bench preset builds wlr_virtual_pointer with libwayland-dev)")
    if missing:
        return "skip needs " + " ".join(missing)
    with WaylandSession() as session:
        output = json.loads(session.run(["swaymsg", "-r", "-t", "get_outputs"]))[0]["rect"]
        session.start_pointer(pointer, output["width"], output["height"])
        process, _ = session.start_program(program, through_xwayland=False)
        window = session.wait_for(session.placed_window, "the Swatchhound window", timeout=60)
        session.click(window[0] + SWITCH_BUTTON[0], window[1] + SWITCH_BUTTON[1])
        session.wait_for(lambda: (session.placed_window() or (0, 0, 0))[2] == FULL_WIDTH,
                         "the full width", timeout=30)
        border = (session.node(process.pid) or {}).get("border")
        return measure(process.pid, "program" if border in (None, "csd") else "compositor")


def kwin(program, fake_input):
    from kdesession import KdeSession, missing_packages
    missing = missing_packages()
    if not os.access(fake_input, os.X_OK):
        missing.append("(the bench preset builds kwin_fake_input with libwayland-dev and "
                       "plasma-wayland-protocols)")
    if missing:
        return "skip needs " + " ".join(missing)
    session = KdeSession(fake_input, portal=False)
    try:
        process, _ = session.start_program(program)
        window = session.wait_for(lambda: session.window(process.pid), "the Swatchhound window",
                                  timeout=60)
        client = window["buffer"]
        session.click((int(client["x"]) + SWITCH_BUTTON[0], int(client["y"]) + SWITCH_BUTTON[1]))
        window = session.wait_for(
            lambda: (lambda w: w if w and w["buffer"]["width"] == FULL_WIDTH else None)(
                session.window(process.pid)), "the full width", timeout=30)
        return measure(process.pid, "program" if window["noBorder"] else "compositor")
    finally:
        session.close()


def measure(pid, frame):
    time.sleep(1)  # drawn, as on X11
    return f"rss {rss_kb(pid)} {frame} {'mesa' if mesa_mapped(pid) else 'no-mesa'}"


def main():
    desktop, program, hands = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])

    # Told to end (the script's clean-up): leave through the session's own clean-up.
    def leave(*_):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sys.exit(1)
    signal.signal(signal.SIGTERM, leave)
    print(sway(program, hands) if desktop == "sway" else kwin(program, hands), flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, TimeoutError) as error:
        print(f"error {error}", flush=True)
        sys.exit(1)
