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
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.portal.stdout], [], [], left)[0]:
                raise TimeoutError("timed out waiting for the fake portal: " +
                                   self.read(self.portal_log))
            chunk = os.read(self.portal.stdout.fileno(), 1)
            if not chunk:
                raise RuntimeError(f"the fake portal ended: {self.read(self.portal_log)}")
            line += chunk
        if line.strip() != b"ready":
            raise RuntimeError(f"the fake portal said {line!r}")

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

    def click(self, point, button="button1"):
        """Clicks with the compositor's own pointer at a point of the screen (the headless
        desktop has no pointer device)."""
        self.run(["swaymsg", "seat", "-", "cursor", "set", str(point[0]), str(point[1])])
        self.run(["swaymsg", "seat", "-", "cursor", "press", button])
        self.run(["swaymsg", "seat", "-", "cursor", "release", button])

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
