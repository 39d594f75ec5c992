#!/usr/bin/env python3
"""A user changes the settings and each change acts at once (run inside scripts/with-jack):
 1. the loopback count, entered as 2 and then dragged to 3: JACK lists the program's new loopback
    ports each time;
 2. start at login writes the autostart entry under the test's XDG_CONFIG_HOME and removes it;
 3. voice memory: a route splits voices from probe Src to Sink's "low" and "high" ports. With the
    default memory (3000 ms) a release 0.6 s after a two-note chord keeps the held note on its
    voice; after 500 ms is entered, the same release re-voices the held note onto the lowest voice,
    so the MIDI thread has the new time without a restart;
 4. language German: the menu bar is drawn again in German;
 5. light theme: the settings window's background turns light;
 6. quitting ends it with exit 0 and settings.json holds every change.
The settings window is seeded tall enough to show every section, so every control sits at a
constant place.

Usage: settings_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import os
import subprocess
import time

from harness import DEADLINE, ORIGIN, Colors, Desktop, near, rgb, run

SCREEN, CLIENT = (1200, 2100), (1000, 1950)
SETTINGS = (10, 40, 900, 1890)


def at(window, dx, dy):
    return (ORIGIN[0] + window[0] + dx, ORIGIN[1] + window[1] + dy)


LANGUAGE = at(SETTINGS, 288, 168)
START_AT_LOGIN = at(SETTINGS, 288, 224)
THEME = at(SETTINGS, 288, 868)
VOICE_MEMORY = at(SETTINGS, 288, 1118)
LOOPBACKS = at(SETTINGS, 288, 1618)
EMPTY_WINDOW_AREA = at(SETTINGS, 600, 1800)  # below the last section
# Where the pointer rests meanwhile: beside the probed pixel, which the drawn cursor would cover.
POINTER_REST = at(SETTINGS, 500, 1760)
PICKER_FIRST_ITEM = (200, 62)  # from the point the picker was opened at
PICKER_ROW = 24
MENU_BAR = (ORIGIN[0], ORIGIN[1], 400, 30)
TITLE = at(SETTINGS, 300, 10)

KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))
LIGHT_WINDOW_BG = rgb((0.94, 0.95, 0.97))
ACCENT = (193, 85, 255)


def fnv1a64(text):
    value = 0xcbf29ce484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


def probe_port(full_name, direction):
    """A config.json port for a probe client's JACK port (direction 1 input, 2 output)."""
    endpoint_id = "jack:" + full_name
    client, port = full_name.split(":", 1)
    return {"uniqueId": fnv1a64("%s:0:%d" % (endpoint_id, direction)), "endpointName": client,
            "endpointId": endpoint_id, "name": port, "customName": "", "direction": direction, "group": 0,
            "available": True, "enabled": True}


def value_arc(screen, knob):
    """The accent pixels of a knob's value arc: more for a higher value."""
    x, y = knob
    return sum(near(screen.pixel(px, py), ACCENT, 40) for py in range(y - 16, y + 17) for px in range(x - 16, x + 17))


def jack_ports():
    return subprocess.run(["jack_lsp"], capture_output=True, text=True, timeout=DEADLINE).stdout.splitlines()


def wait_for_loopbacks(desk, count):
    """Waits until the program's JACK client offers exactly `count` loopbacks."""
    wanted = ["Korvane:Korvane %d A in" % n for n in range(1, count + 1)]
    unwanted = "Korvane:Korvane %d A in" % (count + 1)
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        ports = jack_ports()
        if all(p in ports for p in wanted) and unwanted not in ports:
            return
        time.sleep(0.05)
    desk.fail("JACK never listed %d loopbacks; it lists %s" % (count, [p for p in jack_ports() if "Korvane" in p]))


def value_field_open(x, y):
    """A knob's value popup opens at the pointer with its text field (the control colour, which
    a tooltip's background is not)."""
    return lambda s: Desktop.has_color(s, (x + 60, y + 20, x + 160, y + 40), Colors.CONTROL, 1)


def enter_value(desk, knob, text, what):
    """A double click opens the knob's value field (tried again when the two clicks fell apart
    on a loaded machine); the text and Enter commit it."""
    opened = value_field_open(*knob)
    desk.double_click(*knob, opened, what=what, hover=KNOB_HOVERED)
    desk.key("ctrl+a")
    desk.type_text(text)
    desk.key("Return")
    desk.wait_for(lambda s: not opened(s), "%s's value field closed" % what)


def pick(desk, opener, filter_text, what):
    """Opens a picker, narrows it to one item by its filter and clicks that item."""
    desk.click(*opener, hover=KNOB_HOVERED, what=what)
    item = (opener[0] + PICKER_FIRST_ITEM[0], opener[1] + PICKER_FIRST_ITEM[1])
    second_item = (item[0], item[1] + PICKER_ROW)
    desk.wait_for(lambda s: near(s.pixel(*second_item), Colors.POPUP_BG, 1), "the %s picker" % what)
    desk.type_text(filter_text)
    desk.click(*item, hover=Colors.HOVERED, what="the %s item" % filter_text)


