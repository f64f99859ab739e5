"""A private headless Wayland session with a screen cast to offer: a PipeWire daemon with its
session manager and the fake desktop portal, on the session's own runtime folder and bus, all
started (as the session's unprivileged user) and stopped by the test."""

import json
import os
import re
import select
import shutil
import subprocess
import time

from waylandsession import WaylandSession
from waylandsession import missing_packages as wayland_missing_packages

PACKAGES = {"pipewire": "pipewire-bin", "wireplumber": "wireplumber", "pw-cli": "pipewire-bin",
            "pw-dump": "pipewire-bin",
            "wl-paste": "wl-clipboard", "dbus-send": "dbus-bin"}

CONTROL = ("/org/swatchhound/test/FakeScreenCast", "org.swatchhound.test.FakeScreenCast")


def missing_packages():
    """The Debian packages whose programs this session needs and cannot find."""
    return sorted(set(wayland_missing_packages()) |
                  {package for program, package in PACKAGES.items()
                   if shutil.which(program) is None})


def take_fixture_arguments(argv):
    """Takes the program's path, then `--fixture PATH` or `--fixture-missing PACKAGES`, off a
    test's command line (unittest reads the rest); returns (program, fixture, missing)."""
    program, fixture, missing = argv.pop(1), None, None
    if argv[1:2] == ["--fixture"]:
        fixture = os.path.abspath(argv.pop(2))
        argv.pop(1)
    elif argv[1:2] == ["--fixture-missing"]:
        missing = argv.pop(2)
        argv.pop(1)
    return program, fixture, missing


def pattern(monitor, x, y, shift=0):
    """The colour the fake portal draws at a device pixel of a monitor's frame."""
    return ((x + shift) & 0xFF, y & 0xFF,
            (monitor * 0x40) | ((x >> 8) & 0x7) << 3 | ((y >> 8) & 0x7))


