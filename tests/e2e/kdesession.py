"""A private headless KDE desktop for one end-to-end test module: KWin on a virtual screen
(software rendering), PipeWire and WirePlumber, the permission store, KDE's portal backend and
the portal itself (or KWin alone), all on the session's own bus and runtime folder, started (as
the session's unprivileged user) and stopped by the test.

The test moves and clicks through KWin's fake-input protocol (tests/e2e/kwin_input, a small
Wayland client) and sees through KWin's screenshot API (tests/e2e/kwin_shot.py). KWin offers both
only to programs whose desktop files name them: the session writes those files for its two
helpers."""

import json
import os
import re
import shutil
import subprocess

from gnomesession import PYTHON, Shot
from screencastsession import ScreenCastSession

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (1280, 1024)
KWIN = "/usr/bin/kwin_wayland"
BACKEND = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
QT5_QML = "/usr/lib/x86_64-linux-gnu/qt5/qml"

PACKAGES = {KWIN: "kwin-wayland", BACKEND: "xdg-desktop-portal-kde",
            "/usr/libexec/xdg-desktop-portal": "xdg-desktop-portal",
            "/usr/libexec/xdg-permission-store": "xdg-desktop-portal",
            # The share dialog: a Qt 5 Wayland client, its QML from Plasma, Kirigami and PipeWire.
            QT5_QML + "/org/kde/taskmanager": "plasma-workspace",
            QT5_QML + "/org/kde/kirigami.2": "qml-module-org-kde-kirigami2",
            QT5_QML + "/org/kde/pipewire": "qml-module-org-kde-pipewire",
            "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so": "qtwayland5",
            "pw-dump": "pipewire-bin",
            "kbuildsycoca5": "libkf5service-bin",
            "pipewire": "pipewire-bin", "wireplumber": "wireplumber", "pw-cli": "pipewire-bin",
            "dbus-daemon": "dbus-daemon", "dbus-send": "dbus-bin", "setpriv": "util-linux"}
MODULES = {"gi": "python3-gi"}

BUTTON_LEFT = 272  # Linux's BTN_LEFT

# KWin lets a program use a restricted Wayland protocol or D-Bus API when the desktop file whose
# Exec is that program's executable names it.
HELPER_ENTRY = """[Desktop Entry]
Type=Application
Name=Swatchhound test {name}
Exec={exec}
NoDisplay=true
{key}={interface}
"""


def missing_packages():
    """The Debian packages whose programs and modules this desktop needs and cannot find."""
    missing = {package for path, package in PACKAGES.items()
               if shutil.which(path) is None and not os.path.exists(path)}
    for module, package in MODULES.items():
        if subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True).returncode:
            missing.add(package)
    return sorted(missing)


# Lists KWin's windows into its log through KWin's scripting API, one line each after a mark,
# then the mark alone.
WINDOWS_SCRIPT = """var windows = workspace.clientList();
for (var i = 0; i < windows.length; ++i) {
    var w = windows[i];
    print("%(mark)s " + JSON.stringify({pid: w.pid, caption: w.caption, noBorder: w.noBorder,
                                        frame: w.frameGeometry, buffer: w.bufferGeometry}));
}
print("%(mark)s");
"""


