"""The Debian package on this machine: lintian passes it, its files carry the release's time,
apt-get installs it with what it depends on (its doc folder left out, as minimal systems do), the
installed program starts from its desktop file under a private Xvfb, captures and copies, opens
the installed manual even with a file planted where its build tree was, keeps its settings in the
per-user folder, and a purge leaves none of its files.

Installs system-wide, so it needs root; scripts/test runs it after the other tests:
    /usr/bin/python3 tests/package/test_package.py <package.deb> <version> -v
"""

import calendar
import configparser
import io
import os
import re
import shlex
import subprocess
import sys
import tarfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from controls import (COPY_BUTTON, EXIT_BUTTON, MANUAL_LINK, list_line,  # noqa: E402
                      type_template, wait_for_swatch)
from x11session import X11Session  # noqa: E402

PACKAGE = None
VERSION = None
NAME = "swatchhound"
APP_ID = "io.github.swatchhound.Swatchhound"
DESKTOP_FILE = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
MANUAL = "/usr/share/swatchhound/manual.html"
DOC_FOLDER = "/usr/share/doc/swatchhound"
COLOUR = (0x12, 0xAB, 0xEF)
SOURCE_TREE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# What no library link shows: the faces the layout was measured with.
RUNTIME_DEPENDS = ["fonts-dejavu-core", "fonts-dejavu-extra", "fonts-vlgothic"]
# The captions' first Japanese face and Qt's Japanese texts, which the program does without, and
# what the Wayland path uses.
RECOMMENDS = ["fonts-noto-cjk", "qt6-translations-l10n", "qt6-wayland", "xdg-desktop-portal",
              "pipewire", "xdg-utils"]
SUGGESTS = "xdg-desktop-portal-gnome | xdg-desktop-portal-kde"


# Waits for another apt-get (an automatic update, say) rather than failing at once.
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=300"]


def run(argv, text=True, **kwargs):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8", TZ="UTC")
    return subprocess.run(argv, capture_output=True, text=text, env=env, **kwargs)


def installed():
    result = run(["dpkg-query", "-W", "-f=${Status}", NAME])
    return result.returncode == 0 and "installed" in result.stdout.split()


def field(name):
    return run(["dpkg-deb", "-f", PACKAGE, name], check=True).stdout.strip()


def build_tree():
    """Where the package was built: the package lies in the build folder's package/ folder."""
    return os.path.dirname(os.path.dirname(os.path.realpath(PACKAGE)))


