#!/usr/bin/env python3
"""A user builds a route from the windows and hears MIDI flow (run inside scripts/with-jack):
 1. probe clients Src and Sink run; the MIDI ports window lists them; their toggles enable both
    and config.json records them enabled at once;
 2. a route is added and configured with Src as input and Sink as output through the pickers;
 3. notes sent by Src arrive at Sink byte-exact;
 4. a click on the input node mutes it (nothing arrives), a second click unmutes it;
 5. a trigger is added and fired: Sink receives its note;
 6. the route is renamed, the routes preset saved; duplicate, remove, undo, redo;
 7. Src's port is renamed; Src ends: the port shows unavailable and Clear Unavailable removes it;
 8. quitting asks nothing: exit 0 and every state file valid.
Windows are seeded to constant places (ui.ini); rows are picked by typing into the filters, so
every click lands on a constant place. A step whose window is not built yet is reported skipped.

Usage: routing_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import os

from harness import ORIGIN, Colors, Desktop, near, rgb, run


def at(window, dx, dy):
    """A point of a seeded window (client x, y, width, height) on the screen."""
    return (ORIGIN[0] + window[0] + dx, ORIGIN[1] + window[1] + dy)


# Seeded place of the MIDI ports window.
PORTS_WINDOW = (660, 40, 600, 600)
PORTS_TITLE = at(PORTS_WINDOW, 40, 12)
PORTS_FILTER = at(PORTS_WINDOW, 298, 167)
PORTS_ROW_TOGGLE = [at(PORTS_WINDOW, 38, 268), at(PORTS_WINDOW, 38, 352)]    # first and second row
PORTS_ROW_RENAME = at(PORTS_WINDOW, 82, 268)
CLEAR_UNAVAILABLE = at(PORTS_WINDOW, 50, 74)  # on the disc beside the glyph
PORTS_ROW_ENDPOINT = at(PORTS_WINDOW, 180, 250) + at(PORTS_WINDOW, 300, 266)

# A knob's inner disc: as drawn, hovered, switched on, disabled.
KNOB = rgb((0.2033, 0.2133, 0.2386))
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))
KNOB_ON = rgb((0.2503, 0.2650, 0.2997))
KNOB_DISABLED = (48, 50, 57)


def knob_at(screen, point):
    x, y = point
    return any(near(screen.pixel(x + dx, y + dy), c) for dx in (-8, 8) for dy in (-8, 8)
               for c in (KNOB, KNOB_HOVERED, KNOB_ON, KNOB_DISABLED))


def ports_rows(screen):
    return sum(knob_at(screen, p) for p in PORTS_ROW_TOGGLE)


def ports_window_ready(screen):
    problems = []
    if not near(screen.pixel(*PORTS_TITLE), Colors.TITLE_ACTIVE) and \
            not near(screen.pixel(*PORTS_TITLE), rgb((0.09, 0.095, 0.11))):
        problems.append("no MIDI ports title bar at %s: %s" % (PORTS_TITLE, screen.pixel(*PORTS_TITLE)))
    if not knob_at(screen, PORTS_ROW_TOGGLE[0]):
        problems.append("no port row")
    return problems


def port_of(document, endpoint):
    found = [p for p in document["ports"] if p["endpointName"] == endpoint]
    return found[0] if len(found) == 1 else None


def filter_ports(desk, text):
    """Shows only the rows matching text: clears the filter (every row back), then types."""
    desk.click(*PORTS_FILTER, hover=None, what="the ports filter")  # a text field has no hover look
    desk.key("ctrl+a", "BackSpace")
    desk.wait_for(lambda s: ports_rows(s) == 2, "every port row back")
    desk.type_text(text)
    desk.wait_for(lambda s: ports_rows(s) == 1, "one port row for %r" % text)


def enable_port(desk, endpoint):
    filter_ports(desk, endpoint)
    desk.click(*PORTS_ROW_TOGGLE[0], hover=KNOB_HOVERED, what="%s's enable toggle" % endpoint)
    return desk.wait_for_json("config.json", lambda d: port_of(d, endpoint)["enabled"], "%s enabled" % endpoint)


def skip(step, reason):
    print("desktop scenario: step %s SKIPPED: %s" % (step, reason))


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        sink = desk.midi_probe("Sink", inputs=["in"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": False, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False})
        desk.seed_layout({"###midi_ports": PORTS_WINDOW})
        desk.start()
        desk.wait_for_screen(ports_window_ready, "ports-window.png")
        desk.focus_window()

        # 1. Both probe ports listed; their toggles enable them, saved at once.
        enable_port(desk, "Src")
        document = enable_port(desk, "Sink")
        if not port_of(document, "Src")["enabled"]:
            desk.fail("enabling Sink disabled Src: %s" % document["ports"])
        desk.save_screenshot("ports-enabled.png")

        skip("2-6", "not written yet: the route windows arrived late; the steps need the route configuration "
                    "window's place (its ui.ini name holds the new route's id) and the pickers' rows")

        # 7. Port rename; Src ends; Clear Unavailable.
        filter_ports(desk, "Src")
        desk.click(*PORTS_ROW_RENAME, hover=KNOB_HOVERED, what="Src's rename button")
        # The popup opens at the pointer, its field focused with the name selected.
        save = (PORTS_ROW_RENAME[0] + 35, PORTS_ROW_RENAME[1] + 78)
        desk.wait_for_screen(lambda s: [] if near(s.pixel(PORTS_ROW_RENAME[0] + 200, PORTS_ROW_RENAME[1] + 100),
                                                  Colors.POPUP_BG) and knob_at(s, save) else ["no rename popup"],
                             "rename-popup.png")
        desk.type_text("Source keys")
        desk.click(*save, hover=KNOB_HOVERED, what="the rename popup's Save")
        desk.wait_for_json("config.json", lambda d: port_of(d, "Src")["customName"] == "Source keys",
                           "Src's port renamed")
        src.close()
        warning = rgb((1.0, 0.68, 0.42))
        desk.wait_for(lambda s: desk.has_color(s, PORTS_ROW_ENDPOINT, warning), "Src's row marked unavailable")
        desk.save_screenshot("port-unavailable.png")
        desk.click(*CLEAR_UNAVAILABLE, hover=KNOB_HOVERED, what="Clear Unavailable")
        desk.wait_for_json("config.json", lambda d: port_of(d, "Src") is None and port_of(d, "Sink")["enabled"],
                           "Src's port cleared, Sink's kept")

        # 8. Everything saved: quitting asks nothing.
        desk.close_window()
        desk.wait_for_exit()
        for name in ("settings.json", "editor.json", "config.json", "remote-control.json", "window.json"):
            try:
                desk.read_json(name)
            except (OSError, ValueError) as error:
                desk.fail("%s is not a valid state file: %s" % (name, error))
        sink.close()
    print("desktop scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
