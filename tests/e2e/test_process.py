"""The real program against what its surroundings can do to the process: standard error closed
under it, a session bus that never answers, an X server that stops, no display at all, and its
own X connection cut while it runs."""

import configparser
import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from controls import (REPORT_TITLE, SWATCH_MIDDLE, handled, swatch, type_template,
                      wait_for_swatch)
from x11session import X11Session

EXE = None

# Longer than the program's own bounds (5 s for a bus's first answer, 3 s for the event loop to
# take a termination request), so that only a wait without bound fails.
START_DEADLINE = 30
END_DEADLINE = 20


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def settings(folder):
    parsed = configparser.ConfigParser(interpolation=None)
    parsed.optionxform = str
    parsed.read(os.path.join(folder, "Swatchhound.ini"), encoding="utf-8")
    return parsed


def history(folder):
    parsed = settings(folder)
    if not parsed.has_section("FormatHistory"):
        return []
    return [parsed.get("FormatHistory", f"item{index}")
            for index in range(len(parsed.options("FormatHistory")))]


def capture_with(session, window, template):
    """Captures once with `template`, which then leads the format history."""
    type_template(session, window, template)
    session.run(["xdotool", "key", "F2"])
    handled(session, window)


def spawn_copy(session, folder, environment, stderr=subprocess.DEVNULL):
    """Starts a copy of the program in its own folder, where its settings file lives, without
    waiting for a window."""
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "Swatchhound")
    shutil.copy2(EXE, program)
    return session.spawn([program], env=environment, cwd=folder, stderr=stderr)


def wait_for_exit(test, process, what):
    try:
        return process.wait(timeout=END_DEADLINE)
    except subprocess.TimeoutExpired:
        test.fail(f"{what}: the program is still running {END_DEADLINE} s later")


def hello_reply():
    """The bus's answer to Hello (serial 1): the unique name ":1.1"."""
    def pad(data):
        return data + b"\0" * (-len(data) % 8)
    fields = pad(bytes([5, 1]) + b"u\0" + struct.pack("<I", 1))  # the reply's serial
    fields += bytes([8, 1]) + b"g\0" + b"\1s\0"  # the body's signature
    body = struct.pack("<I", 4) + b":1.1\0"
    header = b"l\2\0\1" + struct.pack("<III", len(body), 1, len(fields)) + fields
    return pad(header) + body


class SilentBus:
    """A session bus socket that takes every connection and then stops answering: at once, after
    the first line of the handshake, or after the bus's Hello. No real bus does that, which is
    why it is made here."""

    def __init__(self, path, answers):
        self.path = path
        self.answers = answers  # "nothing", "the first line" or "Hello"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(64)
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)
            if self.answers != "nothing":
                threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    @staticmethod
    def _receive_until(connection, data, end):
        while end not in data:
            chunk = connection.recv(4096)
            if not chunk:
                return None
            data += chunk
        return data

    def _answer(self, connection):
        try:
            data = self._receive_until(connection, b"", b"\r\n")
            if data is None:
                return
            connection.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
            if self.answers == "Hello" and self._receive_until(connection, data, b"Hello"):
                connection.sendall(hello_reply())
        except OSError:
            pass

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for connection in self.held:
            connection.close()


class XProxy:
    """A display of its own that passes every connection through to the session's X server,
    so that the test can cut one of them as the server does when it kills a client. It takes a
    free display number (its lock file keeps other servers off it) and listens only on the
    abstract socket, where xcb looks first."""

    def __init__(self, target_display):
        self.target = f"/tmp/.X11-unix/X{target_display.lstrip(':')}"
        self.lock = None
        for number in range(600, 1000):
            lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, f"{os.getpid():10d}\n".encode())
            os.close(fd)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                listener.bind(f"\0/tmp/.X11-unix/X{number}")
            except OSError:
                listener.close()
                os.unlink(lock)
                continue
            self.lock, self.listener, self.display = lock, listener, f":{number}"
            break
        if self.lock is None:
            raise RuntimeError("no free display number for the proxy")
        self.listener.listen(16)
        self.pairs = []
        self.mutex = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.target)
            with self.mutex:
                self.pairs.append((client, server))
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        # Descriptors go along with the bytes: Qt hands the server its shared memory that way.
        try:
            while True:
                data, fds, _, _ = socket.recv_fds(source, 65536, 16)
                if not data and not fds:
                    break
                if fds:
                    socket.send_fds(sink, [data], fds)
                    for fd in fds:
                        os.close(fd)
                else:
                    sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def open_connections(self):
        with self.mutex:
            return [pair for pair in self.pairs if pair[0].fileno() >= 0]

    def cut_newest(self):
        """Cuts the connection opened last that is still open."""
        client, server = self.open_connections()[-1]
        for end in (client, server):
            end.shutdown(socket.SHUT_RDWR)
            end.close()

    def refuse_new_connections(self):
        # Closing alone would leave the socket listening under the thread blocked in accept().
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
            self.listener.close()
        except OSError:
            pass
        for pair in self.open_connections():
            for end in pair:
                end.close()
        os.unlink(self.lock)


