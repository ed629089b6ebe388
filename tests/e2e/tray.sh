#!/usr/bin/env bash
# The tray icon on a real X server: it docks in a tray host, a click opens the menu, a screenshot
# of both is kept, and the menu stays open through health ticks until an entry is chosen from it.
#   tray.sh <launcher> <stand-in server> <screenshot.png> [trayer | xfce4-panel]
# trayer docks the icon over XEmbed and the launcher draws its menu; xfce4-panel hosts it as a
# StatusNotifierItem and draws the menu itself from what the launcher exports over D-Bus.
export LAUNCHER=$1 STAND_IN=$2
screenshot=$3
host=${4:-trayer}

for tool in Xvfb "$host" xdotool import dbus-monitor dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case

start_xvfb

# Geometry of a window as "x y w h".
geometry() {
    xdotool getwindowgeometry --shell "$1" |
        awk -F= '$1 == "X" {x = $2} $1 == "Y" {y = $2} $1 == "WIDTH" {w = $2}
                 $1 == "HEIGHT" {h = $2} END {print x, y, w, h}'
}
# The first of the given windows that lies wholly inside the panel; its id in ICON.
inside_panel() {
    local w x y ww wh
    for w in "$@"; do
        read -r x y ww wh < <(geometry "$w")
        if [ "$x" -ge "$px" ] && [ "$y" -ge "$py" ] && [ $((x + ww)) -le $((px + pw)) ] &&
            [ $((y + wh)) -le $((py + ph)) ]; then
            ICON=$w
            return 0
        fi
    done
    return 1
}
bus_pid() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '{print $2}'
}
visible_windows() { xdotool search --onlyvisible --class "$1" 2>/dev/null; }
launcher_windows() { visible_windows nerio-admin-launcher; }

case $host in
trayer)
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0x404040 >/dev/null 2>&1 &
    OTHER_PIDS+=($!)
    panel_up() { xdotool search --name '^panel$' >/dev/null 2>&1; }
    wait_for 10 panel_up || fail "the tray host did not start"
    panel=$(xdotool search --name '^panel$' | head -n 1)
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
    # The launcher's own icon window, docked in the panel; a left click opens its menu.
    icon_docked() { inside_panel $(launcher_windows); }
    button=1
    menu_class=nerio-admin-launcher
    ;;
xfce4-panel)
    # Services the bus starts for the panel (its settings store) must see this case's home.
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR DISPLAY
    xfce_panel_config "p=8;x=0;y=0" 30 30
    xfce4-panel --disable-wm-check >"$CASE_DIR/panel.log" 2>&1 &
    OTHER_PIDS+=($!)
    host_registered() {
        dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher \
            /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
            string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
            2>/dev/null | grep -q true
    }
    if ! wait_for 20 host_registered; then
        echo "SKIP: xfce4-panel did not host StatusNotifierItems: $(tail -n 3 "$CASE_DIR/panel.log")"
        exit 77
    fi
    panel=$(visible_windows '^xfce4-panel$' | head -n 1)
    [ -n "$panel" ] || fail "no panel window"
    # Our item is registered with the watcher, and the notification area is in the panel; a
    # right click there opens the panel's own rendering of our menu.
    our_item() {
        local items service pid
        items=$(dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher \
            /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
            string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null)
        for service in $(grep -o ':[0-9.]*' <<<"$items"); do
            [ "$(bus_pid "$service")" = "$LAUNCHER_PID" ] && return 0
        done
        return 1
    }
    icon_docked() { our_item && inside_panel $(visible_windows '^wrapper-2.0$'); }
    button=3
    menu_class='^wrapper-2.0$'
    ;;
*)
    fail "unknown tray host $host"
    ;;
esac

start_launcher
wait_running

read -r px py pw ph < <(geometry "$panel")
wait_for 10 icon_docked || fail "no launcher icon inside the tray panel at $px,$py ${pw}x$ph"

