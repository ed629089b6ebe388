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

    # The methods take no arguments: a Quit that brings some is refused and quits nothing.
    local refused
    refused=$(dbus-send --session --print-reply --dest=$BUS_NAME $OBJECT "$INTERFACE.Quit" \
        string:now 2>&1)
    grep -q 'org.freedesktop.DBus.Error.InvalidArgs' <<<"$refused" || fail "Quit with an argument: $refused"
    pid_alive "$LAUNCHER_PID" || fail "a Quit with an argument quit the launcher"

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

# A notification and a method call from one client keep their order: a stop then a Start
# ends with a new server, a start then a Stop ends stopped, each time.
case_command_order() {
    # Debian's own Python, which python3-dbus belongs to.
    local python=/usr/bin/python3
    "$python" -c 'import dbus' 2>/dev/null || { echo "SKIP: python3-dbus is not installed"; exit 77; }
    start_launcher
    wait_running
    # pair <signal> <method>: both sent on one connection; prints the State read on it after.
    cat >"$CASE_DIR/pair.py" <<PY
import sys, dbus
bus = dbus.SessionBus()
bus.send_message(dbus.lowlevel.SignalMessage("/", "com.nerio.admin.launcher", sys.argv[1]))
launcher = bus.get_object("$BUS_NAME", "$OBJECT", introspect=False)
launcher.get_dbus_method(sys.argv[2], "$INTERFACE")(timeout=20)
print(launcher.Get("$INTERFACE", "State", dbus_interface="org.freedesktop.DBus.Properties"))
PY
    local round before
    for round in $(seq 1 20); do
        before=$(prop ServerPid)
        "$python" "$CASE_DIR/pair.py" stop Start >/dev/null || fail "round $round: stop, Start"
        new_server() { local p; p=$(prop ServerPid); [ "$p" -gt 0 ] && [ "$p" != "$before" ]; }
        wait_for 20 new_server || fail "round $round: stop then Start left State '$(prop State)'"
    done
    wait_running
    call Stop || fail "Stop method"
    for round in $(seq 1 20); do
        expect_eq "$("$python" "$CASE_DIR/pair.py" start Stop)" stopped "round $round: start then Stop"
    done
    expect_eq "$(prop State)" stopped "State after the start-then-Stop rounds"
}

# The bus starts a launcher for `start`, from the package's service file with its Exec pointed
# at the build; nothing else nerio-admin-ctl sends starts one.
case_on_demand() {
    local services=$CASE_DIR/services
    mkdir -p "$services"
    sed "s|^Exec=.*|Exec=$LAUNCHER|" "$BUILD_DIR/packaging/com.nerio.admin.launcher.service" \
        >"$services/com.nerio.admin.launcher.service"
    cat >"$CASE_DIR/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$CASE_DIR</listen>
  <servicedir>$services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
    # Started here, so that a launcher it starts has the case's folders and stand-in server.
    exec 6>"$CASE_DIR/address"
    dbus-daemon --config-file="$CASE_DIR/bus.conf" --nofork --print-address=6 \
        2>"$CASE_DIR/bus.log" &
    OTHER_PIDS+=($!)
    exec 6>&-
    wait_for 10 test -s "$CASE_DIR/address" || fail "the private bus did not start"
    export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$CASE_DIR/address")
    launcher_on_bus() {
        dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:$BUS_NAME 2>/dev/null | grep -q true
    }

    "$CTL" status >/dev/null
    expect_eq "$?" 4 "status without a launcher"
    local command
    for command in stop quit open logs; do
        "$CTL" $command >/dev/null 2>&1
        expect_eq "$?" 4 "$command without a launcher"
    done
    "$CTL" wait running --timeout 1 2>/dev/null
    expect_eq "$?" 1 "wait without a launcher"
    launcher_on_bus && fail "a command other than start started a launcher"
    grep -q Activating "$CASE_DIR/bus.log" && fail "the bus was asked to start a launcher: $(cat "$CASE_DIR/bus.log")"

    # Two starts at once, and a launcher started by hand meanwhile: one launcher stays.
    "$CTL" start &
    local second=$!
    start_launcher
    "$CTL" start || fail "start without a launcher"
    wait "$second" || fail "the second start"
    launcher_on_bus || fail "start left no launcher on the bus"
    one_launcher() {
        local program count=0 d
        program=$(readlink -f "$LAUNCHER")
        for d in /proc/[0-9]*; do
            [ "$(readlink "$d/exe" 2>/dev/null)" = "$program" ] || continue
            [ "$(awk '{print $3}' "$d/stat" 2>/dev/null)" = Z ] && continue
            tr '\0' '\n' <"$d/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && count=$((count + 1))
        done
        [ "$count" -eq 1 ]
    }
    wait_for 10 one_launcher || fail "more than one launcher runs"
    LAUNCHER_PID=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:$BUS_NAME | awk '{print $2}')
    LAUNCHER_PIDS+=("$LAUNCHER_PID")
    expect_eq "$(readlink "/proc/$LAUNCHER_PID/exe")" "$(readlink -f "$LAUNCHER")" "the started launcher"
    wait_running 20
    expect_eq "$(prop Reachable)" true "the server answers"
    "$CTL" quit || fail "quit"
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