class BrokenStandardErrorTest(unittest.TestCase):
    def test_lines_on_a_closed_pipe_do_not_end_the_program(self):
        # `Swatchhound 2>&1 | head -c0`: the reader has gone before anything is written. Qt's
        # event log writes a line for every input event the program handles.
        read_end, write_end = os.pipe()
        os.close(read_end)
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            try:
                process, window = session.start_program(
                    EXE, folder=folder, stderr=write_end,
                    extra_env={"QT_LOGGING_RULES": "qt.qpa.events=true"})
            finally:
                os.close(write_end)
            capture_with(session, window, "#%R%G%B")
            session.run(["xdotool", "key", "alt+x"])
            self.assertEqual(wait_for_exit(self, process, "closed"), 0,
                             "the program ends normally (a negative status is the signal)")
            self.assertEqual(history(folder), ["#%R%G%B"])


class BlockedTerminationTest(unittest.TestCase):
    def test_sigterm_while_the_x_server_is_stopped(self):
        with X11Session() as session:
            folder = os.path.join(session.tmp, "app")
            os.makedirs(folder)
            with open(os.path.join(folder, "Swatchhound.ini"), "w", encoding="utf-8") as ini:
                ini.write("[WindowState]\nLeft=40\nTop=50\n")
            errors = os.path.join(session.tmp, "stderr.txt")
            with open(errors, "w") as stderr:
                process, window = session.start_program(EXE, folder=folder, stderr=stderr)
            capture_with(session, window, "#%R%G%B")
            session.xvfb.send_signal(signal.SIGSTOP)
            try:
                # The next tick waits for the stopped server's reply, and the event loop with it.
                time.sleep(1)
                process.send_signal(signal.SIGTERM)
                status = wait_for_exit(self, process, "SIGTERM with the X server stopped")
            finally:
                session.xvfb.send_signal(signal.SIGCONT)
            self.assertEqual(status, 0, read_text(errors))
            self.assertEqual(history(folder), ["#%R%G%B"], "the history is saved")
            position = settings(folder)["WindowState"]
            self.assertEqual((position["Left"], position["Top"]), ("40", "50"),
                             "the position cannot be read without the server: the stored one stays")


class Replacements:
    """Counts the times a file is saved by a new file renamed over it (inotify on its folder)."""
    IN_CLOSE_WRITE = 0x008
    IN_MOVED_TO = 0x080
    HEADER = struct.Struct("iIII")

    def __init__(self, path):
        self.name = os.path.basename(path).encode()
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        # The new files' writes come between the renames: inotify merges a repeated event with
        # the one before it.
        if libc.inotify_add_watch(self.fd, os.path.dirname(path).encode(),
                                  self.IN_MOVED_TO | self.IN_CLOSE_WRITE) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.count = 0

    def read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                _, mask, _, length = self.HEADER.unpack_from(data, offset)
                offset += self.HEADER.size
                name = data[offset:offset + length].rstrip(b"\0")
                self.count += bool(mask & self.IN_MOVED_TO) and name == self.name
                offset += length

    def close(self):
        os.close(self.fd)


def large_settings(session):
    """A program folder whose settings file is about 60 MB, just under the size limit: the
    close's save takes a second or so. Gives the folder and the file."""
    folder = os.path.join(session.tmp, "app")
    os.makedirs(folder)
    path = os.path.join(folder, "Swatchhound.ini")
    with open(path, "w", encoding="utf-8") as ini:
        ini.write("[Other]\n")
        ini.writelines(f"key{index}=value {index}\n" for index in range(2_700_000))
    return folder, path


class TerminationDuringTheCloseTest(unittest.TestCase):
    def saves_of_a_close(self, requests):
        """How often a close saves the settings file when `requests` SIGTERMs come during it."""
        with X11Session() as session:
            folder, path = large_settings(session)
            errors = os.path.join(session.tmp, "stderr.txt")
            with open(errors, "w") as stderr:
                process, window = session.start_program(EXE, folder=folder, stderr=stderr)
            capture_with(session, window, "#%R%G%B")
            saves = Replacements(path)
            try:
                session.run(["xdotool", "key", "alt+x"])
                for _ in range(requests):
                    time.sleep(0.15)
                    process.send_signal(signal.SIGTERM)
                self.assertEqual(wait_for_exit(self, process, "closed"), 0, read_text(errors))
                count = saves.read()
            finally:
                saves.close()
            with open(path, "rb") as saved:  # searched: a parser takes seconds on such a file
                self.assertIn(b"\n[FormatHistory]\nitem0=#%R%G%B\n", saved.read())
            return count

    def test_sigterms_during_the_closes_save_write_the_history_once(self):
        self.assertEqual(self.saves_of_a_close(2), self.saves_of_a_close(0),
                         "termination requests during the close's save write nothing more")


