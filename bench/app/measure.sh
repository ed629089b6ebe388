#!/usr/bin/env bash
# Measures the launcher as a whole process, each run on its own session bus and private home:
#   - time from exec to the status object answering on the bus, and to State "running";
#   - resident memory and CPU time over an idle period with a healthy server, headless and,
#     when Xvfb and trayer are installed, with a docked tray icon.
# Usage: measure.sh <launcher> <stand-in server> [idle seconds, default 60]
set -uo pipefail
if [ -z "${NERIO_BENCH_BUS:-}" ]; then
    NERIO_BENCH_BUS=1 exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
export LAUNCHER=$1 STAND_IN=$2
idle=${3:-60}
. "$(dirname "$0")/../../tests/e2e/lib.sh"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
rss_kib() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
cpu_ms() {
    # utime and stime, fields 14 and 15, counted after the command name's closing parenthesis.
    local ticks
    ticks=$(sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }')
    echo $((ticks * 1000 / $(getconf CLK_TCK)))
}
answers() { [ -n "$(prop State)" ]; }

measure() {
    local mode=$1
    setup_case
    if [ "$mode" = tray ]; then
        exec 5>"$CASE_DIR/display"
        Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
        OTHER_PIDS+=($!)
        exec 5>&-
        wait_for 10 test -s "$CASE_DIR/display" || fail "Xvfb did not start"
        export DISPLAY=:$(tr -dc 0-9 <"$CASE_DIR/display")
        trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 &
        OTHER_PIDS+=($!)
        wait_for 10 xdotool search --name '^panel$' >/dev/null 2>&1 || fail "no tray host"
    fi

    local t0 t_bus t_running
    t0=$(now_ms)
    start_launcher
    wait_for 10 answers || fail "no answer on the bus"
    t_bus=$(now_ms)
    wait_running 20
    t_running=$(now_ms)

    local rss0 cpu0 rss1 cpu1
    rss0=$(rss_kib "$LAUNCHER_PID")
    cpu0=$(cpu_ms "$LAUNCHER_PID")
    sleep "$idle" # the idle period being measured, not a wait for an event
    state_is running || fail "server not running at the end of the idle period"
    rss1=$(rss_kib "$LAUNCHER_PID")
    cpu1=$(cpu_ms "$LAUNCHER_PID")
    printf '%-8s first state on the bus %5d ms, running %5d ms; RSS %6d KiB -> %6d KiB; CPU %4d ms in %ss idle\n' \
        "$mode" $((t_bus - t0)) $((t_running - t0)) "$rss0" "$rss1" $((cpu1 - cpu0)) "$idle"

    kill -TERM "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 15
    cleanup
    trap - EXIT
    unset DISPLAY
}

measure headless
if command -v Xvfb >/dev/null && command -v trayer >/dev/null && command -v xdotool >/dev/null; then
    measure tray
fi
