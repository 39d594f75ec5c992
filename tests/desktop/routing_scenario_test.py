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
Windows are seeded to places (ui.ini, window.json); rows are picked by typing into the filters;
every click, and every area the screen is read in, is found by its ImGui id.

Usage: routing_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import json
import time

from harness import DEADLINE, Desktop, fnv1a64, near, rgb, run, tr


# A large drawing area (seeded window.json) with seeded places: the MIDI ports window on the right,
# the routing window at the bottom left; a route's configuration window opens at its first-use
# place, the main part at the top left. The area is tall enough for the configuration's path view
# (below its open sections) and two routing rows in view.
SCREEN, CLIENT = (2000, 1640), (1800, 1480)
PORTS_WINDOW = (1120, 40, 660, 600)
ROUTING_WINDOW = (10, 910, 1100, 540)
PORTS, ROUTING = "###midi_ports", "###routing"
NODE_HALO = 8  # a hovered node's halo reaches this far from its centre


# A port's id: FNV-1a of its endpoint id, group and direction (1 input, 2 output); the probes'
# ports the scenarios use.
PORT_IDS = {"Src": fnv1a64("jack:Src:out:0:1"), "Sink": fnv1a64("jack:Sink:in:0:2"),
            "Ctl": fnv1a64("jack:Ctl:out:0:1")}


def toggle_path(name):
    port = PORT_IDS[name]
    return (port, "##checkbox_ %d" % port, "##knob_toggle")


# A knob's inner disc, hovered.
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))


# The path view's colours: the accent (the default), the idle grey, the glow's green.
ACCENT = (193, 85, 255)
IDLE = rgb((0.7, 0.72, 0.77))
GLOW = rgb((0.52, 0.9, 0.62))


def port_of(document, endpoint):
    found = [p for p in document["ports"] if p["endpointName"] == endpoint]
    return found[0] if len(found) == 1 else None


def filter_ports(desk, text):
    """Shows only the row matching text: clears the filter (every row back), then types."""
    field = desk.item(PORTS, "##port_filter", what="the ports filter")
    desk.click(*field.center, hover=None, what="the ports filter")  # a text field has no hover look
    desk.key("ctrl+a", "BackSpace")
    desk.item(PORTS, "##port_filter", until=lambda f: f.text == "", what="the ports filter empty")
    desk.item(PORTS, *toggle_path(text), what="%s's row" % text)
    others = [name for name in PORT_IDS if name != text and desk.item(PORTS, *toggle_path(name), once=True)]
    desk.type_text(text)
    desk.item(PORTS, "##port_filter", until=lambda f: f.text == text, what="the ports filter holding %r" % text)
    for name in others:
        desk.item(PORTS, *toggle_path(name), present=False, what="%s's row" % name)
    return desk.item(PORTS, *toggle_path(text), what="%s's row" % text)


def enable_port(desk, endpoint):
    toggle = filter_ports(desk, endpoint)
    desk.click(*toggle.center, hover=KNOB_HOVERED, what="%s's enable toggle" % endpoint)
    return desk.wait_for_json("config.json", lambda d: port_of(d, endpoint)["enabled"], "%s enabled" % endpoint)


