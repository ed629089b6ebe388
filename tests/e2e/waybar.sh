#!/usr/bin/env bash
# The tray item in waybar on sway, headless Wayland: it shows in the bar, its menu opens on a
# click, and Stop Server chosen there stops the server.
#   waybar.sh <launcher> <stand-in server> <desktops folder> [<screenshot folder> [light|dark]]
# The desktops folder holds sway.config, waybar.json and wl-pointer (a virtual pointer, built
# here). With a screenshot folder, crops of the bar and the open menu, running and stopped, are
# saved there as waybar-<theme>-<state>[-menu].png.
export LAUNCHER=$1 STAND_IN=$2 DESKTOPS=$3 SHOTS=${4:-} THEME=${5:-light}

skip() { echo "SKIP: $*"; exit 77; }
for tool in sway waybar grim convert dbus-run-session wayland-scanner cc; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for file in sway.config waybar.json wl-pointer/build; do
    [ -e "$DESKTOPS/$file" ] || skip "no $DESKTOPS/$file"
done
[ -e /usr/include/wayland-client.h ] || skip "libwayland-dev is not installed"

# sway refuses to run as root: root runs the case as nobody, and hands its screenshots over.
if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- test -x "$LAUNCHER" || skip "nobody cannot run $LAUNCHER"
    staging=
    if [ -n "$SHOTS" ]; then
        mkdir -p "$SHOTS"
        staging=$(mktemp -d)
        chown nobody "$staging"
    fi
    runuser -u nobody -- bash "$0" "$LAUNCHER" "$STAND_IN" "$DESKTOPS" "$staging" "$THEME"
    status=$?
    if [ -n "$staging" ]; then
        cp "$staging"/*.png "$SHOTS"/ 2>/dev/null
        rm -rf "$staging"
    fi
    exit $status
fi

# A bus of the case's own that starts no services: nothing else (a portal, an accessibility
# bus) joins the desktop or delays it.
if [ -z "${NERIO_E2E_BUS:-}" ]; then
    config=$(mktemp)
    cat >"$config" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
    NERIO_E2E_BUS=1 NERIO_E2E_BUS_CONFIG=$config \
        exec dbus-run-session --config-file="$config" -- bash "$0" "$@"
fi
rm -f "$NERIO_E2E_BUS_CONFIG"

. "$(dirname "$0")/lib.sh"
setup_case
export XDG_SESSION_TYPE=wayland WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman
unset SWAYSOCK I3SOCK

"$DESKTOPS/wl-pointer/build" "$CASE_DIR/pointer" >"$CASE_DIR/pointer-build.log" 2>&1 ||
    fail "building wl-pointer: $(tail -n 5 "$CASE_DIR/pointer-build.log")"

# The bar's own colours, so that the icon is measured against a known panel.
if [ "$THEME" = dark ]; then
    bar='#2b2e37' text='#e8e8e8' GTK_THEME=Adwaita:dark
else
    bar='#f2f2f2' text='#202020' GTK_THEME=Adwaita
fi
export GTK_THEME
cat >"$CASE_DIR/style.css" <<CSS
* { font-family: sans-serif; font-size: 13px; border: none; border-radius: 0; }
window#waybar { background: $bar; color: $text; }
#clock, #tray { padding: 0 8px; background: $bar; color: $text; }
CSS
cp "$DESKTOPS/waybar.json" "$CASE_DIR/waybar.json"
# The bar's output goes to a log of its own; sway drops it.
printf '#!/bin/sh\nexec waybar -c %s -s %s "$@" >>%s 2>&1\n' "$CASE_DIR/waybar.json" \
    "$CASE_DIR/style.css" "$CASE_DIR/waybar.log" >"$CASE_DIR/bar"
chmod +x "$CASE_DIR/bar"
sed "s|^\( *swaybar_command\) .*|\1 $CASE_DIR/bar|" "$DESKTOPS/sway.config" >"$CASE_DIR/sway.config"
grep -q "swaybar_command $CASE_DIR/bar" "$CASE_DIR/sway.config" ||
    fail "no swaybar_command in $DESKTOPS/sway.config"

sway -c "$CASE_DIR/sway.config" >"$CASE_DIR/sway.log" 2>&1 &
OTHER_PIDS+=($!)
wayland_socket() {
    local socket
    for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
        [ -S "$socket" ] && { export WAYLAND_DISPLAY=${socket##*/}; return 0; }
    done
    return 1
}
wait_for 20 wayland_socket || fail "sway did not start: $(tail -n 5 "$CASE_DIR/sway.log")"

