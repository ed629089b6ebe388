#!/usr/bin/env bash
# The icon follows the trays of the session as they come and go, and the colours they publish.
#   tray-switch.sh <case> <launcher> <stand-in server>
# sni-to-xembed: the launcher starts under xfce4-panel (a StatusNotifierItem host); the panel is
#   killed and trayer (XEmbed only) started: the icon docks in trayer, and again in a restarted
#   trayer; a panel started again takes the item back and the XEmbed icon goes.
# xembed-colours: trayer switches its published colours between dark and light text while the
#   icon is docked; the glyph follows within a tick, without a state change.
# xfce-dark-mode: xfce4-panel, hosting the item, is switched to dark mode and back; the glyph
#   reads on the panel (3:1 at least) within a tick of each switch.
case=$1
export LAUNCHER=$2 STAND_IN=$3

for tool in Xvfb xfce4-panel trayer xdotool xprop xwininfo convert dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${NERIO_E2E_BUS:-}" ]; then
    NERIO_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
setup_case
start_xvfb

WATCHER=org.kde.StatusNotifierWatcher
watcher_up() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:$WATCHER 2>/dev/null | grep -q true; }
watcher_gone() { ! watcher_up; }
item_registered() {
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=$WATCHER \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get string:$WATCHER \
        string:RegisteredStatusNotifierItems 2>/dev/null | grep -q /
}
start_panel() {
    xfce4-panel --disable-wm-check >>"$CASE_DIR/panel.log" 2>&1 &
    PANEL_PID=$!
    OTHER_PIDS+=("$PANEL_PID")
}
start_trayer() {
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
        --transparent false >/dev/null 2>&1 &
    TRAYER_PID=$!
    OTHER_PIDS+=("$TRAYER_PID")
    wait_for 10 trayer_window || fail "trayer did not start"
}
no_trayer() { ! trayer_window; }
trayer_window() { TRAYER=$(xdotool search --name '^panel$' 2>/dev/null | head -n 1); [ -n "$TRAYER" ]; }
geometry() {
    xdotool getwindowgeometry --shell "$1" |
        awk -F= '$1 == "X" {x = $2} $1 == "Y" {y = $2} $1 == "WIDTH" {w = $2}
                 $1 == "HEIGHT" {h = $2} END {print x, y, w, h}'
}
# A visible window of the launcher lying inside trayer's; its geometry in ICON_GEOMETRY.
docked_in_trayer() {
    local px py pw ph w x y ww wh
    read -r px py pw ph < <(geometry "$TRAYER")
    for w in $(xdotool search --onlyvisible --class nerio-admin-launcher 2>/dev/null); do
        read -r x y ww wh < <(geometry "$w")
        if [ "$x" -ge "$px" ] && [ "$y" -ge "$py" ] && [ $((x + ww)) -le $((px + pw)) ] &&
            [ $((y + wh)) -le $((py + ph)) ]; then
            ICON_GEOMETRY="$x $y $ww $wh"
            return 0
        fi
    done
    return 1
}
no_launcher_window() { [ -z "$(xdotool search --onlyvisible --class nerio-admin-launcher 2>/dev/null)" ]; }
end_pid() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }
# _NET_SYSTEM_TRAY_COLORS on every top-level window, since the tray's selection owner has no
# name: foreground first, as 16-bit red, green, blue.
publish_foreground() {
    local window
    for window in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
        xprop -id "$window" -f _NET_SYSTEM_TRAY_COLORS 32c -set _NET_SYSTEM_TRAY_COLORS \
            "$1,$1,$1,65535,0,0,65535,65535,0,0,65535,0" 2>/dev/null
    done
}
# The docked icon's greys (0 to 1) in a screenshot: "<panel> <darkest> <lightest>", the panel's
# being the commonest grey and the other two those of the glyph, the pixels that differ from it.
# A pixel's grey is the first number in its brackets: ImageMagick 6 gives it three times, 7 once.
icon_greys() {
    local x y w h
    read -r x y w h <<<"${1:-$ICON_GEOMETRY}"
    import -window root "$CASE_DIR/shot.png" 2>/dev/null || return 1
    convert "$CASE_DIR/shot.png" -crop "${w}x$h+$x+$y" +repage -colorspace Gray -depth 8 txt:- |
        awk -F'[,:() ]+' 'NR > 1 { g[NR] = $3; n[$3]++ }
            END {
                for (v in n) if (n[v] > most) { most = n[v]; bg = v }
                lo = hi = bg
                for (i in g) if (g[i] - bg > 12 || bg - g[i] > 12) {
                    if (g[i] < lo) lo = g[i]; if (g[i] > hi) hi = g[i]
                }
                printf "%.3f %.3f %.3f\n", bg / 255, lo / 255, hi / 255
            }'
}
# WCAG contrast of two greys (relative luminance of an sRGB grey).
contrast() {
    awk -v a="$1" -v b="$2" 'function lum(v) { return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ^ 2.4 }
        BEGIN { la = lum(a) + 0.05; lb = lum(b) + 0.05; r = la > lb ? la / lb : lb / la; printf "%.2f\n", r }'
}