def data_members():
    """The package's files, directories and links, as tar members with their contents' reader."""
    tar = run(["dpkg-deb", "--fsys-tarfile", PACKAGE], check=True, text=False).stdout
    return tarfile.open(fileobj=io.BytesIO(tar))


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
            self.assertIn(package, depends, "Depends: the libraries it links and the faces it "
                          "uses")
        self.assertEqual(depends & set(RECOMMENDS), set(), "what the program does without is "
                         "no dependency")
        self.assertEqual(names(field("Recommends")), set(RECOMMENDS), field("Recommends"))
        self.assertEqual(field("Suggests"), SUGGESTS, "the portals that give live colours")

        # Errors and warnings fail; each override in the package says why it is there.
        result = run(["lintian", "--fail-on", "error,warning", "--display-info", PACKAGE])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print("lintian:", result.stdout or "(nothing to report)", file=sys.stderr)

    def test_the_release_time_and_no_build_path(self):
        # The release's date at noon UTC, as the changelog has it: the same version packed again
        # gives the same package.
        with data_members() as tar:
            metainfo = tar.extractfile(f".{METAINFO}").read().decode()
            date = re.search(rf'<release version="{re.escape(VERSION)}" date="([^"]+)"',
                             metainfo).group(1)
            release = calendar.timegm(time.strptime(date + " 12:00", "%Y-%m-%d %H:%M"))
            times = {member.name: member.mtime for member in tar.getmembers()}
            program = tar.extractfile("./usr/bin/swatchhound").read()
        self.assertEqual({name for name, mtime in times.items() if mtime != release}, set(),
                         f"files without the release's time {release} ({date} 12:00 UTC)")
        members = run(["ar", "tv", PACKAGE], check=True).stdout.splitlines()
        self.assertEqual([member.split()[-1] for member in members],
                         ["debian-binary", "control.tar.gz", "data.tar.xz"])
        stamp = time.strftime("%b %e %H:%M %Y", time.gmtime(release))
        self.assertEqual([member for member in members if stamp not in member], [],
                         f"archive members without the release's time {stamp}")
        # An installed program knows only installed places: none of the build's or the source's.
        for tree in (build_tree(), SOURCE_TREE):
            for encoding in ("utf-8", "utf-16-le"):  # QStringLiteral's text is UTF-16
                self.assertNotIn(tree.encode(encoding), program,
                                 f"{tree} is in the packaged program ({encoding})")

    def test_installs_runs_and_purges_cleanly(self):
        if installed():
            run([*APT_GET, "purge", "-y", NAME], check=True)
        contents = [line.split()[-1].lstrip(".").rstrip("/")
                    for line in run(["dpkg-deb", "-c", PACKAGE], check=True).stdout.splitlines()]
        contents = [path for path in contents if path]
        existed_before = {path for path in contents if os.path.lexists(path)}
        self.addCleanup(lambda: installed() and run([*APT_GET, "purge", "-y", NAME]))

        # Its doc folder's files left out, as minimal systems leave out every package's: the
        # program needs nothing there.
        result = run([*APT_GET, "install", "-y",
                      f"-oDPkg::Options::=--path-exclude={DOC_FOLDER}/*",
                      os.path.abspath(PACKAGE)])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        listed = run(["dpkg", "-L", NAME], check=True).stdout.split()
        self.assertIn("/usr/bin/swatchhound", listed)
        self.assertEqual(os.listdir(DOC_FOLDER) if os.path.isdir(DOC_FOLDER) else [], [])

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
        # A file another user could create where the package's build tree put its manual.
        planted = os.path.join(build_tree(), "manual.html")
        kept = planted + ".kept"
        if os.path.lexists(planted):
            os.replace(planted, kept)
            self.addCleanup(os.replace, kept, planted)
        else:
            self.addCleanup(os.remove, planted)
        with open(planted, "w", encoding="utf-8") as page:
            page.write("<p>planted</p>")
        with X11Session() as session:
            image = os.path.join(session.tmp, "colour.png")
            subprocess.run(["convert", "-size", "64x64", "xc:#%02x%02x%02x" % COLOUR, image],
                           check=True)
            session.paint_root(image)
            # A writable working directory: an installed program writes nothing there.
            work = os.path.join(session.tmp, "work")
            os.makedirs(work)
            # What the manual link starts, written down instead of opened.
            opened = os.path.join(session.tmp, "opened.txt")
            launchers = os.path.join(session.tmp, "bin")
            os.makedirs(launchers)
            with open(os.path.join(launchers, "xdg-open"), "w", encoding="utf-8") as script:
                script.write(f"#!/bin/sh\necho \"$@\" >> {opened}\n")
            os.chmod(os.path.join(launchers, "xdg-open"), 0o755)
            env = dict(session.env, PATH=launchers + os.pathsep + session.env["PATH"])
            process = session.spawn(command, cwd=work, env=env, stderr=subprocess.PIPE)
            window = session.wait_for(lambda: session.find_window(), "the Swatchhound window")

            session.click(window, *MANUAL_LINK)
            session.wait_for(lambda: os.path.exists(opened), "the manual to open")
            with open(opened, encoding="utf-8") as launched:
                self.assertEqual(launched.read().strip(), "file://" + MANUAL,
                                 f"the installed manual, not the file planted at {planted}")

            # The desktop file names the window's class, as the running window has it.
            wm_class = re.findall(r'"([^"]*)"', session.run(["xprop", "-id", window, "WM_CLASS"]))
            self.assertEqual(len(wm_class), 2, wm_class)
            self.assertEqual(entry["Desktop Entry"].get("StartupWMClass"), wm_class[1],
                             "StartupWMClass against the window's WM_CLASS")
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
