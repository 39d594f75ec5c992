#!/usr/bin/env python3
"""A user builds a route from the windows and hears MIDI flow (run inside scripts/with-jack):
 1. probe clients Src and Sink run; the MIDI ports window lists them; their toggles enable both
    and config.json records them enabled at once;
 2. a route is added and configured with Src as input and Sink as output through the pickers;
 3. notes sent by Src arrive at Sink byte-exact; the path view is lit and its input edge glows;
 4. a click on the input node mutes it (only the note-off passes), a second click unmutes it;
 5. a trigger is added and fired: Sink receives its note;
 6. the route is renamed, the routes preset saved; duplicate, remove, undo, redo, with the list
    and the unsaved marks checked after each;
 7. Src's port is renamed; Src ends: the port and the route show it unavailable, and Clear
    Unavailable removes it;
 8. quitting (everything saved) ends it without a question, exit 0, every state file valid.
Windows are seeded to constant places (ui.ini, window.json); rows are picked by typing into the
filters, so every click lands on a constant place.

Usage: routing_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import json
import time

from harness import DEADLINE, ORIGIN, Colors, Desktop, near, rgb, run


def at(window, dx, dy):
    """A point of a seeded window (client x, y, width, height) on the screen."""
    return (ORIGIN[0] + window[0] + dx, ORIGIN[1] + window[1] + dy)


# A large drawing area (seeded window.json) with seeded places: the MIDI ports window on the right,
# the routing window at the bottom left; a route's configuration window opens at its first-use
# place, the main part at the top left. The area is tall enough for the configuration's path view
# (below its open sections) and two routing rows in view.
SCREEN, CLIENT = (2000, 1640), (1800, 1480)
PORTS_WINDOW = (1120, 40, 660, 600)
ROUTING_WINDOW = (10, 910, 1100, 540)
ADD_ROUTE = at(ROUTING_WINDOW, 195, 74)
FIRST_ROUTE_EDIT = at(ROUTING_WINDOW, 979, 333)  # on the disc beside the glyph
CONFIG_ADD_INPUT = (176, 794)
CONFIG_ADD_OUTPUT = (887, 794)
TRIGGERS_HEADER = (162, 612)
ADD_TRIGGER = (165, 676)   # on the discs beside the glyphs
FIRE_TRIGGERS = (209, 676)
TRIGGER_REMOVE = (589, 743)
PICKER_FIRST_ITEM = (200, 62)  # from the point the picker was opened at
PORTS_TITLE = at(PORTS_WINDOW, 40, 12)
PORTS_FILTER = at(PORTS_WINDOW, 298, 167)
PORTS_ROW_TOGGLE = [at(PORTS_WINDOW, 38, 268), at(PORTS_WINDOW, 38, 352)]    # first and second row
PORTS_ROW_RENAME = at(PORTS_WINDOW, 82, 268)
CLEAR_UNAVAILABLE = at(PORTS_WINDOW, 50, 74)  # on the disc beside the glyph
PORTS_ROW_ENDPOINT = at(PORTS_WINDOW, 180, 250) + at(PORTS_WINDOW, 300, 266)
# The route configuration's path view once Src and Sink are in (first rows of both columns) and
# the Triggers section is open.
PATH_INPUT_NODE, PATH_HUB, PATH_OUTPUT_NODE = (433, 953), (640, 953), (847, 953)
PATH_INPUT_EDGE = (550, 953)  # on the input's edge, halfway to the hub
CONFIGURED_PATH_Y = 789      # the same nodes' row while the Triggers section is closed
NODE_HALO = 8                 # a hovered node's halo reaches this far from its centre
RENAME_ROUTE = (361, 408)     # the Route section's rename button
# The routing window: its title's text, the toolbar's Save, the rows' name cells and buttons.
ROUTING_TITLE_TEXT = at(ROUTING_WINDOW, 25, 8) + at(ROUTING_WINDOW, 400, 26)
SAVE_ROUTES = at(ROUTING_WINDOW, 74, 74)
PRESET_SAVE = (202, 78)       # the save popup's Save, from the point it was opened at
ROW_STEP = 100
ROUTE_NAME_CELL = at(ROUTING_WINDOW, 95, 322) + at(ROUTING_WINDOW, 560, 345)
DUPLICATE_ROUTE = at(ROUTING_WINDOW, 1024, 333)
REMOVE_SECOND_ROUTE = at(ROUTING_WINDOW, 935, 378 + ROW_STEP)
SECOND_ROUTE_EDIT = at(ROUTING_WINDOW, 979, 333 + ROW_STEP)
ROUTE_WARNINGS_CELL = at(ROUTING_WINDOW, 770, 320) + at(ROUTING_WINDOW, 900, 345)
# The main menu's Edit menu and its items (clear of their glyphs).
EDIT_MENU, UNDO_ITEM, REDO_ITEM = at((0, 0), 100, 18), at((0, 0), 200, 54), at((0, 0), 200, 78)

# A knob's inner disc: as drawn, hovered, switched on, disabled.
KNOB = rgb((0.2033, 0.2133, 0.2386))
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))
KNOB_ON = rgb((0.2503, 0.2650, 0.2997))
KNOB_DISABLED = (48, 50, 57)


# The path view's colours: the accent (the default), the idle grey, the glow's green.
ACCENT = (193, 85, 255)
IDLE = rgb((0.7, 0.72, 0.77))
GLOW = rgb((0.52, 0.9, 0.62))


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


def path_view(screen):
    """The fills of the input node, the hub and the output node, and the input edge's colour."""
    return [screen.pixel(*p) for p in (PATH_INPUT_NODE, PATH_HUB, PATH_OUTPUT_NODE, PATH_INPUT_EDGE)]


