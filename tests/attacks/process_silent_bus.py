#!/usr/bin/env python3
"""Session buses that misbehave, each under a Wayland-looking environment on a private Xvfb:
one that takes connections and never answers, one that never takes them (a full backlog), and
one that answers the handshake and then says nothing more. Prints how long the window took and
how long a SIGTERM took to end the program.

Usage: tests/attacks/process_silent_bus.py build/default/Swatchhound
Holds when every window comes within a few seconds and every SIGTERM ends the program within a
few more with status 0."""

import os
import shutil
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from x11session import X11Session  # noqa: E402


def serve(path, behaviour):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(0 if behaviour == "never accepts" else 64)
    held = []

    def accept():
        while behaviour != "never accepts":
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            held.append(connection)
            if behaviour == "answers the handshake only":
                threading.Thread(target=handshake, args=(connection,), daemon=True).start()

    def handshake(connection):
        try:
            data = b""
            while b"\r\n" not in data:
                data += connection.recv(4096)
            connection.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
        except OSError:
            pass

    threading.Thread(target=accept, daemon=True).start()
    if behaviour == "never accepts":
        # Fill the backlog so that further connections wait.
        for _ in range(4):
            filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect(path)
            except OSError:
                break
            held.append(filler)
    return listener, held


def attack(exe, behaviour):
    with X11Session() as session:
        path = os.path.join(session.tmp, "bus")
        listener, held = serve(path, behaviour)
        env = dict(session.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={path}",
                   WAYLAND_DISPLAY="wayland-absent")
        folder = os.path.join(session.tmp, "app")
        os.makedirs(folder)
        program = os.path.join(folder, "Swatchhound")
        shutil.copy2(exe, program)
        start = time.monotonic()
        process = session.spawn([program], env=env, cwd=folder)
        try:
            session.wait_for(session.find_window, "the window", timeout=60)
            shown = f"window after {time.monotonic() - start:.1f} s"
        except TimeoutError:
            shown = "no window after 60 s"
        process.send_signal(signal.SIGTERM)
        start = time.monotonic()
        try:
            status = process.wait(timeout=60)
            ended = f"SIGTERM ended it after {time.monotonic() - start:.1f} s, status {status}"
        except Exception:
            ended = "SIGTERM ignored for 60 s"
        print(f"{behaviour:30} {shown}; {ended}")
        listener.close()
        for connection in held:
            connection.close()


if __name__ == "__main__":
    exe = os.path.abspath(sys.argv[1])
    for behaviour in ("never answers", "never accepts", "answers the handshake only"):
        attack(exe, behaviour)
