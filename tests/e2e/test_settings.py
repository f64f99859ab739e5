"""The real program keeps its format history and window position across runs."""

import fcntl
import os
import shutil
import subprocess
import sys
import unittest

from controls import (COPY_BUTTON, DEFAULT_TEMPLATE as DEFAULT, DROP_ARROW, EXIT_BUTTON,
                      FIELD_EDIT, MANUAL_LINK, REPORT_TITLE, SWATCH_MIDDLE, list_line)
from desktop import Desktop
from x11session import X11Session

EXE = None



def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


class SettingsTest(unittest.TestCase):
    def frame_origin(self, session, window):
        """Top-left of the window's frame on the screen (the window manager's parent)."""
        return session.frame_rect(window)[:2]

    def test_history_and_position_survive_a_restart(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.run(["xdotool", "key", "F2"])  # with the default template
            session.click(window, *FIELD_EDIT)
            session.run(["xdotool", "key", "ctrl+a"])
            session.run(["xdotool", "type", "--delay", "20", "#%R%G%B"])
            session.run(["xdotool", "key", "Return", "F2"])
            before = self.frame_origin(session, window)
            session.run(["xdotool", "windowmove", "--sync", window, "300", "200"])
            moved_to = session.wait_for(
                lambda: (lambda at: at if at != before else None)(self.frame_origin(session, window)),
                "the window's move")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)

            with open(os.path.join(folder, "Swatchhound.ini"), encoding="utf-8") as ini:
                lines = ini.read().splitlines()
            self.assertEqual(lines[:3], ["[FormatHistory]", "item0=#%R%G%B", "item1=" + DEFAULT])
            self.assertEqual(lines[3], "[WindowState]")
            self.assertEqual(lines[4:], [f"Left={moved_to[0]}", f"Top={moved_to[1]}"])

            process, window = session.start_program(EXE, folder=folder)
            session.wait_for(lambda: self.frame_origin(session, window) == moved_to,
                             f"the window to reopen exactly where it was closed, {moved_to}")
            session.activate(window)
            session.run(["xdotool", "key", "F2"])  # the restored template
            session.click(window, *list_line(0))
            session.click(window, *COPY_BUTTON)
            session.wait_for(lambda: session.clipboard().startswith(b"#"),
                             "a capture with the restored template")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)

    def move_and_capture_two_templates(self, session, window):
        """Moves the window, captures with the default template and with #%R%G%B, and waits
        until the program has handled all of it; gives the frame's new top-left."""
        before = self.frame_origin(session, window)
        session.run(["xdotool", "windowmove", "--sync", window, "300", "200"])
        moved_to = session.wait_for(
            lambda: (lambda at: at if at != before else None)(self.frame_origin(session, window)),
            "the window's move")
        session.activate(window)
        session.run(["xdotool", "key", "F2"])
        session.click(window, *FIELD_EDIT)
        session.run(["xdotool", "key", "ctrl+a"])
        session.run(["xdotool", "type", "--delay", "20", "#%R%G%B"])
        session.run(["xdotool", "key", "Return", "F2"])
        session.click(window, *list_line(0))
        session.click(window, *COPY_BUTTON)
        session.wait_for(lambda: session.clipboard().startswith(b"RGB"),
                         "the first capture copied, after everything before it")
        return moved_to

    def swatch(self, session, window):
        return session.pixels(session.screenshot(window))(*SWATCH_MIDDLE)

    def test_a_copy_in_a_folder_whose_name_is_no_utf8_keeps_its_history_there(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, os.fsdecode(b"tools \xff\xfe"))
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.run(["xdotool", "key", "F2"])
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            path = os.path.join(folder, "Swatchhound.ini")
            self.assertTrue(os.path.exists(path), "the history went elsewhere")
            with open(path, encoding="utf-8") as ini:
                self.assertEqual(ini.read().splitlines()[:2], ["[FormatHistory]", "item0=" + DEFAULT])
            user = os.path.join(session.env["XDG_CONFIG_HOME"], "Swatchhound")
            self.assertFalse(os.path.exists(user), "settings were also written per user")

    def test_a_program_file_named_like_its_settings_is_never_written(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            program = os.path.join(folder, "Swatchhound.ini")
            shutil.copy2(EXE, program)
            before = read_bytes(program)
            # Started from its own folder, both the history's name and "./Swatchhound.ini" are
            # the program file.
            process = session.spawn([program], cwd=folder)
            window = session.wait_for(lambda: session.find_window(), "the Swatchhound window")
            session.activate(window)
            session.run(["xdotool", "key", "F2"])
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            self.assertTrue(read_bytes(program) == before, "the program file was changed")
            user = os.path.join(session.env["XDG_CONFIG_HOME"], "Swatchhound", "Swatchhound.ini")
            with open(user, encoding="utf-8") as ini:
                self.assertEqual(ini.read().splitlines()[:2], ["[FormatHistory]", "item0=" + DEFAULT])

    def test_a_fifo_in_place_of_the_lock_file_does_not_hang_the_close(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            os.mkfifo(os.path.join(folder, "Swatchhound.ini.lock"))
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.run(["xdotool", "key", "F2"])
            session.click(window, *EXIT_BUTTON)
            try:
                self.assertEqual(process.wait(timeout=15), 0)
            except subprocess.TimeoutExpired:
                self.fail("the close hangs on the FIFO")
            with open(os.path.join(folder, "Swatchhound.ini"), encoding="utf-8") as ini:
                self.assertEqual(ini.read().splitlines()[:2], ["[FormatHistory]", "item0=" + DEFAULT])

    def test_a_lock_held_by_another_program_keeps_the_window_live_then_reports(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            ini_path = os.path.join(folder, "Swatchhound.ini")
            with open(ini_path, "w", encoding="utf-8") as ini:
                ini.write("[FormatHistory]\nitem0=#%R%G%B\n")
            session.run(["xsetroot", "-solid", "#c81e1e"])
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)
            session.move_pointer(5, 1000)  # over the root window, below the program
            session.wait_for(lambda: self.swatch(session, window) == (200, 30, 30), "a red swatch")
            # Another program holds the settings file's lock (and, for older builds, the lock
            # file beside it).
            held = [open(ini_path, "rb"), open(ini_path + ".lock", "ab")]
            for handle in held:
                fcntl.flock(handle, fcntl.LOCK_EX)
            try:
                session.click(window, *EXIT_BUTTON)
                session.move_pointer(5, 1000)
                session.run(["xsetroot", "-solid", "#1e1ec8"])
                # Ticks and repaints go on while the close waits for the lock.
                session.wait_for(lambda: self.swatch(session, window) == (30, 30, 200),
                                 "the swatch to follow the screen during the close", timeout=3)
                self.assertIsNone(process.poll())
                box = session.wait_for(lambda: session.find_window("^Swatchhound$"),
                                       "the report that the file cannot be written", timeout=20)
                self.assertIsNone(process.poll(), "the window stays open")
                session.activate(box)
                session.run(["xdotool", "key", "Return"])
            finally:
                for handle in held:
                    handle.close()
            session.wait_for(lambda: session.find_window("^Swatchhound$") is None, "the box closed")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            with open(ini_path, encoding="utf-8") as ini:
                self.assertEqual(ini.read().splitlines()[:2], ["[FormatHistory]", "item0=#%R%G%B"])

    def test_a_code_page_932_file_keeps_its_control_characters_as_written(self):
        # A file from Windows in code page 932, whose second template holds U+001C (a line of
        # ASCII alone). Chosen and used, it moves to the top and is written again in code page
        # 932: as 0x1C, the byte Windows gives it, and the other line keeps its bytes.
        with X11Session() as session:
            desktop = Desktop(session.display)
            self.addCleanup(desktop.close)
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            ini_path = os.path.join(folder, "Swatchhound.ini")
            with open(ini_path, "wb") as ini:
                ini.write(b"[FormatHistory]\r\nitem0=\x90\x46%R\r\nitem1=#%R\x1c\r\n")
            session.run(["xsetroot", "-solid", "#c81e1e"])
            process, window = session.start_program(EXE, folder=folder)
            session.activate(window)

            def popups():
                return [box for id_, box in desktop.viewable_windows(process.pid)
                        if id_ != int(window)]

            session.click(window, *DROP_ARROW)
            lx, ly, _, height = session.wait_for(popups, "the drop-down list")[0]
            session.run(["xdotool", "mousemove", "--sync", str(lx + 20),
                         str(ly + height * 3 // 4), "click", "1"])  # the second of two rows
            session.wait_for(lambda: not popups(), "the list to close")
            session.move_pointer(5, 1000)
            session.wait_for(lambda: self.swatch(session, window) == (200, 30, 30), "a red swatch")
            session.run(["xdotool", "key", "F2"])
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            self.assertEqual(read_bytes(ini_path).split(b"\r\n")[:3],
                             [b"[FormatHistory]", b"item0=#%R\x1c", b"item1=\x90\x46%R"])

    def test_history_and_position_survive_the_x_server_going_away(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            process, window = session.start_program(EXE, folder=folder)
            moved_to = self.move_and_capture_two_templates(session, window)
            session.xvfb.kill()
            session.xvfb.wait()
            status = process.wait(timeout=15)
            self.assertNotEqual(status, 0, "the program ends when its display is gone")
            path = os.path.join(folder, "Swatchhound.ini")
            self.assertTrue(os.path.exists(path), "nothing was saved")
            with open(path, encoding="utf-8") as ini:
                lines = ini.read().splitlines()
            self.assertEqual(lines, ["[FormatHistory]", "item0=#%R%G%B", "item1=" + DEFAULT,
                                     "[WindowState]", f"Left={moved_to[0]}", f"Top={moved_to[1]}"])

    def test_the_manual_link_opens_only_the_manual_the_build_put_there(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            # Anyone may plant files beside a copy of the program in a shared folder.
            opened = os.path.join(session.tmp, "opened.txt")
            launcher_dir = os.path.join(session.tmp, "bin")
            os.makedirs(launcher_dir)
            launcher = os.path.join(launcher_dir, "xdg-open")
            with open(launcher, "w", encoding="utf-8") as script:
                script.write(f"#!/bin/sh\necho \"$@\" >> {opened}\n")
            os.chmod(launcher, 0o755)
            planted = os.path.join(session.tmp, "share", "doc", "swatchhound", "manual.html")
            os.makedirs(os.path.dirname(planted))
            with open(planted, "w", encoding="utf-8") as page:
                page.write("<p>planted</p>")
            target = os.path.join(session.tmp, "elsewhere.html")
            with open(target, "w", encoding="utf-8") as page:
                page.write("<p>a link's target</p>")
            os.symlink(target, os.path.join(folder, "manual.html"))
            env = {"PATH": launcher_dir + os.pathsep + session.env["PATH"]}
            built = os.path.join(os.path.dirname(os.path.abspath(EXE)), "manual.html")
            # The build's manual is hidden from this run of the program alone, in a mount
            # namespace of its own, so tests running beside this one still find it.
            hidden = []
            if os.path.exists(built):
                if subprocess.run(["unshare", "--mount", "true"],
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    self.skipTest("hiding the build's manual needs a mount namespace (unshare, "
                                  "as root)")
                hidden = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                          'mount --bind /dev/null "$1" && exec "$2"', "sh", built]
            errors = os.path.join(session.tmp, "stderr.txt")
            with open(errors, "wb") as stderr:
                process, window = session.start_program(EXE, folder=folder, extra_env=env,
                                                        stderr=stderr, launcher=hidden)
            session.click(window, *MANUAL_LINK)
            session.wait_for(lambda: b"manual.html" in read_bytes(errors),
                             "a message about the missing manual")
            # The press that wrote the message would have started the launcher.
            self.assertFalse(os.path.exists(opened),
                             "a manual that is not where the build put it was opened")
            self.assertIn("マニュアルが見つかりません：", report_text(session),
                          "the user is told, not only standard error")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)
            if os.path.exists(built):
                process, window = session.start_program(EXE, folder=folder, extra_env=env)
                session.click(window, *MANUAL_LINK)
                session.wait_for(lambda: os.path.exists(opened), "the manual to open")
                self.assertEqual(read_bytes(opened).decode().strip(), "file://" + built)
                session.click(window, *EXIT_BUTTON)
                self.assertEqual(process.wait(timeout=10), 0)


    def test_a_manual_that_no_program_opens_is_reported(self):
        built = os.path.join(os.path.dirname(os.path.abspath(EXE)), "manual.html")
        if not os.path.exists(built):
            self.skipTest("the build put no manual beside the program")
        with X11Session() as session:
            nothing = os.path.join(session.tmp, "empty-bin")
            os.makedirs(nothing)
            process, window = session.start_program(EXE, extra_env={"PATH": nothing})
            session.click(window, *MANUAL_LINK)
            self.assertIn("マニュアルを開くプログラムがありません：" + built, report_text(session))
            self.assertIsNone(process.poll(), "the program goes on after the report")
            session.click(window, *EXIT_BUTTON)
            self.assertEqual(process.wait(timeout=10), 0)


def report_text(session):
    """Waits for the default error report, reads its text as the desktop copies it (Ctrl+C) and
    dismisses it."""
    report = session.wait_for(lambda: session.find_window(REPORT_TITLE), "the error report")
    session.activate(report)
    session.run(["xdotool", "key", "ctrl+c"])
    text = session.wait_for(lambda: session.clipboard().decode("utf-8", "replace"),
                            "the report's text on the clipboard")
    session.run(["xdotool", "key", "Return"])
    session.wait_for(lambda: session.find_window(REPORT_TITLE) is None, "the report closed")
    return text


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
