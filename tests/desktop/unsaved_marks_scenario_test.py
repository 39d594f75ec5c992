#!/usr/bin/env python3
"""Opening editors changes nothing (run inside scripts/with-jack): a routes preset loaded at start
holds a route without modifiers and one with a velocity curve on a profile it has not chosen yet,
a Lua script and a transpose past its knob's range, as a file may hold them;
 1. for each route, its configuration (from the routing row), its modifier editor (from the
    configuration's button), the editor's preview and the chain editor of its output (from the
    output row) are opened: after each, neither the Routing window's title nor the route's row
    carries the unsaved mark;
 2. after a restart that opens those windows again, still neither does, and closing the program
    ends it without the unsaved-changes question.
The marks are read as drawn: the row's name text, and the title bar's text measured against its
width when the program started.

Usage: unsaved_marks_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import Desktop, fnv1a64, run
from modifier_calibration_scenario_test import port
from routing_scenario_test import KNOB_HOVERED, text_right

SRC, SINK = fnv1a64("jack:Src:out:0:1"), fnv1a64("jack:Sink:in:0:2")
SCREEN, CLIENT = (2000, 1600), (1800, 1450)
ROUTING = "###routing"
PLACES = {ROUTING: (10, 40, 1000, 700), "config": (1020, 40, 770, 800), "editor": (1020, 850, 770, 560),
          "preview": (10, 750, 400, 400), "chain": (420, 750, 590, 660)}
PROFILE, SCRIPT, TRANSPOSE = 0, 4, 1
ROUTES = [(1001, "Plain", []),
          (1002, "Shaped", [{"type": 0, "curveType": 6, "profileId": 0},
                            {"type": SCRIPT, "luaScript": "function onNoteOn(n, v, c, i) return n + 1 end"},
                            {"type": TRANSPOSE, "transpose": -128}])]


def windows_of(route):
    return {"config": "###route_config_%d" % route, "editor": "###modifier_editor_%d" % route,
            "preview": "###modifier_preview_%d" % route,
            "chain": "###modifier_editor_output_modifiers_%d_%d" % (route, SINK)}


def seed(desk):
    desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                  "startupRoutePreset": "Keys"}})
    desk.seed_json("config.json", {"ports": [port(SRC, "Src", 1), port(SINK, "Sink", 2)]})
    desk.seed_json("presets/Keys.routes.json", {"routes": [
        {"uniqueId": route, "name": name, "inputs": [SRC], "outputs": [SINK],
         "modifiers": [dict(m, number=i + 1) for i, m in enumerate(modifiers)]} for route, name, modifiers in ROUTES]})
    desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": True, "keyboardVisible": False,
                                   "globalScaleVisible": False, "visualizerVisible": False})
    layout = {ROUTING: PLACES[ROUTING]}
    for route, _, _ in ROUTES:
        layout.update({name: PLACES[kind] for kind, name in windows_of(route).items()})
    desk.seed_layout(layout)
    desk.seed_placement()


class Marks:
    """The unsaved marks as drawn: the Routing title's text reaches further right with its mark."""

    def __init__(self, desk):
        self.desk = desk
        for row in range(len(ROUTES)):
            desk.item(ROUTING, "##edit_route", "##knob_button", nth=row, what="routing row %d" % (row + 1))
        self.title_box = desk.item(ROUTING, what="the routing window").box(25, 8, 400, 26)
        self.saved_title = text_right(desk.screen(), self.title_box)

    def check(self, png, after):
        """Fails at once when either mark shows: two frames drawn after the opening frame, what
        drawing the new window wrote has been compared. (The preview's plot may animate, so only
        the title bar has to hold still.)"""
        self.desk.caught_up()
        x0, y0, x1, y1 = self.title_box
        state = {"last": None}

        def still(screen):
            region = screen.region_bytes(x0, y0, x1 - x0, y1 - y0)
            same, state["last"] = region == state["last"], region
            return screen if same else None
        screen = self.desk.wait_for(still, "the Routing title drawn")
        self.desk.save_screenshot(png, screen)
        found = []
        if text_right(screen, self.title_box) != self.saved_title:
            found.append("the Routing title marked unsaved")
        for row in range(len(ROUTES)):
            name = self.desk.item(ROUTING, "##route_name_text", nth=row, once=True)
            if name is None or name.label.endswith("*"):
                found.append("row %d: %s" % (row + 1, name.label if name else "not drawn"))
        if found:
            self.desk.fail("after %s: %s" % (after, ", ".join(found)))


def open_editors(desk, marks, row, route, name):
    windows = windows_of(route)

    def knob(window, *path, **options):
        return desk.item(window, *path, "##knob_button", **options)

    configure = knob(ROUTING, "##edit_route", nth=row, what="%s's configure button" % name)
    desk.click(*configure.disc_side, hover=KNOB_HOVERED, what="%s's configure button" % name)
    edit = knob(windows["config"], "##edit_modifiers", what="%s's edit-modifiers button" % name)
    marks.check("%s-configuration.png" % name, "%s's configuration opened" % name)
    desk.click(*edit.disc_side, hover=KNOB_HOVERED, what="%s's edit-modifiers button" % name)
    preview = knob(windows["editor"], "###modifier_preview", what="%s's editor's preview button" % name)
    marks.check("%s-editor.png" % name, "%s's modifier editor opened" % name)
    desk.click(*preview.disc_side, hover=KNOB_HOVERED, what="%s's preview button" % name)
    desk.item(windows["preview"], what="%s's preview" % name)
    marks.check("%s-preview.png" % name, "%s's preview opened" % name)
    # The output row's button, below the input row's.
    chain = knob(windows["config"], "##edit_port_modifiers", nth=1, what="%s's output chain button" % name)
    desk.click(*chain.disc_side, hover=KNOB_HOVERED, what="%s's output chain button" % name)
    desk.item(windows["chain"], "###modifier_preview", "##knob_button", what="%s's output chain editor" % name)
    marks.check("%s-output-chain.png" % name, "%s's output chain editor opened" % name)


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        desk.midi_probe("Src", outputs=["out"])
        desk.midi_probe("Sink", inputs=["in"])
        seed(desk)
        desk.start()
        desk.focus_window()
        marks = Marks(desk)
        # 1. Every editor of each route opened in turn.
        for row, (route, name, _) in enumerate(ROUTES):
            open_editors(desk, marks, row, route, name)

        # 2. A restart opens them again, from the saved set-up; closing asks nothing.
        desk.terminate()
        desk.start()
        desk.focus_window()
        for route, name, _ in ROUTES:
            for kind, window in windows_of(route).items():
                desk.item(window, what="%s's %s reopened" % (name, kind))
        marks = Marks(desk)
        marks.check("restarted.png", "the restart")
        desk.close_window()
        desk.wait_for_exit()
    print("unsaved marks scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
