#!/usr/bin/env bash
# The crash notice in GNOME Shell keeps its Show Logs button when it changes: a server that
# answers and then segfaults every 4 s is told at its third crash, and told again at its fourth
# and fifth ("It has crashed 4 times…"). The banners are photographed, and the message list; the
# fourth's banner must be as tall as the third's, which it is not once its button is gone, and
# the fifth's button, clicked, must open the log.
# Too heavy for CI; run it by hand, as root, on a machine with gnome-shell and
# gnome-shell-extension-appindicator installed (about 40 s):
#   gnome-notice.sh <launcher> <stand-in server> <output folder> [display number, default 21]
# It runs the shell as an ordinary user ($NERIO_GNOME_USER, default nerio-gnome, created when
# missing) on its own Xvfb display and session bus, and leaves gnome-notice-{third,fourth,fifth}.png
# and gnome-notice-list.png in the output folder, and the first two banners side by side in
# gnome-notice.png.
set -uo pipefail

if [ "${1:-}" != --inside ]; then
    . "$(dirname "$0")/lib.sh"
    gnome_check "$0" "$1" "$2" "$3" "${4:-21}"
fi

# From here on: the test user, inside the private session bus.
work=$2
. "$work/lib.sh"
enter_gnome_check "$work"

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" \
    >"$CASE_DIR/monitor.txt" 2>/dev/null &
OTHER_PIDS+=($!)
# With the extension the launcher has a tray, so that the crash notice is the only one.
start_gnome_shell "$work"
wait_for 10 has_owner org.freedesktop.Notifications || fail "the shell serves no notifications"

shot() { import -display "$DISPLAY" -window root "$1"; }
# The bounding box "W H X Y" of what differs between two pictures by more than a fuzz (10%).
changed_box() {
    convert "$1" "$2" -compose difference -composite -colorspace gray -threshold "${3:-10}%" \
        -format '%@' info: | tr 'x+' '  '
}
# The texts of the crash notices sent, each once: the shell passes each Notify on to its own
# notification service, which the monitor sees too.
crash_notices() { grep -o 'It has crashed [^"]*' "$CASE_DIR/monitor.txt" | awk '!seen[$0]++'; }
told() { [ "$(crash_notices | wc -l)" -ge "$1" ]; }

# The banner drops down below the top bar, in the middle: what differs there from the screen
# before, with a margin. Leaves its height in BANNER_HEIGHT.
keep_banner() {
    local name=$1 w h x y
    shot "$CASE_DIR/$name.png"
    convert "$CASE_DIR/quiet.png" -crop 720x400+280+30 +repage "$CASE_DIR/quiet-middle.png"
    convert "$CASE_DIR/$name.png" -crop 720x400+280+30 +repage "$CASE_DIR/$name-middle.png"
    read -r w h x y < <(changed_box "$CASE_DIR/quiet-middle.png" "$CASE_DIR/$name-middle.png" 2)
    [ -n "${w:-}" ] || fail "no banner for the $name crash"
    BANNER_HEIGHT=$h
    # Where its button is: across its foot.
    BUTTON_AT="$((280 + x + w / 2)) $((30 + y + h - 22))"
    convert "$CASE_DIR/$name-middle.png" -crop "$((w + 24))x$((h + 24))+$((x - 12))+$((y - 12))" \
        +repage -strip "$shots/gnome-notice-$name.png"
    echo "$name crash: banner ${w}x$h"
}

same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" = 0 ]; }
# A banner other than the one named, shown still in two shots one after the other.
banner_settled() {
    local previous=$1
    [ -f "$CASE_DIR/now-middle.png" ] && mv "$CASE_DIR/now-middle.png" "$CASE_DIR/before-middle.png"
    shot "$CASE_DIR/now.png"
    convert "$CASE_DIR/now.png" -crop 720x400+280+30 +repage "$CASE_DIR/now-middle.png"
    ! same "$CASE_DIR/$previous-middle.png" "$CASE_DIR/now-middle.png" &&
        ! same "$CASE_DIR/quiet-middle.png" "$CASE_DIR/now-middle.png" &&
        [ -f "$CASE_DIR/before-middle.png" ] &&
        same "$CASE_DIR/before-middle.png" "$CASE_DIR/now-middle.png"
}

# What the launcher opens, instead of opening it.
mkdir -p "$CASE_DIR/bin"
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$CASE_DIR/opened" >"$CASE_DIR/bin/xdg-open"
chmod +x "$CASE_DIR/bin/xdg-open"
opened_log() { grep -q "/server.log\$" "$CASE_DIR/opened" 2>/dev/null; }

shot "$CASE_DIR/quiet.png"
PATH=$CASE_DIR/bin:$PATH STAND_IN_EXIT_AFTER=4 STAND_IN_DIE_SIGNAL=11 start_launcher
wait_for 40 told 1 || fail "no crash notice"
sleep 2 # the banner's slide
keep_banner third
third=$BANNER_HEIGHT
wait_for 20 told 2 || fail "the fourth crash was not told"
# The shell slides the old banner away before it shows the new one.
wait_for 15 banner_settled third || fail "the banner still tells the third crash"
keep_banner fourth
[ "$BANNER_HEIGHT" -ge "$third" ] ||
    fail "the fourth crash's banner is $BANNER_HEIGHT px tall, the third's $third: its button is gone"

# The message list, opened from the clock, holds the one notice.
xdotool mousemove 640 12 click 1
sleep 2
shot "$CASE_DIR/list.png"
convert "$CASE_DIR/list.png" -crop 800x500+240+0 +repage -strip "$shots/gnome-notice-list.png"
xdotool key Escape
sleep 1

# The fifth crash's notice, sent anew once more: its button shows the log.
wait_for 20 told 3 || fail "the fifth crash was not told"
wait_for 15 banner_settled fourth || fail "the banner still tells the fourth crash"
keep_banner fifth
read -r button_x button_y <<<"$BUTTON_AT"
xdotool mousemove "$button_x" "$button_y" click 1
wait_for 10 opened_log ||
    fail "Show Logs in the fifth crash's banner opened no log: $(cat "$CASE_DIR/opened" 2>/dev/null)"
call Stop || fail "Stop"
crash_notices >&2

montage -font DejaVu-Sans -pointsize 13 -background white -geometry +8+6 -tile 2x \
    -label "The third crash" "$shots/gnome-notice-third.png" \
    -label "The fourth: the notice sent anew, with its button" "$shots/gnome-notice-fourth.png" \
    -strip png:- | convert - +dither -colors 256 "PNG8:$shots/gnome-notice.png" || fail "montage"
echo "PASS: the changed notice keeps its button, which opens the log"
