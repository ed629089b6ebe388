# Shared set-up of the end-to-end cases: a private home, XDG folders, data folder and session
# bus for each case, the real launcher running headless, and bounded waits.
# Sourced by cases.sh; expects LAUNCHER and STAND_IN to name the two programs.

set -uo pipefail

BUS_NAME=com.nerio.admin.launcher
OBJECT=/com/nerio/admin/launcher
INTERFACE=com.nerio.admin.launcher.Supervisor

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${CASE_DIR:-}" ]; then
        for f in "$CASE_DIR"/launcher*.err "$LOG_FILE"; do
            [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
        done
    fi
    exit 1
}

# A TCP port nothing listens on now, read from /proc so that no extra tool is needed.
free_port() {
    local used port
    used=$(awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print a[2] }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null)
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 30000))
        grep -qx "$(printf '%04X' "$port")" <<<"$used" || { echo "$port"; return 0; }
    done
    return 1
}

setup_case() {
    CASE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/nerio-e2e-XXXXXX")
    export HOME=$CASE_DIR/home
    export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
    export XDG_CONFIG_HOME=$HOME/.config XDG_RUNTIME_DIR=$CASE_DIR/runtime
    export NERIO_ADMIN_DATA_DIR=$CASE_DIR/data
    export NERIO_ADMIN_SERVER_PATH=$STAND_IN
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    mkdir -p "$HOME" "$NERIO_ADMIN_DATA_DIR" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    PORT=$(free_port) || fail "no free port"
    printf '{ "Urls": "http://localhost:%s" }\n' "$PORT" >"$NERIO_ADMIN_DATA_DIR/appsettings.json"
    RECORD=$XDG_DATA_HOME/nerio-admin-desktop/server.pid
    LOG_FILE=$XDG_STATE_HOME/Logs/NerioAdmin/server.log
    LAUNCHER_PIDS=()
    OTHER_PIDS=()
    trap cleanup EXIT
    # Services the bus starts on demand (a panel's settings store, a notification server)
    # get the case's home too, not the user's.
    dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.UpdateActivationEnvironment \
        "dict:string:string:HOME,$HOME,XDG_DATA_HOME,$XDG_DATA_HOME,XDG_STATE_HOME,$XDG_STATE_HOME,XDG_CONFIG_HOME,$XDG_CONFIG_HOME,XDG_CACHE_HOME,$HOME/.cache,XDG_RUNTIME_DIR,$XDG_RUNTIME_DIR" \
        2>/dev/null
}

