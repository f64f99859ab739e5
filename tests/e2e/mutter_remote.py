"""The test's hands and eyes on a headless mutter: a remote-desktop session of mutter's own
(org.gnome.Mutter.RemoteDesktop) with a linked screen cast of the whole monitor. It moves the
pointer, clicks and presses keys as a user would, and keeps the newest frame of the monitor for
screenshots. Runs on the session's bus (as the session's user); reads one command a line on
standard input and answers each with one line on standard output:

    move X Y             pointer to a point of the monitor
    button CODE PRESSED  a Linux button code (272 the left button), 1 pressed, 0 released
    key KEYSYM PRESSED   an X keysym
    shot PATH            writes the newest frame as a binary PPM; answers "ok WIDTH HEIGHT"

Every answer is "ok ..." or "error MESSAGE". "ready" comes first, once the first frame is in."""

import sys
import threading

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

BUS = "org.gnome.Mutter"
REMOTE = ("/org/gnome/Mutter/RemoteDesktop", f"{BUS}.RemoteDesktop")
CAST = ("/org/gnome/Mutter/ScreenCast", f"{BUS}.ScreenCast")


def service(interface):
    """The bus name that serves an interface: mutter owns one per API."""
    return ".".join(interface.split(".")[:4])


class Remote:
    def __init__(self, connector):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.loop = GLib.MainLoop()
        self.lock = threading.Lock()
        self.frame = None  # (width, height, RGB bytes)
        self.pipeline = None
        session = self.call(*REMOTE, "CreateSession", None, "(o)")[0]
        self.remote_session = session
        self.session_id = self.get(session, f"{BUS}.RemoteDesktop.Session", "SessionId")
        cast_session = self.call(*CAST, "CreateSession",
                                 GLib.Variant("(a{sv})", ({
                                     "remote-desktop-session-id":
                                         GLib.Variant("s", self.session_id)},)), "(o)")[0]
        # Hidden cursor: the frames show the screen's own pixels, as the program should.
        self.stream = self.call(cast_session, f"{BUS}.ScreenCast.Session", "RecordMonitor",
                                GLib.Variant("(sa{sv})", (connector, {
                                    "cursor-mode": GLib.Variant("u", 0)})), "(o)")[0]
        self.bus.signal_subscribe(None, f"{BUS}.ScreenCast.Stream", "PipeWireStreamAdded",
                                  self.stream, None, Gio.DBusSignalFlags.NONE,
                                  self.stream_added)
        self.bus.signal_subscribe(None, f"{BUS}.RemoteDesktop.Session", "Closed", session, None,
                                  Gio.DBusSignalFlags.NONE, lambda *args: self.fail("closed"))
        self.call(session, f"{BUS}.RemoteDesktop.Session", "Start", None, None)
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.command)

    def call(self, path, interface, method, args, reply):
        result = self.bus.call_sync(service(interface), path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def get(self, path, interface, name):
        return self.bus.call_sync(service(interface), path, "org.freedesktop.DBus.Properties",
                                  "Get", GLib.Variant("(ss)", (interface, name)),
                                  GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000,
                                  None).unpack()[0]

    def fail(self, message):
        print(f"error {message}", flush=True)
        self.loop.quit()

    # the screen -------------------------------------------------------------------------
    def stream_added(self, connection, sender, path, interface, signal, args):
        node = args.unpack()[0]
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc path={node} always-copy=true ! videoconvert ! "
            "video/x-raw,format=RGB ! appsink name=sink emit-signals=true max-buffers=1 "
            "drop=true sync=false")
        self.pipeline.get_by_name("sink").connect("new-sample", self.new_sample)
        self.pipeline.get_bus().add_signal_watch()
        self.pipeline.get_bus().connect("message::error", self.pipeline_error)
        self.pipeline.set_state(Gst.State.PLAYING)

    def pipeline_error(self, bus, message):
        error, debug = message.parse_error()
        self.fail(f"the stream failed: {error.message} {debug}")

    def new_sample(self, sink):
        sample = sink.emit("pull-sample")
        structure = sample.get_caps().get_structure(0)
        width, height = structure.get_value("width"), structure.get_value("height")
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if ok:
            stride = len(info.data) // height
            data = info.data
            rows = data if stride == width * 3 else b"".join(
                data[row * stride:row * stride + width * 3] for row in range(height))
            buffer.unmap(info)
            with self.lock:
                first = self.frame is None
                self.frame = (width, height, bytes(rows))
            if first:
                GLib.idle_add(lambda: print("ready", flush=True) and False)
        return Gst.FlowReturn.OK

    # commands ---------------------------------------------------------------------------
    def command(self, fd, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        try:
            print(self.run(line.split()), flush=True)
        except GLib.Error as error:
            print(f"error {error.message}", flush=True)
        except (ValueError, IndexError, OSError) as error:
            print(f"error {error}", flush=True)
        return True

    def run(self, words):
        name, args = words[0], words[1:]
        session = (self.remote_session, f"{BUS}.RemoteDesktop.Session")
        if name == "move":
            self.call(*session, "NotifyPointerMotionAbsolute",
                      GLib.Variant("(sdd)", (self.stream, float(args[0]), float(args[1]))),
                      None)
        elif name == "button":
            self.call(*session, "NotifyPointerButton",
                      GLib.Variant("(ib)", (int(args[0]), args[1] == "1")), None)
        elif name == "key":
            self.call(*session, "NotifyKeyboardKeysym",
                      GLib.Variant("(ub)", (int(args[0], 0), args[1] == "1")), None)
        elif name == "shot":
            with self.lock:
                width, height, rows = self.frame
            with open(args[0], "wb") as out:
                out.write(b"P6\n%d %d\n255\n" % (width, height))
                out.write(rows)
            return f"ok {width} {height}"
        else:
            return f"error unknown command {name}"
        return "ok"


def main():
    Gst.init(None)
    remote = Remote(sys.argv[1] if len(sys.argv) > 1 else "Meta-0")
    remote.loop.run()
    if remote.pipeline is not None:
        remote.pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
