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
 8. quitting ends it with exit 0 and every state file valid (it asks first while the routes are
    unsaved: until step 6 saves them, the test answers Quit).
Windows are seeded to constant places (ui.ini, window.json); rows are picked by typing into the
filters, so every click lands on a constant place. Steps not written yet are reported skipped
(4 and 6).

Usage: routing_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import ORIGIN, Colors, Desktop, near, rgb, run


def at(window, dx, dy):
    """A point of a seeded window (client x, y, width, height) on the screen."""
    return (ORIGIN[0] + window[0] + dx, ORIGIN[1] + window[1] + dy)


# A large drawing area (seeded window.json) with seeded places: the MIDI ports window on the right,
# the routing window at the bottom left; a route's configuration window opens at its first-use
# place, the main part at the top left.
SCREEN, CLIENT = (2000, 1300), (1800, 1150)
PORTS_WINDOW = (1120, 40, 660, 600)
ROUTING_WINDOW = (10, 690, 1100, 420)
ADD_ROUTE = at(ROUTING_WINDOW, 195, 74)
FIRST_ROUTE_EDIT = at(ROUTING_WINDOW, 964, 337)
CONFIG_ADD_INPUT = (176, 794)
CONFIG_ADD_OUTPUT = (907, 794)
TRIGGERS_HEADER = (162, 612)
ADD_TRIGGER = (165, 676)   # on the discs beside the glyphs
FIRE_TRIGGERS = (209, 676)
PICKER_FIRST_ITEM = (200, 62)  # from the point the picker was opened at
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
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        sink = desk.midi_probe("Sink", inputs=["in"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": True, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False})
        desk.seed_layout({"###midi_ports": PORTS_WINDOW, "###routing": ROUTING_WINDOW})
        desk.seed_placement()
        desk.start()
        desk.wait_for_screen(ports_window_ready, "ports-window.png")
        desk.focus_window()

        # 1. Both probe ports listed; their toggles enable them, saved at once.
        enable_port(desk, "Src")
        document = enable_port(desk, "Sink")
        if not port_of(document, "Src")["enabled"]:
            desk.fail("enabling Sink disabled Src: %s" % document["ports"])
        desk.save_screenshot("ports-enabled.png")

        # 2. A route; its configuration; Src in and Sink out through the pickers' filters.
        desk.click(*ADD_ROUTE, hover=KNOB_HOVERED, what="Add Route")
        desk.wait_for(lambda s: knob_at(s, FIRST_ROUTE_EDIT), "the new route's row")
        desk.click(*FIRST_ROUTE_EDIT, hover=KNOB_HOVERED, what="the route's configure button")
        desk.wait_for(lambda s: knob_at(s, CONFIG_ADD_INPUT) and knob_at(s, CONFIG_ADD_OUTPUT),
                      "the route configuration's add-port buttons")
        for opener, name in ((CONFIG_ADD_INPUT, "out"), (CONFIG_ADD_OUTPUT, "in")):  # port names
            desk.click(*opener, hover=KNOB_HOVERED, what="the add-%s button" % name)
            item = (opener[0] + PICKER_FIRST_ITEM[0], opener[1] + PICKER_FIRST_ITEM[1])
            desk.wait_for(lambda s: near(s.pixel(*item), Colors.POPUP_BG), "the port picker")
            desk.type_text(name)
            desk.click(*item, hover=Colors.HOVERED, what="the picker's %s item" % name)
            beside = (item[0] - 40, item[1])  # clear of the pointer drawn at the item
            desk.wait_for(lambda s: not near(s.pixel(*beside), Colors.POPUP_BG) and
                          not near(s.pixel(*beside), Colors.HOVERED), "the picker closed")
        desk.save_screenshot("route-configured.png")

        # 3. MIDI through, byte-exact.
        notes = ["90 3c 64", "80 3c 00"]
        for message in notes:
            src.send("out", message)
        sink.wait_for_midi("in", notes)

        skip("4", "not written yet: mute by a click on the path node (the path view is below the "
                  "configuration window's first-use height; its sections must be collapsed first)")

        # 5. A trigger, fired: Sink receives its note-on.
        desk.click(*TRIGGERS_HEADER, hover=None, what="the Triggers section header")
        desk.wait_for(lambda s: knob_at(s, ADD_TRIGGER) and knob_at(s, FIRE_TRIGGERS), "the triggers' buttons")
        desk.click(*ADD_TRIGGER, hover=KNOB_HOVERED, what="Add Trigger")
        desk.wait_for_screen(lambda s: [], "trigger-added.png")
        desk.click(*FIRE_TRIGGERS, hover=KNOB_HOVERED, what="Fire Triggers")
        fired = sink.wait_for_any("in")
        if fired[0][1][0] & 0xF0 != 0x90:
            desk.fail("the trigger sent %s, expected a note-on" % [d.hex(" ") for _, d in fired])

        skip("6", "not written yet: rename through the popup, save through the routing toolbar, duplicate, "
                  "remove, undo, redo with the unsaved mark")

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

        # 8. Quitting. Until step 6 saves the routes the close asks first, and Quit ends it.
        desk.close_window()
        dialog_quit = (ORIGIN[0] + CLIENT[0] // 2 + 200, ORIGIN[1] + CLIENT[1] // 2 + 42)
        desk.click(*dialog_quit, what="the unsaved-changes dialog's Quit")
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
