#!/usr/bin/env bash
# Screenshots of the tray icon's open menu in the states running, stopped and failed, on one
# desktop: xfce-light, xfce-dark, trayer, plasma-light (Breeze) or plasma-dark (Breeze Dark).
# Run by hand as root (the desktop runs as an ordinary user, $NERIO_SHOTS_USER, default
# nerio-shots, created when missing, in a mount namespace with a system bus of its own):
#   menu-shots.sh <bin folder> <output folder> <desktop> [display number, default 90]
# The icon is clicked as the desktop's users open such menus (Xfce and Plasma: the right button,
# trayer: the left); NERIO_SHOTS_BUTTON=1 or 3 clicks with that button instead, and names the
# pictures <desktop>-left-<state>.png or <desktop>-right-<state>.png.
# The bin folder holds nerio-admin-launcher (with its Contents folder), nerio-admin-ctl and
# nerio-stand-in-server. Leaves <desktop>-<state>.png in the output folder: the panel strip
# and the menu, cropped. Then, to put them side by side, a row for each variant:
#   menu-shots.sh montage <output folder> <docs folder>
# leaves menus-xfce.png, menus-trayer.png, menus-plasma.png and, from left clicks,
# menus-plasma-left.png in the docs folder.
set -uo pipefail

if [ "${1:-}" = montage ]; then
    shots=$2 docs=$3
    for set in "xfce xfce-light=light xfce-dark=dark" "trayer trayer=trayer" \
        "plasma plasma-light=Breeze plasma-dark=Breeze_Dark" \
        "plasma-left plasma-light-left=Breeze,_left_click plasma-dark-left=Breeze_Dark,_left_click"; do
        read -r name rows <<<"$set"
        first=${rows%% *}
        [ -f "$shots/${first%%=*}-running.png" ] || { echo "no $name pictures: skipped"; continue; }
        args=()
        for row in $rows; do
            title=${row#*=}
            for state in running stopped failed; do
                args+=(-label "${title//_/ }: $state" "$shots/${row%%=*}-$state.png")
            done
        done
        # A palette without dithering keeps the pictures small and the text crisp.
        montage -font DejaVu-Sans -pointsize 13 -background white -geometry +8+6 -tile 3x \
            "${args[@]}" -strip png:- | convert - +dither -colors 256 "PNG8:$docs/menus-$name.png" ||
            exit 1
    done
    exit 0
fi

if [ "${1:-}" != --inside ]; then
    bin=$(realpath "$1") out=$(realpath -m "$2") desktop=$3 display=${4:-90}
    user=${NERIO_SHOTS_USER:-nerio-shots}
    # Plasma's activity manager lives beside the libraries, not in /usr/bin.
    path=/usr/bin:/bin:/usr/lib/$(gcc -dumpmachine 2>/dev/null || echo x86_64-linux-gnu)/libexec
    PATH=$PATH:$path
    case $desktop in
    xfce-*) tools="xfce4-panel" ;;
    trayer) tools="trayer" ;;
    plasma-*) tools="plasmashell kwin_x11 kded5 kactivitymanagerd lookandfeeltool" ;;
    *) echo "unknown desktop $desktop"; exit 2 ;;
    esac
    for tool in Xvfb xsetroot xdotool import convert dbus-run-session unshare runuser $tools; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    [ "$(id -u)" = 0 ] || { echo "run as root: the desktop needs a private mount namespace"; exit 2; }
    id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user" || exit 1
    mkdir -p "$out"

    work=$(mktemp -d /tmp/nerio-shots-XXXXXX)
    cp -r "$bin"/{nerio-admin-launcher,nerio-admin-ctl,nerio-stand-in-server,Contents} "$work/"
    cp "$(dirname "$0")"/{menu-shots.sh,lib.sh} "$work/"
    chown -R "$user:" "$work"
    chmod 755 "$work"
    trap '[ -n "${NERIO_SHOTS_KEEP:-}" ] || rm -rf "$work"' EXIT

    . "$work/lib.sh"
    desktop_session "$user" "$work" PATH="$path" NERIO_SHOTS_BUTTON="${NERIO_SHOTS_BUTTON:-}" -- \
        bash "$work/menu-shots.sh" --inside "$work" "$desktop" "$display"
    status=$?
    cp "$work"/shots/*.png "$out/" 2>/dev/null
    exit $status
fi

# From here on: the test user, inside the private session bus.
work=$2 desktop=$3 display=$4
shots=$work/shots
mkdir -p "$shots"
export LAUNCHER=$work/nerio-admin-launcher STAND_IN=$work/nerio-stand-in-server
. "$work/lib.sh"
setup_case
export DISPLAY=:$display

Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset >"$CASE_DIR/xvfb.log" 2>&1 &
xvfb=$!
# Ended gently, after its clients, so that it removes its lock and socket.
trap 'cleanup; kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
wait_for 10 test -e "/tmp/.X11-unix/X$display" || fail "Xvfb did not start on $DISPLAY"
# A neutral desktop around the panels that leave it bare, rather than black.
wait_for 10 xsetroot -solid '#8a8f94' 2>/dev/null || fail "no X server on $DISPLAY"

host_registered() {
    dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher \
        /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
        2>/dev/null | grep -q true
}

# Where the panel lies: top or bottom, and how tall it is.
case $desktop in
xfce-*)
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR DISPLAY
    xfce_panel_config "p=6;x=0;y=0" 30 100
    theme=Adwaita
    [ "$desktop" = xfce-dark ] && theme=Adwaita:dark
    GTK_THEME=$theme xfce4-panel --disable-wm-check >"$CASE_DIR/panel.log" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 20 host_registered || fail "xfce4-panel hosts no StatusNotifierItems"
    edge=top strip=30 button=3
    ;;
trayer)
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0x404040 >/dev/null 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 10 xdotool search --name '^panel$' >/dev/null 2>&1 || fail "trayer did not start"
    edge=bottom strip=32 button=1
    ;;
plasma-*)
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    export LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software
    look=org.kde.breeze.desktop
    [ "$desktop" = plasma-dark ] && look=org.kde.breezedark.desktop
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR DISPLAY XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION
    lookandfeeltool -a "$look" >"$CASE_DIR/look.log" 2>&1
    KWIN_COMPOSE=N kwin_x11 >"$CASE_DIR/kwin.log" 2>&1 &
    OTHER_PIDS+=($!)
    kactivitymanagerd >"$CASE_DIR/kamd.log" 2>&1 &
    OTHER_PIDS+=($!)
    kded5 >"$CASE_DIR/kded.log" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 30 has_owner org.kde.StatusNotifierWatcher || fail "kded5 started no watcher"
    plasmashell >"$CASE_DIR/plasma.log" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 90 host_registered || fail "plasmashell hosts no StatusNotifierItems"
    sleep 8 # the panel's first layout
    edge=bottom strip=44 button=3
    ;;
esac
button=${NERIO_SHOTS_BUTTON:-$button}
case ${NERIO_SHOTS_BUTTON:-} in 1) click=-left ;; 3) click=-right ;; *) click= ;; esac

# The server crashes at once while the flag file exists.
crash_flag=$CASE_DIR/crash
printf '#!/bin/sh\n[ -e "%s" ] && exit 1\nexec "%s"\n' "$crash_flag" "$STAND_IN" >"$CASE_DIR/server"
chmod +x "$CASE_DIR/server"
export NERIO_ADMIN_SERVER_PATH=$CASE_DIR/server
ctl() { "$work/nerio-admin-ctl" "$@"; }

shot() { import -display "$DISPLAY" -window root "$1"; }
# The bounding box "W H X Y" of what differs between two pictures by more than a fuzz.
changed_box() {
    convert "$1" "$2" -compose difference -composite -colorspace gray -threshold "${3:-10}%" \
        -format '%@' info: | tr 'x+' '  '
}
panel_y() { if [ "$edge" = top ]; then echo 0; else echo $((800 - strip)); fi; }

# The icon is what appears in the panel's strip when the launcher starts.
shot "$CASE_DIR/before.png"
start_launcher
wait_running 30
sleep 4
shot "$CASE_DIR/closed.png"
py=$(panel_y)
convert "$CASE_DIR/before.png" -crop "1280x$strip+0+$py" +repage "$CASE_DIR/before-strip.png"
convert "$CASE_DIR/closed.png" -crop "1280x$strip+0+$py" +repage "$CASE_DIR/closed-strip.png"
read -r w h x y < <(changed_box "$CASE_DIR/before-strip.png" "$CASE_DIR/closed-strip.png")
[ -n "${w:-}" ] || fail "no icon appeared in the panel"
# Its left end: the rest of the box is what moved aside for it, or Plasma's clock ticking.
icon_x=$((x + (w < h ? w : h) / 2)) icon_y=$((py + y + h / 2))
# A menu that opens at the pointer, above a bottom panel, then leaves the icon in sight.
[ "$edge" = bottom ] && icon_y=$((py + y + 2))
echo "icon at $icon_x,$icon_y (box ${w}x$h+$x+$y)"

take() {
    local state=$1 w h x y x0 x1 y0 y1
    xdotool mousemove "$icon_x" "$icon_y"
    sleep 0.5
    xdotool click "$button"
    sleep 2
    shot "$CASE_DIR/$state.png"
    xdotool key Escape
    sleep 0.5
    xdotool mousemove 640 400
    sleep 0.5
    read -r w h x y < <(changed_box "$CASE_DIR/closed.png" "$CASE_DIR/$state.png" 2)
    [ -n "${w:-}" ] && [ "$h" -gt 40 ] || fail "no menu opened for $state"
    x0=$((x < icon_x - 20 ? x : icon_x - 20)) x1=$((x + w > icon_x + 20 ? x + w : icon_x + 20))
    x0=$((x0 > 12 ? x0 - 12 : 0)) x1=$((x1 + 12 < 1280 ? x1 + 12 : 1280))
    if [ "$edge" = top ]; then y0=0 y1=$((y + h + 12 < 800 ? y + h + 12 : 800))
    else y0=$((y > 12 ? y - 12 : 0)) y1=800; fi
    convert "$CASE_DIR/$state.png" -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage -strip \
        "$shots/$desktop$click-$state.png"
}

take running
ctl stop >/dev/null || fail "nerio-admin-ctl stop"
wait_for 20 state_is stopped || fail "State '$(prop State)' instead of stopped"
sleep 1
take stopped
touch "$crash_flag"
ctl start >/dev/null 2>&1
wait_for 20 state_is failed || fail "State '$(prop State)' instead of failed"
sleep 1
take failed
echo "PASS: $desktop menus in $shots"