# A host keeps its letter case wherever the URL is shown or handed on; the probe still finds
# the server that answers there.
case_host_letter_case() {
    printf '{ "Urls": "http://LocalHost:%s" }\n' "$PORT" >"$NERIO_ADMIN_DATA_DIR/appsettings.json"
    "$STAND_IN" >"$CASE_DIR/foreign.out" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 10 grep -q listening "$CASE_DIR/foreign.out" || fail "the foreign server did not start"

    start_launcher
    wait_for 15 state_is external || fail "State '$(prop State)' instead of external"
    expect_eq "$(prop ServerURL)" "http://LocalHost:$PORT/" "server URL"
    expect_eq "$(prop Label)" "Another Nerio Admin already answers at http://LocalHost:$PORT/" \
        "label"
    mkdir -p "$CASE_DIR/bin"
    printf '#!/bin/sh\necho "$@" >>"%s"\n' "$CASE_DIR/opened" >"$CASE_DIR/bin/xdg-open"
    chmod +x "$CASE_DIR/bin/xdg-open"
    PATH=$CASE_DIR/bin:$PATH "$CTL" open || fail "open"
    expect_eq "$(cat "$CASE_DIR/opened")" "http://LocalHost:$PORT/" "the URL opened"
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
    expect_eq "$(grep -c "no display could be opened (the X display \":$n\" could not be opened: there is no /tmp/.X11-unix/X$n); running headless" \
        "$CASE_DIR/launcher0.err")" 1 "headless notice"
    pid_alive "$LAUNCHER_PID" || fail "the launcher ended"
}

