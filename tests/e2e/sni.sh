#!/usr/bin/env bash
# The tray item on a StatusNotifierItem host (xfce4-panel's tray): a panel started after the
# launcher shows the item, its menu works over the bus, and a restarted panel shows it again.
#   sni.sh <launcher> <stand-in server>
export LAUNCHER=$1 STAND_IN=$2

for tool in Xvfb xfce4-panel xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case
start_xvfb

xfce_panel_config "p=8;x=400;y=580" 26

WATCHER=org.kde.StatusNotifierWatcher
start_panel() {
    xfce4-panel --disable-wm-check >>"$CASE_DIR/panel.log" 2>&1 &
    PANEL_PID=$!
    OTHER_PIDS+=("$PANEL_PID")
}
# The watcher's list, one "<bus name>/<path>" a line.
registered_items() {
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=$WATCHER \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get string:$WATCHER \
        string:RegisteredStatusNotifierItems 2>/dev/null | tr -s ' ' '\n' | grep '/'
}
item_registered() { [ -n "$(registered_items)" ]; }
item_prop() {
    local entry service path
    entry=$(registered_items | head -n 1)
    service=${entry%%/*} path=/${entry#*/}
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest="$service" "$path" \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" \
        2>/dev/null | sed -E 's/^ *variant +//; s/^(int32|boolean|uint32|object path) //; s/ +$//'
}

start_launcher
wait_running
sleep 3
start_panel
# The panel takes its time to start on a busy machine; the item has 5 s once the watcher runs.
watcher_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:$WATCHER 2>/dev/null | grep -q true
}
wait_for 30 watcher_up || fail "the panel's tray did not start"
wait_for 5 item_registered || fail "no item registered 5 s after the panel's watcher started"
expect_eq "$(item_prop Title)" "Nerio Admin" "the item's Title"
expect_eq "$(item_prop Id)" "com.nerio.admin.launcher" "the item's Id"
expect_eq "$(item_prop IconName)" "com.nerio.admin.launcher-server-rack-symbolic" "IconName"
theme_path=$(item_prop IconThemePath)
[ -f "$theme_path/hicolor/scalable/apps/$(item_prop IconName).svg" ] ||
    fail "the icon is not in the item's theme path '$theme_path'"
# One icon only: the XEmbed one gives way to the item.
xembed_icon_hidden() { ! xdotool search --onlyvisible --class nerio-admin-launcher >/dev/null 2>&1; }
wait_for 5 xembed_icon_hidden ||
    fail "the XEmbed icon is still shown beside the item"

# The menu as the host reads it, and a command chosen from it.
entry=$(registered_items | head -n 1)
menu_path=$(item_prop Menu)
layout=$(dbus-send --session --print-reply --dest="${entry%%/*}" "$menu_path" \
    com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string: 2>&1)
grep -q '"Quit Nerio Admin"' <<<"$layout" || fail "no Quit in the exported menu: $layout"
stop_id=$(awk '/int32/ {id = $2} /"Stop Server"/ {print id; exit}' <<<"$layout")
[ -n "$stop_id" ] || fail "no Stop Server in the exported menu: $layout"
dbus-send --session --print-reply --dest="${entry%%/*}" "$menu_path" com.canonical.dbusmenu.Event \
    "int32:$stop_id" string:clicked variant:int32:0 uint32:0 >/dev/null || fail "menu event"
wait_for 15 state_is stopped || fail "Stop Server from the exported menu: State '$(prop State)'"
icon_is() { [ "$(item_prop IconName)" = "$1" ]; }
wait_for 5 icon_is com.nerio.admin.launcher-stop-circle-symbolic ||
    fail "IconName after the stop: '$(item_prop IconName)'"

# The panel goes away and comes back: the item registers again.
kill -TERM "$PANEL_PID"
wait_for 10 pid_gone "$PANEL_PID" || fail "the panel did not end"
wait "$PANEL_PID" 2>/dev/null
start_panel
wait_for 30 watcher_up || fail "the restarted panel's tray did not start"
wait_for 5 item_registered || fail "no item registered after the panel restarted"
expect_eq "$(item_prop Title)" "Nerio Admin" "the item's Title after the restart"

kill -TERM "$LAUNCHER_PID"
wait_exit "$LAUNCHER_PID" 15
expect_eq "$EXIT_STATUS" 0 "exit status"
echo "PASS: sni"
