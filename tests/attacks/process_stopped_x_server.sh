#!/usr/bin/env bash
# Stops a private X server under the running program, asks the program to terminate, and prints
# how long it took to end and what it saved. Repeats for SIGTERM, SIGINT and SIGHUP.
# Usage: tests/attacks/process_stopped_x_server.sh build/default/Swatchhound
# Holds when each run ends within a few seconds with the history saved and the stored position
# kept.
set -u
exe=$(realpath "${1:?the program to attack}")
for sig in TERM INT HUP; do
    work=$(mktemp -d)
    cp "$exe" "$work/Swatchhound"
    printf '[FormatHistory]\nitem0=#%%R%%G%%B\n[WindowState]\nLeft=40\nTop=50\n' > "$work/Swatchhound.ini"
    Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1024x768x24 9>"$work/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$work/display")"
    cd "$work"
    QT_QPA_PLATFORM=xcb ./Swatchhound 2>"$work/stderr" &
    program=$!
    cd - >/dev/null
    for _ in $(seq 100); do xdotool search --onlyvisible --name '^Swatchhound :' >/dev/null 2>&1 && break; sleep 0.1; done
    # A capture, so that there is a history to save.
    xdotool search --onlyvisible --name '^Swatchhound :' windowfocus --sync key F2
    sleep 0.5
    kill -STOP $xvfb
    sleep 1
    start=$(date +%s.%N)
    kill -$sig $program
    for _ in $(seq 300); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
    if kill -0 $program 2>/dev/null; then
        echo "SIG$sig: still running after 30 s"; kill -9 $program
    else
        wait $program; status=$?
        printf 'SIG%s: ended after %.1f s, status %d; saved: %s\n' $sig \
            "$(echo "$(date +%s.%N) - $start" | bc)" $status "$(tr '\n' ' ' < "$work/Swatchhound.ini")"
    fi
    kill -CONT $xvfb; kill $xvfb; wait $xvfb 2>/dev/null
    rm -rf "$work"
done
