#!/usr/bin/env python3
"""Key to sound: from a real press on an on-screen key (XTest, private Xvfb display) to the first
loud audio frame at the JACK server, the piano playing on the JACK back end; PRESSES presses,
each after the previous note fell silent. Beside it, korvane_piano_floor measures the same
piano requested directly (the floor). The audio probe client (tests/desktop/AudioProbe.c) hears
the program's outputs and reads the JACK clock together with CLOCK_MONOTONIC, so the press time
(monotonic) and the loud frame's JACK time compare.

Run beside a JACK server (scripts/with-jack). Usage:
  key_to_sound_benchmark.py KORVANE MIDI_PROBE AUDIO_PROBE PIANO_FLOOR [PRESSES]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
from children import popen  # noqa: E402
from harness import Desktop  # noqa: E402
from keyboard_scenario_test import AudioProbe, jack_output_port, key_point  # noqa: E402

KEYBOARD_WINDOW = (20, 40, 1240, 420)
ROUTE = 8001
ON_SCREEN_KEYBOARD_PORT = 0xFFFFFFFFFFFFFFFE
C3 = 60


def summary(name, latencies_us):
    ordered = sorted(latencies_us)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    print("%-10s presses %d  p50 %.2f ms  p99 %.2f ms  max %.2f ms" %
          (name, len(ordered), statistics.median(ordered) / 1e3, p99 / 1e3, ordered[-1] / 1e3))
    return p99


def main(argv):
    program, midi_probe, audio_probe, floor = argv[:4]
    presses = int(argv[4]) if len(argv) > 4 else 200
    floor_run = popen([floor, str(presses)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    floor_out, floor_err = floor_run.communicate(timeout=1200)
    if floor_run.returncode != 0:
        raise SystemExit("the floor did not run: " + floor_err)
    floor_latencies = [float(line) for line in floor_out.splitlines() if line.strip().lstrip("-").isdigit()]
    shots = tempfile.mkdtemp(prefix="key-to-sound.")
    with Desktop(program, shots, midi_probe=midi_probe) as desk:
        sink = desk.midi_probe("Sink", inputs=["in"])
        ear = AudioProbe(audio_probe, subprocess.DEVNULL)
        clock = ear.next("clock")
        monotonic_minus_jack = int(clock[2]) - int(clock[1])
        sink_id, sink_port = jack_output_port(sink.full_name + ":in")
        desk.seed_json("config.json", {"ports": [sink_port]})
        desk.seed_json("presets/Keys.routes.json", {"routes": [
            {"uniqueId": ROUTE, "name": "Keys", "inputs": [ON_SCREEN_KEYBOARD_PORT], "outputs": [sink_id]}]})
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "startupRoutePreset": "Keys", "audioDriver": "JACK"}})
        desk.seed_json("editor.json", {"keyboardVisible": True, "portsVisible": False, "routingVisible": False,
                                       "onscreenKeyboardFirstNote": 60, "onscreenKeyboardLastNote": 64,
                                       "onscreenKeyboardPlaybackUniqueId": 0,
                                       "onscreenKeyboardVisualizationRouteUniqueId": ROUTE})
        desk.seed_layout({"###onscreen_keyboard": KEYBOARD_WINDOW})
        desk.seed_placement()
        desk.start()
        # C3 found by its ImGui id: white pixels in a column of the screen were also the Latch
        # knob's icon, and a screen read while a frame was half written showed only the knobs.
        desk.focus_window()
        desk.move(*key_point(desk, "###onscreen_keyboard", C3))
        latencies = []
        for n in range(presses + 1):  # the first press (sound device opening, glyphs) is not counted
            desk.input.button(1, True)
            pressed_us = time.monotonic_ns() // 1000
            if n == 0:
                sink.wait_for_midi("in", ["90 3c 64"])  # the press played the key, not something else
            sound = ear.next("sound")
            if n > 0:
                latencies.append(int(sound[3]) + monotonic_minus_jack - pressed_us)
            desk.input.button(1, False)
            ear.next("silence")
        desk.close_window()
        desk.wait_for_exit()
        sink.close()
        ear.close()
    floor_p99 = summary("floor", floor_latencies)
    key_p99 = summary("key press", latencies)
    print("p99 key press / floor: %.2f; p99 key press minus floor: %.2f ms" % (key_p99 / floor_p99, (key_p99 - floor_p99) / 1e3))


if __name__ == "__main__":
    main(sys.argv[1:])
