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
import time

from harness import Colors, Desktop, TestFailure, near, run
from modifier_editor_scenario_test import (ADD, EDIT_MODIFIERS, CONFIG_WINDOW, CLIENT, EDITOR_WINDOW, FIRST_HEADER_Y, NUMBER_X,
                                           OCTAVES_X, SAVE, SAVE_BUTTON, SCREEN, SETTINGS_KNOB_Y, add_modifier,
                                           drag_up, fnv1a64, number_disc_at)
from routing_scenario_test import ACCENT, KNOB_HOVERED, PICKER_FIRST_ITEM, knob_at

ROUTE = 1001
SRC, CAL, OTHER = (fnv1a64("jack:%s:out:0:1" % name) for name in ("Src", "Cal", "Other"))
SINK_A, SINK_B = (fnv1a64("jack:%s:in:0:2" % name) for name in ("SinkA", "SinkB"))
PREVIEW_WINDOW = (10, 560, 560, 560)
SINK_A_MODIFIERS = (697, 757)   # SinkA's output row: its edit-modifiers button
EDIT_MENU = (196, 118)
UNDO_ITEM = (212, 153)
EDITOR_CLOSE = (1864, 157)
CURVE_TYPE = (1089, 958)
ASSISTANT = (973, 1066)
PORT_PICKER = (803, 854)
BEGIN = (859, 854)
CAL_ITEM = (900, 927)
CONTINUE = (807, 962)
FINISH = (803, 839)
PREVIEW = (1291, 209)
PREVIEW_FLATS = ((215, 1175, 255, 1200), (515, 810, 548, 836))  # the preview plot's two flat stretches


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
    """Edit > Undo until the screen shows `done`, each step once the screen holds still."""
    end = time.monotonic() + 60

    def menu_open(screen):
        return near(screen.pixel(UNDO_ITEM[0] + 60, UNDO_ITEM[1]), Colors.POPUP_BG)
    while not done(desk.wait_for_screen(lambda s: [], "calibration-undo.png")):
        if time.monotonic() > end:
            desk.fail("Edit > Undo never gave " + what)
        if not menu_open(desk.screen()):
            desk.click(*EDIT_MENU, hover=None, what="the Edit menu")
            try:
                desk.wait_for(menu_open, "the Edit menu", deadline=5)
            except TestFailure:
                continue
        desk.click(*UNDO_ITEM, hover=None, what="Undo")
        desk.wait_for(lambda s: not menu_open(s), "the Edit menu closed")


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
        desk.wait_for_screen(lambda s: [] if knob_at(s, EDIT_MODIFIERS) else ["no route configuration"],
                             "calibration-route.png")
        desk.focus_window()
        play(src, (sink_a, sink_b), 0x64, ["90 3c 64", "80 3c 00"], ["90 3c 64", "80 3c 00"])

        # 1. SinkA's own chain: Transpose one octave up reaches SinkA only; undo takes it back.
        desk.click(*SINK_A_MODIFIERS, hover=KNOB_HOVERED, what="SinkA's edit-modifiers button")
        desk.wait_for(lambda s: knob_at(s, ADD), "the output's modifier editor")
        add_modifier(desk, "Transpose")
        desk.wait_for(lambda s: number_disc_at(s, NUMBER_X, FIRST_HEADER_Y), "the Transpose section")
        knob = (OCTAVES_X, FIRST_HEADER_Y + SETTINGS_KNOB_Y)
        drag_up(desk, (knob[0] - 20, knob[1] + 20), 12, (knob[0] + 4, knob[1] - 42, 20, 16))
        desk.wait_for_screen(lambda s: [], "calibration-output-transpose.png")
        play(src, (sink_a, sink_b), 0x64, ["90 48 64", "80 48 00"], ["90 3c 64", "80 3c 00"])
        # Undo until the section is gone (an edit becomes an undo step once it has stood a moment).
        undo_until(desk, lambda s: not number_disc_at(s, NUMBER_X, FIRST_HEADER_Y), "the output's Transpose removed")
        play(src, (sink_a, sink_b), 0x64, ["90 3c 64", "80 3c 00"], ["90 3c 64", "80 3c 00"])
        desk.click(*EDITOR_CLOSE, hover=None, what="the output editor's close button")

        # 2. The route's chain: a Velocity Curve on the 3-point calibration curve.
        desk.click(*EDIT_MODIFIERS, hover=KNOB_HOVERED, what="the route's edit-modifiers button")
        desk.wait_for(lambda s: knob_at(s, ADD), "the route's modifier editor")
        add_modifier(desk, "Velocity")
        desk.wait_for(lambda s: number_disc_at(s, NUMBER_X, FIRST_HEADER_Y), "the Velocity Curve section")
        desk.wait_for_screen(lambda s: [], "calibration-velocity.png")
        desk.click(*CURVE_TYPE, hover=KNOB_HOVERED, what="the curve type knob")
        item = (CURVE_TYPE[0] + 87, CURVE_TYPE[1] + 62)
        empty = (CURVE_TYPE[0] + 200, CURVE_TYPE[1] + 88)
        desk.wait_for(lambda s: near(s.pixel(*empty), Colors.POPUP_BG), "the curve type picker")
        desk.type_text("3 Points")
        desk.click(*item, hover=Colors.HOVERED, what="the picker's Calibration (3 Points) item")
        desk.click(*ASSISTANT, hover=KNOB_HOVERED, what="the calibration assistant button")
        desk.wait_for_screen(lambda s: [] if knob_at(s, PORT_PICKER) else ["no assistant"],
                             "calibration-assistant-port.png")
        desk.click(PORT_PICKER[0] - 12, PORT_PICKER[1] + 12, hover=KNOB_HOVERED, what="the assistant's port picker")
        item = (PORT_PICKER[0] + 87, PORT_PICKER[1] + 62)
        empty = (PORT_PICKER[0] + 200, PORT_PICKER[1] + 88)
        desk.wait_for(lambda s: near(s.pixel(*empty), Colors.POPUP_BG), "the port picker")
        desk.type_text("Cal")
        desk.wait_for_screen(lambda s: [], "calibration-port-picker.png")
        desk.click(*CAL_ITEM, hover=Colors.HOVERED, what="the picker's Cal item")
        desk.click(BEGIN[0] - 12, BEGIN[1] + 12, hover=KNOB_HOVERED, what="Begin")
        desk.wait_for(lambda s: not knob_at(s, BEGIN), "the first level")
        continue_box = (CONTINUE[0] - 30, CONTINUE[1] - 30, 60, 60)
        disabled = desk.wait_for_screen(lambda s: [], "calibration-assistant-level.png").region_bytes(*continue_box)
        for velocity in (20, 60, 110):
            # Each level starts with Continue disabled (no notes yet); ten notes enable it.
            desk.wait_for(lambda s: s.region_bytes(*continue_box) == disabled, "Continue disabled")
            levels(desk, cal, other, velocity)
            desk.wait_for(lambda s: s.region_bytes(*continue_box) != disabled, "Continue enabled")
            desk.wait_for_screen(lambda s: [], "calibration-assistant-level-%d.png" % velocity)
            desk.click(CONTINUE[0] - 14, CONTINUE[1] + 14, hover=None, what="Continue")
        desk.wait_for_screen(lambda s: [], "calibration-assistant-complete.png")
        desk.click(FINISH[0], FINISH[1] + 16, hover=None, what="Finish")
        desk.wait_for(lambda s: not knob_at(s, FINISH), "the assistant closed")

        # Saved: the points' inputs are the captured velocities, their outputs the defaults.
        desk.click(*SAVE, hover=KNOB_HOVERED, what="Save Preset")
        save = (SAVE[0] + SAVE_BUTTON[0], SAVE[1] + SAVE_BUTTON[1])
        desk.wait_for(lambda s: knob_at(s, save), "the save-preset popup")
        desk.type_text("Calibrated")
        desk.click(*save, hover=KNOB_HOVERED, what="the popup's Save")
        saved = desk.wait_for_json("presets/Calibrated.modifiers.json", lambda d: len(d["modifiers"]) == 1,
                                   "the calibrated modifier saved")
        points = [(p["in"], p["out"]) for p in saved["modifiers"][0]["curvePoints"]]
        if points != [(20, 5), (60, 60), (110, 127)]:
            desk.fail("the saved calibration points are %s" % points)
        # The new curve: 20 gives the lowest level's 5, 110 and above the top.
        play(src, (sink_a, sink_b), 20, ["90 3c 05", "80 3c 00"], ["90 3c 05", "80 3c 00"])
        play(src, (sink_a, sink_b), 110, ["90 3c 7f", "80 3c 00"], ["90 3c 7f", "80 3c 00"])

        # 3. The preview draws the chain's curve.
        desk.click(PREVIEW[0] - 12, PREVIEW[1] + 12, hover=KNOB_HOVERED, what="the editor's Preview button")
        # Flat below 20 (at 5) and from 110 up (at 127), where the identity diagonal is not.
        def curve_drawn(screen):
            return [] if all(any(accent_like(screen.pixel(x, y)) for x in range(box[0], box[2], 2)
                                     for y in range(box[1], box[3])) for box in PREVIEW_FLATS) else ["no curve"]
        desk.wait_for_screen(curve_drawn, "calibration-preview.png")

        desk.terminate()
        for probe in (src, cal, other, sink_a, sink_b):
            probe.close()
    print("modifier calibration scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
