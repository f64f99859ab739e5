#!/usr/bin/env bash
# Starts the program with displays it cannot open and prints how each run ended.
# Usage: tests/attacks/process_no_display.sh build/default/Swatchhound
# Holds when every run ends with status 1, names the display, and no run dumps core (134).
set -u
exe=$(realpath "${1:?the program to attack}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
free=$(for n in $(seq 900 999); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo ":$n"; break; }; done)
dead="$work/dead-socket"
python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])" "$dead"
# run WHAT [ENV-CHANGES...] [-- PROGRAM-ARGUMENTS...]
run() {
    local what=$1; shift
    local changes=() out
    while (($#)) && [[ $1 != -- ]]; do changes+=("$1"); shift; done
    (($#)) && shift
    out=$(env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_SESSION_TYPE "${changes[@]}" \
        timeout 30 "$exe" "$@" 2>&1)
    printf '%-40s status %3d  %s\n' "$what" $? "$(printf '%s' "$out" | tr '\n' ' ' | cut -c1-110)"
}
run "DISPLAY unset" -u DISPLAY
run "DISPLAY unset, QT_QPA_PLATFORM=xcb" -u DISPLAY QT_QPA_PLATFORM=xcb
run "DISPLAY empty" DISPLAY=
run "DISPLAY garbage" DISPLAY="not a display"
run "DISPLAY a number with no server" DISPLAY="$free"
run "DISPLAY a screen that is not there" DISPLAY="${DISPLAY:-:0}.7"
run "DISPLAY a host that does not resolve" DISPLAY="nowhere.invalid:0"
run "-display garbage" -u DISPLAY QT_QPA_PLATFORM=xcb -- -display garbage
