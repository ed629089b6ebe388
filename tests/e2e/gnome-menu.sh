#!/usr/bin/env bash
# The menu in GNOME Shell's top bar (the AppIndicator extension) follows the server's state:
# running, stopped after Stop Server chosen from it, Start at Login ticked from it, and failed
# after Start Server with a server that crashes. Each time, the icon is clicked and the open
# menu photographed; its state line (or the tick) must differ from the picture before.
# Too heavy for CI; run it by hand, as root, on a machine with gnome-shell and
# gnome-shell-extension-appindicator installed (about 40 s):
#   gnome-menu.sh <launcher> <stand-in server> <output folder> [display number, default 20]
# It runs the shell as an ordinary user ($NERIO_GNOME_USER, default nerio-gnome, created when
# missing) on its own Xvfb display and session bus, and leaves gnome-menu-<state>.png in the
# output folder. The entries are clicked where the shell draws them on a 1280x800 screen.
set -uo pipefail

if [ "${1:-}" != --inside ]; then
    . "$(dirname "$0")/lib.sh"
    gnome_check "$0" "$1" "$2" "$3" "${4:-20}"
fi

# From here on: the test user, inside the private session bus.
work=$2
. "$work/lib.sh"
enter_gnome_check "$work"

gsettings set org.gnome.desktop.notifications show-banners false
start_gnome_shell "$work"

# The server crashes at once while the flag file exists.
crash_flag=$CASE_DIR/crash
printf '#!/bin/sh\n[ -e "%s" ] && exit 1\nexec "%s"\n' "$crash_flag" "$STAND_IN" >"$CASE_DIR/server"
chmod +x "$CASE_DIR/server"
export NERIO_ADMIN_SERVER_PATH=$CASE_DIR/server

shot() { import -display "$DISPLAY" -window root "$1"; }
# The bounding box "W H X Y" of what differs between two pictures by more than a fuzz (10%).
changed_box() {
    convert "$1" "$2" -compose difference -composite -colorspace gray -threshold "${3:-10}%" \
        -format '%@' info: | tr 'x+' '  '
}
registered() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:RegisteredStatusNotifierItems 2>/dev/null | grep -q 'string "'
}

# The right half of the top bar before and after the icon comes tells where it is.
shot "$CASE_DIR/before.png"
start_launcher
wait_running 30
wait_for 20 registered || fail "the launcher's item was not registered with the shell"
sleep 2
shot "$CASE_DIR/after.png"
convert "$CASE_DIR/before.png" -crop 400x30+880+0 +repage "$CASE_DIR/before-bar.png"
convert "$CASE_DIR/after.png" -crop 400x30+880+0 +repage "$CASE_DIR/after-bar.png"
read -r w h x y < <(changed_box "$CASE_DIR/before-bar.png" "$CASE_DIR/after-bar.png")
[ -n "${w:-}" ] || fail "no icon appeared in the top bar"
# The icon comes left of the shell's own; what moved beside it is part of the box.
icon_x=$((880 + x + h / 2)) icon_y=$((y + h / 2))
echo "icon at $icon_x,$icon_y (${w}x$h)"

open_menu() {
    xdotool mousemove "$icon_x" "$icon_y" click 1
    sleep 1.5
    shot "$CASE_DIR/$1.png"
}
close_menu() { xdotool key Escape; sleep 0.5; }
# Chooses the menu's entry in a row (1 is the version line); rows are 39 pixels apart and
# separators 13.
choose() {
    local row=$1 separators=$2
    xdotool mousemove $((icon_x - 80)) $((icon_y + 48 + (row - 1) * 39 + separators * 13)) click 1
}
# The open menu and the top bar above it: what differs, right of the clock, from the
# screen without the menu, with a margin.
keep() {
    local w h x y
    convert "$CASE_DIR/after.png" -crop 560x800+720+0 +repage "$CASE_DIR/closed-half.png"
    convert "$CASE_DIR/$1.png" -crop 560x800+720+0 +repage "$CASE_DIR/$1-half.png"
    read -r w h x y < <(changed_box "$CASE_DIR/closed-half.png" "$CASE_DIR/$1-half.png" 2)
    [ -n "${w:-}" ] || fail "no menu opened for $1"
    x=$((x > 12 ? x - 12 : 0))
    convert "$CASE_DIR/$1-half.png" -crop "$((560 - x))x$((y + h + 12))+$x+0" +repage -strip \
        "$shots/gnome-menu-$1.png"
}
# The menu's state line, to tell that it changed; the row of Start at Login, for its tick.
state_line() { convert "$CASE_DIR/$1.png" -crop 200x30+1070+88 +repage "$CASE_DIR/$1-line.png"; }
differs() {
    local part=${3:-line} ae
    ae=$(compare -metric AE "$CASE_DIR/$1-$part.png" "$CASE_DIR/$2-$part.png" null: 2>&1)
    [ "${ae%% *}" != 0 ] || fail "the menu's $part is the same for $1 and $2"
}

open_menu running
state_line running
keep running
choose 6 2 # Stop Server
wait_for 20 state_is stopped || fail "Stop Server from the menu: State '$(prop State)'"
sleep 1
open_menu stopped
state_line stopped
keep stopped
differs running stopped

# The tick follows Start at Login.
choose 8 3 # Start at Login
wait_for 10 test -e "$XDG_CONFIG_HOME/autostart/com.nerio.admin.launcher.desktop" ||
    fail "Start at Login from the menu wrote no autostart entry"
sleep 1
open_menu start-at-login
keep start-at-login
tick_row() { convert "$CASE_DIR/$1.png" -crop 230x36+1045+358 +repage "$CASE_DIR/$1-tick.png"; }
tick_row stopped
tick_row start-at-login
differs stopped start-at-login tick

touch "$crash_flag"
choose 5 2 # Start Server, from the menu still open
wait_for 20 state_is failed || fail "State '$(prop State)' instead of failed"
sleep 1
open_menu failed
state_line failed
keep failed
close_menu
differs stopped failed
differs running failed
echo "PASS: the menu followed running, stopped, Start at Login and failed"
