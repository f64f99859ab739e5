#!/usr/bin/env bash
# The real program's footprint, each figure beside a floor measured in the same run (the machine
# may be busy, so only the ratios mean much). On a private virtual X display:
# - start-up: time from start until the window is mapped, against an empty Qt Widgets window
#   with one Japanese label (floor_qt), started in turns with the program;
# - memory: resident set with the window up and the helper panel's Japanese text drawn, against
#   floor_qt with its label drawn;
# - CPU per sampling tick and wake-ups (voluntary context switches), pointer moving over a
#   picture that changes (changing_picture recolours the root 10 times a second) and at rest over
#   a still one, against a plain xcb program doing the same work every 300 ms (floor_xcb), both
#   running side by side on the same picture; while the pointer moves, also against a Qt Widgets
#   window that does the same visible work and nothing more (floor_qt_tick: the block read
#   through xcb, shown as an 80 x 80 image, a 27 x 27 swatch and a one-line label's new text).
# Through the screen cast, while the pointer moves on X11: the same program as a Wayland client
# of a private headless sway, reading the fake desktop portal's two 3840 x 2160 monitors that
# send a changing picture and a moving pointer 60 times a second (bench/cast_session.py); its CPU
# per second, wake-ups and memory against the program on X11 in the same seconds. Only the
# program's own process counts, never the producer's.
# And last the program as a Wayland client of a private headless sway and of a private headless
# KWin, both of which draw window frames (bench/wayland_client.py): its memory with the window up
# and the helper panel drawn, against the program's on X11 in this run.
#
# Usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]
# The floors and the helpers are taken from FLOORS (default: the bench folder beside the
# program), the fake portal from FAKE_PORTAL (default: FLOORS/fake_portal/fake_screencast_portal),
# the hands on sway from POINTER (default: FLOORS/wlr_input/wlr_virtual_pointer) and on KWin from
# FAKE_INPUT (default: FLOORS/kwin_input/kwin_fake_input); without one of them, or without what a
# Wayland session needs, what needs it is skipped with the reason. Runs about
# 2 x SECONDS_PER_PHASE (default 20) plus a few seconds per start and for each Wayland session;
# stops only what it started.
set -euo pipefail

program=${1:?usage: footprint.sh PATH/TO/Swatchhound [SECONDS_PER_PHASE] [STARTS]}
program=$(realpath "$program")
phase_seconds=${2:-20}
starts=${3:-5}
floors=${FLOORS:-$(dirname "$program")/bench}
fake_portal=${FAKE_PORTAL:-$floors/fake_portal/fake_screencast_portal}
pointer=${POINTER:-$floors/wlr_input/wlr_virtual_pointer}
fake_input=${FAKE_INPUT:-$floors/kwin_input/kwin_fake_input}
bench_dir=$(dirname "$(realpath "$0")")
tick_ms=300
# The budgets, guards against regressions: CPU per tick moving over a changing picture at most
# 1.5 x the Qt tick floor, at rest at most 2 x the xcb floor; RSS at most 14 MB above the Qt
# floor, time to the window at most 1.3 x the Qt floor. Through the screen cast: CPU per second at
# most 1.5 x the program's on X11, RSS at most 10 MB above it. As a Wayland client of sway and of
# KWin (they draw window frames): RSS at most 10 MB above the program's on X11.
moving_guard=1.5
still_guard=2
rss_guard_mb=14
start_guard=1.3
cast_cpu_target=1.5
cast_rss_target_mb=10
wayland_rss_guard_mb=10
# "..." in the capture bar, in client coordinates: window -> GroupBox2 -> dock -> button.
switch_x=$((8 + 2 + 172 + 11))
switch_y=$((143 + 15 + 11))

for floor in floor_qt floor_xcb floor_qt_tick changing_picture; do
    [[ -x $floors/$floor ]] || { echo "footprint.sh: no $floors/$floor (bench preset)" >&2; exit 2; }
done
for tool in Xvfb xdotool xev xwininfo stdbuf bc; do
    command -v "$tool" >/dev/null || { echo "footprint.sh: needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/swatchhound-footprint.XXXXXX")
