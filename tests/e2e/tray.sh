#!/usr/bin/env bash
# The tray icon on a real X server: it docks in a tray host, a click opens the menu, and a
# screenshot of both is kept.   tray.sh <launcher> <stand-in server> <screenshot.png>
export LAUNCHER=$1 STAND_IN=$2
screenshot=$3

for tool in Xvfb trayer xdotool import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case

start_xvfb

trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x404040 >/dev/null 2>&1 &
OTHER_PIDS+=($!)
panel_up() { xdotool search --name '^panel$' >/dev/null 2>&1; }
wait_for 10 panel_up || fail "the tray host did not start"

# The tray says it draws dark text, as on its light panel: the launcher then draws its dark
# icon, rather than the outline with light strokes it draws for a tray that says nothing.
# Set on every window of this private display, since the tray's selection owner has no name.
for tool in xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for window in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
    xprop -id "$window" -f _NET_SYSTEM_TRAY_COLORS 32c -set _NET_SYSTEM_TRAY_COLORS \
        8224,8224,8224,65535,0,0,65535,65535,0,0,65535,0
done

start_launcher
wait_running

# Geometry of a window as "x y w h".
geometry() {
    xdotool getwindowgeometry --shell "$1" |
        awk -F= '$1 == "X" {x = $2} $1 == "Y" {y = $2} $1 == "WIDTH" {w = $2}
                 $1 == "HEIGHT" {h = $2} END {print x, y, w, h}'
}
visible_windows() { xdotool search --onlyvisible --class nerio-admin-launcher 2>/dev/null; }

panel=$(xdotool search --name '^panel$' | head -n 1)
read -r px py pw ph < <(geometry "$panel")
icon_docked() {
    local w x y ww wh
    for w in $(visible_windows); do
        read -r x y ww wh < <(geometry "$w")
        if [ "$x" -ge "$px" ] && [ "$y" -ge "$py" ] && [ $((x + ww)) -le $((px + pw)) ] &&
            [ $((y + wh)) -le $((py + ph)) ]; then
            ICON=$w
            return 0
        fi
    done
    return 1
}
wait_for 10 icon_docked || fail "no launcher window inside the tray panel at $px,$py ${pw}x$ph"

read -r ix iy iw ih < <(geometry "$ICON")
menu_open() { [ "$(visible_windows | wc -l)" -gt 1 ]; }
# Near its top edge, so that the menu opening above leaves the icon in sight.
xdotool mousemove --sync $((ix + iw / 2)) $((iy + 1))
xdotool click 1
wait_for 5 menu_open || fail "a click on the icon opened no menu"

# On a busy machine the menu may be mapped before it has its final size.
menu_laid_out() {
    menu=$(visible_windows | grep -vx "$ICON" | head -n 1)
    read -r mx my mw mh < <(geometry "$menu")
    [ "$mw" -gt 50 ] && [ "$mh" -gt 50 ]
}
wait_for 5 menu_laid_out || fail "the menu is only ${mw}x$mh"

import -window root "$CASE_DIR/screen.png" || fail "no screenshot"
# Both the icon and the menu must have drawn something, not left blank areas.
drawn() {
    local spread
    spread=$(convert "$CASE_DIR/screen.png" -crop "$3x$4+$1+$2" +repage \
        -format '%[fx:standard_deviation]' info:)
    awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }'
}
drawn "$ix" "$iy" "$iw" "$ih" || fail "the docked icon is blank"
lightest=$(convert "$CASE_DIR/screen.png" -crop "${iw}x$ih+$ix+$iy" +repage -colorspace Gray \
    -format '%[fx:maxima]' info:)
awk -v l="$lightest" 'BEGIN { exit !(l < 0.9) }' ||
    fail "the icon has light strokes (lightest $lightest) on a tray that asked for dark ones"
drawn "$mx" "$my" "$mw" "$mh" || fail "the menu is blank"
cp "$CASE_DIR/screen.png" "$screenshot"

kill -TERM "$LAUNCHER_PID"
wait_exit "$LAUNCHER_PID" 15
expect_eq "$EXIT_STATUS" 0 "exit status"
echo "PASS: tray (screenshot in $screenshot)"
