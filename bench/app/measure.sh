#!/usr/bin/env bash
# What the launcher costs while it idles beside a healthy server, for several launcher builds
# side by side in one run. Each launcher runs on its own session bus, in a private home, with
# the stand-in server; "tray" adds a private Xvfb with trayer as the tray host.
#
# Usage:
#   measure.sh [options] <stand-in server> [name=]<launcher> [[name=]<launcher> ...]
#
#   --idle S       length of each idle window in seconds (default 60)
#   --warm S       settling time between "running" and the window (default 5; soak 60)
#   --rounds N     run the whole alternation N times (default 1)
#   --modes LIST   comma-separated, from headless and tray (default both; tray needs Xvfb,
#                  trayer and xdotool, and is left out without them)
#   --threads      also print each thread's CPU time and wake-ups
#   --qt-prober P  the least Qt application doing the same job (qt_floor_prober.cpp, target
#                  nerio-qt-floor-prober); by default the one built beside the last launcher
#   --soak [MIN]   instead of the idle windows: run every launcher at once with a tray for MIN
#                  minutes (default 30) and report RssAnon after the warm-up, every few minutes
#                  and at the end
#
# Example, the working tree against an older commit:
#   git worktree add --detach ../before <commit>    # build it there as usual
#   bench/app/measure.sh build/release/tests/fixtures/nerio-stand-in-server \
#       before=../before/build/release/src/app/nerio-admin-launcher \
#       after=build/release/src/app/nerio-admin-launcher
#   bench/app/measure.sh --soak 30 <same arguments>
#
# Per launcher and mode it prints, over the idle window: the time from exec to the first answer
# on the bus and to State "running"; CPU time of all the launcher's threads in ms per minute
# (from each thread's schedstat, in nanoseconds); voluntary context switches of all threads
# per minute (wake-ups); VmRSS, RssAnon and Pss in KiB at the end; and with a tray the X
# server's CPU time in ms per minute. Threads are sampled every second, so one that ends inside
# the window still counts up to its last sample.
#
# The floor: in the same window, against the same server (which keeps connections open, as a
# real one does), floor_prober.c does nothing but a GET every 3 s on one kept-alive connection;
# a second copy opens a new connection for each GET. A third copy, kept-alive too, runs with the
# launcher's own Qt libraries loaded (LD_PRELOAD) and never calls them: what merely carrying Qt
# costs at each wake-up on this machine. Last, qt_floor_prober.cpp does the same GET as the
# least Qt application can: Qt's application object and loop, a timer and a socket, nothing
# else ("qt-app"). Their CPU time is printed beside the launcher's ("floor", "floor-new",
# "floor-qt", "qt-app"), with the launcher's cost as a multiple of the first and of the last.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# ---- one launcher, one mode: runs on a bus of its own and prints one line of key=value ----

sample_threads() {
    # Every thread's CPU nanoseconds and voluntary switches; the first sample is the base.
    local pid=$1 prefix=$2 task tid cpu vcs name key value
    for task in /proc/"$pid"/task/*; do
        tid=${task##*/}
        read -r cpu _ <"$task/schedstat" 2>/dev/null || continue
        vcs=0
        while read -r key value; do
            [ "$key" = voluntary_ctxt_switches: ] && vcs=$value
        done <"$task/status" 2>/dev/null
        read -r name <"$task/comm" 2>/dev/null || name=?
        key=$prefix$tid
        [ -n "${BASE_CPU[$key]:-}" ] || { BASE_CPU[$key]=$cpu; BASE_VCS[$key]=$vcs; }
        LAST_CPU[$key]=$cpu
        LAST_VCS[$key]=$vcs
        NAMES[$key]=$name
    done
}

# The Qt libraries the launcher links, ':'-separated, as the dynamic loader finds them.
qt_libraries() { ldd "$1" | awk '$1 ~ /^libQt6/ && $3 ~ /^\// { print $3 }' | paste -sd:; }

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
pss_kib() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

sample_floors() {
    if [ -n "$floor_pid" ]; then
        sample_threads "$floor_pid" f
        sample_threads "$fresh_pid" n
        sample_threads "$qt_pid" q
    fi
    [ -z "$app_pid" ] || sample_threads "$app_pid" a
}

