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
The settings window is seeded tall enough to show every section; controls are found by their
ImGui ids.

Usage: settings_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import os
import subprocess
import time

from harness import Colors, DEADLINE, Desktop, fnv1a64, near, rgb, run, tr

SCREEN, CLIENT = (1200, 2100), (1000, 1950)
SETTINGS = (10, 40, 900, 1890)


WINDOW = "###settings"
EMPTY_WINDOW_AREA = (600, 1800)  # below the last section, from the window's corner
# Where the pointer rests meanwhile: beside the probed pixel, which the drawn cursor would cover.
POINTER_REST = (500, 1760)
TITLE = (300, 10)

KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))
LIGHT_WINDOW_BG = rgb((0.94, 0.95, 0.97))
ACCENT = (193, 85, 255)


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
        window = desk.item(WINDOW, what="the settings window")
        empty, rest, title = window.at(*EMPTY_WINDOW_AREA), window.at(*POINTER_REST), window.at(*TITLE)
        loopbacks = desk.item(WINDOW, "##num_loopbacks", "##knob", what="the loopback knob").disc
        desk.wait_for_screen(lambda s: [] if near(s.pixel(*empty), Colors.WINDOW_BG) and
                             not near(s.pixel(*title), (0, 0, 0)) else ["no settings window"], "settings-en-US.png")
        desk.focus_window()
        wait_for_loopbacks(desk, 1)

        # 1. Loopbacks: 2 entered, then 3 by a short drag up (31 steps over 200 px).
        enter_value(desk, loopbacks, "2", "the loopback knob")
        wait_for_loopbacks(desk, 2)
        arc = value_arc(desk.screen(), loopbacks)
        desk.drag(*loopbacks, 0, -8, lambda s: value_arc(s, loopbacks) > arc, hover=KNOB_HOVERED,
                  what="the loopback knob")  # 6 px start a drag
        wait_for_loopbacks(desk, 3)

        # 2. Start at login: the entry comes and goes with the toggle.
        for present in (True, False):
            toggle = desk.item(WINDOW, "##start_with_windows", "##knob_toggle", what="the start-at-login toggle")
            desk.click(*toggle.center, hover=KNOB_HOVERED, what="the start-at-login toggle")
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
        voice_memory = desk.item(WINDOW, "##voice_memory_reset_ms", "##knob", what="the voice memory knob").disc
        enter_value(desk, voice_memory, "500", "the voice memory knob")
        chord_then_release(src, sink, 0.6)
        sink.wait_for_midi("low", ["80 3c 00", "90 40 64"])
        sink.wait_for_midi("high", ["80 40 00"])
        src.send("out", "80 40 00")
        sink.wait_for_midi("low", ["80 40 00"])
        sink.expect_nothing("high", lambda: True)

        # 4. German: the menu bar is drawn again.
        bar = desk.item("##MainMenuBar", what="the menu bar").rect
        menu_bar = (bar[0], bar[1], 400, bar[3] - bar[1])
        english_menu = desk.screen().region_bytes(*menu_bar)
        desk.pick(WINDOW, "settings_language", "German")
        desk.move(*rest)
        desk.wait_for_screen(lambda s: [] if s.region_bytes(*menu_bar) != english_menu else ["menu still English"],
                             "settings-de-DE.png")

        # 5. Light theme: the window's background.
        desk.pick(WINDOW, "settings_theme", tr("settings.theme.light", "de-DE"))
        desk.move(*rest)
        desk.wait_for_screen(lambda s: [] if near(s.pixel(*empty), LIGHT_WINDOW_BG) else
                             ["background %s" % (s.pixel(*empty),)], "settings-light.png")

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