class SamplingDuringTheCloseTest(unittest.TestCase):
    def test_the_window_samples_while_the_close_saves_a_large_file(self):
        with X11Session() as session:
            folder, path = large_settings(session)
            session.run(["xsetroot", "-solid", "#c81e1e"])
            errors = os.path.join(session.tmp, "stderr.txt")
            with open(errors, "w") as stderr:
                process, window = session.start_program(EXE, folder=folder, stderr=stderr)
            capture_with(session, window, "#%R%G%B")
            session.activate(window)
            session.move_pointer(5, 1000)  # over the root window, below the program
            wait_for_swatch(session, window, (200, 30, 30))
            x, y = session.client_origin(window)
            session.run(["xdotool", "key", "alt+x"])
            session.run(["xsetroot", "-solid", "#1e1ec8"])
            # Read between two looks that find the window mapped: the root's colour where the
            # window was would otherwise pass for a repainted swatch.
            shown = None
            while session.find_window() and process.poll() is None:
                colour = session.pixel(x + SWATCH_MIDDLE[0], y + SWATCH_MIDDLE[1])
                if session.find_window():
                    shown = colour
                if shown == (30, 30, 200):
                    break
            self.assertEqual(shown, (30, 30, 200),
                             "the swatch follows the screen while the close saves")
            self.assertEqual(wait_for_exit(self, process, "closed"), 0, read_text(errors))
            with open(path, "rb") as saved:  # searched: a parser takes seconds on such a file
                text = saved.read()
            self.assertIn(b"\n[FormatHistory]\nitem0=#%R%G%B\n", text)
            self.assertIn(b"\n[WindowState]\nLeft=", text)


class SilentSessionBusTest(unittest.TestCase):
    def test_a_bus_that_stops_answering_holds_up_neither_start_nor_termination(self):
        cases = {"never answers": "nothing", "answers the first line only": "the first line",
                 "answers Hello only": "Hello"}
        for what, answers in cases.items():
            with self.subTest(what), X11Session() as session:
                bus = SilentBus(os.path.join(session.tmp, "bus"), answers)
                try:
                    folder = os.path.join(session.tmp, "app")
                    errors = os.path.join(session.tmp, "stderr.txt")
                    # A Wayland-looking session: the program asks the desktop portal over the bus.
                    environment = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus.path}",
                                   "WAYLAND_DISPLAY": "wayland-absent"}
                    with open(errors, "w") as stderr:
                        process = spawn_copy(session, folder, {**session.env, **environment},
                                             stderr)
                        window = session.wait_for(session.find_window, "the Swatchhound window",
                                                  timeout=START_DEADLINE)
                    self.assertIn(bus.path, read_text(errors), "the bus is named")
                    session.activate(window)
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(wait_for_exit(self, process, "SIGTERM"), 0)
                    self.assertTrue(settings(folder).has_section("WindowState"),
                                    "saved as it ended")
                finally:
                    bus.close()
                self.assertTrue(bus.held, "the program did try the bus")


def silent_x_port():
    """A listening socket on an X display's TCP port (6000 + display number) that never
    accepts: the kernel completes each connection, and no greeting ever comes."""
    for port in range(6100, 7000):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", port))
        except OSError:
            listener.close()
            continue
        listener.listen(8)
        return listener
    raise RuntimeError("no free X display port")


