"""Another program's window for the end-to-end tests: a plain window that takes the keyboard
focus like any ordinary application when clicked. Usage: other_program.py X Y WIDTH HEIGHT"""

import sys

from Xlib import X, Xutil, display


def main():
    x, y, width, height = (int(value) for value in sys.argv[1:5])
    connection = display.Display()
    screen = connection.screen()
    window = screen.root.create_window(
        x, y, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=0x808080,
        event_mask=X.ExposureMask | X.KeyPressMask | X.ButtonPressMask | X.FocusChangeMask)
    window.set_wm_name("Other program")
    window.set_wm_class("otherprogram", "OtherProgram")
    window.set_wm_hints(flags=Xutil.InputHint, input=True)
    window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=x, y=y)
    window.map()
    connection.flush()
    while True:
        connection.next_event()


if __name__ == "__main__":
    main()
