#!/usr/bin/env bash
# End-to-end cases: the real launcher, headless, on a private session bus, with the stand-in
# server.   cases.sh <case> <launcher> <stand-in server> [<build folder>]
case_name=$1
export LAUNCHER=$2 STAND_IN=$3 BUILD_DIR=${4:-}

# Every case gets a session bus of its own.
if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case

case_startup() {
    start_launcher
    wait_running
    local pid
    pid=$(prop ServerPid)
    [ "$pid" -gt 0 ] || fail "no server pid"
    expect_eq "$(readlink "/proc/$pid/exe")" "$(readlink -f "$STAND_IN")" "the running server"
    expect_eq "$(record_pid)" "$pid" "the record's pid"
    expect_eq "$(prop Version)" dev "version from the build tree"
    expect_eq "$(prop ServerURL)" "http://localhost:$PORT/" "server URL"
    expect_eq "$(prop Reachable)" true "reachable"
    expect_eq "$(headers_in_log)" 1 "header lines in the log"
    expect_eq "$(grep -c 'running headless' "$CASE_DIR/launcher0.err")" 1 "headless notice"

    # Headless is the launcher's own business: the server inherits no platform choice.
    expect_eq "$(tr '\0' '\n' <"/proc/$pid/environ" | grep -c '^QT_QPA_PLATFORM=')" 0 \
        "QT_QPA_PLATFORM in the server's environment"
    expect_eq "$(tr '\0' '\n' <"/proc/$pid/environ" | grep -c '^NERIO_ADMIN_LAUNCHER=1$')" 1 \
        "NERIO_ADMIN_LAUNCHER in the server's environment"

    # The properties with the types other programs rely on.
    local all
    all=$(dbus-send --session --print-reply --dest=$BUS_NAME $OBJECT \
        org.freedesktop.DBus.Properties.GetAll string:$INTERFACE | tr -s ' \n' ' ')
    local entry
    for entry in State:string Message:string Label:string Reachable:boolean ServerURL:string \
        Version:string ServerPid:int32 CrashCount:int64; do
        grep -q "string \"${entry%%:*}\" variant ${entry#*:} " <<<"$all" ||
            fail "property ${entry%%:*} is not a ${entry#*:}: $all"
    done
    expect_eq "$(prop Label)" "Nerio Admin running" "label"

    # Restart relaunches: a new server, the state back to running.
    call Restart || fail "Restart method"
    another_server() { local p; p=$(prop ServerPid); [ -n "$p" ] && [ "$p" -gt 0 ] && [ "$p" != "$pid" ]; }
    wait_for 20 another_server || fail "no new server after Restart"
    wait_running
    pid_gone "$pid" || fail "the old server $pid outlived the restart"
    expect_eq "$(headers_in_log)" 2 "header lines after the restart"
}

# The notifications, with and without arguments, and the bus methods.
case_notifications() {
    dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='$OBJECT'" \
        >"$CASE_DIR/monitor.txt" 2>/dev/null &
    OTHER_PIDS+=($!)
    start_launcher
    wait_running
    local first second
    first=$(prop ServerPid)

    dbus-send --session --type=signal / com.nerio.admin.launcher.stop
    wait_for 15 state_is stopped || fail "stop notification: State '$(prop State)'"
    wait_for 5 pid_gone "$first" || fail "server $first survived the stop notification"
    [ -e "$RECORD" ] && fail "record left after stop"
    expect_eq "$(prop ServerPid)" 0 "server pid after stop"

    dbus-send --session --type=signal /org/example/sender com.nerio.admin.launcher.start \
        string:"from a test" int32:7
    wait_running
    second=$(prop ServerPid)
    [ "$second" -gt 0 ] && [ "$second" != "$first" ] || fail "no new server after start ($second)"

    dbus-send --session --type=signal /elsewhere com.nerio.admin.launcher.stop \
        string:extra boolean:true
    wait_for 15 state_is stopped || fail "stop with arguments: State '$(prop State)'"
    wait_for 5 pid_gone "$second" || fail "server $second survived"

    # Start and Stop as methods: Stop answers only once the server is gone.
    call Start || fail "Start method"
    wait_running
    second=$(prop ServerPid)
    call Stop || fail "Stop method"
    expect_eq "$(prop State)" stopped "State right after Stop returned"
    pid_gone "$second" || fail "server $second still alive when Stop returned"

    wait_for 5 grep -q '"stopped"' "$CASE_DIR/monitor.txt" || fail "no PropertiesChanged to stopped"
    grep -q '"running"' "$CASE_DIR/monitor.txt" || fail "no PropertiesChanged to running"
    grep -q '"ServerPid"' "$CASE_DIR/monitor.txt" || fail "no PropertiesChanged of ServerPid"

    # Quitting with nothing to stop is immediate.
    kill -TERM "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 3
    expect_eq "$EXIT_STATUS" 0 "exit status of a quit with nothing running"
}