class ScreenCastSession(WaylandSession):
    def __init__(self, background="#808080"):
        self.pipewire = None
        self.wireplumber = None
        self.portal = None
        super().__init__(background=background)

    def close(self):
        super().close()
        if self.portal is not None:
            self.portal.stdout.close()

    # PipeWire --------------------------------------------------------------------------
    def start_pipewire(self):
        """The PipeWire daemon and its session manager, which links a consumer's stream to the
        node it names; returns once the manager has connected."""
        socket = os.path.join(self.runtime, "pipewire-0")
        self.pipewire_log = os.path.join(self.tmp, "pipewire.log")
        with open(self.pipewire_log, "a") as log:
            self.pipewire = self.spawn(["pipewire"], stderr=log)
            self.wait_for(lambda: os.path.exists(socket) and self._pipewire_clients() is not None,
                          "PipeWire")
            self.wireplumber = self.spawn(["wireplumber"], stderr=log)
        self.wait_for(lambda: "WirePlumber" in (self._pipewire_clients() or ""),
                      "WirePlumber to connect", timeout=20)

    def _pipewire_clients(self):
        result = subprocess.run(self._as_user(["pw-cli", "ls", "Client"]), env=self.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def stop_pipewire(self, kill=False):
        """Ends the daemon this session started, and its session manager with it; `kill` ends
        the daemon as a crash would, with no chance to say goodbye to its clients."""
        for process in (self.wireplumber, self.pipewire):
            if process is not None and process.poll() is None:
                if kill and process is self.pipewire:
                    process.kill()
                else:
                    process.terminate()
                process.wait(timeout=10)

    def restart_pipewire(self):
        self.stop_pipewire()
        self.start_pipewire()

    # a desktop's own portal -------------------------------------------------------------
    def start_desktop_portal(self, desktop, backend, bus_name, backend_env=None, **env):
        """The permission store, the desktop's portal backend (`backend`, which owns
        `bus_name`; its share dialog is a window on this desktop) and the portal itself,
        offering that backend alone (`desktop`.portal); `env` reaches all three."""
        portals = os.path.join(self.tmp, "portals")
        os.makedirs(portals)
        shutil.copy(f"/usr/share/xdg-desktop-portal/portals/{desktop}.portal", portals)
        for path in (portals, os.path.join(portals, f"{desktop}.portal")):
            os.chmod(path, 0o755)
        self.portal_env = dict(self.env, XDG_DESKTOP_PORTAL_DIR=portals, **env)
        self.backend_argv, self.backend_bus_name = backend, bus_name
        self.backend_env = dict(self.portal_env, **(backend_env or {}))
        self.portal_log = os.path.join(self.tmp, "portal.log")
        self.spawn(["/usr/libexec/xdg-permission-store"], env=self.portal_env)
        self.wait_for(lambda: self._owned("org.freedesktop.impl.portal.PermissionStore"),
                      "the permission store")
        self.start_backend()
        self.start_frontend()

    def start_backend(self):
        with open(self.portal_log, "a") as log:
            self.backend = self.spawn(self.backend_argv, env=self.backend_env, stderr=log)
        self.wait_for(lambda: self._owned(self.backend_bus_name), "the portal's backend",
                      timeout=30)

    def stop_backend(self):
        self.backend.terminate()
        self.backend.wait(timeout=10)
        self.wait_for(lambda: not self._owned(self.backend_bus_name),
                      "the portal's backend to go")

    # a desktop's screen and programs ----------------------------------------------------
    def wait_for_shot(self, condition, what, timeout=15.0):
        """Frames until `condition(shot)` holds; returns that frame. With
        SWATCHHOUND_E2E_KEEP set to a path, a timeout leaves the last frame there (a PPM)."""
        last = []

        def check():
            shot = self.shot()
            last[:] = [shot]
            return shot if condition(shot) else None
        try:
            return self.wait_for(check, what, timeout=timeout, interval=0.1)
        except TimeoutError:
            if os.environ.get("SWATCHHOUND_E2E_KEEP") and last:
                shutil.copy(last[0].path, os.environ["SWATCHHOUND_E2E_KEEP"])
            raise

    # the fake portal -------------------------------------------------------------------
    def start_fake_portal(self, fixture, monitors, cursor_modes=None, pixel_format=None,
                          extra=(), rate_offer=None, animate=None, timeout=20.0):
        """The fake portal with a stream per monitor ("WxH+X+Y@SCALE") and the `extra` options
        that make it another kind of producer; returns once it says it is ready. `rate_offer`
        ("variable", "fixed") and `animate` (frames per second) as the fixture takes them."""
        argv = [fixture, *extra]
        for monitor in monitors:
            argv += ["--monitor", monitor]
        if cursor_modes is not None:
            argv += ["--cursor-modes", str(cursor_modes)]
        if pixel_format is not None:
            argv += ["--pixel-format", pixel_format]
        if rate_offer is not None:
            argv += ["--rate-offer", rate_offer]
        if animate is not None:
            argv += ["--animate", str(animate)]
        self.portal_log = os.path.join(self.tmp, "portal.log")
        with open(self.portal_log, "w") as log:
            self.portal = self.spawn(argv, stdout=subprocess.PIPE, stderr=log)
        line = self.answer(self.portal, "the fake portal", self.portal_log, timeout)
        if line != "ready":
            raise RuntimeError(f"the fake portal said {line!r}")

    def answer(self, helper, name, log, timeout=15.0):
        """The next line a helper process writes on its standard output, without its line end;
        its log tells why when none comes in time or the helper ends."""
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([helper.stdout], [], [], left)[0]:
                raise TimeoutError(f"timed out waiting for {name}: {self.read(log)}")
            chunk = os.read(helper.stdout.fileno(), 1)
            if not chunk:
                raise RuntimeError(f"{name} ended: {self.read(log)}")
            line += chunk
        return line.decode().strip()

    def control(self, method, *args):
        """Calls the fake portal's control interface; returns its answer (a number or a
        string), or None."""
        typed = []
        for arg in args:
            kind, value = arg
            typed.append(f"{kind}:{value}")
        out = self.run(["dbus-send", "--session", "--print-reply",
                        "--dest=org.freedesktop.portal.Desktop", CONTROL[0],
                        f"{CONTROL[1]}.{method}", *typed])
        match = re.search(r'^\s+(?:uint32 (\d+)|string "(.*)")$', out, re.MULTILINE)
        if not match:
            return None
        return int(match.group(1)) if match.group(1) is not None else match.group(2)

    def negotiated_rates(self):
        """The frame rate and maximum frame rate ("num/denom", None where absent) of the format
        the PipeWire daemon settled on for each link from the fake portal's streams."""
        objects = json.loads(self.run(["pw-dump"]))
        fake_nodes = {item["id"] for item in objects
                      if item.get("type") == "PipeWire:Interface:Node" and
                      (item.get("info", {}).get("props", {}).get("node.name", "")
                       .startswith("swatchhound-fake-monitor-"))}
        rates = []
        for item in objects:
            info = item.get("info") or {}
            if (item.get("type") != "PipeWire:Interface:Link" or
                    info.get("output-node-id") not in fake_nodes or not info.get("format")):
                continue
            format_ = info["format"]
            rates.append(tuple(
                f"{format_[key]['num']}/{format_[key]['denom']}" if key in format_ else None
                for key in ("framerate", "maxFramerate")))
        return rates

    def set_cursor(self, monitor, x, y):
        self.control("SetCursor", ("uint32", monitor), ("int32", x), ("int32", y))

    def clipboard(self):
        """The Wayland clipboard's text, exactly as set (None when empty)."""
        result = subprocess.run(self._as_user(["wl-paste", "--no-newline"]), env=self.env,
                                capture_output=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def shot(self, window):
        """A screenshot of the window's client area: a function (x, y) -> (r, g, b) in client
        pixels (the headless output has scale 1)."""
        x, y, width, height = window
        data = subprocess.run(self._as_user(["grim", "-t", "ppm", "-g",
                                             f"{x},{y} {width}x{height}", "-"]),
                              env=self.env, capture_output=True, check=True, timeout=30).stdout
        # P6 header: magic, width, height and maximum, each ended by one whitespace byte; the
        # pixels follow at once (and may themselves start with a whitespace byte).
        fields, start = [], 0
        while len(fields) < 4:
            end = start
            while data[end:end + 1] not in (b" ", b"\n", b"\t", b"\r"):
                end += 1
            fields.append(data[start:end])
            start = end + 1
        shot_width = int(fields[1])
        pixels = data[start:]

        def at(px, py):
            offset = (py * shot_width + px) * 3
            return tuple(pixels[offset:offset + 3])

        return at
