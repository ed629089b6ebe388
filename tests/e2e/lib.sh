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