# A server that ignores SIGTERM is killed after the grace period, and the quit still ends
# with status 0 and no record.
case_quit_stubborn_server() {
    export STAND_IN_IGNORE_SIGTERM=1
    start_launcher
    wait_for 20 server_pid_positive || fail "no server"
    local pid
    pid=$(prop ServerPid)
    quit_cleanly TERM "$pid" 20
}

# Stop notifications and Stop calls in a storm against a server that ignores SIGTERM, then a
# Start: every Stop call is answered once the server is gone, and the Start, being the last
# command, brings a new server.
case_stop_storm() {
    export STAND_IN_IGNORE_SIGTERM=1
    start_launcher
    wait_for 20 server_pid_positive || fail "no server"
    local pid i
    pid=$(prop ServerPid)
    wait_for 10 grep -q "stand-in server pid=$pid " "$LOG_FILE" || fail "server $pid silent"
    local callers=()
    for i in $(seq 1 20); do
        call Stop &
        callers+=($!)
    done
    for i in $(seq 1 200); do
        dbus-send --session --type=signal / com.nerio.admin.launcher.stop
    done
    for i in "${callers[@]}"; do
        wait "$i" || fail "a Stop call got no reply"
    done
    # Nothing waits after the SIGKILL, so the kernel may still be tearing it down.
    wait_for 5 pid_gone "$pid" || fail "server $pid survived the stop"
    expect_eq "$(prop State)" stopped "State after the storm"
    call Start || fail "Start method"
    wait_running
    local second
    second=$(prop ServerPid)
    [ "$second" -gt 0 ] && [ "$second" != "$pid" ] || fail "no new server after Start ($second)"
    pid_alive "$LAUNCHER_PID" || fail "the launcher ended"
}

# The servers of this case: the stand-in running for this data folder, helpers and zombies
# aside.
servers_for_data_folder() {
    local d program name comm
    program=$(readlink -f "$STAND_IN")
    name=$(basename "$program")
    for d in /proc/[0-9]*; do
        # The kernel keeps 15 characters of the name; reading it costs no process.
        read -r comm 2>/dev/null <"$d/comm" || continue
        [ "$comm" = "${name:0:15}" ] || continue
        [ "$(readlink "$d/exe" 2>/dev/null)" = "$program" ] || continue
        tr '\0' '\n' <"$d/environ" 2>/dev/null |
            grep -qxF "NERIO_ADMIN_DATA_DIR=$NERIO_ADMIN_DATA_DIR" || continue
        [ "$(sed 's/.*) //' "$d/stat" 2>/dev/null | cut -d' ' -f1)" = Z ] && continue
        echo "${d#/proc/}"
    done
}

# Launchers SIGKILLed at random moments, from their first milliseconds to well into their run:
# after each round at most one server runs for the data folder, and it is the recorded one or
# the next launcher adopts it; at the end a quit leaves none.
case_chaos() {
    local round servers server
    for round in $(seq 1 30); do
        start_launcher
        if [ "$round" -le 15 ]; then
            sleep "0.$(printf '%03d' $((RANDOM % 300)))"
        else
            sleep "$((RANDOM % 3)).$((RANDOM % 10))"
        fi
        kill -KILL "$LAUNCHER_PID"
        wait_exit "$LAUNCHER_PID" 5
        servers=$(servers_for_data_folder)
        [ "$(wc -w <<<"$servers")" -le 1 ] || fail "round $round: servers $servers"
        server=$servers
        if [ -n "$server" ] && [ "$(record_pid)" != "$server" ]; then
            start_launcher
            adopted() { [ "$(prop ServerPid)" = "$server" ]; }
            wait_for 10 adopted || fail "round $round: server $server not adopted"
            kill -KILL "$LAUNCHER_PID"
            wait_exit "$LAUNCHER_PID" 5
            echo "round $round: unrecorded server $server adopted"
        fi
    done
    start_launcher
    wait_running
    server=$(prop ServerPid)
    expect_eq "$(servers_for_data_folder)" "$server" "the one server"
    kill -TERM "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 15
    expect_eq "$EXIT_STATUS" 0 "exit status of the quit"
    wait_for 5 test -z "$(servers_for_data_folder)" || fail "servers left: $(servers_for_data_folder)"
    [ -e "$RECORD" ] && fail "record left after the quit"
    return 0
}

# SIGTERM, SIGINT and SIGHUP all run the quit sequence and end with status 0.
case_quit_signals() {
    local signal pid
    for signal in TERM INT HUP; do
        start_launcher
        if [ "$signal" = TERM ]; then
            wait_running
        else
            wait_for 20 server_pid_positive || fail "no server for SIG$signal"
        fi
        pid=$(prop ServerPid)
        quit_cleanly "$signal" "$pid" 15
    done
}