def path_points(desk, config):
    """The route configuration's path view as drawn now: the input node, the hub (halfway between
    the nodes), the output node and a point on the input's edge short of halfway to the hub."""
    node_in = desk.item(config, 1, PORT_IDS["Src"], "##route_path_node", what="the path view's input node").center
    node_out = desk.item(config, 2, PORT_IDS["Sink"], "##route_path_node", what="the path view's output node").center
    hub = ((node_in[0] + node_out[0]) // 2, node_in[1])
    return {"input": node_in, "hub": hub, "output": node_out, "edge": (node_in[0] + (hub[0] - node_in[0]) * 57 // 100,
                                                                       node_in[1])}


def path_view(screen, points):
    """The fills of the input node, the hub and the output node, and the input edge's colour."""
    return [screen.pixel(*points[k]) for k in ("input", "hub", "output", "edge")]


def path_lit(screen, points, lit):
    return all(near(c, ACCENT if lit else IDLE, 12) for c in path_view(screen, points))


def edge_glows(screen, points):
    """The glow's green over the input edge: drawn over the accent, it fades within half a second;
    a quarter of the way from the accent's green to the glow's is taken as glowing."""
    x, y = points["edge"]
    green = ACCENT[1] + (GLOW[1] - ACCENT[1]) // 4
    return any(p[1] >= green and not near(p, IDLE, 12)
               for p in (screen.pixel(x + dx, y + dy) for dx in range(-6, 7, 3) for dy in (-1, 0, 1)))


def text_right(screen, box):
    """The rightmost column of light text pixels in box: a title with the unsaved mark reaches further."""
    x0, y0, x1, y1 = box
    for x in range(x1 - 1, x0 - 1, -1):
        if any(min(screen.pixel(x, y)) > 150 for y in range(y0, y1)):
            return x
    return -1


def first_row_marked(desk):
    """Whether the first routing row's name, as drawn, carries the unsaved mark."""
    name = desk.item(ROUTING, "##route_name_text", nth=0, once=True)
    return name is not None and name.label.endswith("*")


def send_notes_until_glow(desk, src, sink, notes, points):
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
            if edge_glows(screen, points):
                desk.save_screenshot("path-glow.png", screen)
                return
    desk.fail("the input edge never glowed")


def click_path_node(desk, config, lit):
    """Clicks the input node (its hover halo shows first), moves the pointer off the path view and
    waits until the whole path is drawn lit or idle (the edges follow the node a frame later, once
    the change is published to the engine)."""
    points = path_points(desk, config)
    x, y = points["input"]
    ring = (x, y - NODE_HALO)  # above the node, clear of its edge and outline
    background = desk.screen().pixel(*ring)
    halo = tuple(round(b * 0.82 + a * 0.18) for b, a in zip(background, ACCENT))
    desk.click(x, y, hover=halo, radius=1, hover_at=ring, what="the input node")
    desk.move(points["hub"][0], points["hub"][1] + 60)
    desk.wait_for_screen(lambda s: [] if path_lit(s, points, lit) else
                         ["path view %s: %s" % ("lit" if lit else "idle", path_view(s, points))],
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
        desk.item(PORTS, *toggle_path("Src"), what="Src's row in the ports window")
        desk.wait_for_screen(lambda s: [], "ports-window.png")
        desk.focus_window()

        def knob(window, *path, **options):
            return desk.item(window, *path, "##knob_button", **options)

        # 1. Both probe ports listed; their toggles enable them, saved at once.
        enable_port(desk, "Src")
        document = enable_port(desk, "Sink")
        if not port_of(document, "Src")["enabled"]:
            desk.fail("enabling Sink disabled Src: %s" % document["ports"])
        desk.save_screenshot("ports-enabled.png")

        # 2. A route; its configuration; Src in and Sink out through the pickers' filters.
        add = knob(ROUTING, "###add_route", what="Add Route")
        desk.click(*add.disc_side, hover=KNOB_HOVERED, what="Add Route")
        edit = knob(ROUTING, "##edit_route", nth=0, what="the new route's configure button")
        desk.click(*edit.disc_side, hover=KNOB_HOVERED, what="the route's configure button")
        config = desk.window_named("###route_config_")
        for picker, entry, typed in (("add_input", "Src:out", "out"), ("add_output", "Sink:in", "in")):
            desk.pick(config, picker, entry, typed=typed)
        # The path view shows once both ports are in the route's rows: the frame that draws it
        # has handed the route to the engine first, so notes sent from here on are routed.
        points = path_points(desk, config)
        desk.wait_for_screen(lambda s: [] if all(near(s.pixel(*points[k]), ACCENT, 12) for k in ("input", "hub", "output"))
                             else ["no path view"], "route-configured.png")

        # 3. MIDI through, byte-exact.
        notes = ["90 3c 64", "80 3c 00"]
        for message in notes:
            src.send("out", message)
        sink.wait_for_midi("in", notes)

        # The Triggers section opened, a trigger added for steps 4 and 5.
        header = desk.item(config, "triggers_section_header", "##header", what="the Triggers section header")
        desk.click(*header.at(-60, header.height // 2), hover=None, what="the Triggers section header")
        add_trigger = knob(config, "##add_trigger", what="Add Trigger")
        knob(config, "##fire_triggers", what="Fire Triggers")
        desk.click(*add_trigger.disc_side, hover=KNOB_HOVERED, what="Add Trigger")
        knob(config, 0, tr("trigger.remove.short") + "##remove_trigger", what="the trigger's row")

        # The path view: both nodes and the hub lit, the input edge glowing with the notes.
        points = path_points(desk, config)
        desk.wait_for_screen(lambda s: [] if path_lit(s, points, True) else
                             ["path view not lit: %s" % path_view(s, points)], "path-lit.png")
        send_notes_until_glow(desk, src, sink, notes, points)

        # 4. A click on the input node mutes it: only note releases pass a muted input. 5. The trigger
        # fired meanwhile reaches Sink: it travels behind the muted notes through the engine's one
        # queue, so Sink hearing it right after the note-off shows the note-on was dropped, not late.
        click_path_node(desk, config, lit=False)
        for message in ["90 40 64", "80 40 00"]:
            src.send("out", message)
        fire = knob(config, "##fire_triggers", what="Fire Triggers")
        desk.click(*fire.disc_side, hover=KNOB_HOVERED, what="Fire Triggers")
        sink.wait_for_midi("in", ["80 40 00", "90 3c 64"])  # the trigger's note: C4 at velocity 100
        # A second click unmutes: notes arrive again (any muted note would come before them).
        click_path_node(desk, config, lit=True)
        later = ["90 3e 64", "80 3e 00"]
        for message in later:
            src.send("out", message)
        sink.wait_for_midi("in", later)

        # 6. Rename through the popup (opened at the pointer, its field focused with the name selected).
        rename = knob(config, "##rename_route", what="the route's rename button")
        desk.click(*rename.disc_side, hover=KNOB_HOVERED, what="the route's rename button")
        rename_save = knob(config, tr("common.save") + "##rename_save", what="the route rename popup's Save")
        desk.wait_for_screen(lambda s: [], "route-rename-popup.png")
        desk.type_text("Lead line")
        desk.click(*rename_save.disc_side, hover=KNOB_HOVERED, what="the route rename popup's Save")
        knob(config, tr("common.save") + "##rename_save", present=False, what="the route rename popup")
        desk.item(ROUTING, "##route_name_text", label="Lead line*", what="the renamed route, unsaved")
        unsaved = desk.wait_for_screen(lambda s: [], "route-renamed.png")
        # The window's title bar (its text); the title ImGui reports is the one the window first had.
        title_box = desk.item(ROUTING, what="the routing window").box(25, 8, 400, 26)
        title_unsaved = text_right(unsaved, title_box)

        # The routes preset saved through the routing toolbar's Save popup (opened at the pointer).
        save = knob(ROUTING, "###save_routes_preset", what="the routing toolbar's Save")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the routing toolbar's Save")
        preset_save = knob(ROUTING, "###save_routes", tr("common.save") + "##preset_save", what="the save popup's Save")
        desk.wait_for_screen(lambda s: [], "routes-save-popup.png")
        desk.type_text("Scenario")
        desk.click(*preset_save.disc_side, hover=KNOB_HOVERED, what="the save popup's Save")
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
            knob(ROUTING, "##edit_route", nth=rows - 1, what="routing row %d" % rows)
            knob(ROUTING, "##edit_route", nth=rows, present=False, what="routing row %d" % (rows + 1))

            def check(screen):
                problems = []
                title = text_right(screen, title_box)
                if (title < title_unsaved) != saved["title"]:
                    problems.append("the title's mark wrong (%s against %s)" % (title, title_unsaved))
                if first_row_marked(desk) == saved["row"]:
                    problems.append("the first row's mark %s" % ("shown" if saved["row"] else "missing"))
                return problems
            return check

        clean = {"title": True, "row": True}
        desk.wait_for_screen(marks(1, clean), "routes-saved.png")
        # Duplicate: the copy is unsaved, so is the set-up; the first row stays saved.
        duplicate = knob(ROUTING, "##duplicate_route", nth=0, what="the route's duplicate button")
        desk.click(*duplicate.disc_side, hover=KNOB_HOVERED, what="the route's duplicate button")
        desk.wait_for_screen(marks(2, {"title": False, "row": True}), "route-duplicated.png")

        def edit_menu(key, what):
            menu = desk.item("##MainMenuBar", label=tr("menu.edit"), what="the Edit menu")
            desk.click(*menu.center, what="the Edit menu")
            item = desk.item("###Menu_00", label=tr(key), what="the Edit menu's item for %s" % what)
            desk.click(*item.at(60, item.height // 2), what="the Edit menu's item for %s" % what)

        # Edits less than a second apart make one undo step, but Undo first records an edit still
        # waiting for its second: the duplicate becomes a step of its own without a wait. Undo may
        # also take back the rename when that was still waiting too, so only the rows are sure here.
        edit_menu("menu.undo", "undoing the duplicate")
        knob(ROUTING, "##edit_route", nth=1, present=False, what="the copy")
        desk.wait_for_screen(lambda s: [], "route-duplicate-undone.png")
        edit_menu("menu.redo", "redoing the duplicate")
        desk.wait_for_screen(marks(2, {"title": False, "row": True}), "route-duplicate-redone.png")
        remove = knob(ROUTING, "##remove_route", nth=1, what="the copy's remove button")
        desk.click(*remove.disc_side, hover=KNOB_HOVERED, what="the copy's remove button")
        desk.wait_for_screen(marks(1, clean), "route-removed.png")
        for key, name, rows, saved in (("menu.undo", "undone", 2, {"title": False, "row": True}),
                                       ("menu.redo", "redone", 1, clean)):
            edit_menu(key, "route-%s" % name)
            desk.wait_for_screen(marks(rows, saved), "route-%s.png" % name)

        # 7. Port rename; Src ends; Clear Unavailable.
        filter_ports(desk, "Src")
        rename = knob(PORTS, PORT_IDS["Src"], "##port_rename", what="Src's rename button")
        desk.click(*rename.disc_side, hover=KNOB_HOVERED, what="Src's rename button")
        # The popup opens at the pointer, its field focused with the name selected.
        save = knob(PORTS, PORT_IDS["Src"], tr("common.save") + "##rename_save", what="the rename popup's Save")
        desk.wait_for_screen(lambda s: [], "rename-popup.png")
        desk.type_text("Source keys")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the rename popup's Save")
        desk.wait_for_json("config.json", lambda d: port_of(d, "Src")["customName"] == "Source keys",
                           "Src's port renamed")
        src.close()
        warning = rgb((1.0, 0.68, 0.42))
        # The endpoint's name in Src's row turns the warning colour; the route shows the warning badge.
        endpoint = desk.item(PORTS, PORT_IDS["Src"], "##endpoint", what="Src's endpoint name")
        badge = desk.item(ROUTING, "##badge", label=tr("routing.unavailable_ports"), what="the route's warning badge")
        desk.wait_for(lambda s: desk.has_color(s, endpoint.visible, warning) and
                      desk.has_color(s, badge.visible, warning), "Src's port and the route marked unavailable")
        desk.save_screenshot("port-unavailable.png")
        clear = knob(PORTS, tr("ports.clear_unavailable_label") + "##clear_unavailable", what="Clear Unavailable")
        desk.click(*clear.disc_side, hover=KNOB_HOVERED, what="Clear Unavailable")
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