read -r ix iy iw ih < <(geometry "$ICON")
before=$(visible_windows "$menu_class")
# The menu is the window the click brings up.
menu_window() {
    MENU=$(visible_windows "$menu_class" | grep -vxF "$before" | head -n 1)
    [ -n "$MENU" ]
}
# Near its top edge, so that the menu opening above leaves the icon in sight.
xdotool mousemove --sync $((ix + iw / 2)) $((iy + 1))
xdotool click "$button"
wait_for 5 menu_window || fail "a click on the icon opened no menu"

# On a busy machine the menu may be mapped before it has its final size.
menu_laid_out() {
    read -r mx my mw mh < <(geometry "$MENU")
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
drawn "$mx" "$my" "$mw" "$mh" || fail "the menu is blank"
if [ "$host" = trayer ]; then
    lightest=$(convert "$CASE_DIR/screen.png" -crop "${iw}x$ih+$ix+$iy" +repage \
        -colorspace Gray -format '%[fx:maxima]' info:)
    awk -v l="$lightest" 'BEGIN { exit !(l < 0.9) }' ||
        fail "the icon has light strokes (lightest $lightest) on a tray that asked for dark ones"
fi
cp "$CASE_DIR/screen.png" "$screenshot"

# Centre rows of the menu's text lines, top to bottom: runs of rows that differ from the
# menu's background, taller than a separator's line. A pixel's gray level is the first number
# in its brackets: ImageMagick 6 gives it three times, 7 once.
text_rows() {
    import -window root "$CASE_DIR/now.png" || return 1
    convert "$CASE_DIR/now.png" -crop "${mw}x$mh+$mx+$my" +repage -colorspace gray -depth 8 \
        txt:- | awk -F'[,:() ]+' -v w="$mw" '
        NR == 1 { next }
        $1 >= 4 && $1 < w - 4 { v[$2, $1] = $3; n[$3]++; if ($2 > h) h = $2 }
        END {
            for (g in n) if (n[g] > most) { most = n[g]; bg = g }
            start = -1
            for (y = 0; y <= h + 1; y++) {
                ink = 0
                for (x = 4; x < w - 4 && y <= h; x++) {
                    d = v[y, x] - bg
                    if (d > 40 || d < -40) { ink = 1; break }
                }
                if (ink && start < 0) start = y
                if (!ink && start >= 0) { if (y - start >= 5) print int((start + y - 1) / 2); start = -1 }
            }
        }'
}

# Two health ticks go by with the menu open; the time itself is what is tested. Nothing
# changes, so nothing may reach the menu, the tray host or the bus.
dbus-monitor --session "type='signal'" >"$CASE_DIR/quiet.txt" 2>/dev/null &
monitor=$!
OTHER_PIDS+=($monitor)
wait_for 5 grep -q NameAcquired "$CASE_DIR/quiet.txt" || fail "dbus-monitor did not start"
sleep 7
kill "$monitor"
visible_windows "$menu_class" | grep -qxF "$MENU" || fail "the menu closed by itself while it was open"
for sender in $(grep -o 'sender=:[0-9.]*' "$CASE_DIR/quiet.txt" | cut -d= -f2 | sort -u); do
    [ "$(bus_pid "$sender")" = "$LAUNCHER_PID" ] || continue
    fail "the idle launcher sent signals:" \
        $(grep "sender=$sender " "$CASE_DIR/quiet.txt" | grep -o 'member=[A-Za-z]*' | sort | uniq -c)
done

# Running: version, state, Open Nerio Admin, Open in Browser, Restart Server, Stop Server, ...
rows=$(text_rows) || fail "no screenshot of the open menu"
expect_eq "$(wc -l <<<"$rows")" 10 "text lines in the running menu"
stop_row=$(sed -n 6p <<<"$rows")
xdotool mousemove --sync $((mx + mw / 3)) $((my + stop_row))
xdotool click 1
wait_for 15 state_is stopped || fail "Stop Server chosen from the menu: State '$(prop State)'"

kill -TERM "$LAUNCHER_PID"
wait_exit "$LAUNCHER_PID" 15
expect_eq "$EXIT_STATUS" 0 "exit status"
echo "PASS: tray in $host (screenshot in $screenshot)"
