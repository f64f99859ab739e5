#!/usr/bin/env bash
# Runs the program with standard error (and output) a pipe whose reader has gone, makes it write
# lines there, closes it and prints whether it ended normally and saved its history.
# Usage: DISPLAY=:N tests/attacks/process_closed_stderr.sh build/default/Swatchhound
# Holds when the status is 0 and the history holds the captured template.
set -u
exe=$(realpath "${1:?the program to attack}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/Swatchhound"
cd "$work"
# Qt's event log writes a line for every input event.
(
    QT_LOGGING_RULES='qt.qpa.*=true' ./Swatchhound 2>&1 &
    echo $! > "$work/pid"
    wait $!
    echo "status $?" > "$work/status"
) | head -c0 &
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Swatchhound :' 2>/dev/null | head -1)
    [[ -n $window || -e $work/status ]] && break
    sleep 0.1
done
if [[ -n ${window:-} ]]; then
    xdotool windowfocus --sync "$window" key F2 sleep 0.5 key alt+x
fi
for _ in $(seq 100); do [[ -e $work/status ]] && break; sleep 0.1; done
if ! cat "$work/status" 2>/dev/null; then
    echo "still running"
    kill "$(cat "$work/pid")"
fi
grep -A2 FormatHistory Swatchhound.ini 2>/dev/null || echo "no history saved"
