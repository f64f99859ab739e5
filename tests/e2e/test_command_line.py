"""The real program's command line: --help and --version answer without a display, anything
the program does not take is refused before a window is made, and Qt's own options still reach
Qt."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

from controls import wait_for_swatch
from x11session import X11Session

EXE = None
VERSION = None


def without_display():
    """An environment in which any attempt to open a window fails."""
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"):
        env.pop(key, None)
    return env


def run(arguments, env=None):
    return subprocess.run([EXE, *arguments], env=env or without_display(), capture_output=True,
                          text=True, timeout=30)


class CommandLineTest(unittest.TestCase):
    def test_answers_and_refusals_need_no_display(self):
        # (arguments, exit status, what standard output holds, what standard error holds)
        cases = [
            (["--help"], 0, ["--help", "--version", "画面の色を読み取り"], []),
            (["-h"], 0, ["--help", "--version"], []),
            (["--version"], 0, [f"Swatchhound {VERSION}\n"], []),
            (["-v"], 0, [f"Swatchhound {VERSION}\n"], []),
            # Options are named as typed, in the brackets of the stray argument's message.
            (["--frobnicate"], 1, [], ["「--frobnicate」", "--help"]),
            (["-x"], 1, [], ["「-x」", "--help"]),
            (["--help-all"], 1, [], ["「--help-all」"]),
            (["--bogus=1"], 1, [], ["「--bogus」"]),
            (["stray"], 1, [], ["「stray」", "--help"]),
            (["-platform"], 1, [], ["「-platform」"]),  # Qt's option without its value
            (["--version", "stray"], 0, [f"Swatchhound {VERSION}\n"], []),
        ]
        for arguments, status, out, err in cases:
            with self.subTest(arguments=arguments):
                result = run(arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 0:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertEqual(result.stdout, "")
                for text in out:
                    self.assertIn(text, result.stdout)
                for text in err:
                    self.assertIn(text, result.stderr)
        # The help lists the program's own options only, not Qt's.
        self.assertNotIn("platform", run(["--help"]).stdout)

    def test_qt_options_still_reach_qt(self):
        with X11Session(window_manager=False) as session:
            image = os.path.join(session.tmp, "colour.png")
            subprocess.run(["convert", "-size", "64x64", "xc:#12abef", image], check=True)
            session.paint_root(image)
            # -name sets the window's class instance; -display names the server when DISPLAY
            # does not, for the window and the sampler alike.
            env = dict(session.env)
            env.pop("DISPLAY")
            process = session.spawn([EXE, "-display", session.display, "-name", "houndtest"],
                                    env=env, stderr=subprocess.PIPE)
            window = session.wait_for(lambda: session.find_window(), "the Swatchhound window")
            self.assertIn('"houndtest"', session.run(["xprop", "-id", window, "WM_CLASS"]))
            session.move_pointer(20, 20)
            wait_for_swatch(session, window, (0x12, 0xAB, 0xEF))
            self.assertIsNone(process.poll())
            process.terminate()
            self.assertEqual(process.wait(timeout=10), 0, process.stderr.read().decode())

    def test_a_qt_platform_given_on_the_command_line_needs_no_display(self):
        with X11Session(window_manager=False) as session:
            env = without_display()
            for key in ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
                env[key] = session.env[key]
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            program = os.path.join(folder, "Swatchhound")
            shutil.copy2(EXE, program)
            process = session.spawn([program, "-platform", "offscreen"], env=env, cwd=folder,
                                    stderr=subprocess.PIPE)
            # It starts on Qt's offscreen platform, and once it listens for SIGTERM, ending it
            # saves the history as any close does.
            session.wait_for(lambda: process.poll() is not None or catches_sigterm(process.pid),
                             "the program to start")
            self.assertIsNone(process.poll(), process.stderr.read().decode()
                              if process.poll() is not None else "")
            process.terminate()
            self.assertEqual(process.wait(timeout=10), 0, process.stderr.read().decode())
            self.assertTrue(os.path.exists(os.path.join(folder, "Swatchhound.ini")))


def catches_sigterm(pid):
    """The process has a handler for SIGTERM (its caught-signals mask in /proc)."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
    return False


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main()