cleanup() {
    local pid
    for pid in "${LAUNCHER_PIDS[@]}" "${OTHER_PIDS[@]}"; do
        { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null
    done
    # A server the launcher left running is found through its record.
    pid=$(record_pid)
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$CASE_DIR"
}

# Polls a command every 0.1 s until it succeeds or the limit (seconds) has passed.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# Starts a launcher in the background; its pid is left in LAUNCHER_PID.
start_launcher() {
    local n=${#LAUNCHER_PIDS[@]}
    "$LAUNCHER" >"$CASE_DIR/launcher$n.out" 2>"$CASE_DIR/launcher$n.err" &
    LAUNCHER_PID=$!
    LAUNCHER_PIDS+=("$LAUNCHER_PID")
}

# One property of the status object, its value only ("" when the launcher does not answer).
prop() {
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=$BUS_NAME $OBJECT \
        org.freedesktop.DBus.Properties.Get string:$INTERFACE "string:$1" 2>/dev/null |
        sed -E 's/^ *variant +//; s/^(int32|int64|boolean|uint32) //; s/ +$//'
}

call() {
    dbus-send --session --print-reply --reply-timeout=20000 --dest=$BUS_NAME $OBJECT \
        "$INTERFACE.$1" >/dev/null
}

# Sends the launcher a signal and checks its quit within the limit (seconds): status 0, the
# server gone, the record removed.
quit_cleanly() {
    local signal=$1 pid=$2 limit=$3
    kill -s "$signal" "$LAUNCHER_PID"
    wait_exit "$LAUNCHER_PID" "$limit"
    expect_eq "$EXIT_STATUS" 0 "exit status after SIG$signal"
    pid_gone "$pid" || fail "server $pid outlived the launcher's SIG$signal"
    [ -e "$RECORD" ] && fail "record left after SIG$signal"
    return 0
}

state_is() { [ "$(prop State)" = "$1" ]; }
pid_alive() { kill -0 "$1" 2>/dev/null; }
pid_gone() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
server_pid_positive() { local p; p=$(prop ServerPid); [ -n "$p" ] && [ "$p" -gt 0 ]; }
headers_in_log() {
    if [ -f "$LOG_FILE" ]; then grep -c '^=== Nerio Admin launcher ' "$LOG_FILE"; else echo 0; fi
}
# The pid in the process record ("<pid>|<start ticks>"), empty without a record.
record_pid() { [ -f "$RECORD" ] && cut -d'|' -f1 "$RECORD" | tr -dc 0-9; }

expect_eq() {
    [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"
}

wait_running() {
    wait_for "${1:-20}" state_is running || fail "not running (State '$(prop State)')"
}

# Waits for a launcher to end; leaves its exit status in EXIT_STATUS.
wait_exit() {
    local pid=$1 limit=$2
    wait_for "$limit" pid_gone "$pid" || fail "launcher $pid still running after ${limit}s"
    wait "$pid"
    EXIT_STATUS=$?
}

# An X server of the case's own; DISPLAY names it.
start_xvfb() {
    # Xvfb picks a free display itself and writes its number to the descriptor.
    exec 5>"$CASE_DIR/display"
    Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >"$CASE_DIR/xvfb.log" 2>&1 &
    OTHER_PIDS+=($!)
    exec 5>&-
    wait_for 10 test -s "$CASE_DIR/display" || fail "Xvfb did not start"
    export DISPLAY=:$(tr -dc 0-9 <"$CASE_DIR/display")
}

# A panel holding only the notification area, so that xfce4-panel starts without asking how to
# set itself up.   xfce_panel_config <position> <size> [<length>, which also locks the panel]
xfce_panel_config() {
    local dir=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml extent=
    [ -n "${3:-}" ] && extent="
      <property name=\"length\" type=\"uint\" value=\"$3\"/>
      <property name=\"position-locked\" type=\"bool\" value=\"true\"/>"
    mkdir -p "$dir"
    cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="$1"/>$extent
      <property name="size" type="uint" value="$2"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
}

# Runs a command as `user` with a desktop's session of its own, as root: in a mount namespace
# of its own, where /run/systemd is empty (here it exists without a running systemd, and a shell
# would wait for logind) and a system bus of its own runs; then in a private session bus, with
# only the environment given and TMPDIR set to `work`.
#   desktop_session <user> <work folder> [NAME=value ...] -- <command> [argument ...]
desktop_session() {
    local user=$1 work=$2
    shift 2
    local environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    unshare -m bash -c '
        mount -t tmpfs tmpfs /run/systemd && mount -t tmpfs tmpfs /run/dbus || exit 1
        dbus-daemon --system --nofork --nopidfile &
        bus=$!
        for _ in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
        "$@"
        status=$?
        kill "$bus"
        exit $status' sh \
        runuser -u "$user" -- env -i TMPDIR="$work" "${environment[@]}" dbus-run-session -- "$@"
}

has_owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# The outer half of a check in GNOME Shell, run as root: copies the launcher (with the icons of
# its bundle, which the package installs), the stand-in server, the check and this file where
# an ordinary user ($NERIO_GNOME_USER, default nerio-gnome, created when missing) can read them,
# starts an X display and runs `<check> --inside <work folder>` there as that user, in a session
# of its own. The pictures the check leaves in <work folder>/shots go to the output folder.
# Exits with the check's status.
#   gnome_check <check> <launcher> <stand-in server> <output folder> <display number>
gnome_check() {
    local check=$1 launcher stand_in out display=$5 user=${NERIO_GNOME_USER:-nerio-gnome} tool
    launcher=$(realpath "$2") stand_in=$(realpath "$3") out=$(realpath -m "$4")
    for tool in Xvfb gnome-shell xdotool import convert compare montage dbus-monitor \
        dbus-run-session unshare runuser; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
        { echo "SKIP: gnome-shell-extension-appindicator is not installed"; exit 77; }
    [ "$(id -u)" = 0 ] || { echo "run as root: the shell needs a private mount namespace"; exit 2; }
    id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user" || exit 1
    mkdir -p "$out"

    GNOME_WORK=$(mktemp -d /tmp/nerio-gnome-XXXXXX)
    cp "$launcher" "$GNOME_WORK/nerio-admin-launcher"
    [ -d "$(dirname "$launcher")/Contents" ] && cp -r "$(dirname "$launcher")/Contents" "$GNOME_WORK/"
    cp "$stand_in" "$GNOME_WORK/nerio-stand-in-server"
    cp "$check" "$GNOME_WORK/check.sh"
    cp "${BASH_SOURCE[0]}" "$GNOME_WORK/lib.sh"
    chown -R "$user:" "$GNOME_WORK"
    chmod 755 "$GNOME_WORK"

    Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$GNOME_WORK/xvfb.log" 2>&1 &
    GNOME_XVFB=$!
    trap 'kill "$GNOME_XVFB" 2>/dev/null; wait "$GNOME_XVFB" 2>/dev/null
          [ -n "${NERIO_GNOME_KEEP:-}" ] || rm -rf "$GNOME_WORK"' EXIT
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

    desktop_session "$user" "$GNOME_WORK" PATH=/usr/bin:/bin DISPLAY=":$display" -- \
        bash "$GNOME_WORK/check.sh" --inside "$GNOME_WORK"
    local status=$?
    cp "$GNOME_WORK"/shots/*.png "$out/" 2>/dev/null
    exit $status
}

# The inner half begins: a case of its own on the check's display, with the programs that
# gnome_check copied; the check leaves its pictures in $shots.
enter_gnome_check() {
    local display=$DISPLAY
    shots=$1/shots
    mkdir -p "$shots"
    export LAUNCHER=$1/nerio-admin-launcher STAND_IN=$1/nerio-stand-in-server
    setup_case
    export DISPLAY=$display
}

# Then GNOME Shell as an X11 compositor with the AppIndicator extension, on the
# display and session bus of the check, with the icons of the launcher's bundle installed for
# the user. Returns once the extension serves items and the shell has left its overview.
start_gnome_shell() {
    local work=$1
    if [ -d "$work/Contents/Resources/icons/hicolor" ]; then
        mkdir -p "$XDG_DATA_HOME/icons"
        cp -r "$work/Contents/Resources/icons/hicolor" "$XDG_DATA_HOME/icons/"
    fi
    gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
    gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
    XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME LIBGL_ALWAYS_SOFTWARE=1 \
        gnome-shell --x11 --replace >"$work/shell.log" 2>&1 &
    OTHER_PIDS+=($!)
    wait_for 60 has_owner org.kde.StatusNotifierWatcher ||
        fail "the AppIndicator extension did not start: see $work/shell.log"
    sleep 5 # the shell's start-up animation
    xdotool key super # out of the overview it starts in
    sleep 1
}
