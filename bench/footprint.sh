#!/usr/bin/env bash
# The real program's footprint on a private virtual X display: time from start until its window
# is mapped, proportional set size with the helper panel drawn, and CPU time per sampling tick
# with the pointer moving and at rest.
#
# Usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]
# Runs about 2 x SECONDS_PER_PHASE (default 15) plus a few seconds; stops only what it started.
set -euo pipefail

program=${1:?usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]}
phase_seconds=${2:-15}
starts=${3:-3}
tick_ms=300
# "..." in the capture bar, in client coordinates: window -> GroupBox2 -> dock -> button.
switch_x=$((8 + 2 + 172 + 11))
switch_y=$((143 + 15 + 11))

for tool in Xvfb xdotool xev xwininfo stdbuf bc; do
    command -v "$tool" >/dev/null || { echo "footprint.sh: needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/swatchhound-footprint.XXXXXX")
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A process that has been waited for is no longer ours to stop.
forget() {
    local kept=() pid
    for pid in "${started[@]}"; do
        [[ $pid == "$1" ]] || kept+=("$pid")
    done
    started=("${kept[@]}")
}

# A copy of the program in its own folder: its settings files are written beside it and in the
# working directory, never into the build tree.
mkdir -p "$work/app" "$work/home"
cp "$program" "$work/app/Swatchhound"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home"
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_SCALE_FACTOR XAUTHORITY
export QT_QPA_PLATFORM=xcb
chmod 700 "$work/home"

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" \
    >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.05
done
[[ -s "$work/display" ]] || { echo "footprint.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

now_ns() { date +%s%N; }

# CPU time of every thread of the process, in nanoseconds.
cpu_ns() {
    local total=0 task
    for task in /proc/"$1"/task/*/schedstat; do
        total=$((total + $(cut -d' ' -f1 "$task")))
    done
    echo "$total"
}

# utime + stime from /proc/PID/stat, in clock ticks (a coarse cross-check of cpu_ns).
stat_ticks() {
    # Fields after the command name, which is in parentheses and may hold blanks.
    local rest
    rest=$(sed 's/^.*) //' /proc/"$1"/stat)
    set -- $rest
    echo $((${12} + ${13}))
}

context_switches() {
    local total=0 task
    for task in /proc/"$1"/task/*/status; do
        total=$((total + $(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}' "$task")))
    done
    echo "$total"
}

# Starts the program and waits until its top-level window is mapped; sets program_pid and
# mapped_ms (from the process's start).
start_program() {
    local map_file="$work/mapped.$1" events="$work/events.$1"
    mkfifo "$events"
    # Listens for windows mapped on the root, line by line, before the program starts.
    stdbuf -oL xev -root -event substructure >"$events" 2>/dev/null &
    local xev_pid=$!
    started+=("$xev_pid")
    (
        while read -r line; do
            if [[ $line == MapNotify* ]]; then
                now_ns >"$map_file"
                break
            fi
        done <"$events"
    ) &
    local reader=$!
    started+=("$reader")
    sleep 0.3
    local begin
    begin=$(now_ns)
    cd "$work/app"
    ./Swatchhound >/dev/null 2>&1 &
    program_pid=$!
    cd - >/dev/null
    started+=("$program_pid")
    for _ in $(seq 250); do
        [[ -s "$map_file" ]] && break
        sleep 0.02
    done
    kill "$xev_pid" 2>/dev/null || true
    wait "$xev_pid" "$reader" 2>/dev/null || true
    forget "$xev_pid"
    forget "$reader"
    [[ -s "$map_file" ]] || { echo "footprint.sh: the window was never mapped" >&2; exit 1; }
    mapped_ms=$((($(cat "$map_file") - begin) / 1000000))
}

stop_program() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget "$1"
}

echo "program:        $program"
echo "display:        $DISPLAY (Xvfb 1280x1024x24, no window manager)"

# Start-up: a few separate starts, the first of which may warm the caches.
map_times=()
for run in $(seq "$starts"); do
    start_program "$run"
    map_times+=("$mapped_ms")
    stop_program "$program_pid"
done
echo "window mapped:  ${map_times[*]} ms after the process started (separate starts)"

start_program run
pid=$program_pid
window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.05
done
[[ -n $window ]] || { echo "footprint.sh: no window found" >&2; exit 1; }

# Full width, so the helper panel's Japanese text is drawn, then the pointer leaves the window.
xdotool mousemove --window "$window" "$switch_x" "$switch_y" click 1
sleep 1
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
echo "window width:   $width (the full width shows the helper panel)"
xdotool mousemove 100 100
sleep 1
pss_kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup)
rss_kb=$(awk '/^Rss:/ {print $2}' /proc/"$pid"/smaps_rollup)
printf 'PSS:            %.1f MB (RSS %.1f MB), window up, helper panel drawn\n' \
    "$(echo "$pss_kb / 1024" | bc -l)" "$(echo "$rss_kb / 1024" | bc -l)"
# PSS shares each library page among the processes that map it, so it drops while other Qt
# programs run; the largest parts show where the rest goes.
echo "largest parts:  (PSS in MB)"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "" ? "[anonymous]" : $6)}
     /^Pss:/ {pss[name] += $2}
     END {for (n in pss) printf "%10.1f  %s\n", pss[n] / 1024, n}' /proc/"$pid"/smaps |
    sort -rn | awk 'NR <= 8'

# One phase: CPU time over the phase divided by the ticks it held.
measure() {
    local what=$1 cpu0 stat0 ctx0 t0 cpu1 stat1 ctx1 t1
    cpu0=$(cpu_ns "$pid")
    stat0=$(stat_ticks "$pid")
    ctx0=$(context_switches "$pid")
    t0=$(now_ns)
    "${@:2}"
    cpu1=$(cpu_ns "$pid")
    stat1=$(stat_ticks "$pid")
    ctx1=$(context_switches "$pid")
    t1=$(now_ns)
    local elapsed_ns=$((t1 - t0))
    local ticks
    ticks=$(echo "$elapsed_ns / ($tick_ms * 1000000)" | bc -l)
    local cpu=$((cpu1 - cpu0))
    printf '%-15s %.1f us CPU per tick, %.4f %% of one core, %.1f context switches per tick\n' \
        "$what:" "$(echo "$cpu / 1000 / $ticks" | bc -l)" \
        "$(echo "$cpu * 100 / $elapsed_ns" | bc -l)" "$(echo "($ctx1 - $ctx0) / $ticks" | bc -l)"
    printf '%-15s (utime+stime: %d clock ticks of %d ms over %.0f ticks in %.1f s)\n' "" \
        "$((stat1 - stat0))" "$((1000 / $(getconf CLK_TCK)))" "$ticks" \
        "$(echo "$elapsed_ns / 1000000000" | bc -l)"
}

move_pointer() {
    local end=$((SECONDS + phase_seconds)) step=0
    while ((SECONDS < end)); do
        xdotool mousemove $((200 + step % 400)) $((150 + (step * 7) % 300))
        step=$((step + 1))
        sleep 0.05
    done
}

rest() {
    sleep "$phase_seconds"
}

measure "pointer moving" move_pointer
measure "pointer still" rest
stop_program "$pid"
