#!/usr/bin/env bash
# The desktop program under a window manager (openbox on a private Xvfb display, no session bus so
# no tray host; run inside scripts/with-jack):
#  1. the display scale the desktop states (Xft.dpi in the X resource database) sizes the first
#     window, where SDL alone reports no DPI;
#  2. "window.json" restores the window where it was: three starts in a row keep the same place
#     (the window manager's frame does not push it down and right each time), and a place on no
#     display comes back onto the screen;
#  3. minimised without a tray host, the window stays minimised; a second start shows it again.
# Every wait polls, bounded by attempts, never a fixed pause; the one observation span (the window
# staying minimised) can only miss a fault on a slow machine, never report a false one.
# Usage: window_manager_test.sh PROGRAM
set -euo pipefail
program="$1"
# Everything started here ends with this script, however it ends (scripts/die-with-parent).
tied="$(dirname "$0")/../../scripts/die-with-parent"
command -v openbox >/dev/null || { echo "window manager test: openbox is not installed (scripts/setup-deps)" >&2; exit 1; }
work="$(mktemp -d -t korvane-wm.XXXXXX)"
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window manager test: $*" >&2; [ -f "$work/app.log" ] && tail -30 "$work/app.log" >&2; exit 1; }

mkdir -p "$work/data" "$work/run" "$work/home"
chmod 700 "$work/run"
exec 3>"$work/display"
"$tied" $$ TERM Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
export LOCALAPPDATA="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset DBUS_SESSION_BUS_ADDRESS
export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
unset no_proxy NO_PROXY
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
data="$work/data/Korvane"

# The desktop states 108 dpi: scale 1.125.
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER $'Xft.dpi:\t108\n'
"$tied" $$ TERM openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "openbox did not start"

# The mapped Korvane window's id, or nothing.
shown_window() { xdotool search --onlyvisible --name '^Korvane' 2>/dev/null | head -1 || true; }

wait_shown() {
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
        [ -n "$(shown_window)" ] && return 0
        sleep 0.1
    done
    fail "the window was never shown"
}

wait_hidden() {
    for _ in $(seq 600); do
        [ -z "$(shown_window)" ] && return 0
        sleep 0.1
    done
    fail "the window was never hidden"
}

start_program() {
    "$tied" $$ KILL "$program" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_shown
}

stop_program() {
    kill -TERM "$app_pid"
    local code=0
    wait "$app_pid" || code=$?
    app_pid=""
    [ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
}

# The drawing area's size as X reports it: "W H".
window_size() { xdotool getwindowgeometry "$(shown_window)" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
# The drawing area's top-left in root coordinates: "X Y".
window_position() {
    xwininfo -id "$(shown_window)" | sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\).*/\1/p; s/.*Absolute upper-left Y: *\(-*[0-9]*\).*/\1/p' | paste -sd' '
}
stored_position() {
    python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["normalPosition"]; print(p["left"], p["top"])' \
        "$data/window.json"
}
# Polls until the window sits at "X Y" (the frame settles after the map).
wait_position() {
    local want="$1" now=""
    for _ in $(seq 300); do
        now="$(window_position)"
        [ "$now" = "$want" ] && return 0
        sleep 0.1
    done
    fail "the window sits at $now, not at the stored $want"
}

# 1. The first start, sized by the desktop's scale: 1280 x 800 at 1.125.
start_program
size=""
for _ in $(seq 100); do size="$(window_size)"; [ "$size" = "1440 900" ] && break; sleep 0.1; done
[ "$size" = "1440 900" ] || fail "the first window is $size, not 1440 900 (Xft.dpi 108)"
stop_program
[ -s "$data/window.json" ] || fail "window.json was not written"

# 2. The same place on every start.
first="$(stored_position)"
for start in 2 3 4; do
    start_program
    wait_position "$first"
    stop_program
    [ "$(stored_position)" = "$first" ] || fail "start $start moved the window from $first to $(stored_position)"
done
python3 - "$data/window.json" <<'PY'
import json, sys
path = sys.argv[1]
placement = json.load(open(path))
placement["normalPosition"] = {"left": 5000, "top": 3000, "right": 5800, "bottom": 3600}
json.dump(placement, open(path, "w"))
PY
start_program
read -r x y <<<"$(window_position)"
[ "$x" -ge 0 ] && [ "$x" -lt 1600 ] && [ "$y" -ge 0 ] && [ "$y" -lt 1000 ] || fail "a place off every display stayed off: $x $y"
stop_program

# 3. Minimised without a tray host: stays minimised; a second start brings it back.
start_program
window="$(shown_window)"
xdotool windowminimize "$window"
wait_hidden
for _ in $(seq 30); do
    [ -z "$(shown_window)" ] || fail "the minimised window was shown again"
    sleep 0.1
done
"$tied" $$ KILL "$program" >"$work/second.log" 2>&1 || fail "the second start failed"
wait_shown
stop_program
echo "window manager test: passed"
