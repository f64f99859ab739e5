#!/usr/bin/env bash
# The real program's footprint on a private virtual X display, each figure beside a floor
# measured in the same run (the machine may be busy, so only the ratios mean much):
# - start-up: time from start until the window is mapped, against an empty Qt Widgets window
#   with one Japanese label (floor_qt), started in turns with the program;
# - memory: resident set with the window up and the helper panel's Japanese text drawn, against
#   floor_qt with its label drawn;
# - CPU per sampling tick and context switches, pointer moving and at rest, against a plain xcb
#   program doing the same work every 300 ms (floor_xcb), both running side by side.
#
# Usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]
# The floors are taken from FLOORS (default: the bench folder beside the program). Runs about
# 2 x SECONDS_PER_PHASE (default 20) plus a few seconds per start; stops only what it started.
set -euo pipefail

program=${1:?usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]}
phase_seconds=${2:-20}
starts=${3:-5}
floors=${FLOORS:-$(dirname "$program")/bench}
tick_ms=300
# Targets: CPU per tick at most 1.5 x the xcb floor, RSS at most 5 MB above the Qt floor, time
# to the window at most 1.1 x the Qt floor.
cpu_target=1.5
rss_target_mb=5
start_target=1.1
# "..." in the capture bar, in client coordinates: window -> GroupBox2 -> dock -> button.
switch_x=$((8 + 2 + 172 + 11))
switch_y=$((143 + 15 + 11))

for floor in floor_qt floor_xcb; do
    [[ -x $floors/$floor ]] || { echo "footprint.sh: no $floors/$floor (bench preset)" >&2; exit 2; }
done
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

# Starts a program (in the current folder) and waits until its top-level window is mapped; sets
# window_pid and mapped_ms (from the process's start).
start_window() {
    local tag=$1
    shift
    local map_file="$work/mapped.$tag" events="$work/events.$tag"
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
    "$@" >/dev/null 2>&1 &
    window_pid=$!
    started+=("$window_pid")
    for _ in $(seq 250); do
        [[ -s "$map_file" ]] && break
        sleep 0.02
    done
    kill "$xev_pid" 2>/dev/null || true
    wait "$xev_pid" "$reader" 2>/dev/null || true
    forget "$xev_pid"
    forget "$reader"
    [[ -s "$map_file" ]] || { echo "footprint.sh: $1 never mapped its window" >&2; exit 1; }
    mapped_ms=$((($(cat "$map_file") - begin) / 1000000))
}

start_program() {
    cd "$work/app"
    start_window "$1" ./Swatchhound
    cd - >/dev/null
}

stop_window() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget "$1"
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}

rss_kb() {
    awk '/^Rss:/ {print $2}' /proc/"$1"/smaps_rollup
}

# "ratio" and whether it meets the target (at most).
verdict() {
    if (($(echo "$1 <= $2" | bc -l))); then echo "within"; else echo "OVER"; fi
}

echo "program:        $program"
echo "floors:         $floors/floor_qt, $floors/floor_xcb"
echo "display:        $DISPLAY (Xvfb 1280x1024x24, no window manager)"

# Start-up: separate starts, the program and the Qt floor in turns so that both meet the same
# load; the first of each may warm the caches.
program_starts=()
floor_starts=()
for run in $(seq "$starts"); do
    start_program "program.$run"
    program_starts+=("$mapped_ms")
    stop_window "$window_pid"
    start_window "floor.$run" "$floors/floor_qt"
    floor_starts+=("$mapped_ms")
    stop_window "$window_pid"
done
echo "window mapped:  program ${program_starts[*]} ms, Qt floor ${floor_starts[*]} ms" \
    "(separate starts)"

# The Qt floor's memory with its label drawn.
start_window floor.rss "$floors/floor_qt"
floor_pid=$window_pid
sleep 1
floor_rss_kb=$(rss_kb "$floor_pid")
stop_window "$floor_pid"

start_program run
pid=$window_pid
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
program_rss_kb=$(rss_kb "$pid")
printf 'RSS:            program %.1f MB (PSS %.1f MB), window up, helper panel drawn;' \
    "$(echo "$program_rss_kb / 1024" | bc -l)" "$(echo "$pss_kb / 1024" | bc -l)"
