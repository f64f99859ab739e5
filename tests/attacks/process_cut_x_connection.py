#!/usr/bin/env python3
"""Cuts the sampler's own X connection while the program runs (through a pass-through display,
as the server does when it kills a client), once where a new connection can be made and once
where it cannot, and counts the error reports and the lines on standard error that follow.

Usage: tests/attacks/process_cut_x_connection.py build/default/Swatchhound
Holds when the first run reads the screen again with no report, and the second shows one report
and then nothing more."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import test_process  # noqa: E402
from controls import REPORT_TITLE  # noqa: E402
from x11session import X11Session  # noqa: E402

WATCH = 6  # seconds after the cut


def attack(exe, reconnectable):
    with X11Session() as session:
        proxy = test_process.XProxy(session.display)
        try:
            errors = os.path.join(session.tmp, "stderr.txt")
            with open(errors, "w") as stderr:
                process, window = session.start_program(
                    exe, stderr=stderr, extra_env={"DISPLAY": proxy.display})
            session.activate(window)
            time.sleep(1)
            if not reconnectable:
                proxy.refuse_new_connections()
            proxy.cut_newest()
            boxes = 0
            deadline = time.monotonic() + WATCH
            while time.monotonic() < deadline:
                box = session.find_window(REPORT_TITLE)
                if box:
                    boxes += 1
                    session.activate(box)
                    session.run(["xdotool", "key", "Return"])
                    session.wait_for(lambda: session.find_window(REPORT_TITLE) is None, "OK")
                time.sleep(0.2)
            with open(errors, encoding="utf-8", errors="replace") as text:
                lines = text.read().splitlines()
            state = "running" if process.poll() is None else f"ended ({process.returncode})"
            what = "new connection possible" if reconnectable else "no new connection"
            print(f"{what:25} {boxes} report box(es), {len(lines)} line(s) on stderr in "
                  f"{WATCH} s, program {state}")
            for line in lines[:3]:
                print("    " + line)
        finally:
            proxy.close()


if __name__ == "__main__":
    test_process.EXE = exe = os.path.abspath(sys.argv[1])
    for reconnectable in (True, False):
        attack(exe, reconnectable)
