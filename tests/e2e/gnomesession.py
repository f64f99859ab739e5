"""A private headless GNOME desktop for one end-to-end test module: mutter on a virtual monitor
(software rendering, with XWayland), PipeWire and WirePlumber, the permission store, GNOME's
portal backend and the portal itself, all on the session's own bus and runtime folder, started
(as the session's unprivileged user) and stopped by the test.

The test sees and acts through mutter's own remote-desktop API (tests/e2e/mutter_remote.py):
frames of the whole monitor, an absolute pointer, buttons and keys. A full-screen window paints
a known pattern (tests/e2e/pattern_window.py) under everything else."""

import os
import re
import select
import shutil
import subprocess

from screencastsession import ScreenCastSession

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
SIZE = (1280, 1024)
MONITOR = "Meta-0"  # mutter's name for its first virtual monitor

PACKAGES = {"mutter": "mutter", "/usr/libexec/xdg-desktop-portal-gnome": "xdg-desktop-portal-gnome",
            "/usr/libexec/xdg-desktop-portal": "xdg-desktop-portal",
            "/usr/libexec/xdg-permission-store": "xdg-desktop-portal",
            "pipewire": "pipewire-bin", "wireplumber": "wireplumber", "pw-cli": "pipewire-bin",
            "Xwayland": "xwayland", "xclip": "xclip", "dbus-daemon": "dbus-daemon",
            "dbus-send": "dbus-bin", "setpriv": "util-linux",
            "/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstpipewire.so": "gstreamer1.0-pipewire",
            "/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstvideoconvertscale.so":
                "gstreamer1.0-plugins-base"}
# What the test's own helpers import, and the package that brings each.
MODULES = {"gi": "python3-gi", "cairo": "python3-gi-cairo",
           "gi.require_version('Gst', '1.0')": "gir1.2-gstreamer-1.0",
           "gi.require_version('Gtk', '3.0')": "gir1.2-gtk-3.0"}

KEYSYMS = {"F2": 0xFFBF, "F10": 0xFFC7, "Tab": 0xFF09, "Escape": 0xFF1B, "Return": 0xFF0D,
           "space": 0x20, "ctrl": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9}
BUTTON_LEFT = 272  # Linux's BTN_LEFT


def missing_packages():
    """The Debian packages whose programs and modules this desktop needs and cannot find."""
    missing = {package for program, package in PACKAGES.items()
               if shutil.which(program) is None and not os.access(program, os.X_OK)
               and not os.path.exists(program)}
    for statement, package in MODULES.items():
        code = statement if "(" in statement else f"import {statement}"
        if statement.startswith("gi."):
            code = f"import gi; {statement}"
        if subprocess.run([PYTHON, "-c", code], capture_output=True).returncode != 0:
            missing.add(package)
    return sorted(missing)