run_one() {
    local mode=$1 idle=$2 warm=$3 timeline=$4
    . "$here/../../tests/e2e/lib.sh"
    setup_case
    local xpid=""
    if [ "$mode" = tray ]; then
        exec 5>"$CASE_DIR/display"
        Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
        xpid=$!
        OTHER_PIDS+=("$xpid")
        exec 5>&-
        wait_for 10 test -s "$CASE_DIR/display" || fail "Xvfb did not start"
        export DISPLAY=:$(tr -dc 0-9 <"$CASE_DIR/display")
        trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
            >/dev/null 2>&1 &
        OTHER_PIDS+=($!)
        wait_for 10 xdotool search --name '^panel$' >/dev/null 2>&1 || fail "no tray host"
    fi

    local t0 t_bus t_running
    t0=$(now_ms)
    # A real server keeps the connection open between requests; so does the stand-in here.
    export STAND_IN_KEEP_ALIVE=1
    start_launcher
    wait_for 10 eval '[ -n "$(prop State)" ]' || fail "no answer on the bus"
    t_bus=$(now_ms)
    wait_running 20
    t_running=$(now_ms)
    if [ "$mode" = tray ]; then
        wait_for 10 xdotool search --onlyvisible --class nerio-admin-launcher >/dev/null 2>&1 ||
            fail "no tray icon appeared"
    fi
    local floor_pid="" fresh_pid="" qt_pid="" app_pid=""
    if [ -x "${FLOOR_PROBER:-}" ]; then
        "$FLOOR_PROBER" 127.0.0.1 "$PORT" 3 &
        floor_pid=$!
        "$FLOOR_PROBER" -n 127.0.0.1 "$PORT" 3 &
        fresh_pid=$!
        LD_PRELOAD=$(qt_libraries "$LAUNCHER") "$FLOOR_PROBER" 127.0.0.1 "$PORT" 3 &
        qt_pid=$!
        OTHER_PIDS+=("$floor_pid" "$fresh_pid" "$qt_pid")
    fi
    if [ -x "${QT_PROBER:-}" ]; then
        # Without a display it runs on the platform the launcher then chooses.
        QT_QPA_PLATFORM=$([ "$mode" = tray ] && echo xcb || echo offscreen) \
            "$QT_PROBER" 127.0.0.1 "$PORT" 3 >/dev/null 2>&1 &
        app_pid=$!
        OTHER_PIDS+=("$app_pid")
    fi
    sleep "$warm"

    declare -gA BASE_CPU=() BASE_VCS=() LAST_CPU=() LAST_VCS=() NAMES=()
    sample_threads "$LAUNCHER_PID" l
    [ -n "$xpid" ] && sample_threads "$xpid" x
    sample_floors
    local anon0 start=$SECONDS next_mark=$((SECONDS + timeline)) marks=""
    anon0=$(status_kib "$LAUNCHER_PID" RssAnon)
    # The idle window itself: one sample a second, nothing is awaited.
    while [ $((SECONDS - start)) -lt "$idle" ]; do
        sleep 1
        sample_threads "$LAUNCHER_PID" l
        [ -n "$xpid" ] && sample_threads "$xpid" x
        sample_floors
        if [ "$timeline" -gt 0 ] && [ "$SECONDS" -ge "$next_mark" ]; then
            marks+="$(((SECONDS - start) / 60))min:$(status_kib "$LAUNCHER_PID" RssAnon),"
            next_mark=$((next_mark + timeline))
        fi
    done
    local elapsed=$((SECONDS - start))
    state_is running || fail "server not running at the end of the idle period"

    local key cpu=0 vcs=0 xcpu=0 fcpu=0 ncpu=0 qcpu=0 acpu=0 threads=""
    for key in "${!LAST_CPU[@]}"; do
        local dc=$((LAST_CPU[$key] - BASE_CPU[$key])) dv=$((LAST_VCS[$key] - BASE_VCS[$key]))
        if [ "${key:0:1}" = x ]; then
            xcpu=$((xcpu + dc))
        elif [ "${key:0:1}" = f ]; then
            fcpu=$((fcpu + dc))
        elif [ "${key:0:1}" = n ]; then
            ncpu=$((ncpu + dc))
        elif [ "${key:0:1}" = q ]; then
            qcpu=$((qcpu + dc))
        elif [ "${key:0:1}" = a ]; then
            acpu=$((acpu + dc))
        else
            cpu=$((cpu + dc))
            vcs=$((vcs + dv))
            threads+="${NAMES[$key]// /_}:$((dc * 60 / elapsed / 1000)):$((dv * 60 / elapsed)),"
        fi
    done
    echo "bus_ms=$((t_bus - t0)) running_ms=$((t_running - t0))" \
        "cpu_us_min=$((cpu * 60 / elapsed / 1000)) wakeups_min=$((vcs * 60 / elapsed))" \
        "x_us_min=$([ -n "$xpid" ] && echo $((xcpu * 60 / elapsed / 1000)) || echo -)" \
        "floor_us_min=$([ -n "$floor_pid" ] && echo $((fcpu * 60 / elapsed / 1000)) || echo -)" \
        "fresh_us_min=$([ -n "$fresh_pid" ] && echo $((ncpu * 60 / elapsed / 1000)) || echo -)" \
        "qt_us_min=$([ -n "$qt_pid" ] && echo $((qcpu * 60 / elapsed / 1000)) || echo -)" \
        "app_us_min=$([ -n "$app_pid" ] && echo $((acpu * 60 / elapsed / 1000)) || echo -)" \
        "vmrss=$(status_kib "$LAUNCHER_PID" VmRSS) anon0=$anon0" \
        "anon=$(status_kib "$LAUNCHER_PID" RssAnon) pss=$(pss_kib "$LAUNCHER_PID")" \
        "threads=${threads%,} marks=${marks%,}"

    kill -TERM "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 15
    cleanup
    trap - EXIT
}

