"""The test's eyes on a headless KWin: KWin's own screenshot API (org.kde.KWin.ScreenShot2),
which KWin answers only for a program whose desktop file names it. Runs on the session's bus (as
the session's user); reads one command a line on standard input and answers each with one line
on standard output:

    shot PATH    writes the whole workspace as a binary PPM; answers "ok WIDTH HEIGHT"

Every answer is "ok ..." or "error MESSAGE"; "ready" comes first."""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE, PATH, INTERFACE = "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2"
# QImage's 32-bit formats, stored as B, G, R, A bytes on this little-endian machine.
BGRA_FORMATS = {4, 5, 6}  # RGB32, ARGB32, ARGB32_Premultiplied


def shot(bus, path):
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new_from_array([write_end])  # the list owns the write end now
    reply, _ = bus.call_with_unix_fd_list_sync(
        SERVICE, PATH, INTERFACE, "CaptureWorkspace",
        GLib.Variant("(a{sv}h)", ({"include-cursor": GLib.Variant("b", False)}, 0)),
        GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
    fds = None
    results = reply.unpack()[0]
    data = bytearray()
    with os.fdopen(read_end, "rb") as source:
        while chunk := source.read(1 << 20):
            data += chunk
    width, height, stride = results["width"], results["height"], results["stride"]
    if results.get("format") not in BGRA_FORMATS:
        return f"error unknown image format {results.get('format')}"
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        rgb[row * width * 3 + 0:(row + 1) * width * 3:3] = line[2::4]
        rgb[row * width * 3 + 1:(row + 1) * width * 3:3] = line[1::4]
        rgb[row * width * 3 + 2:(row + 1) * width * 3:3] = line[0::4]
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)
    return f"ok {width} {height}"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if words[:1] == ["shot"] and len(words) == 2:
                print(shot(bus, words[1]), flush=True)
            else:
                print(f"error unknown command {line.strip()}", flush=True)
        except (GLib.Error, OSError, KeyError) as error:
            print(f"error {error}", flush=True)


if __name__ == "__main__":
    main()