class Shot:
    """One frame of the whole monitor: colours at screen points, and where a colour runs."""

    def __init__(self, path):
        with open(path, "rb") as source:
            data = source.read()
        header = re.match(rb"P6\n(\d+) (\d+)\n255\n", data)
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = data[header.end():]
        self.path = path

    def at(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def find_square(self, colour, size):
        """The top-left corner of the first `size` x `size` square of one colour, or None."""
        needle = bytes(colour) * size
        index = self.pixels.find(needle)
        while index >= 0:
            if index % 3 == 0 and all(
                    self.pixels[index + row * self.width * 3:
                                index + row * self.width * 3 + len(needle)] == needle
                    for row in range(1, size)):
                return (index // 3) % self.width, (index // 3) // self.width
            index = self.pixels.find(needle, index + 1)
        return None

    def window_box(self, expected_at):
        """The top-left corner of what covers the pattern `expected_at(x, y)` gives: the
        windows over it (with their frames and shadows)."""
        rows = [y for y in range(self.height)
                if self.pixels[y * self.width * 3:(y + 1) * self.width * 3] !=
                bytes(c for x in range(self.width) for c in expected_at(x, y))]
        if not rows:
            return None
        left = min(next(x for x in range(self.width) if self.at(x, y) != expected_at(x, y))
                   for y in rows)
        return left, rows[0]

    def crop(self, path, x, y, width, height):
        """Writes a part of the frame as a PPM file (to look at)."""
        rows = [self.pixels[((y + row) * self.width + x) * 3:
                            ((y + row) * self.width + x + width) * 3] for row in range(height)]
        with open(path, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


class GnomeSession(ScreenCastSession):
    def __init__(self):
        self.remote = None
        super().__init__()

    # the desktop -----------------------------------------------------------------------
    def _start_desktop(self, background):
        # XWayland, run as the user, may not make the X sockets' shared folder as root would.
        if self.user is not None and not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)
        self.env.update({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "memory",
                         "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"})
        self.start_pipewire()
        self.wayland_display = "swatchhound-gnome"
        self.log = os.path.join(self.tmp, "mutter.log")
        with open(self.log, "w") as log:
            self.mutter = self.spawn(
                ["mutter", "--headless", "--wayland", f"--wayland-display={self.wayland_display}",
                 "--virtual-monitor", "%dx%d" % SIZE, "--sm-disable"], stdout=log, stderr=log)
        self.wait_for(self._mutter_ready, "mutter", timeout=60)
        self.env["WAYLAND_DISPLAY"] = self.wayland_display
        # An X client needs mutter's XWayland display and the key mutter made for it.
        self.x_display = self.wait_for(self._mutter_x_display, "mutter's XWayland", timeout=30)
        self.env["XAUTHORITY"] = self.wait_for(self._x_authority, "mutter's X authority file")
        self._start_portal()
        self._start_remote()

    def _mutter_ready(self):
        if self.mutter.poll() is not None:
            raise RuntimeError(f"mutter ended with {self.mutter.returncode}: "
                               f"{self.read(self.log)}")
        return os.path.exists(os.path.join(self.runtime, self.wayland_display)) and \
            self._owned("org.gnome.Mutter.RemoteDesktop")

    def _mutter_x_display(self):
        match = re.search(r"Using public X11 display (:\d+)", self.read(self.log))
        return match.group(1) if match else None

    def _x_authority(self):
        names = [name for name in os.listdir(self.runtime)
                 if name.startswith(".mutter-Xwaylandauth.")]
        return os.path.join(self.runtime, names[0]) if names else None

    def _start_portal(self):
        # The backend's Wayland traffic goes to its log: which keys the share dialog was given
        # is what a failure to answer the dialog needs to tell.
        self.start_desktop_portal("gnome", ["/usr/libexec/xdg-desktop-portal-gnome"],
                                  "org.freedesktop.impl.portal.desktop.gnome",
                                  backend_env={"WAYLAND_DEBUG": "1"})

    # eyes and hands --------------------------------------------------------------------
    def _start_remote(self):
        self.remote_log = os.path.join(self.tmp, "remote.log")
        with open(self.remote_log, "w") as log:
            self.remote = subprocess.Popen(
                self._as_user([PYTHON, self.user_copy(os.path.join(HERE, "mutter_remote.py")),
                               MONITOR]),
                env=self.env, cwd=self.tmp, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=log)
        self.processes.append(self.remote)
        answer = self._answer(timeout=30)
        if answer != "ready":
            raise RuntimeError(f"the remote desktop said {answer!r}: "
                               f"{self.read(self.remote_log)}")
        # A headless mutter's seat has no keyboard until the remote desktop sends its first key:
        # the clients learn of the keyboard only then, and that key reaches none of them. A
        # modifier on its own is that first key, before any window takes keys.
        self.keys("shift")

    def _answer(self, timeout=15.0):
        return self.answer(self.remote, "the remote desktop", self.remote_log, timeout)

    def _remote(self, *words):
        self.remote.stdin.write((" ".join(str(word) for word in words) + "\n").encode())
        self.remote.stdin.flush()
        answer = self._answer()
        if not answer.startswith("ok"):
            raise RuntimeError(f"{words} failed: {answer}")
        return answer

    def move(self, x, y):
        self._remote("move", x, y)

    def click(self, point):
        self.move(*point)
        self._remote("button", BUTTON_LEFT, 1)
        self._remote("button", BUTTON_LEFT, 0)

    def keys(self, *keys):
        """Presses keys ("F2", "ctrl+a", "x") in the focused window, as a keyboard would."""
        for key in keys:
            names = key.split("+")
            syms = [KEYSYMS.get(name, ord(name[0]) if len(name) == 1 else None)
                    for name in names]
            if None in syms:
                raise ValueError(f"no keysym for {key}")
            for sym in syms:
                self._remote("key", sym, 1)
            for sym in reversed(syms):
                self._remote("key", sym, 0)

    def log_tails(self, lines=8):
        """What a failure to answer the share dialog needs to tell: the last lines mutter
        wrote, and the keyboard and focus events GNOME's portal backend was given."""
        mutter = self.read(self.log).splitlines()[-lines:]
        keyboard = [line for line in self.read(self.portal_log).splitlines()
                    if "wl_keyboard" in line or ".capabilities(" in line
                    or "xdg_toplevel@" in line and ".configure(" in line][-3 * lines:]
        return "\n".join(["mutter: ...", *mutter, "the portal's keyboard: ...", *keyboard])

    def shot(self):
        """The monitor as it is now."""
        path = os.path.join(self.runtime, "shot.ppm")
        self._remote("shot", path)
        return Shot(path)

    # clients ---------------------------------------------------------------------------
    def show_pattern(self):
        """The full-screen pattern window, below the windows that come after it."""
        self.pattern = subprocess.Popen(
            self._as_user([PYTHON, self.user_copy(os.path.join(HERE, "pattern_window.py"))]),
            env=dict(self.env, GDK_BACKEND="wayland"), cwd=self.tmp, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.processes.append(self.pattern)
        ready, _, _ = select.select([self.pattern.stdout], [], [], 60)
        if not ready or self.pattern.stdout.readline().strip() != b"shown":
            raise RuntimeError("the pattern window did not show")

    def start_program(self, exe, through_xwayland, folder="app", settings=None):
        """Starts a copy of the program in a folder of its own, as a Wayland client or through
        XWayland, or (`through_xwayland` None) as the desktop starts it, with both displays and
        no platform chosen; returns (process, path of its standard error)."""
        env = dict(self.env, XDG_SESSION_TYPE="wayland")
        if through_xwayland is None:
            env["DISPLAY"] = self.x_display
        elif through_xwayland:
            env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.x_display})
        else:
            env.update({"QT_QPA_PLATFORM": "wayland"})
        return self.start_in_folder(exe, folder, env, settings)

    def clipboard(self):
        """The clipboard's bytes, read through mutter's XWayland, which serves the Wayland
        clipboard to X clients (None when empty)."""
        env = dict(self.env, DISPLAY=self.x_display)
        result = subprocess.run(self._as_user(["xclip", "-selection", "clipboard", "-o"]),
                                env=env, capture_output=True, timeout=10)
        self.clipboard_error = result.stderr
        return result.stdout if result.returncode == 0 else None