started=()
cleanup() {
    local pid
    # The cast session ends with its input, stopping what it started; told to end only if it
    # does not.
    if [[ -n ${cast_in:-} ]]; then
        echo stop >&"$cast_in" || true
        exec {cast_in}>&-
        for _ in $(seq 300); do
            kill -0 "$cast_session" 2>/dev/null || break
            sleep 0.1
        done
    fi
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

# Wake-ups of every thread of the process: the times a thread blocked and was woken again
# (voluntary context switches; the involuntary ones are other programs' load).
wakeups() {
    local total=0 task
    for task in /proc/"$1"/task/*/status; do
        total=$((total + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task")))
    done
    echo "$total"
}

# Each thread's name and wake-ups so far, a line each.
thread_wakeups() {
    local task
    for task in /proc/"$1"/task/*; do
        printf '%s %s %s%s\n' "${task##*/}" "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")" \
            "$(tr ' ' '_' <"$task/comm")" "$([[ ${task##*/} == "$1" ]] && echo " (GUI thread)")"
    done
}

# The same for the GUI thread alone (the process's first thread).
gui_wakeups() {
    awk '/^voluntary_ctxt_switches/ {print $2}' /proc/"$1"/task/"$1"/status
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
echo "floors:         $floors/floor_qt, $floors/floor_xcb, $floors/floor_qt_tick" \
    "(picture: $floors/changing_picture)"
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

# The screen cast path starts now, so that it runs beside the program on X11 while the pointer
# moves; its Wayland session takes a while to set up.
cast_pid=""
cast_live="" # the cast's program, while it runs
cast_skipped=""
python=${PYTHON:-/usr/bin/python3}
[[ -x $python ]] || python=$(command -v python3 || true)
if [[ ! -x $fake_portal ]]; then
    cast_skipped="no $fake_portal (the bench preset builds it where Qt D-Bus and libpipewire-0.3 are)"
elif [[ -z $python ]]; then
    cast_skipped="needs python3"
else
    mkfifo "$work/cast.in" "$work/cast.out"
    "$python" "$bench_dir/cast_session.py" "$program" "$fake_portal" "$pointer" \
        <"$work/cast.in" \
        >"$work/cast.out" 2>"$work/cast.err" &
    cast_session=$!
    started+=("$cast_session")
    exec {cast_in}>"$work/cast.in" {cast_out}<"$work/cast.out"
    reply=""
    read -r -t 180 -u "$cast_out" reply || true
    case $reply in
    ready\ *)
        read -r _ cast_pid <<<"$reply"
        cast_live=$cast_pid
        ;;
    skip\ *) cast_skipped=${reply#skip } ;;
    *)
        cast_skipped="the Wayland session did not start: ${reply:-no answer} $(tail -n 5 "$work/cast.err")"
        ;;
    esac
fi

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

# The xcb floor samples side by side with the program, through the same phases; the Qt tick
# floor while the pointer moves.
"$floors/floor_xcb" >/dev/null 2>&1 &
xcb_pid=$!
started+=("$xcb_pid")
"$floors/floor_qt_tick" >/dev/null 2>&1 &
qt_tick_pid=$!
started+=("$qt_tick_pid")
qt_tick_live=$qt_tick_pid
"$floors/changing_picture" >/dev/null 2>&1 &
picture_pid=$!
started+=("$picture_pid")
sleep 1