class KdeSession(ScreenCastSession):
    def __init__(self, fake_input, portal=True):
        """With `portal`, PipeWire and KDE's desktop portal run too; without, KWin and the test's
        hands and eyes alone."""
        self.fake_input = fake_input
        self.with_portal = portal
        self.hands = self.eyes = None
        self.scripts = 0
        super().__init__()

    # the desktop -----------------------------------------------------------------------
    def _start_desktop(self, background):
        applications = os.path.join(self._folder("share"), "applications")
        os.makedirs(applications)
        if self.user is not None:
            os.chown(applications, *self.user)
        self.env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
                         "KDE_SESSION_VERSION": "5",
                         "XDG_DATA_DIRS": f"{os.path.dirname(applications)}:/usr/share",
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "QT_QUICK_BACKEND": "software"})
        if self.with_portal:
            self.start_pipewire()
        # KWin finds the helpers' desktop files through KDE's service cache: built once, before
        # anyone looks, rather than by whichever program looks first while another rebuilds it.
        self._helper_entry(applications, "input", self._copy_hands(), "X-KDE-Wayland-Interfaces",
                           "org_kde_kwin_fake_input")
        # The screenshot API checks the caller's executable. The system's interpreter has a
        # desktop file of its own, which KWin may find first: the helper runs a copy of it.
        self.eyes_program = os.path.join(self._folder("eyes"), "python3")
        shutil.copy(os.path.realpath(PYTHON), self.eyes_program)
        os.chmod(self.eyes_program, 0o755)
        self._helper_entry(applications, "shot", self.eyes_program,
                           "X-KDE-DBUS-Restricted-Interfaces", "org.kde.KWin.ScreenShot2")
        self.run(["kbuildsycoca5", "--noincremental"])
        # The packaged KWin carries a file capability (to raise its own limits) that a container
        # may refuse to grant: a plain copy runs without it.
        kwin = os.path.join(self._folder("kwin"), "kwin_wayland")
        shutil.copy(KWIN, kwin)
        os.chmod(kwin, 0o755)
        self.wayland_display = "swatchhound-kde"
        self.log = os.path.join(self.tmp, "kwin.log")
        with open(self.log, "w") as log:
            # Its scripts' output goes to the log.
            self.kwin = self.spawn(
                [kwin, "--virtual", "--socket", self.wayland_display, "--width", str(SIZE[0]),
                 "--height", str(SIZE[1]), "--no-lockscreen", "--no-global-shortcuts",
                 "--no-kactivities"], stdout=log, stderr=log,
                env=dict(self.env, QT_LOGGING_RULES="kwin_scripting.debug=true"))
        self.wait_for(self._kwin_ready, "KWin", timeout=60)
        self.env["WAYLAND_DISPLAY"] = self.wayland_display
        self.hands_log = os.path.join(self.tmp, "hands.log")
        self.hands = self._helper([self.hands_program], self.hands_log)
        self.eyes_log = os.path.join(self.tmp, "eyes.log")
        self.eyes = self._helper([self.eyes_program, self.user_copy(os.path.join(HERE, "kwin_shot.py"))],
                                 self.eyes_log)
        # KDE's share dialog is a Qt 5 program: on this desktop, not on an X display.
        if self.with_portal:
            self.start_desktop_portal("kde", [BACKEND], "org.freedesktop.impl.portal.desktop.kde",
                                      QT_QPA_PLATFORM="wayland")

    def _kwin_ready(self):
        if self.kwin.poll() is not None:
            raise RuntimeError(f"KWin ended with {self.kwin.returncode}: {self.read(self.log)}")
        return os.path.exists(os.path.join(self.runtime, self.wayland_display)) and \
            self._owned("org.kde.KWin")

    def _helper_entry(self, applications, name, program, key, interface):
        with open(os.path.join(applications, f"swatchhound-test-{name}.desktop"), "w") as out:
            out.write(HELPER_ENTRY.format(name=name, exec=program, key=key, interface=interface))

    def _copy_hands(self):
        self.hands_program = self.user_copy(self.fake_input)
        return self.hands_program

    def _helper(self, argv, log_path):
        """A helper that answers commands line by line, once it has said it is ready."""
        with open(log_path, "w") as log:
            process = subprocess.Popen(self._as_user(argv), env=self.env, cwd=self.tmp,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.processes.append(process)
        answer = self.answer(process, os.path.basename(argv[-1]), log_path, timeout=30)
        if answer != "ready":
            raise RuntimeError(f"{argv[-1]} said {answer!r}: {self.read(log_path)}")
        return process

    # eyes and hands --------------------------------------------------------------------
    def _command(self, helper, log, *words):
        helper.stdin.write((" ".join(str(word) for word in words) + "\n").encode())
        helper.stdin.flush()
        answer = self.answer(helper, os.path.basename(log), log)
        if not answer.startswith("ok"):
            raise RuntimeError(f"{words} failed: {answer}")
        return answer

    def move(self, x, y):
        self._command(self.hands, self.hands_log, "move", x, y)

    def click(self, point):
        self.move(*point)
        self._command(self.hands, self.hands_log, "button", BUTTON_LEFT, 1)
        self._command(self.hands, self.hands_log, "button", BUTTON_LEFT, 0)

    def shot(self):
        """The screen as it is now."""
        path = os.path.join(self.runtime, "shot.ppm")
        self._command(self.eyes, self.eyes_log, "shot", path)
        return Shot(path)

    def windows(self):
        """KWin's windows as its scripting API sees them: for each a dict with pid, caption,
        noBorder (KWin draws no frame) and frame and buffer geometries (x, y, width, height)."""
        self.scripts += 1
        mark = f"swatchhound-windows-{self.scripts}"
        script = os.path.join(self.tmp, f"{mark}.js")
        with open(script, "w") as out:
            out.write(WINDOWS_SCRIPT % {"mark": mark})
        os.chmod(script, 0o644)
        scripting = ["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin"]
        loaded = self.run([*scripting, "/Scripting", "org.kde.kwin.Scripting.loadScript",
                           f"string:{script}", f"string:{mark}"])
        number = re.search(r"int32 (-?\d+)", loaded).group(1)
        # KWin 5.27 puts each script on the object path of its number.
        self.run([*scripting, f"/{number}", "org.kde.kwin.Script.run"])
        try:
            lines = self.wait_for(
                lambda: (lambda lines: lines if any(line.endswith(mark) for line in lines)
                         else None)(self.read(self.log).splitlines()),
                "KWin's list of windows", timeout=10)
            return [json.loads(line.split(mark + " ", 1)[1]) for line in lines
                    if mark + " " in line]
        finally:
            self.run([*scripting, "/Scripting", "org.kde.kwin.Scripting.unloadScript",
                      f"string:{mark}"], check=False)

    def window(self, pid):
        """The window of process `pid` as windows() gives it, or None."""
        return next((w for w in self.windows() if w["pid"] == pid), None)

    # the program -----------------------------------------------------------------------
    def start_program(self, exe, folder="app", **variables):
        """Starts a copy of the program as a Wayland client in a folder of its own, with
        `variables` added to its environment; returns (process, path of its standard error)."""
        env = dict(self.env, XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland", **variables)
        return self.start_in_folder(exe, folder, env)
