#!/usr/bin/python3
"""Settings files far larger than any the program writes: time to the window, peak memory and
close time of the real program, under its own Xvfb. Run by hand (slow, and it needs a few GB of
free memory for the old builds it is meant to compare):

    tests/attacks/big_files.py build/default/Swatchhound [case ...]

Cases: sparse64g, sparse3g, brackets (20 million "[]" lines, 60 MB), history260m (a 260 MB
history of a million entries). Each run prints one line per case."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from controls import EXIT_BUTTON  # noqa: E402
from x11session import X11Session  # noqa: E402

GB = 1 << 30


def sparse(size):
    def make(path):
        with open(path, "wb") as file:
            file.truncate(size)
    return make


def brackets(path):
    with open(path, "wb") as file:
        chunk = b"[]\n" * 1_000_000
        for _ in range(20):
            file.write(chunk)


def history260m(path):
    value = b"#%R%G%B " + b"x" * 240
    with open(path, "wb") as file:
        file.write(b"[FormatHistory]\n")
        lines = []
        for index in range(1_000_000):
            lines.append(b"item%d=%s\n" % (index, value))
            if len(lines) == 10000:
                file.write(b"".join(lines))
                lines = []
        file.write(b"".join(lines))


CASES = {"sparse64g": sparse(64 * GB), "sparse3g": sparse(3 * GB), "brackets": brackets,
         "history260m": history260m}


def run_case(exe, name, make):
    with X11Session() as session:
        folder = os.path.join(session.tmp, "app")
        os.makedirs(folder)
        program = os.path.join(folder, "Swatchhound")
        subprocess.run(["cp", exe, program], check=True)
        ini = os.path.join(folder, "Swatchhound.ini")
        make(ini)
        size = os.stat(ini).st_size
        report = os.path.join(session.tmp, "time.txt")
        errors = os.path.join(session.tmp, "stderr.txt")
        started = time.monotonic()
        with open(errors, "wb") as stderr:
            process = session.spawn(["/usr/bin/time", "-v", "-o", report, program],
                                    cwd=folder, stderr=stderr)
            window = None
            while window is None and process.poll() is None:
                window = session.find_window()
                time.sleep(0.05)
            to_window = time.monotonic() - started
            close = None
            if window is not None:
                session.activate(window)
                session.run(["xdotool", "key", "F2"])
                time.sleep(0.5)
                pressed = time.monotonic()
                session.click(window, *EXIT_BUTTON)
                # The close ends the program, or the save fails and a report box says so.
                while process.poll() is None and time.monotonic() - pressed < 600:
                    if session.find_window("^Swatchhound$"):
                        close = "refused with a report after %.1f s" % (time.monotonic() - pressed)
                        # The program itself (a child of time, which then writes its report).
                        subprocess.run(["pkill", "-TERM", "-P", str(process.pid)], check=False)
                        break
                    time.sleep(0.05)
                if process.poll() is None and close is None:
                    process.kill()
                process.wait()
                if close is None and process.returncode is not None:
                    close = "%.1f s" % (time.monotonic() - pressed)
            process.wait()
        with open(report, encoding="utf-8", errors="replace") as file:
            text = file.read()
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
        status = re.search(r"Exit status: (\d+)", text)
        signalled = re.search(r"Command terminated by signal (\d+)", text)
        with open(errors, "rb") as file:
            message = file.read().decode("utf-8", "replace").strip().splitlines()
        print(f"{name}: file {size / 1e6:.0f} MB, "
              f"window {'%.1f s' % to_window if window else 'never'}, "
              f"peak RSS {int(peak.group(1)) / 1024 if peak else float('nan'):.0f} MB, "
              f"close {close or '-'}, "
              f"{'signal ' + signalled.group(1) if signalled else 'status ' + (status.group(1) if status else '?')}"
              f"{', stderr: ' + message[0][:120] if message else ''}", flush=True)


def main():
    exe = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(CASES)
    for name in names:
        run_case(exe, name, CASES[name])


if __name__ == "__main__":
    main()
