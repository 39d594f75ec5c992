#!/usr/bin/env python3
"""A user shapes one output of a route, calibrates a velocity curve and previews it (run inside
scripts/with-jack):
 1. the chain of SinkA's output row, opened from the row's edit-modifiers button, gets Transpose
    one octave up: a C3 reaches SinkA as note 72 and SinkB unchanged; Edit > Undo takes it back;
 2. the route's own chain gets a Velocity Curve with the 3-point calibration curve; the assistant
    runs on Cal's port: Cal plays 10 notes at velocity 20 (while Other plays 10 at 127, which must
    not count), then 10 at 60 and 10 at 110; Finish: the saved preset's points have in-values
    20, 60, 110 with the default outs, and played notes follow the new curve at both sinks;
 3. the preview window draws that curve in the accent colour.
Ports, the route and window places are seeded as in modifier_editor_scenario_test.py.

Usage: modifier_calibration_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import Colors, Desktop, run, tr
from modifier_editor_scenario_test import (CONFIG_WINDOW, CLIENT, EDITOR_WINDOW, SCREEN, add_modifier_to, drag_up,
                                           editor_window, fnv1a64, pick)
from routing_scenario_test import KNOB_HOVERED

ROUTE = 1001
SRC, CAL, OTHER = (fnv1a64("jack:%s:out:0:1" % name) for name in ("Src", "Cal", "Other"))
SINK_A, SINK_B = (fnv1a64("jack:%s:in:0:2" % name) for name in ("SinkA", "SinkB"))
PREVIEW_WINDOW = (10, 560, 560, 560)
CONFIG = "###route_config_%d" % ROUTE
ASSISTANT = "###calibration_assistant_%d" % ROUTE
# The preview plot's two flat stretches, from the preview window's top-left corner.
PREVIEW_FLATS = ((105, 515, 145, 540), (405, 150, 438, 176))


def knob_button(desk, window, *path, **options):
    return desk.item(window, *path, "##knob_button", **options)


def assistant_button(desk, key, name, **options):
    return knob_button(desk, ASSISTANT, tr(key) + "##" + name, **options)


def play(src, sinks, velocity, *expected):
    """A C3 from Src; each sink's expected note-on and note-off."""
    src.send("out", "90 3c %02x" % velocity)
    src.send("out", "80 3c 00")
    for sink, messages in zip(sinks, expected):
        sink.wait_for_midi("in", messages)


def port(unique_id, name, direction):
    kind = "out" if direction == 1 else "in"
    return {"uniqueId": unique_id, "endpointName": name, "endpointId": "jack:%s:%s" % (name, kind), "name": kind,
            "direction": direction, "group": 0, "enabled": True}


def accent_like(color):
    """The accent as the plot draws it (antialiased over the dark plot; the grid and the identity
    line are grey)."""
    r, g, b = color
    return b >= 170 and r >= 120 and g <= 150 and b - g >= 60


def undo_until(desk, done, what):
    """Edit > Undo until `done()` holds, each step once the screen holds still. An edit becomes an
    undo step once it has stood a moment, so how many steps there are depends on how fast the
    frames came; the steps end where the menu shows Undo disabled."""
    while True:
        desk.wait_for_screen(lambda s: [], "calibration-undo.png")
        if done():
            return
        edit = desk.item("##MainMenuBar", label=tr("menu.edit"), what="the Edit menu")
        desk.click(*edit.center, hover=None, what="the Edit menu")
        undo = desk.item("###Menu_00", label=tr("menu.undo"), what="Undo")
        if undo.disabled:
            desk.fail("Edit > Undo ran out of steps before " + what)
        desk.click(*undo.center, hover=None, what="Undo")
        desk.item("###Menu_00", label=tr("menu.undo"), present=False, what="the Edit menu closed")