WATCHER=org.kde.StatusNotifierWatcher
watcher_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:$WATCHER 2>/dev/null | grep -q true
}
wait_for 30 watcher_up || fail "waybar's tray did not start: $(tail -n 20 "$CASE_DIR/waybar.log")"
registered_items() {
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=$WATCHER \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get string:$WATCHER \
        string:RegisteredStatusNotifierItems 2>/dev/null | tr -s ' ' '\n' | grep '/'
}

start_launcher
wait_running
item_registered() { [ -n "$(registered_items)" ]; }
wait_for 10 item_registered || fail "no item registered with waybar's tray"
grep -q 'no display\|running headless' "$CASE_DIR/launcher0.err" &&
    fail "the launcher did not open the Wayland display"

shot() { grim "$CASE_DIR/$1.png" 2>>"$CASE_DIR/grim.log"; }
# The box "W H X Y" of what in a region ("W H X Y") of a screenshot differs from a colour.
content_box() {
    local image=$1 colour=$3 region
    read -ra region <<<"$2"
    convert "$CASE_DIR/$image.png" -crop "${region[0]}x${region[1]}+${region[2]}+${region[3]}" \
        +repage -bordercolor "$colour" -border 1 -fuzz 6% -trim \
        -format "%w %h %[fx:page.x+${region[2]}-1] %[fx:page.y+${region[3]}-1]" info: 2>/dev/null
}
# The item's icon: whatever is drawn on the bar's right half, where only the tray is.
icon_drawn() {
    shot bar || return 1
    read -ra ICON <<<"$(content_box bar "512 26 512 0" "$bar")"
    [ "${ICON[0]:-0}" -ge 10 ] && [ "${ICON[1]:-0}" -ge 10 ] && [ "${ICON[0]}" -le 40 ]
}
wait_for 15 icon_drawn || fail "no icon in waybar's tray (found '${ICON[*]}')"
icon_x=$((ICON[2] + ICON[0] / 2)) icon_y=$((ICON[3] + ICON[1] / 2))
save() { [ -n "$SHOTS" ] && convert "$CASE_DIR/$1.png" -crop "$2" +repage "$SHOTS/$3.png"; }
save bar 240x26+784+0 "waybar-$THEME-running"

# The pointer takes its orders from a pipe held open for the whole case.
mkfifo "$CASE_DIR/pointer.fifo"
"$CASE_DIR/pointer/wl-pointer" <"$CASE_DIR/pointer.fifo" >"$CASE_DIR/pointer.log" 2>&1 &
OTHER_PIDS+=($!)
exec 7>"$CASE_DIR/pointer.fifo"
pointer() { printf '%s\n' "$@" >&7; }
pointer_ready() { grep -q ready "$CASE_DIR/pointer.log"; }
wait_for 10 pointer_ready || fail "wl-pointer: $(cat "$CASE_DIR/pointer.log")"

