#!/usr/bin/env bash
# Runs the command with a private Xvfb display and a private D-Bus session bus, both ended after,
# also when this script is killed (scripts/die-with-parent).
set -euo pipefail
tied="$(dirname "$0")/../../../scripts/die-with-parent"
work="$(mktemp -d -t korvane-tray.XXXXXX)"
exec 3>"$work/display"
"$tied" $$ TERM Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
# No accessibility bus: nothing here reads the screen.
NO_AT_BRIDGE=1 DISPLAY=":$(head -1 "$work/display")" "$tied" $$ TERM dbus-run-session -- "$@"