# CPU time and wake-ups of each process over the phase; sets phase_ratio (program over the xcb
# floor), phase_ns, the program's x11_cpu (ns), x11_wakeups and x11_gui (counts), while the Qt
# tick floor runs qt_ratio (program over it), and while the cast runs, cast_cpu, cast_wakeups and
# cast_gui.
measure() {
    local what=$1 cpu0 xcpu0 w0 xw0 t0 cpu1 xcpu1 w1 xw1 t1 g0 g1 ccpu0 cw0 cg0 qcpu0 qw0 qcpu qw
    cpu0=$(cpu_ns "$pid")
    xcpu0=$(cpu_ns "$xcb_pid")
    w0=$(wakeups "$pid")
    g0=$(gui_wakeups "$pid")
    xw0=$(wakeups "$xcb_pid")
    if [[ -n $qt_tick_live ]]; then
        qcpu0=$(cpu_ns "$qt_tick_pid")
        qw0=$(wakeups "$qt_tick_pid")
    fi
    if [[ -n $cast_live ]]; then
        ccpu0=$(cpu_ns "$cast_pid")
        cw0=$(wakeups "$cast_pid")
        cg0=$(gui_wakeups "$cast_pid")
        thread_wakeups "$cast_pid" >"$work/threads.0"
    fi
    t0=$(now_ns)
    "${@:2}"
    cpu1=$(cpu_ns "$pid")
    xcpu1=$(cpu_ns "$xcb_pid")
    w1=$(wakeups "$pid")
    g1=$(gui_wakeups "$pid")
    xw1=$(wakeups "$xcb_pid")
    if [[ -n $qt_tick_live ]]; then
        qcpu=$(($(cpu_ns "$qt_tick_pid") - qcpu0))
        qw=$(($(wakeups "$qt_tick_pid") - qw0))
    fi
    if [[ -n $cast_live ]]; then
        cast_cpu=$(($(cpu_ns "$cast_pid") - ccpu0))
        cast_wakeups=$(($(wakeups "$cast_pid") - cw0))
        cast_gui=$(($(gui_wakeups "$cast_pid") - cg0))
        thread_wakeups "$cast_pid" >"$work/threads.1"
    fi
    t1=$(now_ns)
    phase_ns=$((t1 - t0))
    local ticks
    ticks=$(echo "$phase_ns / ($tick_ms * 1000000)" | bc -l)
    local cpu=$((cpu1 - cpu0)) xcpu=$((xcpu1 - xcpu0))
    x11_cpu=$cpu
    x11_wakeups=$((w1 - w0))
    x11_gui=$((g1 - g0))
    phase_ratio=$(echo "$cpu / $xcpu" | bc -l)
    printf '%-15s program %.1f us CPU per tick (%.4f %% of one core), %.2f wake-ups per tick\n' \
        "$what:" "$(echo "$cpu / 1000 / $ticks" | bc -l)" \
        "$(echo "$cpu * 100 / $phase_ns" | bc -l)" "$(echo "$x11_wakeups / $ticks" | bc -l)"
    printf '%-15s xcb floor %.1f us CPU per tick, %.2f wake-ups per tick (%.0f ticks in %.1f s)\n' \
        "" "$(echo "$xcpu / 1000 / $ticks" | bc -l)" "$(echo "($xw1 - $xw0) / $ticks" | bc -l)" \
        "$ticks" "$(echo "$phase_ns / 1000000000" | bc -l)"
    if [[ -n $qt_tick_live ]]; then
        qt_ratio=$(echo "$cpu / $qcpu" | bc -l)
        printf '%-15s Qt tick floor %.1f us CPU per tick, %.2f wake-ups per tick\n' \
            "" "$(echo "$qcpu / 1000 / $ticks" | bc -l)" "$(echo "$qw / $ticks" | bc -l)"
    fi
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

# A count over the phase with the pointer moving, per second.
per_second() {
    echo "$1 * 1000000000 / $moving_ns" | bc -l
}

# What the producer has sent so far: sets cast_buffers, cast_seconds (when it said so) and
# cast_rates.
cast_stats() {
    local reply=""
    echo stats >&"$cast_in"
    read -r -t 30 -u "$cast_out" reply || true
    read -r _ cast_buffers cast_seconds cast_rates <<<"$reply"
}

if [[ -n $cast_pid ]]; then
    cast_stats
    buffers0=$cast_buffers
    seconds0=$cast_seconds
fi
measure "pointer moving" move_pointer
moving_ratio=$phase_ratio
moving_qt_ratio=$qt_ratio
moving_ns=$phase_ns
moving_cpu=$x11_cpu
moving_wakeups=$x11_wakeups
if [[ -n $cast_pid ]]; then
    cast_stats
    cast_rss_kb=$(rss_kb "$cast_pid")
    x11_rss_kb=$(rss_kb "$pid")
    echo "screen cast:    the program as a Wayland client through the fake portal, two 3840x2160"
    echo "                monitors sending a changing picture and a moving pointer 60 times a second,"
    echo "                in the same seconds as the pointer moved on X11:"
    printf '%-15s through the cast: %.2f ms CPU per second, %.1f wake-ups per second (GUI thread %.1f), RSS %.1f MB\n' \
        "" "$(echo "$(per_second "$cast_cpu") / 1000000" | bc -l)" "$(per_second "$cast_wakeups")" \
        "$(per_second "$cast_gui")" "$(echo "$cast_rss_kb / 1024" | bc -l)"
    printf '%-15s on X11:           %.2f ms CPU per second, %.1f wake-ups per second (GUI thread %.1f), RSS %.1f MB\n' \
        "" "$(echo "$(per_second "$x11_cpu") / 1000000" | bc -l)" "$(per_second "$x11_wakeups")" \
        "$(per_second "$x11_gui")" "$(echo "$x11_rss_kb / 1024" | bc -l)"
    echo "                wake-ups per second through the cast, by thread:"
    # Threads that came or went during the phase count from zero.
    awk -v ns="$moving_ns" 'NR == FNR {before[$1] = $2; next}
         {printf "%10.1f  %s %s %s\n", ($2 - before[$1]) * 1e9 / ns, $3, $4, $5}' \
        "$work/threads.0" "$work/threads.1" | sort -rn
    echo "                largest parts through the cast: (RSS in MB)"
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "" ? "[anonymous]" : $6)}
         /^Rss:/ {rss[name] += $2}
         END {for (n in rss) printf "%10.1f  %s\n", rss[n] / 1024, n}' /proc/"$cast_pid"/smaps |
        sort -rn | awk 'NR <= 5'
    if [[ $cast_buffers =~ ^[0-9]+$ && $buffers0 =~ ^[0-9]+$ ]]; then
        printf '%-15s the producer sent %.1f buffers per second on its 2 streams; negotiated: %s\n' \
            "" "$(echo "($cast_buffers - $buffers0) / ($cast_seconds - $seconds0)" | bc -l)" \
            "$cast_rates"
    fi
    # The session is not needed any more: the phase at rest runs without its load. (The programs
    # started since hold its input too, so it is told to stop rather than left to see its end.)
    echo stop >&"$cast_in"
    exec {cast_in}>&-
    cast_in=""
    wait "$cast_session" 2>/dev/null || true
    forget "$cast_session"
    cast_live=""
