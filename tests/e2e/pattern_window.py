"""A full-screen Wayland window painted with a known pattern, one colour per pixel, for the
tests to read back through the program: red is x, green is y (each modulo 256), and blue tells
the 256-pixel tiles apart, so that every pixel of a 2048 x 2048 screen differs from its
neighbours in at least one channel. Prints "shown" once the pattern is on the screen.

With `--device-pixels N` the pattern runs over the output's device pixels (at scale 2 every
device pixel has its own colour) and N (0 to 3) goes into blue's top bits, so that windows on
two outputs differ at the same place."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402
import cairo  # noqa: E402


def pattern(x, y, mark=0):
    return x & 0xFF, y & 0xFF, mark << 6 | ((x >> 8) & 0x7) << 3 | ((y >> 8) & 0x7)


def surface(width, height, mark=0):
    """The pattern as a cairo image (native-endian ARGB32: B, G, R, A bytes here)."""
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, width)
    reds = bytes(x & 0xFF for x in range(width))
    tiles = bytes(mark << 6 | ((x >> 8) & 0x7) << 3 for x in range(width))
    data = bytearray(stride * height)
    for y in range(height):
        row = bytearray(stride)
        row[0:4 * width:4] = bytes(b | ((y >> 8) & 0x7) for b in tiles)
        row[1:4 * width:4] = bytes([y & 0xFF]) * width
        row[2:4 * width:4] = reds
        row[3:4 * width:4] = b"\xff" * width
        data[y * stride:(y + 1) * stride] = row
    return cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, width, height, stride)


def main():
    mark = int(sys.argv[2]) if sys.argv[1:2] == ["--device-pixels"] else None
    window = Gtk.Window(title="pattern")
    area = Gtk.DrawingArea()
    window.add(area)
    images = {}

    def draw(widget, context):
        size = (widget.get_allocated_width(), widget.get_allocated_height())
        scale = widget.get_scale_factor() if mark is not None else 1
        if (size, scale) not in images:
            images.clear()
            image = surface(size[0] * scale, size[1] * scale, mark or 0)
            image.set_device_scale(scale, scale)
            images[(size, scale)] = image
        context.set_source_surface(images[(size, scale)], 0, 0)
        context.set_operator(cairo.OPERATOR_SOURCE)
        context.paint()
        state = window.get_window().get_state()
        if not shown and state & Gdk.WindowState.FULLSCREEN:
            shown.append(size)
            print("shown", flush=True)
        return True

    shown = []
    area.connect("draw", draw)
    window.connect("destroy", Gtk.main_quit)
    window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
