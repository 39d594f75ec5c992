#!/usr/bin/env python3
"""A controller switches routes presets by Program Change (run inside scripts/with-jack):
 1. routes presets A (one route), B (two routes) and C are saved; probe client Ctl runs and its
    port is enabled in the MIDI ports window;
 2. in the remote control window three mappings are added (programs 0, 1 and 2, all on the first
    preset, A); row 1's preset picker chooses B, row 2's C; the input picker chooses Ctl;
 3. Ctl sends program change 0, then 1: editor.json's recent list starts with A, then with B, and
    the routing window shows B's two routes;
 4. C's file is deleted and Ctl sends program change 2: the failed load is logged with its
    reason and B's routes stay;
 5. after quitting, remote-control.json holds Ctl's port and the three mappings.
Windows are seeded to constant places (ui.ini, window.json); pickers are narrowed by typing into
their filters, so every click lands on a constant place.

Usage: remote_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
import os

from harness import Colors, Desktop, run, tr
from routing_scenario_test import CLIENT, PORTS, PORTS_WINDOW, SCREEN, enable_port, port_of, toggle_path

REMOTE_WINDOW = (10, 40, 1100, 440)
ROUTING_WINDOW = (10, 500, 1100, 620)  # tall enough for two route rows
REMOTE, ROUTING = "###remote_control", "###routing"


def route_rows(desk, count):
    """Waits until the routing window lists `count` rows."""
    if count:
        desk.item(ROUTING, "##edit_route", "##knob_button", nth=count - 1, what="route row %d" % count)
    desk.item(ROUTING, "##edit_route", "##knob_button", nth=count, present=False, what="route row %d" % (count + 1))


def recent_starts_with(name):
    return lambda document: document.get("recentRoutePresets", [None])[0] == name


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        ctl = desk.midi_probe("Ctl", outputs=["out"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": True, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False,
                                       "remoteControlVisible": True})
        desk.seed_json("presets/A.routes.json", {"routes": [{"name": "A route"}]})
        desk.seed_json("presets/B.routes.json", {"routes": [{"name": "B first"}, {"name": "B second"}]})
        desk.seed_json("presets/C.routes.json", {"routes": []})
        desk.seed_layout({"###midi_ports": PORTS_WINDOW, "###routing": ROUTING_WINDOW,
                          "###remote_control": REMOTE_WINDOW})
        desk.seed_placement()
        desk.start()
        desk.item(PORTS, *toggle_path("Ctl"), what="Ctl's row in the ports window")
        desk.wait_for_screen(lambda s: [], "remote-start.png")
        desk.focus_window()

        # 1. Ctl's port enabled.
        ctl_id = port_of(enable_port(desk, "Ctl"), "Ctl")["uniqueId"]

        # 2. Three mappings, the second on B, the third on C; Ctl as the input.
        add = tr("remote.add_mapping_label") + "##add_remote_mapping"
        for row in range(3):
            button = desk.item(REMOTE, add, "##knob_button", what="Add mapping")
            desk.click(*button.disc_side, hover=Colors.KNOB_HOVERED, what="Add mapping")
            desk.item(REMOTE, "remote_route_preset_%d" % row, "##knob_button", what="mapping row %d" % row)
        desk.pick(REMOTE, "remote_route_preset_1", "B")
        desk.pick(REMOTE, "remote_route_preset_2", "C")
        desk.pick(REMOTE, "remote_input_port", "Ctl:out", typed="Ctl")
        desk.wait_for_screen(lambda s: [], "remote-mapped.png")

        # 3. Program changes switch the set-up.
        ctl.send("out", "c0 00")
        desk.wait_for_json("editor.json", recent_starts_with("A"), "A first in the recent list")
        route_rows(desk, 1)
        desk.wait_for_screen(lambda s: [], "remote-loaded-a.png")
        ctl.send("out", "c0 01")
        desk.wait_for_json("editor.json", recent_starts_with("B"), "B first in the recent list")
        route_rows(desk, 2)
        desk.wait_for_screen(lambda s: [], "remote-loaded-b.png")

        # 4. A mapped preset that is gone: logged, nothing replaced.
        os.remove(desk.path("presets/C.routes.json"))
        ctl.send("out", "c0 02")
        line = '[ERROR] Could not load the routes preset "C" for program 2: '
        log_file = desk.path("application.log")
        desk.wait_for(lambda s: any(line in text and text.split(line, 1)[1].strip()
                                    for text in open(log_file, errors="replace")),
                      "the failed remote load with its reason in application.log")
        route_rows(desk, 2)  # B's routes kept
        desk.wait_for_screen(lambda s: [], "remote-load-failed.png")
        if desk.read_json("editor.json")["recentRoutePresets"][0] != "B":
            desk.fail("the failed load changed the recent list: %s" % desk.read_json("editor.json"))

        # 5. Saved at quitting.
        desk.close_window()
        desk.wait_for_exit()
        remote = desk.read_json("remote-control.json")
        expected = {"inputPortId": ctl_id, "mappings": [{"programIndex": 0, "presetName": "A"},
                                                        {"programIndex": 1, "presetName": "B"},
                                                        {"programIndex": 2, "presetName": "C"}]}
        if remote != expected:
            desk.fail("remote-control.json is %s, expected %s" % (remote, expected))
        ctl.close()
    print("remote scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