else
    echo "screen cast:    skipped: $cast_skipped"
fi
stop_window "$qt_tick_pid"
qt_tick_live=""
stop_window "$picture_pid"
sleep 1
measure "pointer still" rest
still_ratio=$phase_ratio
stop_window "$xcb_pid"
stop_window "$pid"

# The program as a Wayland client of sway and of KWin, one after the other, with nothing else
# measured meanwhile; sets wayland_rss_kb_DESKTOP, or wayland_skipped_DESKTOP with the reason.
wayland_client() {
    local desktop=$1 hands=$2 reply="" client kb frame mesa
    if [[ -z $python ]]; then
        printf -v "wayland_skipped_$desktop" '%s' "needs python3"
        return
    fi
    "$python" "$bench_dir/wayland_client.py" "$desktop" "$program" "$hands" \
        >"$work/wayland.$desktop" 2>"$work/wayland.$desktop.err" </dev/null &
    client=$!
    started+=("$client")
    wait "$client" || true
    forget "$client"
    reply=$(head -n1 "$work/wayland.$desktop")
    case $reply in
    rss\ *)
        read -r _ kb frame mesa <<<"$reply"
        printf -v "wayland_rss_kb_$desktop" '%s' "$kb"
        printf -v "wayland_frame_$desktop" '%s' "$frame"
        printf -v "wayland_mesa_$desktop" '%s' "$mesa"
        ;;
    skip\ *) printf -v "wayland_skipped_$desktop" '%s' "${reply#skip }" ;;
    *)
        printf -v "wayland_skipped_$desktop" '%s' \
            "the session did not start: ${reply:-no answer} $(tail -n 5 "$work/wayland.$desktop.err")"
        ;;
    esac
}
wayland_client sway "$pointer"
wayland_client kwin "$fake_input"
for desktop in sway kwin; do
    kb_name=wayland_rss_kb_$desktop
    frame_name=wayland_frame_$desktop
    mesa_name=wayland_mesa_$desktop
    skipped_name=wayland_skipped_$desktop
    if [[ -n ${!kb_name:-} ]]; then
        printf '%-15s %s: RSS %.1f MB, window up, helper panel drawn; frame drawn by the %s, %s\n' \
            "Wayland client:" "$desktop" "$(echo "${!kb_name} / 1024" | bc -l)" "${!frame_name}" \
            "$([[ ${!mesa_name} == no-mesa ]] && echo "no Mesa mapped" || echo "Mesa mapped")"
    else
        printf '%-15s %s: skipped: %s\n' "Wayland client:" "$desktop" "${!skipped_name}"
    fi
