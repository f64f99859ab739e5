"""Another X client that takes the CLIPBOARD selection over and over, as a clipboard-hungry
program would, and serves its own text to whoever asks. Usage: clipboard_grabber.py TEXT

It sets the owner with the server's current time every millisecond, so a program that tries to
take the clipboard with the time of the input event that asked for it finds the selection taken
later than that and loses."""

import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    text = sys.argv[1].encode()
    connection = display.Display()
    window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = connection.intern_atom("CLIPBOARD")
    targets = connection.intern_atom("TARGETS")
    utf8 = connection.intern_atom("UTF8_STRING")
    offered = (utf8, Xatom.STRING)
    while True:
        window.set_selection_owner(clipboard, X.CurrentTime)
        connection.flush()
        while connection.pending_events():
            request = connection.next_event()
            if request.type != X.SelectionRequest:
                continue
            prop = request.property or request.target
            if request.target == targets:
                request.requestor.change_property(prop, Xatom.ATOM, 32, [targets, *offered])
            elif request.target in offered:
                request.requestor.change_property(prop, request.target, 8, text)
            else:
                prop = X.NONE
            reply = event.SelectionNotify(time=request.time, requestor=request.requestor,
                                          selection=request.selection, target=request.target,
                                          property=prop)
            request.requestor.send_event(reply)
        time.sleep(0.001)


if __name__ == "__main__":
    main()