printf ' Qt floor %.1f MB\n' "$(echo "$floor_rss_kb / 1024" | bc -l)"
# PSS shares each library page among the processes that map it, so it drops while other Qt
# programs run; the largest parts show where the rest goes.
echo "largest parts:  (RSS in MB)"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "" ? "[anonymous]" : $6)}
     /^Rss:/ {rss[name] += $2}
     END {for (n in rss) printf "%10.1f  %s\n", rss[n] / 1024, n}' /proc/"$pid"/smaps |
    sort -rn | awk 'NR <= 8'

# The xcb floor samples side by side with the program, through the same phases.
"$floors/floor_xcb" >/dev/null 2>&1 &
xcb_pid=$!
started+=("$xcb_pid")
sleep 1

# One phase: CPU time of both over the phase divided by the ticks it held; sets phase_ratio.
measure() {
    local what=$1 cpu0 xcpu0 ctx0 xctx0 t0 cpu1 xcpu1 ctx1 xctx1 t1
    cpu0=$(cpu_ns "$pid")
    xcpu0=$(cpu_ns "$xcb_pid")
    ctx0=$(context_switches "$pid")
    xctx0=$(context_switches "$xcb_pid")
    t0=$(now_ns)
    "${@:2}"
    cpu1=$(cpu_ns "$pid")
    xcpu1=$(cpu_ns "$xcb_pid")
    ctx1=$(context_switches "$pid")
    xctx1=$(context_switches "$xcb_pid")
    t1=$(now_ns)
    local elapsed_ns=$((t1 - t0)) ticks
    ticks=$(echo "$elapsed_ns / ($tick_ms * 1000000)" | bc -l)
    local cpu=$((cpu1 - cpu0)) xcpu=$((xcpu1 - xcpu0))
    phase_ratio=$(echo "$cpu / $xcpu" | bc -l)
    printf '%-15s program %.1f us CPU per tick (%.4f %% of one core), %.1f context switches per tick\n' \
        "$what:" "$(echo "$cpu / 1000 / $ticks" | bc -l)" \
        "$(echo "$cpu * 100 / $elapsed_ns" | bc -l)" "$(echo "($ctx1 - $ctx0) / $ticks" | bc -l)"
    printf '%-15s xcb floor %.1f us CPU per tick, %.1f context switches per tick (%.0f ticks in %.1f s)\n' \
        "" "$(echo "$xcpu / 1000 / $ticks" | bc -l)" "$(echo "($xctx1 - $xctx0) / $ticks" | bc -l)" \
        "$ticks" "$(echo "$elapsed_ns / 1000000000" | bc -l)"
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
moving_ratio=$phase_ratio
measure "pointer still" rest
still_ratio=$phase_ratio
stop_window "$xcb_pid"
stop_window "$pid"

program_start=$(median "${program_starts[@]}")
floor_start=$(median "${floor_starts[@]}")
start_ratio=$(echo "$program_start / $floor_start" | bc -l)
rss_above=$(echo "($program_rss_kb - $floor_rss_kb) / 1024" | bc -l)
echo "== against the floors (targets in brackets)"
printf 'CPU per tick, pointer moving:  %.2f x the xcb floor (at most %s x) %s\n' \
    "$moving_ratio" "$cpu_target" "$(verdict "$moving_ratio" "$cpu_target")"
printf 'CPU per tick, pointer still:   %.2f x the xcb floor (at most %s x) %s\n' \
    "$still_ratio" "$cpu_target" "$(verdict "$still_ratio" "$cpu_target")"
printf 'RSS:                           %+.1f MB above the Qt floor (at most +%s MB) %s\n' \
    "$rss_above" "$rss_target_mb" "$(verdict "$rss_above" "$rss_target_mb")"
printf 'start to window mapped:        %.2f x the Qt floor, medians %s / %s ms (at most %s x) %s\n' \
    "$start_ratio" "$program_start" "$floor_start" "$start_target" \
    "$(verdict "$start_ratio" "$start_target")"
