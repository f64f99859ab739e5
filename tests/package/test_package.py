"""The Debian package on this machine: lintian passes it, apt-get installs it with what it
depends on, the installed program starts from its desktop file under a private Xvfb, captures and
copies, keeps its settings in the per-user folder, and a purge leaves none of its files.

Installs system-wide, so it needs root; scripts/test runs it after the other tests:
    /usr/bin/python3 tests/package/test_package.py <package.deb> <version> -v
"""

import configparser
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from controls import (COPY_BUTTON, EXIT_BUTTON, list_line,  # noqa: E402
                      type_template, wait_for_swatch)
from x11session import X11Session  # noqa: E402

PACKAGE = None
VERSION = None
NAME = "swatchhound"
APP_ID = "io.github.swatchhound.Swatchhound"
DESKTOP_FILE = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
COLOUR = (0x12, 0xAB, 0xEF)
# What no library link shows, and what the Wayland path uses.
RUNTIME_DEPENDS = ["fonts-noto-cjk", "fonts-dejavu-core", "fonts-dejavu-extra", "fonts-vlgothic",
                   "qt6-translations-l10n"]
RECOMMENDS = ["qt6-wayland", "xdg-desktop-portal", "pipewire"]


# Waits for another apt-get (an automatic update, say) rather than failing at once.
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=300"]


def run(argv, **kwargs):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8")
    return subprocess.run(argv, capture_output=True, text=True, env=env, **kwargs)


def installed():
    result = run(["dpkg-query", "-W", "-f=${Status}", NAME])
    return result.returncode == 0 and "installed" in result.stdout.split()


def field(name):
    return run(["dpkg-deb", "-f", PACKAGE, name], check=True).stdout.strip()


def names(relation):
    """The package names of a Depends or Recommends field, alternatives included."""
    return {alternative.split()[0] for entry in relation.split(",")
            for alternative in entry.split("|") if alternative.strip()}


@unittest.skipUnless(os.geteuid() == 0, "installing a package system-wide needs root")
class PackageTest(unittest.TestCase):
    def test_fields_and_lintian(self):
        self.assertEqual(field("Package"), NAME)
        self.assertEqual(field("Version"), VERSION)
        self.assertEqual(field("Section"), "graphics")
        self.assertEqual(field("Priority"), "optional")
        self.assertEqual(field("Homepage"), "")
        depends = names(field("Depends"))
        for package in RUNTIME_DEPENDS + ["libc6", "libqt6widgets6", "libqt6gui6", "libxcb1"]:
            self.assertIn(package, depends, "Depends: the libraries it links and the faces and "
                          "texts it uses")
        self.assertTrue(set(RECOMMENDS) <= names(field("Recommends")), field("Recommends"))

        # Errors and warnings fail; each override in the package says why it is there.
        result = run(["lintian", "--fail-on", "error,warning", "--display-info", PACKAGE])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print("lintian:", result.stdout or "(nothing to report)", file=sys.stderr)

    def test_installs_runs_and_purges_cleanly(self):
        if installed():
            run([*APT_GET, "purge", "-y", NAME], check=True)
        contents = [line.split()[-1].lstrip(".").rstrip("/")
                    for line in run(["dpkg-deb", "-c", PACKAGE], check=True).stdout.splitlines()]
        contents = [path for path in contents if path]
        existed_before = {path for path in contents if os.path.lexists(path)}
        self.addCleanup(lambda: installed() and run([*APT_GET, "purge", "-y", NAME]))

        result = run([*APT_GET, "install", "-y", os.path.abspath(PACKAGE)])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        listed = run(["dpkg", "-L", NAME], check=True).stdout.split()
        self.assertIn("/usr/bin/swatchhound", listed)

        for validator in (["desktop-file-validate", DESKTOP_FILE],
                          ["appstreamcli", "validate", "--no-net", METAINFO]):
            result = run(validator)
            self.assertEqual(result.returncode, 0, f"{validator}: {result.stdout}{result.stderr}")

        # The one version: the package's, --version's and the metainfo's release.
        self.assertEqual(run(["swatchhound", "--version"], check=True).stdout,
                         f"Swatchhound {VERSION}\n")
        with open(METAINFO, encoding="utf-8") as file:
            self.assertIn(f'<release version="{VERSION}"', file.read())

        self.run_from_the_desktop_file()

        result = run([*APT_GET, "purge", "-y", NAME])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(installed())
        left = [path for path in set(listed) | set(contents)
                if path not in existed_before and os.path.lexists(path)]
        self.assertEqual(left, [], "files of the package left after the purge")

    def run_from_the_desktop_file(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_FILE, encoding="utf-8")
        command = shlex.split(entry["Desktop Entry"]["Exec"])
        with X11Session() as session:
            image = os.path.join(session.tmp, "colour.png")
            subprocess.run(["convert", "-size", "64x64", "xc:#%02x%02x%02x" % COLOUR, image],
                           check=True)
            session.paint_root(image)
            # A writable working directory: an installed program writes nothing there.
            work = os.path.join(session.tmp, "work")
            os.makedirs(work)
            process = session.spawn(command, cwd=work, stderr=subprocess.PIPE)
            window = session.wait_for(lambda: session.find_window(), "the Swatchhound window")
            session.activate(window)
            type_template(session, window, "#%R%G%B")
            session.move_pointer(20, 20)
            wait_for_swatch(session, window, COLOUR)
            session.run(["xdotool", "key", "F2", "F2"])
            session.click(window, *list_line(1))
            session.run(["xdotool", "keydown", "ctrl"])
            session.click(window, *list_line(0))
            session.run(["xdotool", "keyup", "ctrl"])
            session.click(window, *COPY_BUTTON)
            session.wait_for(lambda: session.clipboard() == b"#12ABEF\r\n" * 2,
                             "the two copied lines, each with CR LF", timeout=10)
            session.click(window, *EXIT_BUTTON)
            _, errors = process.communicate(timeout=10)
            self.assertEqual(process.returncode, 0, errors.decode())

            settings = os.path.join(session.env["XDG_CONFIG_HOME"], "Swatchhound",
                                    "Swatchhound.ini")
            with open(settings, encoding="utf-8") as file:
                lines = file.read().splitlines()
            self.assertEqual(lines[:2], ["[FormatHistory]", "item0=#%R%G%B"])
            self.assertIn("[WindowState]", lines)
            self.assertEqual(os.listdir(work), [], "nothing written to the working directory")
            self.assertFalse(os.path.lexists("/usr/bin/swatchhound.ini"))


if __name__ == "__main__":
    PACKAGE = sys.argv.pop(1)
    VERSION = sys.argv.pop(1)
    unittest.main()
