"""Direct reads of the X server for the end-to-end tests: pixels on the screen, the keyboard
focus, which windows a program shows, and a root background the test can recolour at once."""

from Xlib import X, display


class Desktop:
    def __init__(self, display_name):
        self.connection = display.Display(display_name)
        self.root = self.connection.screen().root
        self.net_wm_pid = self.connection.intern_atom("_NET_WM_PID")
        self.net_active = self.connection.intern_atom("_NET_ACTIVE_WINDOW")
        self.net_frame_extents = self.connection.intern_atom("_NET_FRAME_EXTENTS")

    def close(self):
        try:
            self.connection.close()
        except Exception:  # the server went first
            pass

    def pixel(self, x, y):
        """The colour on the screen at (x, y), as (r, g, b), for a 24-bit screen."""
        image = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        blue, green, red = image.data[0], image.data[1], image.data[2]
        return red, green, blue

    def pointer(self):
        """The pointer's position on the screen."""
        reply = self.root.query_pointer()
        return reply.root_x, reply.root_y

    def set_background(self, colour):
        """Fills the root window, the whole screen behind every window, with one colour."""
        red, green, blue = colour
        self.root.change_attributes(background_pixel=(red << 16) | (green << 8) | blue)
        self.root.clear_area(0, 0, 0, 0)
        self.connection.sync()

    def viewable_windows(self, pid):
        """(window id, (x, y, width, height)) of every viewable top-level window of a process,
        override-redirect ones (menus, drop-down lists, tooltips) included."""
        found = []
        for window in self.root.query_tree().children:
            found.extend(self._owned(window, pid, 0))
        return found

    def _owned(self, window, pid, depth):
        try:
            if window.get_attributes().map_state != X.IsViewable:
                return []
            value = window.get_full_property(self.net_wm_pid, X.AnyPropertyType)
            if value is not None and value.value[0] == pid:
                geometry = window.get_geometry()
                origin = window.translate_coords(self.root, 0, 0)
                return [(window.id, (-origin.x, -origin.y, geometry.width, geometry.height))]
            if depth == 0:  # a window manager's frame holds the client one level down
                found = []
                for child in window.query_tree().children:
                    found.extend(self._owned(child, pid, depth + 1))
                return found
        except Exception:  # the window went away meanwhile
            pass
        return []

    def focus_pid(self):
        """The process whose window has the keyboard focus, or None."""
        focus = self.connection.get_input_focus().focus
        while focus not in (None, X.NONE, X.PointerRoot) and focus != self.root:
            try:
                value = focus.get_full_property(self.net_wm_pid, X.AnyPropertyType)
                if value is not None:
                    return value.value[0]
                focus = focus.query_tree().parent
            except Exception:
                return None
        return None

    def frame_extents(self, window_id):
        """(left, right, top, bottom) of the window manager's frame around a client window."""
        window = self.connection.create_resource_object("window", int(window_id, 0))
        value = window.get_full_property(self.net_frame_extents, X.AnyPropertyType)
        return tuple(value.value) if value is not None else (0, 0, 0, 0)
