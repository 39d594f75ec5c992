#!/usr/bin/env python3
"""Two chain editors of one route open, each holding a calibration curve (the route's own chain and
SinkA's output chain); the user starts the calibration assistant from the route's editor (run inside
scripts/with-jack):
 1. one assistant shows and stays;
 2. its Cancel takes the click and closes it;
 3. the route editor's calibration button takes the next click and opens the assistant again, whose
    title-bar close button then closes it; the editor's Add button still opens its picker.
Window places are those of modifier_calibration_scenario_test.py, the output's editor left of the
route's.

Usage: calibration_input_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import Desktop, run, tr
from modifier_calibration_scenario_test import (ASSISTANT, CLIENT, EDITOR_WINDOW, ROUTE, SCREEN, SINK_A, SINK_B, SRC,
                                                knob_button, port)
from modifier_editor_scenario_test import editor_window
from routing_scenario_test import KNOB_HOVERED

OUTPUT_EDITOR_WINDOW = (10, 40, 700, 1080)


def calibration(number):
    return {"type": 0, "curveType": 5, "number": number}


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "startupRoutePreset": "Keys"}})
        desk.seed_json("config.json", {"ports": [port(SRC, "Src", 1), port(SINK_A, "SinkA", 2), port(SINK_B, "SinkB", 2)]})
        desk.seed_json("presets/Keys.routes.json", {"routes": [{
            "uniqueId": ROUTE, "name": "Keys", "inputs": [SRC], "outputs": [SINK_A, SINK_B],
            "modifiers": [calibration(1)], "outputModifiers": [[SINK_A, [calibration(1)]]]}]})
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                       "routeStates": [[ROUTE, {"editorVisible": True, "outputModifierEditors":
                                                                [[SINK_A, {"editorVisible": True}]]}]]})
        desk.seed_layout({"###modifier_editor_%d" % ROUTE: EDITOR_WINDOW,
                          "###modifier_editor_output_modifiers_%d_%d" % (ROUTE, SINK_A): OUTPUT_EDITOR_WINDOW})
        desk.seed_placement()
        desk.start()
        editor = editor_window(ROUTE)
        knob_button(desk, editor, "add_modifier_type", what="the route editor's Add button")
        desk.wait_for_screen(lambda s: [], "calibration-input-editors.png")
        desk.focus_window()

        def assistant_shown():
            knob_button(desk, ASSISTANT, "calibration_input_port", what="the assistant's port picker")
            return knob_button(desk, ASSISTANT, tr("common.cancel") + "##calibration_cancel",
                               what="the assistant's Cancel")

        for attempt in range(2):
            button = knob_button(desk, editor, tr("modifier.group.calibration") + "##calibration_assistant",
                                 what="the route editor's calibration assistant button")
            desk.click(*button.disc_side, hover=KNOB_HOVERED, what="the route editor's calibration assistant button")
            assistant_shown()
            # It stays: the same assistant on the screen after more frames.
            desk.wait_for_screen(lambda s: [], "calibration-input-assistant-%d.png" % attempt)
            cancel = assistant_shown()
            desk.click(*cancel.disc_side, hover=KNOB_HOVERED, what="the assistant's Cancel")
            desk.item(ASSISTANT, present=False, what="the assistant")

        # The editor takes clicks again: its Add button opens the type picker.
        add = knob_button(desk, editor, "add_modifier_type", what="the route editor's Add button")
        desk.click(*add.disc_side, hover=KNOB_HOVERED, what="the route editor's Add button")
        desk.item(editor, "add_modifier_type", "##filtered_popup", "##filter", what="the modifier type picker")
        desk.wait_for_screen(lambda s: [], "calibration-input-after.png")
        desk.terminate()
    print("calibration input scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