# A checksum of the icon's pixels in a screenshot.
icon_sum() {
    convert "$CASE_DIR/$1.png" -crop "${ICON[0]}x${ICON[1]}+${ICON[2]}+${ICON[3]}" +repage rgb:- |
        md5sum
}
# Opens the menu with a right click on the icon; MENU is its box once it is drawn in full.
open_menu() {
    local bare
    bare=$(icon_sum bar)
    pointer "move $icon_x $icon_y"
    cursor_on_icon() { shot before-menu && [ "$(icon_sum before-menu)" != "$bare" ]; }
    wait_for 5 cursor_on_icon || fail "the pointer did not reach the icon"
    pointer "click right"
    MENU=()
    local last=
    menu_drawn() {
        shot menu || return 1
        local now
        # The right half only, where the menu opens below the icon: the clock may turn meanwhile.
        now=$(convert "$CASE_DIR/before-menu.png" "$CASE_DIR/menu.png" -crop 512x600+512+0 \
            -compose difference -composite -threshold 3% -trim -format '%w %h %X %Y' info: \
            2>/dev/null)
        now=${now//+/}
        read -ra MENU <<<"$now"
        # Drawn in full: larger than the icon, and the same in two shots in a row.
        [ "${MENU[1]:-0}" -gt 60 ] && [ "$now" = "$last" ] && return 0
        last=$now
        return 1
    }
    wait_for 10 menu_drawn || fail "the menu did not open on a click (changed: '${MENU[*]}')"
}

# The rows of text in the menu, top to bottom, as "top bottom" lines: runs of pixel rows where
# some, but not most, of the menu's inner width differs from its background (a separator or an
# edge fills it all).
menu_rows() {
    local width=$((MENU[0] - 16)) inner
    inner="${width}x${MENU[1]}+$((MENU[2] + 8))+${MENU[3]}"
    local background
    background=$(convert "$CASE_DIR/menu.png" -crop "$inner" +repage -format %c histogram:info:- |
        sort -rn | head -n 1 | grep -o '#[0-9A-Fa-f]\{6\}')
    convert "$CASE_DIR/menu.png" -crop "$inner" +repage -fuzz 12% -fill white -opaque "$background" \
        -fuzz 0 -fill black +opaque white -colorspace gray txt:- |
        awk -v width="$width" -v height="${MENU[1]}" -F'[,:]' '
            NR > 1 && $0 !~ /#FFFFFF|gray\(255\)/ { count[$2]++ }
            END {
                start = -1
                for (y = 0; y <= height; y++) {
                    text = (y in count) && count[y] < width * 0.8
                    if (text && start < 0) start = y
                    if (!text && start >= 0) { if (y - start >= 5) print start, y - 1; start = -1 }
                }
            }'
}

# The labels the menu shows, top to bottom, as the item's menu exports them (no separators or
# hidden entries).
menu_labels() {
    local entry path
    entry=$(registered_items | head -n 1)
    path=$(dbus-send --session --print-reply=literal --dest="${entry%%/*}" "/${entry#*/}" \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:Menu |
        awk '{print $NF}')
    dbus-send --session --print-reply --dest="${entry%%/*}" "$path" \
        com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string: |
        awk '
            function flush() { if (id > 0 && !separator && !hidden) print label }
            /^ +int32 [0-9]+$/ { flush(); id = $2; label = ""; separator = 0; hidden = 0 }
            /string "label"/ { key = "label"; next }
            /string "type"/ { key = "type"; next }
            /string "visible"/ { key = "visible"; next }
            key == "label" { sub(/^[^"]*"/, ""); sub(/"$/, ""); label = $0; key = "" }
            key == "type" { if ($0 ~ /"separator"/) separator = 1; key = "" }
            key == "visible" { if ($0 ~ /false/) hidden = 1; key = "" }
            /string "/ && !/"(label|type|visible)"/ { key = "" }
            END { flush() }'
}

# Clicks a menu entry by its label: the row of text at its place among the exported labels.
choose() {
    local labels rows index
    labels=$(menu_labels)
    rows=$(menu_rows)
    [ "$(wc -l <<<"$rows")" -eq "$(wc -l <<<"$labels")" ] ||
        fail "the menu (box ${MENU[*]}) shows $(wc -l <<<"$rows") rows for" \
            "$(wc -l <<<"$labels") entries: $labels"
    index=$(grep -nxF "$1" <<<"$labels" | cut -d: -f1)
    [ -n "$index" ] || fail "no '$1' in the menu: $labels"
    local row
    read -ra row <<<"$(sed -n "${index}p" <<<"$rows")"
    pointer "move $((MENU[2] + MENU[0] / 2)) $((MENU[3] + (row[0] + row[1]) / 2))" "click left"
}

open_menu
save menu "$((MENU[0] + 40))x$((MENU[1] + MENU[3] + 6))+$((1024 - MENU[0] - 40))+0" \
    "waybar-$THEME-running-menu"
choose "Stop Server"
wait_for 15 state_is stopped || fail "Stop Server from waybar's menu: State '$(prop State)'"

# The stopped icon replaces the running one (the pointer rests on the menu's place, off the
# icon).
running_icon=$(icon_sum bar)
icon_changed() { shot bar && [ "$(icon_sum bar)" != "$running_icon" ]; }
wait_for 10 icon_changed || fail "the icon did not change once stopped"
save bar 240x26+784+0 "waybar-$THEME-stopped"
if [ -n "$SHOTS" ]; then
    open_menu
    save menu "$((MENU[0] + 40))x$((MENU[1] + MENU[3] + 6))+$((1024 - MENU[0] - 40))+0" \
        "waybar-$THEME-stopped-menu"
    pointer "move 300 400" "click left"
fi

kill -TERM "$LAUNCHER_PID"
wait_exit "$LAUNCHER_PID" 15
expect_eq "$EXIT_STATUS" 0 "exit status"
echo "PASS: waybar ($THEME)"
