"""A private headless Wayland session for one end-to-end test: its own D-Bus session bus with no
services to start (so no desktop portal answers), a headless sway with XWayland, and the real
program in it, as a Wayland client or an X11 client through XWayland.

sway refuses to run as root, so under root the session and every client that talks to it run
as an unprivileged user. Each session has its own runtime folder, bus and displays, and stops
only the processes it started.
"""

import glob
import json
import os
import pwd
import re
import select
import shutil
import subprocess
import tempfile
import time

from x11session import SESSION_BUS_CONFIG, X11Session, stop

PACKAGES = {"sway": "sway", "slurp": "slurp", "Xwayland": "xwayland", "grim": "grim", "wtype": "wtype",
            "xdotool": "xdotool", "xclip": "xclip", "pipewire": "pipewire-bin",
            "/usr/libexec/xdg-desktop-portal": "xdg-desktop-portal",
            "/usr/libexec/xdg-desktop-portal-wlr": "xdg-desktop-portal-wlr",
            "dbus-daemon": "dbus-daemon", "setpriv": "util-linux", "convert": "imagemagick"}


# What Qt's Wayland plugin maps where it asks EGL whether it could draw window decorations:
# Mesa's EGL driver, its DRI driver and llvmpipe's LLVM.
MESA_LIBRARIES = ("libEGL_mesa", "_dri.so", "libLLVM")


def mesa_mapped(pid):
    """The Mesa libraries mapped into process `pid` (by their names' telling parts)."""
    with open(f"/proc/{pid}/maps") as maps:
        text = maps.read()
    return [name for name in MESA_LIBRARIES if name in text]


def missing_packages():
    """The Debian packages whose programs this session needs and cannot find."""
    return sorted({package for program, package in PACKAGES.items()
                   if shutil.which(program) is None and not os.access(program, os.X_OK)})


SWAY_CONFIG = """xwayland enable
{background}
exec sh -c 'printf %s "$DISPLAY" > {runtime}/display.part && mv {runtime}/display.part {runtime}/display'
"""


# The portal offers screenshots (and so PickColor) only beside an Access backend, which no
# wlroots backend has; a program outside a sandbox never has it asked, so naming one suffices.
ACCESS_PORTAL = """[portal]
DBusName=org.swatchhound.test.Access
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=sway;
"""

