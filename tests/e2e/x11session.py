"""A private virtual X display for one end-to-end test run, and the real program on it.

Each session has its own display number (Xvfb picks a free one with -displayfd), its own
temporary folders (HOME, XDG folders, the program's folder and working directory), and stops
only the processes it started.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A session bus of the test's own, with no services to start.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

ATSPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ATSPI_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")


def process_states():
    """Every process's parent id and state letter, by process id, from /proc."""
    states = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        states[int(entry)] = (int(fields[1]), fields[0])
    return states


def descendants(pid):
    """The process ids of a process's children, their children and so on."""
    states = process_states()
    found, parents = [], {pid}
    while parents:
        children = {child for child, (parent, _) in states.items() if parent in parents}
        found.extend(children)
        parents = children
    return found


def stop(processes):
    """Ends the processes a test started, newest first: politely, then by force."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class X11Session:
    def __init__(self, width=1280, height=1024, window_manager=True, screen_depth=24,
                 more_screens=()):
        """more_screens: further X screens of the display, each (width, height, depth), each
        with its own root window (screen 1, 2, ...); the program runs on screen 0."""
        self.tmp = tempfile.mkdtemp(prefix="swatchhound-e2e-")
        self.size = (width, height)
        self.processes = []
        self.accessibility = None
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
             "-screen", "0", f"{width}x{height}x{screen_depth}",
             *[argument for number, (w, h, depth) in enumerate(more_screens, start=1)
               for argument in ("-screen", str(number), f"{w}x{h}x{depth}")]],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not report a display number")
                number += chunk
        self.display = ":" + number.decode().strip()
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
        self.env = dict(os.environ)
        # A Wayland session's variables would make the program refuse the X root.
        for key in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
                    "QT_SCALE_FACTOR", "XAUTHORITY"):
            self.env.pop(key, None)
        self.env.update({
            "DISPLAY": self.display,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
        })
        if window_manager:
            self.spawn(["openbox", "--sm-disable"])
            self.wait_for(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                           check=False).find("window id") >= 0, "window manager")

    # processes --------------------------------------------------------------------------
    def spawn(self, argv, env=None, cwd=None, **kwargs):
        process = subprocess.Popen(argv, env=env or self.env, cwd=cwd or self.tmp,
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), **kwargs)
        self.processes.append(process)
        return process

    def run(self, argv, check=True, input=None):
        result = subprocess.run(argv, env=self.env, cwd=self.tmp, capture_output=True,
                                text=True, check=False, input=input)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed: {result.stderr}")
        return result.stdout

    def close(self):
        # What the accessibility bus launcher started (the bus and the registry it starts) ends
        # with it, but is no child of the test's: it is waited for, and ended if it lingers.
        started = descendants(self.accessibility.pid) if self.accessibility else []
        stop(self.processes)
        try:
            self.wait_for(lambda: not any(process_states().get(pid, (0, "Z"))[1] != "Z"
                                          for pid in started), "the accessibility bus to end",
                          timeout=5)
        except TimeoutError:
            for pid in started:
                if process_states().get(pid, (0, "Z"))[1] != "Z":
                    os.kill(pid, signal.SIGKILL)
        self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @staticmethod
    def wait_for(predicate, what, timeout=15.0, interval=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(interval)
        raise TimeoutError(f"timed out waiting for {what}")

    # accessibility ----------------------------------------------------------------------
    def start_accessibility(self):
        """A session bus of this session's own and, on it, the desktop's accessibility bus
        launcher with accessibility switched on, as a desktop starts it for a screen reader:
        programs find the accessibility bus through the session bus, and readers through the
        display's root window. Both buses' sockets lie in this session's runtime folder."""
        for program, package in ((ATSPI_BUS_LAUNCHER, "at-spi2-core"),
                                 ("dbus-daemon", "dbus-daemon")):
            if shutil.which(program) is None:
                raise RuntimeError(f"{program} is missing: install {package}")
        config = os.path.join(self.tmp, "session-bus.conf")
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        with open(config, "w") as out:
            out.write(SESSION_BUS_CONFIG.format(socket=socket))
        self.spawn(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile"])
        self.wait_for(lambda: os.path.exists(socket), "the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"
        self.accessibility = self.spawn([ATSPI_BUS_LAUNCHER, "--launch-immediately", "--a11y=1"])
        self.wait_for(lambda: "unix:" in self.run(["xprop", "-root", "AT_SPI_BUS"], check=False),
                      "the accessibility bus")

    def accessible(self, *arguments):
        """Asks the accessibility tree through pyatspi, as a screen reader does, in a process
        of its own (atspi_reader.py) that finds this session's bus; gives its JSON answer."""
        result = subprocess.run([sys.executable, ATSPI_READER, *map(str, arguments)],
                                env=self.env, capture_output=True, text=True, timeout=60)
        if "No module named 'pyatspi'" in result.stderr:
            raise RuntimeError("pyatspi is missing: install python3-pyatspi")
        if result.returncode != 0:
            raise RuntimeError(f"atspi_reader.py {arguments} failed: {result.stderr}")
        return json.loads(result.stdout)

    # the screen -------------------------------------------------------------------------
    def paint_root(self, image):
        """Shows an image file on the root window, the whole screen behind every window."""
        # display exits with 1 after setting the background; its effect is what counts.
        self.run(["display", "-window", "root", image], check=False)

    def set_monitors(self, monitors):
        """Splits the screen into RandR monitors, each (name, x, y, width, height) in pixels.
        The first takes over the screen's outputs, which removes the automatic monitor (Xvfb
        refuses to delete it); the others have no output. Returns `xrandr --listmonitors`."""
        query = self.run(["xrandr", "--query"])
        outputs = [line.split()[0] for line in query.splitlines() if " connected" in line]
        for index, (name, x, y, width, height) in enumerate(monitors):
            geometry = f"{width}/{max(width // 4, 1)}x{height}/{max(height // 4, 1)}+{x}+{y}"
            owned = ",".join(outputs) if index == 0 and outputs else "none"
            self.run(["xrandr", "--setmonitor", name, geometry, owned])
        return self.run(["xrandr", "--listmonitors"])

    # the program ------------------------------------------------------------------------
    def start_program(self, exe, folder=None, cwd=None, extra_env=None, stderr=None,
                      launcher=()):
        """Copies the program into its own folder (its settings file lives beside it) and
        starts it there, through `launcher` (a command that ends by running its last argument)
        when given; returns (process, window id)."""
        folder = folder or os.path.join(self.tmp, "app")
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, "Swatchhound")
        if not os.path.exists(program):
            shutil.copy2(exe, program)
            manual = os.path.join(os.path.dirname(exe), "manual.html")
            if os.path.exists(manual):
                shutil.copy2(manual, folder)
        env = dict(self.env)
        env.update(extra_env or {})
        process = self.spawn([*launcher, program], env=env, cwd=cwd or folder,
                             stderr=stderr or subprocess.DEVNULL)
        window = self.wait_for(lambda: self.find_window(), "the Swatchhound window")
        return process, window

    def find_window(self, title="^Swatchhound : F2キーでキャプチャ$"):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", title], check=False)
        ids = out.split()
        return ids[0] if ids else None

    def geometry(self, window):
        """Client-area position and size: (x, y, width, height)."""
        out = self.run(["xdotool", "getwindowgeometry", "--shell", window])
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                int(values["HEIGHT"]))

    def client_origin(self, window):
        """The client area's top-left corner on the screen, in device pixels. (xdotool's
        geometry may be off by the frame under a reparenting window manager.)"""
        out = self.run(["xwininfo", "-id", window])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])

    def click(self, window, x, y, button=1):
        """Clicks at client coordinates of the window."""
        self.run(["xdotool", "mousemove", "--window", window, str(x), str(y),
                  "click", str(button)])

    def move_pointer(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def key(self, window, *keys):
        # Sent to the focused window: xdotool's --window sends synthetic events, which the
        # window manager and Qt treat differently from typed keys.
        self.activate(window)
        self.run(["xdotool", "key", *keys])

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", window], check=False)
        self.run(["xdotool", "windowfocus", "--sync", window], check=False)

    def frame_rect(self, window):
        """The window's outer rectangle on the screen: the window manager's frame around it,
        borders included, as (left, top, right, bottom) with right and bottom exclusive."""
        tree = self.run(["xwininfo", "-children", "-id", window])
        parent = [line for line in tree.splitlines() if "Parent window id" in line][0]
        frame = parent.split(":")[1].split()[0]
        info = self.run(["xwininfo", "-id", frame])
        values = {k.strip(): v.strip() for k, _, v in
                  (line.partition(":") for line in info.splitlines())}
        border = int(values["Border width"])
        left = int(values["Absolute upper-left X"]) - border
        top = int(values["Absolute upper-left Y"]) - border
        return (left, top, left + int(values["Width"]) + 2 * border,
                top + int(values["Height"]) + 2 * border)

    def clipboard(self):
        """What the X clipboard holds, as bytes."""
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                              capture_output=True, timeout=10).stdout

    def pixel(self, x, y):
        """One screen pixel as (r, g, b)."""
        out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth",
                              "8", "rgb:-"], env=self.env, capture_output=True,
                             check=True).stdout
        return tuple(out[:3])

    def screenshot(self, window=None, path=None):
        path = path or os.path.join(self.tmp, f"shot-{time.monotonic_ns()}.png")
        self.run(["import", "-window", window or "root", path])
        return path

    def pixels(self, path):
        """The image as a dict-free accessor: returns a function (x, y) -> (r, g, b)."""
        out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True, check=True).stdout.split()
        width = int(size[0])

        def at(x, y):
            offset = (y * width + x) * 3
            return tuple(out[offset:offset + 3])

        return at