def path_lit(screen, lit):
    return all(near(c, ACCENT if lit else IDLE, 12) for c in path_view(screen))


def edge_glows(screen):
    """The glow's green over the input edge: drawn over the accent, it fades within half a second;
    a quarter of the way from the accent's green to the glow's is taken as glowing."""
    x, y = PATH_INPUT_EDGE
    green = ACCENT[1] + (GLOW[1] - ACCENT[1]) // 4
    return any(p[1] >= green and not near(p, IDLE, 12)
               for p in (screen.pixel(x + dx, y + dy) for dx in range(-6, 7, 3) for dy in (-1, 0, 1)))


def text_right(screen, box):
    """The rightmost column of light text pixels in box: a name with the unsaved mark reaches further."""
    x0, y0, x1, y1 = box
    for x in range(x1 - 1, x0 - 1, -1):
        if any(min(screen.pixel(x, y)) > 150 for y in range(y0, y1)):
            return x
    return -1


def row_box(row):
    x0, y0, x1, y1 = ROUTE_NAME_CELL
    return (x0, y0 + row * ROW_STEP, x1, y1 + row * ROW_STEP)


def send_notes_until_glow(desk, src, sink, notes):
    """Sends the notes until a screen shows the input edge glowing: the glow lasts half a second
    after each message, so a slow look is answered by sending again, never by a longer wait."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        for message in notes:
            src.send("out", message)
        sink.wait_for_midi("in", notes)
        look_until = time.monotonic() + 1.0
        while time.monotonic() < look_until:
            screen = desk.screen()
            if edge_glows(screen):
                desk.save_screenshot("path-glow.png", screen)
                return
    desk.fail("the input edge never glowed")


def click_path_node(desk, lit):
    """Clicks the input node (its hover halo shows first), moves the pointer off the path view and
    waits until the whole path is drawn lit or idle (the edges follow the node a frame later, once
    the change is published to the engine)."""
    x, y = PATH_INPUT_NODE
    ring = (x, y - NODE_HALO)  # above the node, clear of its edge and outline
    background = desk.screen().pixel(*ring)
    halo = tuple(round(b * 0.82 + a * 0.18) for b, a in zip(background, ACCENT))
    desk.click(x, y, hover=halo, radius=1, hover_at=ring, what="the input node")
    desk.move(PATH_HUB[0], PATH_HUB[1] + 60)
    desk.wait_for_screen(lambda s: [] if path_lit(s, lit) else ["path view %s: %s" % ("lit" if lit else "idle",
                                                                                        path_view(s))],
                         "path-%s.png" % ("lit" if lit else "muted"))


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
            below = (item[0], item[1] + 25)  # the picker's empty foot, clear of the pointer and the item
            desk.wait_for(lambda s: not near(s.pixel(*below), Colors.POPUP_BG), "the picker closed")
        # The path view shows once both ports are in the route's rows: the frame that draws it
        # has handed the route to the engine first, so notes sent from here on are routed.
        first_path = [(x, CONFIGURED_PATH_Y) for x, _ in (PATH_INPUT_NODE, PATH_HUB, PATH_OUTPUT_NODE)]
        desk.wait_for_screen(lambda s: [] if all(near(s.pixel(*p), ACCENT, 12) for p in first_path)
                             else ["no path view"], "route-configured.png")

        # 3. MIDI through, byte-exact.
        notes = ["90 3c 64", "80 3c 00"]
        for message in notes:
            src.send("out", message)
        sink.wait_for_midi("in", notes)

        # The Triggers section opened, a trigger added for steps 4 and 5.
        desk.click(*TRIGGERS_HEADER, hover=None, what="the Triggers section header")
        desk.wait_for(lambda s: knob_at(s, ADD_TRIGGER) and knob_at(s, FIRE_TRIGGERS), "the triggers' buttons")
        desk.click(*ADD_TRIGGER, hover=KNOB_HOVERED, what="Add Trigger")
        desk.wait_for(lambda s: knob_at(s, TRIGGER_REMOVE), "the trigger's row")

        # The path view: both nodes and the hub lit, the input edge glowing with the notes.
        desk.wait_for_screen(lambda s: [] if path_lit(s, True) else ["path view not lit: %s" % path_view(s)],
                             "path-lit.png")
        send_notes_until_glow(desk, src, sink, notes)

        # 4. A click on the input node mutes it: only note releases pass a muted input. 5. The trigger
        # fired meanwhile reaches Sink: it travels behind the muted notes through the engine's one
        # queue, so Sink hearing it right after the note-off shows the note-on was dropped, not late.
        click_path_node(desk, lit=False)
        for message in ["90 40 64", "80 40 00"]:
            src.send("out", message)
        desk.click(*FIRE_TRIGGERS, hover=KNOB_HOVERED, what="Fire Triggers")
        sink.wait_for_midi("in", ["80 40 00", "90 3c 64"])  # the trigger's note: C4 at velocity 100
        # A second click unmutes: notes arrive again (any muted note would come before them).
        click_path_node(desk, lit=True)
        later = ["90 3e 64", "80 3e 00"]
        for message in later:
            src.send("out", message)
        sink.wait_for_midi("in", later)

        # 6. Rename through the popup (opened at the pointer, its field focused with the name selected).
        desk.click(*RENAME_ROUTE, hover=KNOB_HOVERED, what="the route's rename button")
        rename_save = (RENAME_ROUTE[0] + 35, RENAME_ROUTE[1] + 78)
        desk.wait_for_screen(lambda s: [] if knob_at(s, rename_save) else ["no route rename popup"],
                             "route-rename-popup.png")
        desk.type_text("Lead line")
        desk.click(*rename_save, hover=KNOB_HOVERED, what="the route rename popup's Save")
        unsaved = desk.wait_for_screen(lambda s: [] if not knob_at(s, rename_save) else ["rename popup open"],
                                       "route-renamed.png")
        title_unsaved, name_unsaved = text_right(unsaved, ROUTING_TITLE_TEXT), text_right(unsaved, row_box(0))

        # The routes preset saved through the routing toolbar's Save popup (opened at the pointer).
        desk.click(*SAVE_ROUTES, hover=KNOB_HOVERED, what="the routing toolbar's Save")
        preset_save = (SAVE_ROUTES[0] + PRESET_SAVE[0], SAVE_ROUTES[1] + PRESET_SAVE[1])
        desk.wait_for_screen(lambda s: [] if knob_at(s, preset_save) else ["no save popup"], "routes-save-popup.png")
        desk.type_text("Scenario")
        desk.click(*preset_save, hover=KNOB_HOVERED, what="the save popup's Save")
        ids = {name: port_of(desk.read_json("config.json"), name)["uniqueId"] for name in ("Src", "Sink")}
        preset = desk.wait_for_json("presets/Scenario.routes.json", lambda d: len(d["routes"]) == 1,
                                    "the saved routes preset")
        route = preset["routes"][0]
        if route["name"] != "Lead line" or route["inputs"] != [ids["Src"]] or route["outputs"] != [ids["Sink"]] \
                or len(route.get("triggers", [])) != 1:
            desk.fail("the routes preset holds %s; expected the renamed route from Src to Sink with its trigger"
                      % json.dumps(route)[:600])

        def marks(rows, saved):
            """The list shows `rows` rows; the window title and the first row carry the unsaved mark
            as `saved` says (the saved texts end before the marked ones)."""
            def check(screen):
                problems = []
                if knob_at(screen, SECOND_ROUTE_EDIT) != (rows == 2):
                    problems.append("expected %d rows" % rows)
                title, name = text_right(screen, ROUTING_TITLE_TEXT), text_right(screen, row_box(0))
                if (title < title_unsaved) != saved["title"]:
                    problems.append("title mark wrong (%s against %s)" % (title, title_unsaved))
                if (name < name_unsaved) != saved["row"]:
                    problems.append("first row's mark wrong (%s against %s)" % (name, name_unsaved))
                return problems
            return check

        clean = {"title": True, "row": True}
        desk.wait_for_screen(marks(1, clean), "routes-saved.png")
        # Duplicate: the copy is unsaved, so is the set-up; the first row stays saved.
        desk.click(*DUPLICATE_ROUTE, hover=KNOB_HOVERED, what="the route's duplicate button")
        desk.wait_for_screen(marks(2, {"title": False, "row": True}), "route-duplicated.png")

        def edit_menu(item, what):
            desk.click(*EDIT_MENU, what="the Edit menu")
            desk.click(*item, what="the Edit menu's item for %s" % what)

        # Edits less than a second apart make one undo step, but Undo first records an edit still
        # waiting for its second: the duplicate becomes a step of its own without a wait. Undo may
        # also take back the rename when that was still waiting too, so only the rows are sure here.
        edit_menu(UNDO_ITEM, "undoing the duplicate")
        desk.wait_for_screen(lambda s: [] if not knob_at(s, SECOND_ROUTE_EDIT) else ["the copy still shown"],
                             "route-duplicate-undone.png")
        edit_menu(REDO_ITEM, "redoing the duplicate")
        desk.wait_for_screen(marks(2, {"title": False, "row": True}), "route-duplicate-redone.png")
        desk.click(*REMOVE_SECOND_ROUTE, hover=KNOB_HOVERED, what="the copy's remove button")
        desk.wait_for_screen(marks(1, clean), "route-removed.png")
        for item, name, rows, saved in ((UNDO_ITEM, "undone", 2, {"title": False, "row": True}),
                                        (REDO_ITEM, "redone", 1, clean)):
            edit_menu(item, "route-%s" % name)
            desk.wait_for_screen(marks(rows, saved), "route-%s.png" % name)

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
        desk.wait_for(lambda s: desk.has_color(s, PORTS_ROW_ENDPOINT, warning) and
                      desk.has_color(s, ROUTE_WARNINGS_CELL, warning), "Src's port and the route marked unavailable")
        desk.save_screenshot("port-unavailable.png")
        desk.click(*CLEAR_UNAVAILABLE, hover=KNOB_HOVERED, what="Clear Unavailable")
        desk.wait_for_json("config.json", lambda d: port_of(d, "Src") is None and port_of(d, "Sink")["enabled"],
                           "Src's port cleared, Sink's kept")

        # 8. Quitting: everything is saved, so the program ends without a question.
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
