#!/usr/bin/env bash
# The desktop program really starts under a private Xvfb display (run inside scripts/with-jack, so
# beside a private JACK server) with an empty application data folder:
#  1. the first frame draws: menu bar, status bar and the welcome dialog in the theme's colours;
#  2. a second start hands over to the first and exits 0;
#  3. SIGTERM ends it through the orderly shut-down: exit 0 and every state file written and valid;
#  4. started again without the welcome dialog and with a routes preset: the menu and status bar
#     show undimmed; clicks in the Views menu (real input through xdotool) toggle two window
#     flags, which the menu then shows checked;
#  5. File > New routes changes the routes, so a close request (as a window manager sends it)
#     opens the unsaved-changes dialog instead of closing; Cancel keeps the program running, a
#     second close and Quit end it with exit 0 and the toggled flags saved.
# Every wait polls the screen or the process, bounded by attempts, never a fixed pause.
# Usage: desktop_program_test.sh PROGRAM SCREENSHOT_FOLDER
set -euo pipefail
program="$1"
shots="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$shots"
work="$(mktemp -d -t korvane-desktop.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "desktop test: $*" >&2; [ -f "$work/app.log" ] && tail -30 "$work/app.log" >&2; exit 1; }

mkdir -p "$work/fb" "$work/data" "$work/run" "$work/home"
chmod 700 "$work/run"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -fbdir "$work/fb" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
export LOCALAPPDATA="$work/data" XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
data="$work/data/Korvane"
# The update check runs at every start; a proxy on a closed local port makes it fail at once, so no
# test run reaches the real update feed.
export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
unset no_proxy NO_PROXY

# Waits until the screen matches the named check (bounded by attempts, not a deadline).
wait_for_screen() {
    local check="$1" shot="$2"
    for _ in $(seq 300); do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
        if python3 "$here/screen_check.py" "$work/fb/Xvfb_screen0" "$check" "$shot" 2>"$work/check.log"; then
            return 0
        fi
        sleep 0.1
    done
    cat "$work/check.log" >&2
    python3 "$here/xwd_to_png.py" "$work/fb/Xvfb_screen0" "${shot%.png}-failed.png" || true
    fail "the screen never showed: $check (screenshot ${shot%.png}-failed.png)"
}

# Under AddressSanitizer the GL driver's and SDL's own allocations at exit would read as leaks;
# leaks of our code are the unit tests' concern.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

start_program() {
    "$program" >"$work/app.log" 2>&1 &
    app_pid=$!
}

stop_program() {
    kill -TERM "$app_pid"
    local code=0
    wait "$app_pid" || code=$?
    app_pid=""
    [ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
}

# Where things are on the screen: the window sits at (100, 100) with no window manager.
VIEWS_MENU="277 118"
GLOBAL_SCALE_ITEM="299 234"
VISUALIZER_ITEM="299 258"
FILE_MENU="133 118"
NEW_ROUTES_ITEM="150 154"
DIALOG_CANCEL="885 542"
DIALOG_QUIT="940 542"
click() { xdotool mousemove $1 $2 click 1; }

wait_for_exit() {
    local code=0
    wait "$app_pid" || code=$?
    app_pid=""
    [ "$code" -eq 0 ] || fail "exit code $code; expected 0"
}

check_state_files() {
    local file
    for file in settings.json editor.json config.json remote-control.json window.json; do
        [ -s "$data/$file" ] || fail "$file was not written"
        python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$data/$file" || fail "$file is not valid JSON"
    done
    python3 - "$data" <<'PY' || fail "a state file lacks what the program must write"
import json, os, sys
data = sys.argv[1]
load = lambda name: json.load(open(os.path.join(data, name)))
assert isinstance(load("settings.json")["settings"], dict), "settings.json: no settings object"
assert isinstance(load("editor.json")["portsVisible"], bool), "editor.json: no window flags"
placement = load("window.json")["normalPosition"]
assert (placement["left"], placement["top"]) == (100, 100), "window.json: placement %s" % placement
PY
}

# 1. The first frame.
start_program
wait_for_screen modal "$shots/first-frame-welcome.png"

# 2. A second start hands over and exits at once.
second=0
"$program" >"$work/second.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "the second start exited with $second"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended when the second started"

# 3. SIGTERM: orderly shut-down, every state file written and valid.
stop_program
check_state_files
grep -q "Shutting down" "$data/application.log" || fail "the log lacks the shut-down"

# 4. Without the welcome dialog, with a routes preset of one route loaded at start.
python3 - "$data/settings.json" <<'PY'
import json, sys
path = sys.argv[1]
document = json.load(open(path))
document["settings"]["hideWelcomeOnStartup"] = True
document["settings"]["startupRoutePreset"] = "Desktop test"
json.dump(document, open(path, "w"), indent=2)
PY
mkdir -p "$data/presets"
echo '{"routes": [{"name": "One route"}]}' >"$data/presets/Desktop test.routes.json"
start_program
wait_for_screen theme "$shots/menu-and-status-bar.png"
for item in "$GLOBAL_SCALE_ITEM" "$VISUALIZER_ITEM"; do
    click $VIEWS_MENU
    wait_for_screen views-open "$shots/views-menu.png"
    click $item
    wait_for_screen theme "$shots/views-menu-closed.png"
done
click $VIEWS_MENU
wait_for_screen views-checked "$shots/views-menu-checked.png"
xdotool key Escape
wait_for_screen theme "$shots/views-menu-closed.png"

# 5. Unsaved routes: the close request asks first.
click $FILE_MENU
wait_for_screen file-open "$shots/file-menu.png"
click $NEW_ROUTES_ITEM
wait_for_screen theme "$shots/file-menu-closed.png"
python3 "$here/x_windows.py" close Korvane || fail "no Korvane window to close"
wait_for_screen modal "$shots/unsaved-changes.png"
click $DIALOG_CANCEL
wait_for_screen theme "$shots/unsaved-changes-cancelled.png"
python3 "$here/x_windows.py" close Korvane || fail "no Korvane window to close"
wait_for_screen modal "$shots/unsaved-changes-again.png"
click $DIALOG_QUIT
wait_for_exit
check_state_files
python3 - "$data/editor.json" <<'PY' || fail "the toggled window flags were not saved"
import json, sys
editor = json.load(open(sys.argv[1]))
assert editor["globalScaleVisible"] and editor["visualizerVisible"] and not editor["vstVisible"], editor
PY
echo "desktop test: passed; screenshots in $shots"
