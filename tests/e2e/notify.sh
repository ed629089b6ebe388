#!/usr/bin/env bash
# Desktop notifications, as a real notification server receives them: failures of the server,
# and a launcher without a tray.   notify.sh <case> <launcher> <stand-in server>
case_name=$1
export LAUNCHER=$2 STAND_IN=$3

for tool in Xvfb dbus-monitor dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
server=$(command -v dunst || ls /usr/lib/*/xfce4/notifyd/xfce4-notifyd 2>/dev/null | head -n 1)
[ -n "$server" ] || { echo "SKIP: no notification server (dunst or xfce4-notifyd)"; exit 77; }

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case
start_xvfb

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" \
    >"$CASE_DIR/monitor.txt" 2>/dev/null &
OTHER_PIDS+=($!)
"$server" >"$CASE_DIR/notifications.log" 2>&1 &
OTHER_PIDS+=($!)
server_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q true
}
wait_for 10 server_up || fail "the notification server $server did not start"

# What the server was asked, one request a line: "Notify|<replaces id>|<summary>|<body>" or
# "Close|<id>".
requests() {
    awk '/^method call/ { member = ""; n = 0 }
         /member=Notify$/ { member = "Notify"; next }
         /member=CloseNotification$/ { member = "Close"; next }
         member == "Notify" && /^   (string|uint32)/ {
             sub(/^   (string|uint32) /, ""); gsub(/^"|"$/, ""); f[++n] = $0
             if (n == 5) print "Notify|" f[2] "|" f[4] "|" f[5]
         }
         member == "Close" && /^   uint32/ { print "Close|" $2; member = "" }' \
        "$CASE_DIR/monitor.txt"
}
count() { requests | grep -c "$1"; }
count_is() { [ "$(count "$1")" -eq "$2" ]; }

# The urgency hint of each notification sent, one a line, in order.
urgencies() { grep -A 1 '^ *string "urgency"$' "$CASE_DIR/monitor.txt" | sed -n 's/.*variant *byte //p'; }

# A launch that fails says so once, with the reason, until the user stops. On a display, a tray
# may still come: the failure does not claim there is none.
case_missing_program() {
    export NERIO_ADMIN_SERVER_PATH=$CASE_DIR/no-such-server
    start_launcher
    wait_for 15 state_is failed || fail "State '$(prop State)' instead of failed"
    wait_for 5 count_is '^Notify|0|Nerio Admin server could not start|' 1 ||
        fail "no notification: $(requests)"
    expect_eq "$(requests | grep '|Nerio Admin server could not start|')" \
        "Notify|0|Nerio Admin server could not start|The server program wasn't found at $NERIO_ADMIN_SERVER_PATH" \
        "the notification"
    grep -q 'Nerio Admin keeps running in the background' "$CASE_DIR/monitor.txt" &&
        fail "the failure says there is no tray before the wait for one is over"
    grep -q '"show-logs"' "$CASE_DIR/monitor.txt" || fail "no Show Logs action"
    expect_eq "$(urgencies)" 2 "urgency of the failure"
    expect_eq "$(grep -A 1 'member=Notify$' "$CASE_DIR/monitor.txt" | grep -c '^   string "Nerio Admin"$')" \
        "$(grep -c 'member=Notify$' "$CASE_DIR/monitor.txt")" "notifications sent as Nerio Admin"
    # The same failure again says nothing new; the user's stop takes the notification down
    # (and, coming after it, shows that no second one was sent).
    call Start || fail "Start"
    wait_for 15 state_is failed || fail "State '$(prop State)' after Start"
    call Stop || fail "Stop"
    wait_for 5 count_is '^Close|' 1 || fail "not taken down by the stop: $(requests)"
    expect_eq "$(count '|Nerio Admin server could not start|')" 1 \
        "notifications for one unchanged failure"
}

# A crash series speaks up at its third crash, in words and with no countdown, replaces that
# notification at the fourth, and keeps it while the server has just come back.
case_crash_series() {
    local flag=$CASE_DIR/crash wrapper=$CASE_DIR/crashing-server
    printf '#!/bin/sh\n[ -e "%s" ] && kill -SEGV $$\nexec "%s"\n' "$flag" "$STAND_IN" >"$wrapper"
    chmod +x "$wrapper"
    touch "$flag"
    export NERIO_ADMIN_SERVER_PATH=$wrapper
    start_launcher
    crashes_are() { [ "$(prop CrashCount)" = "$1" ]; }
    local summary='|Nerio Admin server crashed|'
    wait_for 10 crashes_are 2 || fail "CrashCount '$(prop CrashCount)' instead of 2"
    expect_eq "$(count "$summary")" 0 "notifications before the third crash"
    wait_for 10 crashes_are 3 || fail "CrashCount '$(prop CrashCount)' instead of 3"
    wait_for 5 count_is "$summary" 1 || fail "no notification: $(requests)"
    expect_eq "$(requests | grep "$summary")" \
        "Notify|0${summary}It has crashed 3 times in a row, the last time with exit code 139 (segmentation fault, signal 11). It will be restarted automatically." \
        "the third crash"

    wait_for 15 crashes_are 4 || fail "CrashCount '$(prop CrashCount)' instead of 4"
    wait_for 5 count_is "$summary" 2 || fail "no update: $(requests)"
    local id
    id=$(requests | grep "$summary" | sed -n 2p | cut -d'|' -f2)
    [ "$id" -gt 0 ] || fail "the fourth crash stacked a new notification: $(requests)"
    expect_eq "$(requests | grep "$summary" | sed -n 2p)" \
        "Notify|$id${summary}It has crashed 4 times in a row, the last time with exit code 139 (segmentation fault, signal 11). It will be restarted automatically." \
        "the fourth crash"
    # The background notice (no tray here) is normal; every failure is critical.
    expect_eq "$(urgencies | sort | tr '\n' ' ')" "1 2 2 " "urgencies of the notifications"

    # Answering again is no proof before a calm minute; the user's stop takes it down at once.
    rm -f "$flag"
    call Start || fail "Start"
    wait_running
    expect_eq "$(count '^Close|')" 0 "notifications taken down as soon as the server answered"
    call Stop || fail "Stop"
    wait_for 5 count_is "^Close|$id$" 1 || fail "not taken down by the stop: $(requests)"
}

# A server that answers and then crashes, again and again, never makes a long series, but its
# third crash within minutes is told all the same.
case_crash_loop() {
    STAND_IN_EXIT_AFTER=4 STAND_IN_DIE_SIGNAL=11 start_launcher
    local summary='|Nerio Admin server crashed|' most=0 crashes
    # Watches the series' longest length meanwhile.
    told() {
        crashes=$(prop CrashCount)
        [ "${crashes:-0}" -gt "$most" ] && most=$crashes
        count_is "$summary" 1
    }
    wait_for 40 told || fail "no notification: $(requests)"
    expect_eq "$(requests | grep "$summary")" \
        "Notify|0${summary}It has crashed 3 times in the last minute, the last time with exit code 139 (segmentation fault, signal 11). It will be restarted automatically." \
        "the third crash"
    [ "$most" -lt 3 ] || fail "the series itself reached $most: not a loop that answers"
    call Stop || fail "Stop"
    wait_for 5 count_is '^Close|' 1 || fail "not taken down by the stop: $(requests)"
}

# Without a tray the launcher says once where it is, once none has come within 10 s, and again
# (in place) when started a second time.
case_no_tray() {
    start_launcher
    wait_running
    grep -q 'no system tray' "$CASE_DIR/launcher0.err" || fail "no notice on standard error"
    wait_for 15 count_is '|Nerio Admin runs in the background|' 1 ||
        fail "no notification at start-up: $(requests)"
    local first=$LAUNCHER_PID
    start_launcher
    wait_exit "$LAUNCHER_PID" 10
    expect_eq "$EXIT_STATUS" 0 "second launcher's status"
    wait_for 5 count_is '|Nerio Admin runs in the background|' 2 ||
        fail "no notification for the second start: $(requests)"
    local replaced
    replaced=$(requests | grep '|Nerio Admin runs in the background|' | sed -n 2p | cut -d'|' -f2)
    [ "$replaced" -gt 0 ] || fail "the second start added a notice beside the first: $(requests)"
    pid_alive "$first" || fail "the first launcher ended"
    LAUNCHER_PID=$first
}

# A panel that comes after the launcher, as at many logins: a tray in time means no notice, and
# one that comes after the notice takes it back, an XEmbed tray as well as a StatusNotifierItem
# watcher.
case_tray_later() {
    command -v trayer >/dev/null || { echo "SKIP: trayer is not installed"; exit 77; }
    local summary='|Nerio Admin runs in the background|' started
    start_trayer() {
        trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 &
        TRAYER_PID=$!
        OTHER_PIDS+=("$TRAYER_PID")
    }
    start_launcher
    wait_for 15 count_is "$summary" 1 || fail "no notification without a tray: $(requests)"
    start_trayer
    has_closes() { [ "$(count '^Close|')" -ge 1 ]; }
    wait_for 10 has_closes || fail "the notice stayed once a tray came: $(requests)"
    call Quit || fail "Quit"
    wait_exit "$LAUNCHER_PID" 10
    kill "$TRAYER_PID"
    wait "$TRAYER_PID" 2>/dev/null

    # The panel comes 3 s after the launcher: the notice's wait runs out at 10 s, and then some.
    started=$(date +%s)
    start_launcher
    sleep 3
    start_trayer
    never_told() { [ "$(count "$summary")" -eq 1 ] && [ $(($(date +%s) - started)) -ge 13 ]; }
    wait_for 20 never_told || fail "a notice though a tray came in time: $(requests)"
    call Quit || fail "Quit"
    wait_exit "$LAUNCHER_PID" 10
    kill "$TRAYER_PID"
    wait "$TRAYER_PID" 2>/dev/null

    # A StatusNotifierWatcher that comes after the notice takes it back as well. Debian's own
    # Python, which python3-dbus belongs to, holds the watcher's name.
    /usr/bin/python3 -c 'import dbus' 2>/dev/null || return 0
    start_launcher
    wait_for 15 count_is "$summary" 2 || fail "no second notification without a tray: $(requests)"
    /usr/bin/python3 -c 'import dbus, time
bus = dbus.SessionBus()
bus.request_name("org.kde.StatusNotifierWatcher")
time.sleep(30)' &
    OTHER_PIDS+=($!)
    two_closes() { [ "$(count '^Close|')" -ge 2 ]; }
    wait_for 10 two_closes || fail "the notice stayed once a watcher came: $(requests)"
}

# A display named but dead: the notice says that no display could be opened, and why, not that
# the desktop has no tray; a second start repeats it.
case_no_display() {
    local n=97 text
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    text="|Nerio Admin runs in the background|No display could be opened (the X display \":$n\" could not be opened: there is no /tmp/.X11-unix/X$n), so there is no icon to show. Control the server with the command nerio-admin-ctl: status, start, stop, restart, logs or quit."
    DISPLAY=:$n start_launcher
    wait_running
    wait_for 5 count_is '|Nerio Admin runs in the background|' 1 ||
        fail "no notification at start-up: $(requests)"
    expect_eq "$(requests | grep -cF "$text")" 1 "the notification: $(requests)"
    local first=$LAUNCHER_PID
    DISPLAY=:$n start_launcher
    wait_exit "$LAUNCHER_PID" 10
    wait_for 5 count_is '|Nerio Admin runs in the background|' 2 ||
        fail "no notification for the second start: $(requests)"
    expect_eq "$(requests | grep -cF "$text")" 2 "the second start's notification: $(requests)"
    LAUNCHER_PID=$first
}

"case_${case_name//-/_}" || fail "case $case_name"
echo "PASS: notify $case_name"
