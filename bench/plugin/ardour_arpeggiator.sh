#!/bin/sh
# The plug-in's arpeggiator in Ardour 7 (Debian's ardour package), headless: a key held into a 1/16
# arpeggiator at 120 bpm and 48 kHz on the Dummy back end, the note-ons of its first 2 and 4 s
# counted after the plug-in; then those of 2 s after a deactivation during which the key was
# released (bench/plugin/ardour/). With "tempo-changes" instead: two tempo changes in Ardour's tempo
# map, inside cycles, and each note-on of 8 s against its step's place on that map. With "loop":
# 110 bpm, the transport looping over quarter notes 4 to 8, each note-on of 8 s against the
# sixteenth where the transport stands. Everything Ardour and the plug-in write goes to a
# temporary folder.
#
# Usage: ardour_arpeggiator.sh BUNDLE [tempo-changes|loop]   (BUNDLE: the built Korvane.vst3)
set -eu
bundle=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/ardour" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LOCALAPPDATA="$work/appdata"
export KORVANE_BENCH_DIR="$work" VST3_PATH="$work/vst3"
if [ "${2:-}" = tempo-changes ]; then export KORVANE_BENCH_TEMPO_CHANGES=1; fi
if [ "${2:-}" = loop ]; then export KORVANE_BENCH_LOOP=1; fi
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$VST3_PATH"
cp "$here/held_key.lua" "$here/note_log.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
ln -s "$bundle" "$VST3_PATH/Korvane.vst3"
# Ardour finds a VST3 plug-in only once its scanner has indexed it.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$VST3_PATH/Korvane.vst3"
ardour7-lua "$here/session.lua" 2>&1 | grep -E "Hz|note-on|Error|error"