# Xfce's panel at the screen's foot, SIZE pixels high, and the launcher's item registered in it.
panel_hosting_the_item() {
    xfce_panel_config "p=8;x=400;y=580" "$1"
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR DISPLAY
    start_panel
    wait_for 20 watcher_up || { echo "SKIP: xfce4-panel hosts no StatusNotifierItems"; exit 77; }
    start_launcher
    wait_running
    wait_for 10 item_registered || fail "the launcher's item never registered with the panel"
}

case $case in
sni-to-xembed)
    panel_hosting_the_item 26

    end_pid "$PANEL_PID"
    wait_for 10 watcher_gone || fail "the panel's watcher outlived the panel"
    start_trayer
    wait_for 10 docked_in_trayer || fail "the icon did not dock in trayer started after the panel went"

    end_pid "$TRAYER_PID"
    wait_for 5 no_trayer || fail "trayer's window outlived it"
    wait_for 5 no_launcher_window || fail "the icon stayed on screen without a tray"
    start_trayer
    wait_for 10 docked_in_trayer || fail "the icon did not dock in a restarted trayer"

    end_pid "$TRAYER_PID"
    start_panel
    wait_for 20 item_registered || fail "a panel started again did not get the item back"
    wait_for 5 no_launcher_window || fail "the XEmbed icon stayed beside the item"
    ;;
xembed-colours)
    # trayer's panel is light: it publishes dark text, then switches to light text and back,
    # as a panel switched to a dark theme and back would.
    start_trayer
    publish_foreground 8224
    start_launcher
    wait_running
    wait_for 10 docked_in_trayer || fail "the icon did not dock in trayer"
    glyph_dark() {
        read -r _ lo _ < <(icon_greys) && [ -n "$lo" ] && awk -v l="$lo" 'BEGIN { exit !(l < 0.2) }'
    }
    # Light strokes only, none left dark.
    glyph_light() {
        read -r _ lo hi < <(icon_greys) && [ -n "$hi" ] &&
            awk -v l="$lo" -v h="$hi" 'BEGIN { exit !(h > 0.9 && l > 0.6) }'
    }
    wait_for 5 glyph_dark || fail "a dark glyph on a tray that asks for dark text: $(icon_greys)"
    read -r panel lo _ < <(icon_greys)
    echo "dark text: glyph $lo on panel $panel, contrast $(contrast "$lo" "$panel"):1"

    # Within a health tick (3 s), with no change of state in between.
    publish_foreground 61166
    wait_for 3 glyph_light || fail "the glyph did not turn light with the tray's colours: $(icon_greys)"
    read -r _ lo hi < <(icon_greys)
    echo "light text: glyph strokes $lo to $hi"

    publish_foreground 8224
    wait_for 3 glyph_dark || fail "the glyph did not turn dark again: $(icon_greys)"
    ;;
xfce-dark-mode)
    panel_hosting_the_item 30
    # The notification area's window, which holds only our item.
    area=$(xdotool search --onlyvisible --class '^wrapper-2.0$' 2>/dev/null | head -n 1)
    [ -n "$area" ] || fail "no notification area in the panel"
    read -r ax ay aw ah < <(geometry "$area")
    # The glyph's pixel farthest from the panel's grey, against that grey.
    glyph_contrast() {
        local panel lo hi far
        read -r panel lo hi < <(icon_greys "$ax $ay $aw $ah") && [ -n "$hi" ] || return 1
        far=$(awk -v p="$panel" -v l="$lo" -v h="$hi" 'BEGIN { print (p - l > h - p) ? l : h }')
        CONTRAST=$(contrast "$far" "$panel")
        SEEN="glyph $far on panel $panel, $CONTRAST:1"
    }
    readable() { glyph_contrast && awk -v c="$CONTRAST" 'BEGIN { exit !(c >= 3) }'; }
    wait_for 5 readable || fail "light panel: $SEEN"
    echo "light panel: $SEEN"
    for mode in true false; do
        xfconf-query -c xfce4-panel -p /panels/dark-mode -n -t bool -s $mode ||
            fail "xfconf-query could not switch the panel"
        switched=$SECONDS
        # The panel itself turns dark (or light) first.
        sleep 0.5
        wait_for 3 readable || fail "dark mode $mode: $SEEN, $((SECONDS - switched)) s after the switch"
        echo "dark mode $mode: $SEEN, within $((SECONDS - switched)) s"
        # And it stays so: not a picture shown for a moment on the way.
        sleep 1
        readable || fail "dark mode $mode, a second later: $SEEN"
    done
    ;;
*)
    fail "unknown case $case"
    ;;
esac

kill -TERM "$LAUNCHER_PID"
wait_exit "$LAUNCHER_PID" 15
expect_eq "$EXIT_STATUS" 0 "exit status"
echo "PASS: $case"