class NoDisplayTest(unittest.TestCase):
    def test_a_display_that_cannot_be_opened_is_named(self):
        unused = next(f":{number}" for number in range(900, 1000)
                      if not os.path.exists(f"/tmp/.X11-unix/X{number}")
                      and not os.path.exists(f"/tmp/.X{number}-lock"))
        cases = [
            # what, environment changes (None removes), words the message must hold
            ("DISPLAY unset", {"DISPLAY": None}, ["DISPLAY is not set"]),
            ("DISPLAY unset, Qt's platform left to its default",
             {"DISPLAY": None, "QT_QPA_PLATFORM": None}, ["DISPLAY is not set"]),
            ("garbage", {"DISPLAY": "not a display"}, ['"not a display"']),
            ("nothing there", {"DISPLAY": unused}, [f'"{unused}"', "no X server"]),
            # Qt tries the Wayland display first, then X11: both are named.
            ("a Wayland display nobody serves, DISPLAY unset",
             {"WAYLAND_DISPLAY": "wayland-absent", "DISPLAY": None, "QT_QPA_PLATFORM": None},
             ['"wayland-absent"', "no compositor answers", "DISPLAY is not set"]),
            ("Wayland asked for, XDG_RUNTIME_DIR unset",
             {"QT_QPA_PLATFORM": "wayland", "XDG_RUNTIME_DIR": None},
             ['"wayland-0"', "XDG_RUNTIME_DIR is not set"]),
        ]
        screens = [
            # a server that has no such screen: only known once connected
            ("no such screen", lambda display: {"DISPLAY": display + ".7"}, ["no such screen"]),
        ]
        # An X server's port whose connections the kernel takes and nobody ever answers.
        silent = silent_x_port()
        self.addCleanup(silent.close)
        silent_display = f"127.0.0.1:{silent.getsockname()[1] - 6000}"
        cases.append(("a server that never answers", {"DISPLAY": silent_display},
                      [f'"{silent_display}"', "has not answered"]))
        with X11Session(window_manager=False) as session:
            cases += [(what, changes(session.display), words) for what, changes, words in screens]
            for what, changes, words in cases:
                with self.subTest(what):
                    environment = dict(session.env)
                    for key, value in changes.items():
                        if value is None:
                            environment.pop(key, None)
                        else:
                            environment[key] = value
                    result = subprocess.run([EXE], env=environment, cwd=session.tmp,
                                            capture_output=True, text=True, timeout=30)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    for word in words:
                        self.assertIn(word, result.stderr)
                    self.assertNotIn("einstall", result.stderr)

    def test_other_platforms_need_no_x_display(self):
        with X11Session(window_manager=False) as session:
            environment = dict(session.env, QT_QPA_PLATFORM="offscreen")
            environment.pop("DISPLAY")
            folder = os.path.join(session.tmp, "app")
            process = spawn_copy(session, folder, environment)
            # A refused display ends the program at once.
            with self.assertRaises(subprocess.TimeoutExpired, msg="it runs offscreen"):
                process.wait(timeout=3)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(wait_for_exit(self, process, "SIGTERM"), 0)
            self.assertTrue(settings(folder).has_section("WindowState"),
                            "the window existed and was saved as it ended")


class CutSamplerConnectionTest(unittest.TestCase):
    def start_through(self, session, proxy):
        errors = os.path.join(session.tmp, "stderr.txt")
        with open(errors, "w") as stderr:
            process, window = session.start_program(
                EXE, stderr=stderr, extra_env={"DISPLAY": proxy.display})
        session.activate(window)
        session.move_pointer(5, 1000)  # over the root window, below the program
        return process, window, errors

    def swatch_shows(self, session, window, colour):
        wait_for_swatch(session, window, colour)

    def test_a_cut_connection_is_made_again(self):
        with X11Session() as session:
            proxy = XProxy(session.display)
            try:
                session.run(["xsetroot", "-solid", "#c81e1e"])
                process, window, errors = self.start_through(session, proxy)
                self.swatch_shows(session, window, (200, 30, 30))
                proxy.cut_newest()  # the sampler's: opened after Qt's own
                session.run(["xsetroot", "-solid", "#1e1ec8"])
                self.swatch_shows(session, window, (30, 30, 200))
                time.sleep(1)
                self.assertIsNone(session.find_window(REPORT_TITLE), "nothing to report")
                self.assertEqual(read_text(errors).count("broke"), 1, read_text(errors))
                session.run(["xdotool", "key", "alt+x"])
                self.assertEqual(wait_for_exit(self, process, "closed"), 0)
            finally:
                proxy.close()

    def test_a_connection_that_cannot_be_made_again_is_reported_once(self):
        with X11Session() as session:
            proxy = XProxy(session.display)
            try:
                session.run(["xsetroot", "-solid", "#c81e1e"])
                process, window, errors = self.start_through(session, proxy)
                self.swatch_shows(session, window, (200, 30, 30))
                proxy.refuse_new_connections()
                proxy.cut_newest()
                box = session.wait_for(lambda: session.find_window(REPORT_TITLE), "the report")
                session.activate(box)
                session.run(["xdotool", "key", "Return"])
                session.wait_for(lambda: session.find_window(REPORT_TITLE) is None, "OK")
                lines_after_ok = read_text(errors).count("\n")
                # Several ticks: no new box and nothing more on standard error.
                time.sleep(2)
                self.assertIsNone(session.find_window(REPORT_TITLE), "no second report")
                self.assertEqual(read_text(errors).count("\n"), lines_after_ok, read_text(errors))
                self.assertIsNone(process.poll())
                self.assertNotEqual(swatch(session, window), (200, 30, 30),
                                    "a screen that cannot be read shows no colour")
                session.activate(window)
                session.run(["xdotool", "key", "alt+x"])
                self.assertEqual(wait_for_exit(self, process, "closed"), 0)
            finally:
                proxy.close()


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