done

program_start=$(median "${program_starts[@]}")
floor_start=$(median "${floor_starts[@]}")
start_ratio=$(echo "$program_start / $floor_start" | bc -l)
rss_above=$(echo "($program_rss_kb - $floor_rss_kb) / 1024" | bc -l)
echo "== against the floors (guards in brackets)"
printf 'CPU per tick, pointer moving over a changing picture: %.2f x the Qt tick floor (at most %s x) %s; %.2f x the xcb floor\n' \
    "$moving_qt_ratio" "$moving_guard" "$(verdict "$moving_qt_ratio" "$moving_guard")" \
    "$moving_ratio"
printf 'CPU per tick, pointer still over a still picture:     %.2f x the xcb floor (at most %s x) %s\n' \
    "$still_ratio" "$still_guard" "$(verdict "$still_ratio" "$still_guard")"
printf 'RSS:                                                  %+.1f MB above the Qt floor (at most +%s MB) %s\n' \
    "$rss_above" "$rss_guard_mb" "$(verdict "$rss_above" "$rss_guard_mb")"
printf 'start to window mapped:                               %.2f x the Qt floor, medians %s / %s ms (at most %s x) %s\n' \
    "$start_ratio" "$program_start" "$floor_start" "$start_guard" \
    "$(verdict "$start_ratio" "$start_guard")"
echo "== the screen cast against the program on X11 (targets in brackets)"
if [[ -n $cast_pid ]]; then
    cast_cpu_ratio=$(echo "$cast_cpu / $moving_cpu" | bc -l)
    # sway draws window frames: the program leaves its frame to it, and Qt loads no Mesa.
    cast_rss_above=$(echo "($cast_rss_kb - $x11_rss_kb) / 1024" | bc -l)
    printf 'CPU per second:                                       %.2f x the X11 path (at most %s x) %s\n' \
        "$cast_cpu_ratio" "$cast_cpu_target" "$(verdict "$cast_cpu_ratio" "$cast_cpu_target")"
    printf 'RSS:                                                  %+.1f MB above the X11 path (at most +%s MB) %s\n' \
        "$cast_rss_above" "$cast_rss_target_mb" "$(verdict "$cast_rss_above" "$cast_rss_target_mb")"
    printf 'wake-ups per second:                                  %.1f x the X11 path (%.1f against %.1f)\n' \
        "$(echo "$cast_wakeups / $moving_wakeups" | bc -l)" "$(per_second "$cast_wakeups")" \
        "$(per_second "$moving_wakeups")"
else
    echo "skipped: $cast_skipped"
fi
echo "== as a Wayland client against the program on X11 (guards in brackets)"
for desktop in sway kwin; do
    kb_name=wayland_rss_kb_$desktop
    skipped_name=wayland_skipped_$desktop
    if [[ -n ${!kb_name:-} ]]; then
        above=$(echo "(${!kb_name} - $program_rss_kb) / 1024" | bc -l)
        printf 'RSS on %-5s                                         %+.1f MB above the X11 path (at most +%s MB) %s\n' \
            "$desktop:" "$above" "$wayland_rss_guard_mb" "$(verdict "$above" "$wayland_rss_guard_mb")"
    else
        echo "RSS on $desktop: skipped: ${!skipped_name}"
    fi
done
