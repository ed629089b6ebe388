#!/usr/bin/env bash
# A logout through the session manager (XSMP, xfce4-session on Xvfb): the launcher, started by
# the session from its autostart folder, stops its server and exits with status 0.
#   session-logout.sh <launcher> <stand-in server>
export LAUNCHER=$1 STAND_IN=$2

for tool in Xvfb xfce4-session xfce4-session-logout dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case
start_xvfb

# The session starts the launcher itself, so that it is one of the session's clients.
mkdir -p "$XDG_CONFIG_HOME/autostart"
cat >"$XDG_CONFIG_HOME/autostart/nerio-under-test.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Nerio Admin launcher under test
Exec=sh -c '"$LAUNCHER" 2>"$CASE_DIR/launcher0.err"; echo \$? >"$CASE_DIR/launcher.status"'
ENTRY
dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
    XDG_RUNTIME_DIR DISPLAY NERIO_ADMIN_DATA_DIR NERIO_ADMIN_SERVER_PATH
xfce4-session >"$CASE_DIR/session.log" 2>&1 &
OTHER_PIDS+=($!)

wait_running 40
server=$(prop ServerPid)
[ "$server" -gt 0 ] || fail "no server pid"
launcher=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:$BUS_NAME | awk '{print $2}')
LAUNCHER_PIDS+=("$launcher")
tr '\0' '\n' <"/proc/$launcher/environ" | grep -q '^SESSION_MANAGER=' ||
    fail "the launcher is not a client of the session manager"

xfce4-session-logout --logout --fast || fail "xfce4-session-logout"
wait_for 15 test -s "$CASE_DIR/launcher.status" || fail "the launcher outlived the logout"
expect_eq "$(cat "$CASE_DIR/launcher.status")" 0 "the launcher's exit status after the logout"
pid_gone "$server" || fail "server $server outlived the logout"
[ -e "$RECORD" ] && fail "record left after the logout"
echo "PASS: a logout through xfce4-session stopped the server"