# A killed launcher leaves its server running; the next one adopts it without a new launch.
case_adoption() {
    start_launcher
    wait_running
    local pid
    pid=$(prop ServerPid)
    kill -KILL "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 5
    pid_alive "$pid" || fail "server $pid ended with the killed launcher"

    start_launcher
    wait_for 10 server_pid_positive || fail "the new launcher shows no server"
    expect_eq "$(prop ServerPid)" "$pid" "adopted pid"
    wait_running
    expect_eq "$(prop ServerPid)" "$pid" "adopted pid once running"
    expect_eq "$(headers_in_log)" 1 "header lines in the log"

    kill -TERM "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" 15
    wait_for 5 pid_gone "$pid" || fail "adopted server $pid outlived the quit"
}

# Something else already answers at the URL: the launcher reports it and spawns nothing.
case_external() {
    "$STAND_IN" >"$CASE_DIR/foreign.out" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 10 grep -q listening "$CASE_DIR/foreign.out" || fail "the foreign server did not start"

    start_launcher
    wait_for 15 state_is external || fail "State '$(prop State)' instead of external"
    [ -n "$(prop Message)" ] || fail "external without a message"
    expect_eq "$(prop ServerPid)" 0 "server pid"
    expect_eq "$(headers_in_log)" 0 "header lines in the log"
    [ -e "$RECORD" ] && fail "a record for a server we did not start"
    return 0
}

# A second launcher for the same user says so and leaves at once.
case_second_launcher() {
    start_launcher
    wait_for 20 server_pid_positive || fail "first launcher shows no server"
    local pid
    pid=$(prop ServerPid)
    start_launcher
    wait_exit "$LAUNCHER_PID" 10
    expect_eq "$EXIT_STATUS" 0 "second launcher's status"
    grep -q 'already running' "$CASE_DIR/launcher1.err" || fail "second launcher said nothing"
    pid_alive "${LAUNCHER_PIDS[0]}" || fail "the first launcher ended"
    expect_eq "$(prop ServerPid)" "$pid" "server pid after the second launcher"
}

# A display that names nothing (a stale DISPLAY at login) leaves the launcher headless, not dead.
case_unreachable_display() {
    local n=97
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    export DISPLAY=:$n
    start_launcher
    wait_running
    grep -q 'display could not be opened' "$CASE_DIR/launcher0.err" || fail "no headless notice"
    pid_alive "$LAUNCHER_PID" || fail "the launcher ended"
}

# Without a session bus the launcher still supervises, says so once, and quits cleanly.
case_no_session_bus() {
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$CASE_DIR/no-bus-here
    start_launcher
    local pid
    has_record() { [ -n "$(record_pid)" ]; }
    wait_for 20 has_record || fail "no server was recorded"
    pid=$(record_pid)
    wait_for 10 grep -q listening "$LOG_FILE" || fail "the server did not start listening"
    pid_alive "$pid" || fail "server $pid is not running"
    expect_eq "$(grep -c 'no session bus' "$CASE_DIR/launcher0.err")" 1 "no-bus notice"

    quit_cleanly TERM "$pid" 15
}

# The installed bundle runs and reads its version from its own Info.plist.
case_installed_bundle() {
    local prefix=$CASE_DIR/prefix
    cmake --install "$BUILD_DIR" --prefix "$prefix" >"$CASE_DIR/install.log" 2>&1 ||
        fail "cmake --install: $(tail -n 5 "$CASE_DIR/install.log")"
    local contents=$prefix/NerioAdminLauncher.app/Contents
    [ -f "$contents/Info.plist" ] || fail "no Info.plist in the bundle"
    [ -x "$contents/MacOS/nerio-admin-launcher" ] || fail "no executable in the bundle"
    local entry=$contents/Resources/com.nerio.admin.launcher.desktop
    [ -f "$entry" ] || fail "no desktop entry"
    expect_eq "$(grep '^Exec=' "$entry")" "Exec=\"$contents/MacOS/nerio-admin-launcher\"" \
        "the desktop entry's Exec"
    [ -f "$(sed -n 's/^Icon=//p' "$entry")" ] || fail "the desktop entry's icon is not installed"
    local version
    version=$(sed -n '/CFBundleShortVersionString/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
        "$contents/Info.plist")
    [ -n "$version" ] && [ "$version" != dev ] || fail "Info.plist holds no version"

    LAUNCHER=$contents/MacOS/nerio-admin-launcher
    start_launcher
    wait_running
    expect_eq "$(prop Version)" "$version" "version of the installed launcher"
}

"case_${case_name//-/_}" || fail "case $case_name"
echo "PASS: $case_name"