def chord_then_release(src, sink, hold_seconds):
    """C3 and E3 together (C3 on the low voice, E3 on the high one); C3 released hold_seconds
    after the chord."""
    src.send("out", "90 3c 64")
    sink.wait_for_midi("low", ["90 3c 64"])
    src.send("out", "90 40 64")
    sink.wait_for_midi("high", ["90 40 64"])
    chord = time.monotonic()
    while time.monotonic() - chord < hold_seconds:  # the behaviour under test is a time
        time.sleep(0.01)
    src.send("out", "80 3c 00")


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        sink = desk.midi_probe("Sink", inputs=["low", "high"])
        ports = [probe_port(src.full_name + ":out", 1), probe_port(sink.full_name + ":low", 2),
                 probe_port(sink.full_name + ":high", 2)]
        desk.seed_json("config.json", {"ports": ports})
        route = {"name": "Voices", "enabled": True, "voiceSplitting": 1, "inputs": [ports[0]["uniqueId"]],
                 "outputs": [ports[1]["uniqueId"], ports[2]["uniqueId"]]}
        desk.seed_json("presets/Default.routes.json", {"routes": [route]})
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"settingsVisible": True, "portsVisible": False, "routingVisible": False,
                                       "keyboardVisible": False, "globalScaleVisible": False,
                                       "visualizerVisible": False})
        desk.seed_layout({"###settings": SETTINGS})
        desk.seed_placement()
        autostart = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", "Korvane.desktop")
        desk.start()
        desk.wait_for_screen(lambda s: [] if near(s.pixel(*EMPTY_WINDOW_AREA), Colors.WINDOW_BG) and
                             not near(s.pixel(*TITLE), (0, 0, 0)) else ["no settings window"], "settings-en-US.png")
        desk.focus_window()
        wait_for_loopbacks(desk, 1)

        # 1. Loopbacks: 2 entered, then 3 by a short drag up (31 steps over 200 px).
        enter_value(desk, LOOPBACKS, "2", "the loopback knob")
        wait_for_loopbacks(desk, 2)
        arc = value_arc(desk.screen(), LOOPBACKS)
        desk.drag(*LOOPBACKS, 0, -8, lambda s: value_arc(s, LOOPBACKS) > arc, hover=KNOB_HOVERED,
                  what="the loopback knob")  # 6 px start a drag
        wait_for_loopbacks(desk, 3)

        # 2. Start at login: the entry comes and goes with the toggle.
        for present in (True, False):
            desk.click(*START_AT_LOGIN, hover=KNOB_HOVERED, what="the start-at-login toggle")
            end = time.monotonic() + DEADLINE
            while os.path.exists(autostart) != present:
                if time.monotonic() > end:
                    desk.fail("the autostart entry is %s" % ("missing" if present else "still there"))
                time.sleep(0.05)

        # 3. Voice memory: the held note keeps its voice under 3000 ms, and is re-voiced under 500.
        chord_then_release(src, sink, 0.6)
        sink.wait_for_midi("low", ["80 3c 00"])
        src.send("out", "80 40 00")
        sink.wait_for_midi("high", ["80 40 00"])
        sink.expect_nothing("low", lambda: True)  # a re-voicing would have come with C3's release
        enter_value(desk, VOICE_MEMORY, "500", "the voice memory knob")
        chord_then_release(src, sink, 0.6)
        sink.wait_for_midi("low", ["80 3c 00", "90 40 64"])
        sink.wait_for_midi("high", ["80 40 00"])
        src.send("out", "80 40 00")
        sink.wait_for_midi("low", ["80 40 00"])
        sink.expect_nothing("high", lambda: True)

        # 4. German: the menu bar is drawn again.
        english_menu = desk.screen().region_bytes(*MENU_BAR)
        pick(desk, LANGUAGE, "German", "language")
        desk.move(*POINTER_REST)
        desk.wait_for_screen(lambda s: [] if s.region_bytes(*MENU_BAR) != english_menu else ["menu still English"],
                             "settings-de-DE.png")

        # 5. Light theme: the window's background.
        pick(desk, THEME, "Hell", "theme")
        desk.move(*POINTER_REST)
        desk.wait_for_screen(lambda s: [] if near(s.pixel(*EMPTY_WINDOW_AREA), LIGHT_WINDOW_BG) else
                             ["background %s" % (s.pixel(*EMPTY_WINDOW_AREA),)], "settings-light.png")

        # 6. Quit; the settings file holds every change.
        desk.close_window()
        desk.wait_for_exit()
        settings = desk.read_json("settings.json")["settings"]
        expected = {"numEndpoints": 3, "voiceMemoryResetMs": 500, "language": "de-DE", "uiTheme": 1}
        found = {key: settings.get(key) for key in expected}
        if found != expected:
            desk.fail("settings.json holds %s, expected %s" % (found, expected))
        sink.close()
        src.close()
    print("settings scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
