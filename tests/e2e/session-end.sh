#!/usr/bin/env bash
# The end of a desktop session: the display server goes away under a running launcher, which
# stops its server (SIGTERM, SIGKILL after 10 s), removes the record and exits with status 0.
#   session-end.sh <launcher> <stand-in server> <trayer | xfce4-panel | sway> [stubborn]
# With "stubborn" the server ignores SIGTERM and must be killed once its grace has run out.
export LAUNCHER=$1 STAND_IN=$2
host=$3
stubborn=${4:-}

skip() { echo "SKIP: $*"; exit 77; }
case $host in
sway) tools="sway dbus-run-session" ;;
*) tools="Xvfb $host dbus-run-session" ;;
esac
for tool in $tools; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# sway refuses to run as root: root runs the case as nobody.
if [ "$host" = sway ] && [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- test -x "$LAUNCHER" || skip "nobody cannot run $LAUNCHER"
    exec runuser -u nobody -- bash "$0" "$@"
fi

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case
[ -n "$stubborn" ] && export STAND_IN_IGNORE_SIGTERM=1

case $host in
trayer)
    start_xvfb
    display_pid=${OTHER_PIDS[-1]}
    trayer --edge bottom --SetDockType true >/dev/null 2>&1 &
    OTHER_PIDS+=($!)
    ;;
xfce4-panel)
    start_xvfb
    display_pid=${OTHER_PIDS[-1]}
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR DISPLAY
    xfce_panel_config "p=8;x=0;y=0" 30 30
    xfce4-panel --disable-wm-check >"$CASE_DIR/panel.log" 2>&1 &
    OTHER_PIDS+=($!)
    ;;
sway)
    export XDG_SESSION_TYPE=wayland WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman
    unset SWAYSOCK I3SOCK
    printf 'xwayland disable\noutput HEADLESS-1 resolution 1024x600 position 0 0\n' \
        >"$CASE_DIR/sway.config"
    sway -c "$CASE_DIR/sway.config" >"$CASE_DIR/sway.log" 2>&1 &
    display_pid=$!
    OTHER_PIDS+=($!)
    wayland_socket() {
        local socket
        for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
            [ -S "$socket" ] && { export WAYLAND_DISPLAY=${socket##*/}; return 0; }
        done
        return 1
    }
    wait_for 20 wayland_socket || fail "sway did not start: $(tail -n 5 "$CASE_DIR/sway.log")"
    ;;
*)
    fail "unknown desktop $host"
    ;;
esac

start_launcher
wait_running
grep -q 'no display\|running headless' "$CASE_DIR/launcher0.err" &&
    fail "the launcher did not open the display"
server=$(prop ServerPid)
[ "$server" -gt 0 ] || fail "no server pid"

# The session ends as at a logout: the display server goes away.
kill -TERM "$display_pid"
ended=$SECONDS
wait_exit "$LAUNCHER_PID" 12
expect_eq "$EXIT_STATUS" 0 "the launcher's exit status after the display ended"
pid_gone "$server" || fail "server $server outlived the session"
[ -e "$RECORD" ] && fail "record left after the session ended"
if [ -n "$stubborn" ]; then
    took=$((SECONDS - ended))
    [ "$took" -ge 9 ] || fail "a server ignoring SIGTERM was killed after ${took}s, before its grace"
fi
echo "PASS: the end of a $host session stopped the server${stubborn:+ (ignoring SIGTERM)}"
