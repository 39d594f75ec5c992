#!/usr/bin/env python3
"""A user plays the on-screen keyboard into a route and the notes reach a JACK client (run inside
scripts/with-jack):
 1. a probe client Sink runs; its port is enabled through the MIDI ports window's toggle;
 2. a routes preset with one route from the on-screen keyboard to Sink is loaded at the next start;
 3. a click on C3 sends note-on 60 and, on release, its note-off, byte-exact;
 4. a drag from C3 to D3 glides: note-off 60, then note-on 62, and the release ends 62;
 5. latch holds C3, E3 and G3; latch off releases them in order; closing the window releases a
    latched note;
 6. quitting asks nothing; editor.json holds the keyboard's settings, and every note-on Sink
    received had its note-off.
Exact-value entry, the chord line, the visualizer, the global scale window and the piano sound are
reported skipped until written.

Usage: keyboard_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import ORIGIN, Desktop, run
from routing_scenario_test import KNOB_HOVERED, PORTS_WINDOW, at, enable_port, port_of, ports_window_ready, skip

KEYBOARD_WINDOW = (20, 450, 1240, 320)
ON_SCREEN_KEYBOARD_PORT = 0xFFFFFFFFFFFFFFFE
C3, G3 = 60, 67  # five white keys: C3 D3 E3 F3 G3
WHITE_KEYS = 5
LATCH = at(KEYBOARD_WINDOW, 249, 69)  # the fourth knob of the row: picker, playback, reset, latch
CLOSE = at(KEYBOARD_WINDOW, KEYBOARD_WINDOW[2] - 15, 17)


def white_key_column(screen, x):
    """The top and bottom of the white key under column x inside the keyboard window (the longest
    run of near-white pixels), or None while it is not drawn."""
    top = ORIGIN[1] + KEYBOARD_WINDOW[1]
    best, start = None, None
    for y in range(top, top + KEYBOARD_WINDOW[3]):
        bright = min(screen.pixel(x, y)) > 200
        if bright and start is None:
            start = y
        if (not bright or y == top + KEYBOARD_WINDOW[3] - 1) and start is not None:
            if best is None or y - start > best[1] - best[0]:
                best = (start, y)
            start = None
    return best if best and best[1] - best[0] > 40 else None


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe) as desk:
        sink = desk.midi_probe("Sink", inputs=["in"])
        settings = {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False}}
        desk.seed_json("settings.json", settings)
        # Three white keys, C3 to E3, each a third of the keyboard wide.
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": False, "keyboardVisible": True,
                                       "globalScaleVisible": False, "visualizerVisible": False,
                                       "onscreenKeyboardFirstNote": C3, "onscreenKeyboardLastNote": G3})
        desk.seed_layout({"###midi_ports": PORTS_WINDOW, "###onscreen_keyboard": KEYBOARD_WINDOW})
        desk.start()
        desk.wait_for_screen(ports_window_ready, "keyboard-ports-window.png")
        desk.focus_window()

        # 1. Sink enabled; 2. a route from the keyboard to Sink, loaded at the next start.
        sink_id = port_of(enable_port(desk, "Sink"), "Sink")["uniqueId"]
        desk.close_window()
        desk.wait_for_exit()
        desk.seed_json("presets/Keys.routes.json",
                       {"routes": [{"name": "Keys", "inputs": [ON_SCREEN_KEYBOARD_PORT], "outputs": [sink_id]}]})
        desk.update_json("settings.json", lambda d: d["settings"].update(startupRoutePreset="Keys"))
        desk.start()
        content_left = ORIGIN[0] + KEYBOARD_WINDOW[0] + 8
        content_width = KEYBOARD_WINDOW[2] - 16
        def key_x(index):
            return content_left + content_width * (2 * index + 1) // (2 * WHITE_KEYS)

        c3_x, d3_x, e3_x, g3_x = key_x(0), key_x(1), key_x(2), key_x(4)
        keys = {}

        def keyboard_drawn(screen):
            keys["c3"], keys["d3"] = white_key_column(screen, c3_x), white_key_column(screen, d3_x)
            return keys["c3"] is not None and keys["d3"] is not None

        desk.wait_for(keyboard_drawn, "the keyboard's C3 and D3 keys")
        desk.focus_window()
        desk.save_screenshot("keyboard-window.png")
        key_y = keys["c3"][0] + (keys["c3"][1] - keys["c3"][0]) * 4 // 5

        # 3. A click on C3.
        desk.click(c3_x, key_y, hover=None, what="C3")
        sink.wait_for_midi("in", ["90 3c 64", "80 3c 00"])

        # 4. Press on C3, drag to D3, release.
        desk.move(c3_x, key_y)
        desk.input.button(1, True)
        sink.wait_for_midi("in", ["90 3c 64"])
        for step in range(1, 9):
            desk.move(c3_x + (d3_x - c3_x) * step // 8, key_y)
        sink.wait_for_midi("in", ["80 3c 00", "90 3e 64"])
        desk.input.button(1, False)
        sink.wait_for_midi("in", ["80 3e 00"])
        desk.save_screenshot("keyboard-played.png")

        # 5. Latch: three notes held, released in order when latch goes off; a latched note ends when
        # the window closes.
        desk.click(*LATCH, hover=KNOB_HOVERED, what="Latch")
        for x, note in ((c3_x, "3c"), (e3_x, "40"), (g3_x, "43")):
            desk.click(x, key_y, hover=None, what="key %s" % note)
            sink.wait_for_midi("in", ["90 %s 64" % note])
        desk.save_screenshot("keyboard-latched.png")
        desk.click(*LATCH, hover=None, what="Latch off")  # drawn highlighted: no hover look
        sink.wait_for_midi("in", ["80 3c 00", "80 40 00", "80 43 00"])
        desk.click(*LATCH, hover=KNOB_HOVERED, what="Latch on again")
        desk.click(c3_x, key_y, hover=None, what="C3 latched")
        sink.wait_for_midi("in", ["90 3c 64"])
        desk.click(*CLOSE, hover=None, what="the keyboard window's close button")
        sink.wait_for_midi("in", ["80 3c 00"])

        skip("exact-value entry, chord line, visualizer, global scale, piano sound", "not written yet")

        # 6. Quit; the settings saved; nothing else arrived.
        desk.close_window()
        desk.wait_for_exit()
        editor = desk.read_json("editor.json")
        if (editor["onscreenKeyboardFirstNote"], editor["onscreenKeyboardLastNote"],
                editor["onscreenKeyboardChannel"], editor["onscreenKeyboardLatch"],
                editor["keyboardVisible"]) != (C3, G3, 1, True, False):
            desk.fail("editor.json lacks the keyboard's settings: %s" % editor)
        stray = [d.hex(" ") for p, _, d in sink.received if p == "in"]
        if stray:
            desk.fail("Sink received more than the played notes: %s" % stray)
        sink.close()
    print("keyboard scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