class WaylandSession:
    def __init__(self, background="#12ABEF", scanout=True):
        self.tmp = tempfile.mkdtemp(prefix="swatchhound-wl-")
        self.scanout = scanout
        self.processes = []
        self.user = self._unprivileged_user()
        # The user must reach its folders inside the test's own.
        os.chmod(self.tmp, 0o755)
        self.home = self._folder("home")
        self.runtime = self._folder("runtime")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "LANG": "C.UTF-8",
        }
        # The sanitizer build's settings (suppressions) reach the program too, with files the
        # unprivileged user can read.
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = re.sub(r"(suppressions=)([^:]+)",
                                       lambda m: m.group(1) + self.user_readable(m.group(2)),
                                       os.environ[key])
        try:
            self._start_bus()
            self._start_desktop(background)
        except BaseException:
            self.close()
            raise

    # setting up ------------------------------------------------------------------------
    @staticmethod
    def _unprivileged_user():
        if os.geteuid() != 0:
            return None
        entry = pwd.getpwnam("nobody")
        return entry.pw_uid, entry.pw_gid

    def _folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=0o700)
        if self.user is not None:
            os.chown(path, *self.user)
        return path

    def user_copy(self, path):
        """A copy of one of the tests' own files that the unprivileged user can run: the
        checkout may lie in a folder only its owner reads (root's home, or any home folder
        Debian 12 makes)."""
        folder = os.path.join(self.tmp, "helpers")
        if not os.path.isdir(folder):
            self._folder("helpers")
        copy = os.path.join(folder, os.path.basename(path))
        if not os.path.exists(copy):
            shutil.copy(path, copy)
            os.chmod(copy, 0o755)
        return copy

    def user_readable(self, path):
        """The file itself where the unprivileged user can read it, else a copy of it."""
        if self.user is None:
            return path
        real = os.path.realpath(path)
        folder = os.path.dirname(real)
        reachable = os.stat(real).st_mode & 0o004
        while reachable and folder != "/":
            reachable = os.stat(folder).st_mode & 0o001
            folder = os.path.dirname(folder)
        return path if reachable else self.user_copy(real)

    def _as_user(self, argv):
        if self.user is None:
            return list(argv)
        uid, gid = self.user
        return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", *argv]

    def _start_bus(self):
        config = os.path.join(self.tmp, "bus.conf")
        socket = os.path.join(self.runtime, "bus")
        with open(config, "w") as out:
            out.write(SESSION_BUS_CONFIG.format(socket=socket))
        os.chmod(config, 0o644)
        self.spawn(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile"])
        self.wait_for(lambda: os.path.exists(socket), "the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"

    def _start_desktop(self, background):
        self._start_sway(background)

    def _start_sway(self, background):
        """Without `scanout` sway composes every frame: a full-screen window it would hand to an
        output as it is keeps showing its first frame to screen copies on the headless backend,
        whatever the window draws after it."""
        # XWayland, run as the user, may not make the X sockets' shared folder as root would.
        if self.user is not None and not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)
        config = os.path.join(self.tmp, "sway.conf")
        with open(config, "w") as out:
            # Without a colour sway draws no background: the test paints its own.
            out.write(SWAY_CONFIG.format(
                background=f"output * bg {background} solid_color" if background else
                "swaybg_command -", runtime=self.runtime))
        os.chmod(config, 0o644)
        env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        self.log = os.path.join(self.tmp, "sway.log")
        with open(self.log, "w") as log:
            debug = [] if self.scanout else ["-Dnoscanout"]
            self.sway = self.spawn(["sway", *debug, "-c", config], env=env, stderr=log)
        self.wayland_display = self.wait_for(self._wayland_socket, "the sway socket")
        self.env["WAYLAND_DISPLAY"] = self.wayland_display
        self.env["SWAYSOCK"] = self.wait_for(
            lambda: next(iter(glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))), None),
            "the sway IPC socket")
        display_file = os.path.join(self.runtime, "display")
        self.x_display = self.wait_for(
            lambda: os.path.exists(display_file) and self.read(display_file).strip(),
            "the XWayland display")

    @staticmethod
    def read(path):
        with open(path, errors="replace") as source:
            return source.read()

    def _wayland_socket(self):
        if self.sway.poll() is not None:
            with open(self.log) as log:
                raise RuntimeError(f"sway ended with {self.sway.returncode}: {log.read()}")
        for path in glob.glob(os.path.join(self.runtime, "wayland-*")):
            if not path.endswith(".lock"):
                return os.path.basename(path)
        return None

    def start_portal(self):
        """The real desktop portal with its wlroots backend on PipeWire; its colour picker is
        the real slurp, which waits for a click."""
        portals = os.path.join(self.tmp, "portals")
        os.makedirs(portals)
        shutil.copy("/usr/share/xdg-desktop-portal/portals/wlr.portal", portals)
        with open(os.path.join(portals, "access.portal"), "w") as out:
            out.write(ACCESS_PORTAL)
        for path in (portals, *glob.glob(os.path.join(portals, "*"))):
            os.chmod(path, 0o755)
        env = dict(self.env, XDG_CURRENT_DESKTOP="sway", XDG_DESKTOP_PORTAL_DIR=portals)
        self.spawn(["pipewire"], env=env)
        self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")),
                      "PipeWire")
        self.spawn(["/usr/libexec/xdg-desktop-portal-wlr"], env=env)
        self.wait_for(lambda: self._owned("org.freedesktop.impl.portal.desktop.wlr"),
                      "the wlroots portal")
        self.portal_env = env
        self.start_frontend()

    def start_frontend(self):
        """(Re)starts the portal's front, the service programs talk to."""
        self.frontend = self.spawn(["/usr/libexec/xdg-desktop-portal"], env=self.portal_env)
        self.wait_for(lambda: self._owned("org.freedesktop.portal.Desktop"), "the portal")

    def stop_frontend(self):
        self.frontend.terminate()
        self.frontend.wait(timeout=10)
        self.wait_for(lambda: not self._owned("org.freedesktop.portal.Desktop"),
                      "the portal to go")

    def _owned(self, name):
        result = subprocess.run(
            self._as_user(["dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", f"string:{name}"]),
            env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in result.stdout

    # processes -------------------------------------------------------------------------
    def spawn(self, argv, env=None, cwd=None, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL):
        process = subprocess.Popen(self._as_user(argv), env=env or self.env,
                                   cwd=cwd or self.tmp, stdout=stdout, stderr=stderr,
                                   stdin=stdin)
        self.processes.append(process)
        return process

    def run(self, argv, check=True):
        result = subprocess.run(self._as_user(argv), env=self.env, cwd=self.tmp,
                                capture_output=True, text=True, check=False, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed: {result.stderr}")
        return result.stdout

    def close(self):
        stop(self.processes)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    wait_for = staticmethod(X11Session.wait_for)
    pixels = staticmethod(lambda path: X11Session.pixels(None, path))

    # the program -----------------------------------------------------------------------
    def start_program(self, exe, through_xwayland, session_variables=True, settings=None,
                      screen_copy=True):
        """Starts a copy of the program in its own folder, as a Wayland client or through
        XWayland; returns (process, path of its standard error). Without `screen_copy` F2 keeps
        to the desktop portal's picker, as on a desktop that offers no screen copy."""
        env = dict(self.env)
        if not screen_copy:
            env["SWATCHHOUND_SCREEN_BACKEND"] = "portal"
        if through_xwayland:
            env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.x_display})
        else:
            env.update({"QT_QPA_PLATFORM": "wayland"})
        if session_variables:
            env["XDG_SESSION_TYPE"] = "wayland"
        else:  # as after sudo or a cleared environment: only the X display is known
            env.pop("WAYLAND_DISPLAY", None)
        process, self.stderr_path = self.start_in_folder(exe, "app", env, settings)
        return process, self.stderr_path

    def start_in_folder(self, exe, folder, env, settings=None):
        """Starts a copy of the program in a folder of its own with `env` (a second start in
        the same folder runs the same copy with the settings it left), writing its settings
        file first when given; returns (process, path of its standard error)."""
        path = os.path.join(self.tmp, folder)
        program = os.path.join(path, "Swatchhound")
        if not os.path.isdir(path):
            self._folder(folder)
            shutil.copy2(exe, program)
            os.chmod(program, 0o755)
        self.app_folder = path
        if settings is not None:
            ini = os.path.join(path, "Swatchhound.ini")
            with open(ini, "w") as out:
                out.write(settings)
            if self.user is not None:
                os.chown(ini, *self.user)
        # The sanitizer build keeps the program's libraries mapped for its leak check.
        preload = os.environ.get("SWATCHHOUND_PROGRAM_PRELOAD")
        if preload:
            env = dict(env, LD_PRELOAD=" ".join(self.user_readable(path)
                                                for path in preload.split()))
        stderr_path = os.path.join(path, "program.err")
        with open(stderr_path, "w") as err:
            process = self.spawn([program], env=env, cwd=path, stderr=err)
        return process, stderr_path

    def tree(self):
        """sway's tree of outputs, workspaces and windows."""
        return json.loads(self.run(["swaymsg", "-t", "get_tree", "-r"]))

    def node(self, pid):
        """sway's node of the window of process `pid` (its "border" is "csd" where the program
        draws its own frame), or None."""
        stack = [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("pid") == pid:
                return node
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return None

    def window(self, title="Swatchhound : F2キーでキャプチャ"):
        """The mapped window's client area on the screen, (x, y, width, height), or None."""
        stack = [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("name") == title and node.get("visible"):
                rect, inner = node["rect"], node["window_rect"]
                return (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"],
                        inner["height"])
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return None

    def screenshot(self, output=None):
        """The whole layout, or one output at its device pixels."""
        path = os.path.join(self.runtime, f"shot-{time.monotonic_ns()}.png")
        self.run(["grim", *(["-o", output] if output else []), path])
        return path

    def placed_window(self):
        """The window's client area once sway has framed and placed it: the same on two
        reads a moment apart (the first reads may come before its title bar)."""
        first = self.window()
        time.sleep(0.2)
        return first if first is not None and first == self.window() else None

    def _x(self, argv):
        env = dict(self.env, DISPLAY=self.x_display)
        return subprocess.run(self._as_user(argv), env=env, capture_output=True, timeout=30)

    def x_click(self, point=None, button=1):
        """Clicks with XWayland's own pointer (X programs only), moved to a point of the screen
        first when one is given."""
        move = ["mousemove", "--sync", str(point[0]), str(point[1])] if point else []
        self._x(["xdotool", *move, "click", str(button)])

    def x_clipboard(self):
        return self._x(["xclip", "-selection", "clipboard", "-o"]).stdout

    def key(self, through_xwayland, *keys):
        """Presses keys (xdotool's names) in the focused window: through XWayland's own test
        extension for an X client (XWayland applies a virtual keyboard's keymap too late for
        the first keys), through the compositor's virtual keyboard for a Wayland client."""
        if through_xwayland:
            self._x(["xdotool", "key", *keys]).check_returncode()
            return
        args = []
        for key in keys:
            *modifiers, name = key.split("+")
            args += [arg for modifier in modifiers for arg in ("-M", modifier)]
            args += ["-k", name]
            args += [arg for modifier in modifiers for arg in ("-m", modifier)]
        # A new virtual keyboard's keymap reaches the client with the first keys, which it may
        # still read with the old one: wtype lets the keymap go ahead of the keys. (Nothing in
        # the client shows when the keymap has arrived, so this cannot wait for a condition.)
        self.run(["wtype", "-s", "150", *args])

    # wlroots outputs, a pattern and a pointer ------------------------------------------
    def set_outputs(self, outputs):
        """Gives headless sway the outputs `outputs` lists, (name, x, y, width, height, scale)
        with position in logical and size in device pixels, making the missing ones first."""
        names = lambda: [o["name"] for o in json.loads(self.run(["swaymsg", "-r", "-t",
                                                                "get_outputs"]))]
        while len(names()) < len(outputs):
            self.run(["swaymsg", "create_output"])
        for name, x, y, width, height, scale in outputs:
            self.run(["swaymsg", f"output {name} mode {width}x{height} position {x} {y} "
                      f"scale {scale}"])
        want = {(n, x, y) for n, x, y, *_ in outputs}
        self.wait_for(lambda: want <= {(o["name"], o["rect"]["x"], o["rect"]["y"]) for o in
                                       json.loads(self.run(["swaymsg", "-r", "-t",
                                                            "get_outputs"]))},
                      "the outputs in place")

    def focus_output(self, name):
        self.run(["swaymsg", f"focus output {name}"])

    def pattern_image(self, output, mark, width, height):
        """A PNG of pattern_window.py's pattern over `width` x `height` device pixels, marked
        with `mark`, for `output`'s background (swaybg draws a centred image of the output's own
        size one to one); returns its path."""
        import struct
        import zlib
        from pattern_window import pattern
        rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pattern(x, y, mark))
                        for y in range(height))
        chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                    struct.pack(">I", zlib.crc32(kind + data)))
        path = os.path.join(self.tmp, f"pattern-{output}.png")
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" +
                      chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
        os.chmod(path, 0o644)
        return path

    def paint_backgrounds(self, backgrounds):
        """Paints outputs' backgrounds, {output: an image's path or a colour "#RRGGBB"}, with a
        swaybg of the test's own, for a session started without a background; returns the
        painter, which unpaint ends. Returns at once: read the screen to know when they show."""
        argv = ["swaybg"]
        for name, fill in backgrounds.items():
            argv += ["-o", name, *(["-c", fill] if fill.startswith("#") else
                                   ["-i", fill, "-m", "center"])]
        return self.spawn(argv)

    def unpaint(self, painter):
        """Ends a painter: its backgrounds go at once, leaving sway's bare grey."""
        stop([painter])
        if painter in self.processes:
            self.processes.remove(painter)

    def device_pixel(self, x, y, scale):
        """The colour the compositor shows at the device pixel in the top-left corner of the
        logical point (x, y) (whole numbers) of an output at `scale`."""
        result = subprocess.run(
            self._as_user(["grim", "-g", f"{x},{y} 1x1", "-s", str(scale), "-t", "ppm", "-"]),
            env=self.env, capture_output=True, timeout=30, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"grim failed: {result.stderr.decode(errors='replace')}")
        # A binary PPM: "P6", width, height and the largest value, each ended by one
        # whitespace byte, then RGB bytes (which may themselves look like whitespace).
        data, fields, at = result.stdout, [], 0
        while len(fields) < 4 and at < len(data):
            end = at
            while end < len(data) and data[end:end + 1] not in (b" ", b"\n", b"\t", b"\r"):
                end += 1
            if end > at:
                fields.append(data[at:end])
            at = end + 1
        if fields[:1] != [b"P6"] or fields[3:] != [b"255"] or len(data) < at + 3:
            raise RuntimeError(f"grim gave no 8-bit PPM: {fields}")
        return tuple(data[at:at + 3])

    def show_pattern(self, output, mark):
        """A full-screen window on `output` painting pattern_window.py's pattern over its device
        pixels, marked with `mark`; returns its process."""
        self.focus_output(output)
        here = os.path.dirname(os.path.abspath(__file__))
        process = self.spawn(["/usr/bin/python3", os.path.join(here, "pattern_window.py"),
                              "--device-pixels", str(mark)],
                             env=dict(self.env, GDK_BACKEND="wayland"), stdout=subprocess.PIPE)
        ready, _, _ = select.select([process.stdout], [], [], 60)
        if not ready or process.stdout.readline().strip() != b"shown":
            raise RuntimeError("the pattern window did not show")
        # Shown by the toolkit is not yet full screen on the output: wait for its corner.
        self.wait_for(lambda: self.pixels(self.screenshot(output))(0, 0) == (0, 0, mark << 6),
                      f"the pattern on {output}")
        return process

    def start_pointer(self, fixture, width, height):
        """The virtual pointer (tests/e2e/wlr_input) over a layout of `width` x `height`."""
        self.pointer = self.spawn([fixture, str(width), str(height)], stdout=subprocess.PIPE,
                                  stdin=subprocess.PIPE)
        self.pointer_in = self.pointer.stdin
        line = self.pointer.stdout.readline().decode().strip()
        if line != "ready":
            raise RuntimeError(f"the virtual pointer did not start: {line}")

    def pointer_command(self, command):
        self.pointer_in.write(command.encode() + b"\n")
        self.pointer_in.flush()
        answer = self.pointer.stdout.readline().decode().strip()
        if answer != "ok":
            raise RuntimeError(f"virtual pointer: {command}: {answer}")

    def move(self, x, y):
        self.pointer_command(f"move {x} {y}")

    def click(self, x=None, y=None, button=272):
        if x is not None:
            self.move(x, y)
        self.pointer_command(f"button {button} 1")
        self.pointer_command(f"button {button} 0")