if [ "${1:-}" = --run-one ]; then
    shift
    export LAUNCHER=$1 STAND_IN=$2
    shift 2
    run_one "$@"
    exit
fi

# ---- the driver ----

idle=60 warm="" rounds=1 modes=headless,tray soak="" threads=0 qt_prober=""
while [ $# -gt 0 ]; do
    case $1 in
    --idle) idle=$2; shift 2 ;;
    --warm) warm=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --soak)
        if [[ ${2:-} =~ ^[0-9]+$ ]]; then soak=$2; shift 2; else soak=30; shift; fi ;;
    --threads) threads=1; shift ;;
    --qt-prober) qt_prober=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -ge 2 ] || { echo "usage: $0 [options] <stand-in server> [name=]<launcher>..." >&2; exit 2; }
stand_in=$(realpath "$1")
shift
names=() launchers=()
for arg in "$@"; do
    if [[ $arg == *=* ]]; then names+=("${arg%%=*}"); arg=${arg#*=}; else names+=("#${#names[@]}"); fi
    [ -x "$arg" ] || { echo "not a program: $arg" >&2; exit 2; }
    launchers+=("$(realpath "$arg")")
done
[ -n "$qt_prober" ] || qt_prober=$(dirname "${launchers[-1]}")/../../bench/app/nerio-qt-floor-prober
if [ -x "$qt_prober" ]; then
    export QT_PROBER=$(realpath "$qt_prober")
else
    echo "no nerio-qt-floor-prober (--qt-prober): no qt-app figures" >&2
fi
has_tray_tools() { command -v Xvfb && command -v trayer && command -v xdotool; } >/dev/null
if [[ ,$modes, == *,tray,* ]] && ! has_tray_tools; then
    echo "Xvfb, trayer or xdotool missing: no tray figures" >&2
    modes=${modes//tray/}
fi

results=$(mktemp -d "${TMPDIR:-/tmp}/nerio-measure-XXXXXX")
trap 'rm -rf "$results"' EXIT
if cc -O2 -o "$results/floor_prober" "$here/floor_prober.c"; then
    export FLOOR_PROBER=$results/floor_prober
else
    echo "no C compiler: no floor figures" >&2
fi

# One measurement on a bus of its own; the dbus-daemon's complaint about its fd limit is noise.
measure() {
    local out=$1 mode=$2 launcher=$3 length=$4 settle=$5 timeline=$6
    dbus-run-session -- bash "$0" --run-one "$launcher" "$stand_in" "$mode" "$length" "$settle" \
        "$timeline" >"$out" 2> >(grep -v 'fd limit' >&2)
}

field() { tr ' ' '\n' <"$1" | sed -n "s/^$2=//p"; }
ms() { awk -v u="$1" 'BEGIN { if (u == "-") print "-"; else printf "%.1f", u / 1000 }'; }
times() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-" || b == 0) print "-"; else printf "%.1fx", a / b }'
}

report() {
    local out=$1 name=$2 mode=$3
    if ! grep -q '^bus_ms=' "$out"; then
        printf '%-9s %-10s failed\n' "$mode" "$name"
        return
    fi
    printf '%-9s %-10s %7s %7s %9s %7s %9s %8s %7s %7s %7s %9s %8s %7s %7s %7s %8s\n' "$mode" \
        "$name" "$(field "$out" bus_ms)" "$(field "$out" running_ms)" \
        "$(ms "$(field "$out" cpu_us_min)")" "$(ms "$(field "$out" floor_us_min)")" \
        "$(ms "$(field "$out" fresh_us_min)")" "$(ms "$(field "$out" qt_us_min)")" \
        "$(ms "$(field "$out" app_us_min)")" \
        "$(times "$(field "$out" cpu_us_min)" "$(field "$out" floor_us_min)")" \
        "$(times "$(field "$out" cpu_us_min)" "$(field "$out" app_us_min)")" \
        "$(field "$out" wakeups_min)" "$(ms "$(field "$out" x_us_min)")" "$(field "$out" vmrss)" \
        "$(field "$out" anon)" "$(field "$out" pss)" \
        "$(($(field "$out" anon) - $(field "$out" anon0)))"
    if [ "$threads" = 1 ]; then
        # name:us per min:wake-ups per min, one entry per thread
        field "$out" threads | tr ',' '\n' | tr ':' ' ' |
            awk '{ printf "%22s %-18s %7.1f ms/min %6d wake-ups/min\n", "", $1, $2 / 1000, $3 }'
    fi
}

if [ -n "$soak" ]; then
    # Everyone at once, so that a long soak does not take twice as long.
    length=$((soak * 60)) mark=$((soak >= 10 ? 300 : 60))
    for i in "${!launchers[@]}"; do
        measure "$results/soak$i" tray "${launchers[$i]}" "$length" "${warm:-60}" "$mark" &
    done
    wait
    echo "soak with a tray, ${soak} min after ${warm:-60} s of warm-up: RssAnon KiB"
    for i in "${!launchers[@]}"; do
        out=$results/soak$i
        if grep -q '^bus_ms=' "$out"; then
            printf '%-10s start %6s end %6s growth %5s  CPU %s ms/min  [%s]\n' "${names[$i]}" \
                "$(field "$out" anon0)" "$(field "$out" anon)" \
                "$(($(field "$out" anon) - $(field "$out" anon0)))" \
                "$(ms "$(field "$out" cpu_us_min)")" "$(field "$out" marks | tr ',' ' ')"
        else
            printf '%-10s failed\n' "${names[$i]}"
        fi
    done
    exit 0
fi

echo "idle window ${idle} s after ${warm:-5} s of warm-up; CPU in ms/min of all threads;" \
    "floor: the C prober in the same window, kept-alive, new connection per GET, and kept-alive" \
    "with the launcher's Qt libraries loaded; qt-app: the least Qt application doing the same;" \
    "memory in KiB at the end of the window"
printf '%-9s %-10s %7s %7s %9s %7s %9s %8s %7s %7s %7s %9s %8s %7s %7s %7s %8s\n' mode \
    launcher bus-ms run-ms cpu/min floor floor-new floor-qt qt-app x-floor x-qtapp wake/min X-cpu \
    VmRSS RssAnon Pss anon+
for round in $(seq 1 "$rounds"); do
    for mode in ${modes//,/ }; do
        for i in "${!launchers[@]}"; do
            out=$results/$round-$mode-$i
            measure "$out" "$mode" "${launchers[$i]}" "$idle" "${warm:-5}" 0
            report "$out" "${names[$i]}" "$mode"
        done
    done
done