# Wayland chosen but unusable, for want of a compositor or of Qt's plugin for it: the launcher
# falls back to headless instead of aborting, and says why once.
case_unusable_wayland() {
    # A copy of the launcher whose Qt finds no Wayland plugin, as without qt6-wayland.
    local plugins=$CASE_DIR/plugins/platforms copy=$CASE_DIR/bin/nerio-admin-launcher
    mkdir -p "$plugins" "${copy%/*}"
    cp "$LAUNCHER" "$copy"
    local qt_plugins
    qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS) || fail "qtpaths6 names no plugin folder"
    ln -s "$qt_plugins/platforms/libqoffscreen.so" "$qt_plugins/platforms/libqxcb.so" "$plugins/"
    printf '[Paths]\nPlugins=%s\n' "$CASE_DIR/plugins" >"${copy%/*}/qt.conf"

    local socket=$XDG_RUNTIME_DIR/wayland-none
    local -a cases=(
        "$LAUNCHER|the Wayland display \"wayland-none\" could not be opened: there is no $socket"
        "$copy|the Wayland display \"wayland-none\" could not be opened: the Qt platform plugin \"wayland\" is not installed (package qt6-wayland)"
    )
    local entry n=0
    for entry in "${cases[@]}"; do
        local err=$CASE_DIR/launcher$n.err
        QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-none LAUNCHER=${entry%%|*} start_launcher
        wait_running
        expect_eq "$(grep -cF "no display could be opened (${entry#*|}; no X display is named (DISPLAY is not set)); running headless" "$err")" \
            1 "headless notice of ${entry%%|*}"
        quit_cleanly TERM "$(prop ServerPid)" 15
        n=$((n + 1))
    done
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
    expect_eq "$(grep '^Name=' "$entry")" "Name=Nerio Admin" "the desktop entry's Name"
    local symbol
    for symbol in server-rack arrow-triangle-2-circlepath stop-circle exclamationmark-triangle link; do
        [ -f "$contents/Resources/icons/hicolor/scalable/apps/com.nerio.admin.launcher-$symbol-symbolic.svg" ] ||
            fail "theme icon $symbol is not in the bundle"
    done
    local version
    version=$(sed -n '/CFBundleShortVersionString/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
        "$contents/Info.plist")
    [ -n "$version" ] && [ "$version" != dev ] || fail "Info.plist holds no version"

    LAUNCHER=$contents/MacOS/nerio-admin-launcher
    start_launcher
    wait_running
    expect_eq "$(prop Version)" "$version" "version of the installed launcher"
}

# nerio-admin-ctl's status in each state, as text, as JSON and as its exit status.
case_ctl_status() {
    local out
    out=$("$CTL" status 2>&1)
    expect_eq "$?" 4 "status without a launcher"
    expect_eq "$out" "Nerio Admin launcher is not running" "status without a launcher"

    # A server that keeps crashing: failed, exit status 3.
    STAND_IN_EXIT_AFTER=0.2 STAND_IN_EXIT_CODE=3 start_launcher
    "$CTL" wait failed --timeout 20 || fail "wait failed"
    "$CTL" status --json >"$CASE_DIR/failed.json"
    expect_eq "$?" 3 "status of a failed server"
    expect_eq "$(jq -r .State "$CASE_DIR/failed.json")" failed "State in JSON"
    jq -e '.CrashCount >= 1 and (.Message | test("exited with code 3")) and
           .LastExit.code == 3 and (.LastExit | has("signal") | not) and
           .LastExit.time >= (now - 60)' "$CASE_DIR/failed.json" \
        >/dev/null || fail "failed status: $(cat "$CASE_DIR/failed.json")"
    out=$("$CTL" status)
    grep -q '^Last exit: code 3 at ' <<<"$out" || fail "status shows no last exit: $out"
    "$CTL" quit || fail "quit"
    wait_exit "$LAUNCHER_PID" 5

    # Started by a script: wait sees the launcher come up, then the server run.
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    out=$("$CTL" status)
    expect_eq "$?" 0 "status while running"
    expect_eq "$(head -n 1 <<<"$out")" "Nerio Admin running" "status's first line"
    grep -q "pid $(prop ServerPid)" <<<"$out" || fail "status names no server pid: $out"
    grep -q "Last exit" <<<"$out" && fail "a last exit before the server ended: $out"
    "$CTL" status --json >"$CASE_DIR/running.json" || fail "status --json while running"
    jq -e --arg url "http://localhost:$PORT/" --arg log "$LOG_FILE" \
        --argjson pid "$(prop ServerPid)" \
        '.State == "running" and .Label == "Nerio Admin running" and .Reachable == true and
         .ServerURL == $url and .ServerPid == $pid and .CrashCount == 0 and .Message == "" and
         .Version == "dev" and .LogFile == $log and .LastExit == {} and
         .ServerStarted >= (now - 60) and .ServerStarted <= now and
         .LauncherPid == '"$LAUNCHER_PID"' and length == 12' \
        "$CASE_DIR/running.json" \
        >/dev/null || fail "running status: $(cat "$CASE_DIR/running.json")"

    # As systemctl status tells it: since when, the launcher's pid, the log's last lines.
    local since
    since=$(date -u -d "@$(prop ServerStarted)" '+%Y-%m-%d %H:%M:%S UTC')
    out=$("$CTL" status -n 2)
    expect_eq "$?" 0 "status -n 2"
    grep -qE "^    State: running since $since \([0-9]+ s ago\)$" <<<"$out" ||
        fail "status tells no start: $out"
    grep -qx " Launcher: pid $LAUNCHER_PID" <<<"$out" || fail "status names no launcher: $out"
    expect_eq "$(tail -n 2 <<<"$out")" "$(tail -n 2 "$LOG_FILE")" "status's log lines"
    [ "$(tail -n 3 <<<"$out" | head -n 1)" = "" ] || fail "no blank line before the log: $out"
    "$CTL" status --json -n 2 | jq -e --arg lines "$(tail -n 2 "$LOG_FILE")" \
        '.LogLines == ($lines | split("\n")) and length == 13' >/dev/null ||
        fail "status --json -n 2: $("$CTL" status --json -n 2)"

    "$CTL" stop || fail "stop"
    "$CTL" status >/dev/null
    expect_eq "$?" 3 "status while stopped"
    expect_eq "$("$CTL" status --json | jq -r '.State + " " + (.ServerPid | tostring)')" \
        "stopped 0" "stopped in JSON"
}

# start, stop, restart, open and wait against a running launcher.
case_ctl_commands() {
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    local first second waiter gone
    first=$(prop ServerPid)

    "$CTL" restart || fail "restart"
    "$CTL" wait running --timeout 20 || fail "wait running after restart"
    second=$(prop ServerPid)
    [ "$second" -gt 0 ] && [ "$second" != "$first" ] || fail "restart kept server $first"

    # stop returns once the server is gone.
    "$CTL" stop || fail "stop"
    expect_eq "$(prop State)" stopped "State when stop returned"
    pid_gone "$second" || fail "server $second alive when stop returned"

    # open does what Open in Browser does, and only while the server runs and answers: not
    # on the strength of a probe that answered before the stop.
    mkdir -p "$CASE_DIR/bin"
    printf '#!/bin/sh\necho "$@" >>"%s"\n' "$CASE_DIR/opened" >"$CASE_DIR/bin/xdg-open"
    chmod +x "$CASE_DIR/bin/xdg-open"
    PATH=$CASE_DIR/bin:$PATH "$CTL" open 2>"$CASE_DIR/open.err"
    expect_eq "$?" 3 "open right after the stop"
    grep -q "the server is not running, nothing answers at http://localhost:$PORT/ (Nerio Admin stopped)" \
        "$CASE_DIR/open.err" || fail "open's message: $(cat "$CASE_DIR/open.err")"
    not_reachable() { [ "$(prop Reachable)" = false ]; }
    wait_for 10 not_reachable || fail "still reachable after stop"
    PATH=$CASE_DIR/bin:$PATH "$CTL" open 2>/dev/null
    expect_eq "$?" 3 "open while stopped"
    [ -e "$CASE_DIR/opened" ] && fail "open while stopped opened $(cat "$CASE_DIR/opened")"

    # wait returns on the change; with a limit it gives up.
    "$CTL" wait running --timeout 0.2 2>"$CASE_DIR/timeout.err"
    expect_eq "$?" 1 "wait that times out"
    grep -q 'timed out waiting for running; the state is stopped' "$CASE_DIR/timeout.err" ||
        fail "timeout message: $(cat "$CASE_DIR/timeout.err")"
    "$CTL" wait running --timeout 30 &
    waiter=$!
    OTHER_PIDS+=("$waiter")
    pid_alive "$waiter" || fail "wait returned while stopped"
    "$CTL" start || fail "start"
    wait_exit "$waiter" 20
    expect_eq "$EXIT_STATUS" 0 "wait for running after start"
    expect_eq "$(prop State)" running "State when wait returned"

    PATH=$CASE_DIR/bin:$PATH "$CTL" open || fail "open while running"
    expect_eq "$(cat "$CASE_DIR/opened")" "http://localhost:$PORT/" "the URL opened"

    # The quit passes through stopped; a wait for a state never reached ends with the launcher.
    # Both waits have asked for the state (after subscribing) before the quit begins.
    dbus-monitor --session "type='method_call',member='Get',path='$OBJECT'" \
        >"$CASE_DIR/gets.txt" 2>/dev/null &
    OTHER_PIDS+=($!)
    wait_for 10 test -s "$CASE_DIR/gets.txt" || fail "dbus-monitor did not start"
    "$CTL" wait stopped --timeout 30 &
    waiter=$!
    OTHER_PIDS+=("$waiter")
    "$CTL" wait restarting --timeout 30 &
    gone=$!
    OTHER_PIDS+=("$gone")
    both_asked() { [ "$(grep -c 'member=Get' "$CASE_DIR/gets.txt")" -ge 2 ]; }
    wait_for 10 both_asked || fail "the two waits did not ask for the state"
    kill -TERM "$LAUNCHER_PID"
    wait_exit "$waiter" 20
    expect_eq "$EXIT_STATUS" 0 "wait for stopped during the quit"
    wait_exit "$gone" 20
    expect_eq "$EXIT_STATUS" 4 "wait whose launcher quit"
}

# quit stops the server and returns once the launcher has exited. A Quit call that joins a quit
# under way is answered only once the server has ended too (here after the whole grace period).
case_ctl_quit() {
    export STAND_IN_IGNORE_SIGTERM=1
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    local server other
    server=$(prop ServerPid)
    dbus-monitor --session "type='method_call',member='Quit',path='$OBJECT'" \
        >"$CASE_DIR/quits.txt" 2>/dev/null &
    OTHER_PIDS+=($!)
    wait_for 10 test -s "$CASE_DIR/quits.txt" || fail "dbus-monitor did not start"
    "$CTL" quit &
    other=$!
    OTHER_PIDS+=("$other")
    wait_for 10 grep -q 'member=Quit' "$CASE_DIR/quits.txt" || fail "no Quit call"
    call Quit || fail "the joining Quit call"
    # SIGKILL is sent, not awaited: the kernel may take a moment to end the server. An answer
    # that did not wait would come some 10 s before it.
    wait_for 2 pid_gone "$server" || fail "server $server alive when the joining Quit was answered"
    wait_exit "$other" 10
    expect_eq "$EXIT_STATUS" 0 "nerio-admin-ctl quit"
    pid_gone "$LAUNCHER_PID" || fail "launcher alive when quit returned"
    wait_exit "$LAUNCHER_PID" 1
    expect_eq "$EXIT_STATUS" 0 "launcher's exit status"
    [ -e "$RECORD" ] && fail "record left after quit"
    "$CTL" status 2>/dev/null
    expect_eq "$?" 4 "status after quit"
}

# logs prints the server's log; logs -f goes on across a rotation.
case_ctl_logs() {
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    wait_for 10 grep -q listening "$LOG_FILE" || fail "the server wrote nothing"
    cmp -s <("$CTL" logs) "$LOG_FILE" || fail "logs differs from $LOG_FILE"
    expect_eq "$("$CTL" logs -n 1)" "$(tail -n 1 "$LOG_FILE")" "logs -n 1"

    # A log over the limit is rotated at the next launch.
    "$CTL" stop || fail "stop"
    truncate -s 21M "$LOG_FILE"
    "$CTL" logs -f -n 0 >"$CASE_DIR/follow.out" &
    OTHER_PIDS+=($!)
    # A line a moment after it began following shows that it follows.
    following() {
        echo "before the rotation" >>"$LOG_FILE"
        grep -q "before the rotation" "$CASE_DIR/follow.out"
    }
    wait_for 10 following || fail "logs -f is not following"
    "$CTL" start || fail "start"
    wait_for 20 grep -q listening "$CASE_DIR/follow.out" ||
        fail "logs -f saw nothing after the rotation: $(head -c 300 "$CASE_DIR/follow.out")"
    [ -f "${LOG_FILE%.log}.1.log" ] || fail "the log was not rotated"
    [ "$(stat -c %s "$CASE_DIR/follow.out")" -lt 4096 ] || fail "logs -f printed the old log"
    grep -q '^=== Nerio Admin launcher ' "$CASE_DIR/follow.out" || fail "no header after rotation"

    # The log outlives the launcher, and logs still reads it.
    "$CTL" quit || fail "quit"
    "$CTL" status >/dev/null 2>&1
    expect_eq "$?" 4 "status after quit"
    cmp -s <("$CTL" logs) "$LOG_FILE" || fail "logs without a launcher differs from $LOG_FILE"
    expect_eq "$("$CTL" logs -n 1)" "$(tail -n 1 "$LOG_FILE")" "logs -n 1 without a launcher"
}

# quit while the launcher is killed, its server still running: not "both have ended".
case_ctl_quit_killed() {
    export STAND_IN_IGNORE_SIGTERM=1
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    local server quitter
    server=$(prop ServerPid)
    dbus-monitor --session "type='method_call',member='Quit',path='$OBJECT'" \
        >"$CASE_DIR/quits.txt" 2>/dev/null &
    OTHER_PIDS+=($!)
    wait_for 10 test -s "$CASE_DIR/quits.txt" || fail "dbus-monitor did not start"
    "$CTL" quit 2>"$CASE_DIR/quit.err" &
    quitter=$!
    OTHER_PIDS+=("$quitter")
    wait_for 10 grep -q 'member=Quit' "$CASE_DIR/quits.txt" || fail "no Quit call"
    kill -KILL "$LAUNCHER_PID"
    wait_exit "$quitter" 20
    expect_eq "$EXIT_STATUS" 1 "quit whose launcher was killed"
    grep -q "the server (pid $server) still runs" "$CASE_DIR/quit.err" ||
        fail "quit said: $(cat "$CASE_DIR/quit.err")"
    pid_alive "$server" || fail "server $server ended after all"
}

# A launcher that holds its name but does not answer (stopped): wait and status say so, and
# wait keeps to its limit.
case_ctl_unanswered() {
    start_launcher
    "$CTL" wait running --timeout 20 || fail "wait running"
    kill -STOP "$LAUNCHER_PID"
    "$CTL" wait stopped --timeout 0.5 2>"$CASE_DIR/wait.err"
    expect_eq "$?" 1 "wait against a stopped launcher"
    grep -q "timed out waiting for stopped; the launcher (pid $LAUNCHER_PID) does not answer" \
        "$CASE_DIR/wait.err" || fail "wait said: $(cat "$CASE_DIR/wait.err")"
    "$CTL" status >/dev/null 2>"$CASE_DIR/status.err"
    expect_eq "$?" 1 "status against a stopped launcher"
    grep -q "the launcher (pid $LAUNCHER_PID) does not answer" "$CASE_DIR/status.err" ||
        fail "status said: $(cat "$CASE_DIR/status.err")"
    kill -CONT "$LAUNCHER_PID"
    "$CTL" status >/dev/null || fail "status once the launcher goes on"
}

# Usage errors, --help and --version of both programs, and every command without a launcher.
case_ctl_usage() {
    local args out
    while IFS= read -r args; do
        # shellcheck disable=SC2086
        out=$("$CTL" $args 2>&1)
        expect_eq "$?" 2 "exit status of 'nerio-admin-ctl $args'"
        grep -q "Try 'nerio-admin-ctl --help'" <<<"$out" || fail "'$args' said: $out"
    done <<'ARGS'

bogus
--bogus
status extra
status --bogus
wait
wait nowhere
wait running stopped
wait running --timeout soon
wait running --timeout nan
wait running --timeout -1
wait running --timeout inf
logs -n many
ARGS
    "$CTL" --help | grep -q '^Usage: nerio-admin-ctl' || fail "ctl --help"
    "$CTL" wait --help | grep -q '^Usage: nerio-admin-ctl wait' || fail "ctl wait --help"
    "$CTL" --version | grep -Eq '^nerio-admin-ctl [0-9]+\.[0-9]+' || fail "ctl --version"
    # The manual page keeps the logs synopsis on one line, however narrow.
    if command -v man >/dev/null; then
        LC_ALL=C MANWIDTH=40 man -l "$(dirname "$0")/../../packaging/man/nerio-admin-ctl.1" \
            2>/dev/null | grep -q '^ *logs \[-f\] \[-n LINES\]$' ||
            fail "the manual page breaks the logs synopsis"
    fi

    for args in status "status --json" start stop restart quit open logs "logs -f"; do
        # shellcheck disable=SC2086
        out=$("$CTL" $args 2>&1)
        expect_eq "$?" 4 "exit status of '$args' without a launcher"
        expect_eq "$out" "Nerio Admin launcher is not running" "'$args' without a launcher"
    done
    out=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$CASE_DIR/no-bus "$CTL" status 2>&1)
    expect_eq "$?" 4 "status without a session bus"
    expect_eq "$out" "Nerio Admin launcher is not running" "status without a session bus"

    # The launcher refuses what it does not know, before it starts anything; Qt's own options
    # still pass.
    out=$("$LAUNCHER" --bogus 2>&1)
    expect_eq "$?" 2 "launcher --bogus"
    grep -q "Try 'nerio-admin-launcher --help'" <<<"$out" || fail "launcher --bogus said: $out"
    expect_eq "$("$LAUNCHER" -platform offscreen extra 2>&1 | head -n 1)" \
        "nerio-admin-launcher: unexpected argument 'extra'." "launcher with an extra argument"
    [ -e "$RECORD" ] && fail "a refused launcher started the server"

    # --help and --version answer beside a running launcher, without a word to it.
    start_launcher
    wait_for 20 server_pid_positive || fail "no server"
    out=$("$LAUNCHER" --version 2>&1)
    expect_eq "$?" 0 "launcher --version"
    expect_eq "$out" "nerio-admin-launcher dev" "launcher --version"
    out=$("$LAUNCHER" --help 2>&1)
    expect_eq "$?" 0 "launcher --help"
    grep -q '^Usage: nerio-admin-launcher' <<<"$out" || fail "launcher --help said: $out"
    grep -q 'already running' <<<"$out" && fail "--help reached the running launcher"
    # A command line the running launcher would refuse is refused here too; Qt's own pass.
    out=$("$LAUNCHER" --bogus 2>&1)
    expect_eq "$?" 2 "launcher --bogus beside a running one"
    grep -q "Try 'nerio-admin-launcher --help'" <<<"$out" || fail "launcher --bogus said: $out"
    out=$("$LAUNCHER" -platform xcb extra 2>&1)
    expect_eq "$?" 2 "launcher with an extra argument beside a running one"
    out=$("$LAUNCHER" -platform xcb -session 1234 2>&1)
    expect_eq "$?" 0 "launcher with Qt's options beside a running one"
    grep -q 'already running' <<<"$out" || fail "a second launcher said: $out"
    pid_alive "${LAUNCHER_PIDS[0]}" || fail "the running launcher ended"
}

# The programs the Debian package installed (run by scripts/test-package, with CTL and VERSION
# naming the installed control command and the package's version).
case_installed_package() {
    start_launcher
    "$CTL" wait running --timeout 30 || fail "the installed launcher did not reach running"
    "$CTL" status >/dev/null || fail "nerio-admin-ctl status exited $? with the server running"
    expect_eq "$("$CTL" status --json | jq -r .Version)" "$VERSION" "the installed version"
    "$CTL" quit || fail "quit"
    wait_exit "$LAUNCHER_PID" 5
    expect_eq "$EXIT_STATUS" 0 "exit status of the installed launcher"
}

"case_${case_name//-/_}" || fail "case $case_name"
echo "PASS: $case_name"
