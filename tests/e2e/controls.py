"""Where the window's controls are, in client coordinates (window -> group box -> control), and
small steps the end-to-end tests share."""

# Group boxes and what lies in them.
GROUP1 = (8, 4)
GROUP2 = (8, 143)
DOCK = (GROUP2[0] + 2, GROUP2[1] + 15)

SWATCH_ORIGIN = (GROUP1[0] + 141 + 1, GROUP1[1] + 53 + 1)
SWATCH_SIZE = 27
SWATCH_MIDDLE = (SWATCH_ORIGIN[0] + SWATCH_SIZE // 2, SWATCH_ORIGIN[1] + SWATCH_SIZE // 2)
MAGNIFIER_ORIGIN = (GROUP1[0] + 13 + 1, GROUP1[1] + 23 + 1)
LIVE_LABEL = (GROUP1[0] + 14, GROUP1[1] + 111, 230, 13)  # x, y, width, height
PLAIN_SPOT = (130, 100)  # group box background: nothing to press, nothing drawn near it

FIELD_EDIT = (DOCK[0] + 2 + 60, DOCK[1] + 11)
DROP_ARROW = (DOCK[0] + 155, DOCK[1] + 11)
SWITCH_BUTTON = (DOCK[0] + 172 + 11, DOCK[1] + 11)
CLEAR_BUTTON = (DOCK[0] + 204 + 11, DOCK[1] + 11)
COPY_BUTTON = (DOCK[0] + 226 + 11, DOCK[1] + 11)

LIST = (GROUP2[0] + 9, GROUP2[1] + 49)  # top-left of the capture list's frame
LINE_HEIGHT = 12

EXIT_BUTTON = (186 + 37, 292 + 12)
MANUAL_LINK = (8 + 30, 298 + 8)

DEFAULT_TEMPLATE = "RGB = %r%g%b / %R%G%B / %rd,%gd,%bd"
REPORT_TITLE = "^Swatchhound$"  # the default error report's caption


def list_line(index):
    """The middle of a line of the capture list: inside the list's 1-pixel frame."""
    return LIST[0] + 40, LIST[1] + 2 + index * LINE_HEIGHT + LINE_HEIGHT // 2


def handled(session, window):
    """Waits until the program has handled every input sent so far: X delivers input in order,
    so once a width switch sent now has taken effect, everything before it has been handled.
    Leaves the window at the other width."""
    width = session.geometry(window)[2]
    session.click(window, *SWITCH_BUTTON)
    session.wait_for(lambda: session.geometry(window)[2] != width, "the width switch")


def type_template(session, window, template, key="Return"):
    """Types a template into the format field and commits (or discards) it with `key`; with no
    key the edit stays open."""
    session.click(window, *FIELD_EDIT)
    session.run(["xdotool", "key", "ctrl+a"])
    session.run(["xdotool", "type", "--delay", "20", template])
    if key:
        session.run(["xdotool", "key", key])


def swatch(session, window):
    """The swatch's colour as the screen shows it."""
    x, y = session.client_origin(window)
    return session.pixel(x + SWATCH_MIDDLE[0], y + SWATCH_MIDDLE[1])


def wait_for_swatch(session, window, colour):
    """Waits for a tick to show `colour` in the swatch."""
    session.wait_for(lambda: swatch(session, window) == colour, f"the swatch to show {colour}")