def levels(desk, cal, other, velocity):
    """Ten note-ons at the velocity from Cal; for the first level, Other's ten at 127 in between."""
    for i in range(10):
        cal.send("out", "90 %02x %02x" % (48 + i, velocity))
        cal.send("out", "80 %02x 00" % (48 + i))
        if velocity == 20 and i == 4:
            for k in range(10):
                other.send("out", "90 %02x 7f" % (48 + k))
                other.send("out", "80 %02x 00" % (48 + k))


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        cal = desk.midi_probe("Cal", outputs=["out"])
        other = desk.midi_probe("Other", outputs=["out"])
        sink_a = desk.midi_probe("SinkA", inputs=["in"])
        sink_b = desk.midi_probe("SinkB", inputs=["in"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "startupRoutePreset": "Keys"}})
        desk.seed_json("config.json", {"ports": [port(SRC, "Src", 1), port(CAL, "Cal", 1), port(OTHER, "Other", 1),
                                                 port(SINK_A, "SinkA", 2), port(SINK_B, "SinkB", 2)]})
        desk.seed_json("presets/Keys.routes.json",
                       {"routes": [{"uniqueId": ROUTE, "name": "Keys", "inputs": [SRC], "outputs": [SINK_A, SINK_B]}]})
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                       "routeStates": [[ROUTE, {"configurationVisible": True}]]})
        desk.seed_layout({"###route_config_%d" % ROUTE: CONFIG_WINDOW, "###modifier_editor_%d" % ROUTE: EDITOR_WINDOW,
                          "###modifier_editor_output_modifiers_%d_%d" % (ROUTE, SINK_A): EDITOR_WINDOW,
                          "###modifier_preview_%d" % ROUTE: PREVIEW_WINDOW})
        desk.seed_placement()
        desk.start()
        knob_button(desk, CONFIG, "##edit_modifiers", what="the route's edit-modifiers button")
        desk.wait_for_screen(lambda s: [], "calibration-route.png")
        desk.focus_window()
        for probe, port_name in ((src, "out"), (cal, "out"), (other, "out"), (sink_a, "in"), (sink_b, "in")):
            probe.wait_connected(port_name)
        play(src, (sink_a, sink_b), 0x64, ["90 3c 64", "80 3c 00"], ["90 3c 64", "80 3c 00"])

        # 1. SinkA's own chain: Transpose one octave up reaches SinkA only; undo takes it back.
        output_editor = editor_window(ROUTE, SINK_A)
        button = knob_button(desk, CONFIG, SINK_A, "##edit_port_modifiers", what="SinkA's edit-modifiers button")
        desk.click(*button.disc_side, hover=KNOB_HOVERED, what="SinkA's edit-modifiers button")
        add_modifier_to(desk, output_editor, "Transpose")
        knob = desk.item(output_editor, tr("modifier.transpose_octaves") + "##transpose_octaves", "##knob",
                         what="the Transpose section's octaves knob").disc
        # From the disc's lower left; one octave up grows the arc past the top, on the right.
        drag_up(desk, (knob[0] - 20, knob[1] + 20), 12, (knob[0] + 4, knob[1] - 42, 20, 16))
        desk.wait_for_screen(lambda s: [], "calibration-output-transpose.png")
        play(src, (sink_a, sink_b), 0x64, ["90 48 64", "80 48 00"], ["90 3c 64", "80 3c 00"])
        # Undo until the section is gone (an edit becomes an undo step once it has stood a moment).
        undo_until(desk, lambda: desk.item(output_editor, "##modifier_number", "##knob_button", once=True) is None,
                   "the output's Transpose removed")
        play(src, (sink_a, sink_b), 0x64, ["90 3c 64", "80 3c 00"], ["90 3c 64", "80 3c 00"])
        close = desk.item(output_editor, "#CLOSE", what="the output editor's close button")
        desk.click(*close.center, hover=None, what="the output editor's close button")

        # 2. The route's chain: a Velocity Curve on the 3-point calibration curve.
        editor = editor_window(ROUTE)
        button = knob_button(desk, CONFIG, "##edit_modifiers", what="the route's edit-modifiers button")
        desk.click(*button.disc_side, hover=KNOB_HOVERED, what="the route's edit-modifiers button")
        add_modifier_to(desk, editor, "Velocity Curve")
        knob_button(desk, editor, "##modifier_number", what="the Velocity Curve section")
        desk.wait_for_screen(lambda s: [], "calibration-velocity.png")
        pick(desk, editor, "curve_type", tr("modifier.calibration_simple"))
        button = knob_button(desk, editor, tr("modifier.group.calibration") + "##calibration_assistant",
                             what="the calibration assistant button")
        desk.click(*button.disc_side, hover=KNOB_HOVERED, what="the calibration assistant button")
        pick(desk, ASSISTANT, "calibration_input_port", "Cal:out")
        begin = assistant_button(desk, "calibration.begin", "calibration_begin", until=lambda b: not b.disabled,
                                 what="Begin enabled")
        desk.wait_for_screen(lambda s: [], "calibration-assistant-port.png")
        desk.click(*begin.disc_side, hover=KNOB_HOVERED, what="Begin")
        for velocity in (20, 60, 110):
            # Each level starts with Continue disabled (no notes yet); ten notes enable it.
            assistant_button(desk, "calibration.continue", "calibration_continue", until=lambda b: b.disabled,
                             what="Continue disabled at the level for %d" % velocity)
            desk.wait_for_screen(lambda s: [], "calibration-assistant-level.png")
            levels(desk, cal, other, velocity)
            button = assistant_button(desk, "calibration.continue", "calibration_continue",
                                      until=lambda b: not b.disabled, what="Continue enabled after ten notes")
            desk.wait_for_screen(lambda s: [], "calibration-assistant-level-%d.png" % velocity)
            desk.click(*button.disc_side, hover=None, what="Continue")  # highlighted: no hover look
        finish = assistant_button(desk, "calibration.finish", "calibration_finish", what="Finish")
        desk.wait_for_screen(lambda s: [], "calibration-assistant-complete.png")
        desk.click(*finish.disc_side, hover=None, what="Finish")
        desk.item(ASSISTANT, present=False, what="the assistant")

        # Saved: the points' inputs are the captured velocities, their outputs the defaults.
        save = knob_button(desk, editor, "###save_modifier_preset", what="Save Preset")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="Save Preset")
        save = knob_button(desk, editor, "###save_modifier_preset", tr("common.save") + "##preset_save",
                           what="the save-preset popup's Save")
        desk.type_text("Calibrated")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the popup's Save")
        saved = desk.wait_for_json("presets/Calibrated.modifiers.json", lambda d: len(d["modifiers"]) == 1,
                                   "the calibrated modifier saved")
        points = [(p["in"], p["out"]) for p in saved["modifiers"][0]["curvePoints"]]
        if points != [(20, 5), (60, 60), (110, 127)]:
            desk.fail("the saved calibration points are %s" % points)
        # The new curve: 20 gives the lowest level's 5, 110 and above the top.
        play(src, (sink_a, sink_b), 20, ["90 3c 05", "80 3c 00"], ["90 3c 05", "80 3c 00"])
        play(src, (sink_a, sink_b), 110, ["90 3c 7f", "80 3c 00"], ["90 3c 7f", "80 3c 00"])

        # 3. The preview draws the chain's curve.
        preview = knob_button(desk, editor, "###modifier_preview", what="the editor's Preview button")
        desk.click(*preview.disc_side, hover=KNOB_HOVERED, what="the editor's Preview button")
        window = desk.item("###modifier_preview_%d" % ROUTE, what="the preview window")
        flats = [window.box(*box) for box in PREVIEW_FLATS]

        # Flat below 20 (at 5) and from 110 up (at 127), where the identity diagonal is not.
        def curve_drawn(screen):
            return [] if all(any(accent_like(screen.pixel(x, y)) for x in range(box[0], box[2], 2)
                                 for y in range(box[1], box[3])) for box in flats) else ["no curve"]
        desk.wait_for_screen(curve_drawn, "calibration-preview.png")

        desk.terminate()
        for probe in (src, cal, other, sink_a, sink_b):
            probe.close()
    print("modifier calibration scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
