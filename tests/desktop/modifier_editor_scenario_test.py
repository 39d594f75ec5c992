#!/usr/bin/env python3
"""A user shapes a route's notes in its modifier editor (run inside scripts/with-jack):
 1. from the route's configuration the modifier editor opens; Transpose is added and turned up
    one octave: a C3 from Src reaches Sink as note 72;
 2. Channel is added and set to 5: the note arrives with status 0x94;
 3. a Lua script modifier is added and the script typed into its editor: the note arrives as 73,
    and the script's test result shows in the success colour;
 4. the chain is saved as a preset, initialised (notes pass unchanged) and loaded back: the three
    sections return and the notes are shaped as before.
The ports and the route are seeded (port ids follow from the JACK port names), the windows are
seeded to constant places; each added modifier is collapsed before the next is added, so every
new section starts one header lower.

Usage: modifier_editor_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import Colors, Desktop, fnv1a64, near, rgb, run, tr
from routing_scenario_test import KNOB_HOVERED


ROUTE = 1001
# A port's id: FNV-1a of its endpoint id, group and direction (1 input, 2 output).
SRC, SINK = fnv1a64("jack:Src:out:0:1"), fnv1a64("jack:Sink:in:0:2")
SCREEN, CLIENT = (2000, 1600), (1800, 1450)
CONFIG_WINDOW = (10, 40, 700, 1080)
EDITOR_WINDOW = (720, 40, 1060, 1370)
SECTIONS = ("Transpose", "Channel", "Lua Script")   # the sections' titles, as added
SUCCESS = rgb((0.52, 0.9, 0.62))
SCRIPT = "function onNoteOn(n, v, c, i) return n + 1 end"


def play(src, sink, note_on, note_off):
    src.send("out", "90 3c 64")
    src.send("out", "80 3c 00")
    sink.wait_for_midi("in", [note_on, note_off])


def editor_window(route, output=None):
    """The ImGui name of a route's modifier editor, or of one output's own chain editor."""
    if output is None:
        return "###modifier_editor_%d" % route
    return "###modifier_editor_output_modifiers_%d_%d" % (route, output)


def pick(desk, window, picker, name):
    desk.pick(window, picker, name)


def add_modifier_to(desk, window, name):
    pick(desk, window, "add_modifier_type", name)


def drag_up(desk, press, pixels, watch):
    """Drags a knob up from the press point (on the disc): presses once the program shows the disc
    hovered, releases once the watched part of its ring has changed and holds still, and returns
    once the program has handled the release. On a slow frame the change seen may be the press's
    look alone, and the motion then arrives with the release."""
    x, y = press
    desk.move(x, y)
    desk.wait_for(lambda s: any(near(s.pixel(x + dx, y + dy), KNOB_HOVERED) for dx in (-6, 6) for dy in (-6, 6)),
                  "the knob hovered at (%d, %d)" % press)
    before = desk.screen().region_bytes(*watch)
    desk.input.button(1, True)
    for step in range(1, pixels + 1):
        desk.move(x, y - step)
    state = {"last": None}

    def moved_and_still(screen):
        region = screen.region_bytes(*watch)
        still = region == state["last"]
        state["last"] = region
        return region != before and still
    desk.wait_for(moved_and_still, "the knob's value turned")
    desk.input.button(1, False)
    desk.caught_up()


def collapse_section(desk, editor, title):
    """Closes a section by a click on its header row (clear of its controls), so the next section
    added has room in view."""
    header = desk.item(editor, "modifier_header", label=title, what="the %s section's header" % title)
    desk.click(*header.at(-60, header.height // 2), hover=None, what="the %s section's header" % title)
    desk.item(editor, "modifier_filtering_header", "##header", present=False, what="the %s section collapsed" % title)


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        sink = desk.midi_probe("Sink", inputs=["in"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "startupRoutePreset": "Keys"}})
        desk.seed_json("config.json", {"ports": [
            {"uniqueId": SRC, "endpointName": "Src", "endpointId": "jack:Src:out", "name": "out", "direction": 1,
             "group": 0, "enabled": True},
            {"uniqueId": SINK, "endpointName": "Sink", "endpointId": "jack:Sink:in", "name": "in", "direction": 2,
             "group": 0, "enabled": True}]})
        desk.seed_json("presets/Keys.routes.json",
                       {"routes": [{"uniqueId": ROUTE, "name": "Keys", "inputs": [SRC], "outputs": [SINK]}]})
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                       "routeStates": [[ROUTE, {"configurationVisible": True}]]})
        desk.seed_layout({"###route_config_%d" % ROUTE: CONFIG_WINDOW, "###modifier_editor_%d" % ROUTE: EDITOR_WINDOW})
        desk.seed_placement()
        desk.start()
        config, editor = "###route_config_%d" % ROUTE, editor_window(ROUTE)
        edit = desk.item(config, "##edit_modifiers", "##knob_button", what="the route's edit-modifiers button")
        desk.wait_for_screen(lambda s: [], "modifiers-route.png")
        desk.focus_window()
        src.wait_connected("out")
        sink.wait_connected("in")
        play(src, sink, "90 3c 64", "80 3c 00")

        # 1. The editor from the route's configuration; Transpose one octave up.
        desk.click(*edit.disc_side, hover=KNOB_HOVERED, what="the route's edit-modifiers button")
        add_modifier_to(desk, editor, "Transpose")
        knob = desk.item(editor, tr("modifier.transpose_octaves") + "##transpose_octaves", "##knob",
                         what="the Transpose section's octaves knob").disc
        # From the disc's lower left; one octave up grows the arc past the top, on the right.
        drag_up(desk, (knob[0] - 20, knob[1] + 20), 12, (knob[0] + 4, knob[1] - 42, 20, 16))
        desk.wait_for_screen(lambda s: [], "modifiers-transpose.png")
        play(src, sink, "90 48 64", "80 48 00")

        # 2. Channel 5.
        collapse_section(desk, editor, "Transpose")
        add_modifier_to(desk, editor, "Channel")
        knob = desk.item(editor, tr("modifier.output_channel") + "##output_channel", "##knob",
                         what="the Channel section's channel knob").disc
        # From the disc's lower right; channel 5 grows the arc on the left.
        drag_up(desk, (knob[0] + 20, knob[1] + 20), 54, (knob[0] - 42, knob[1] - 30, 14, 50))
        desk.wait_for_screen(lambda s: [], "modifiers-channel.png")
        play(src, sink, "94 48 64", "84 48 00")

        # 3. A script typed into the Lua editor; its test result in the success colour.
        collapse_section(desk, editor, "Channel")
        add_modifier_to(desk, editor, "Lua Script")
        script = desk.item(editor, "##lua_script", what="the script field")
        field = script.center
        desk.move(*field)
        desk.item(editor, "##lua_script", until=lambda f: f.hovered, what="the script field hovered")
        desk.click(*field, hover=None, what="the script field")
        desk.key("ctrl+a", "BackSpace")
        desk.type_text(SCRIPT)
        # The test result shows below the field.
        box = (script.rect[0], script.rect[3], script.rect[2] - 40, script.rect[3] + 220)
        desk.wait_for(lambda s: desk.has_color(s, box, SUCCESS, 12), "the script's test result in the success colour")
        desk.wait_for_screen(lambda s: [], "modifiers-lua.png")
        play(src, sink, "94 49 64", "84 49 00")

        # 4. Saved as a preset, initialised, loaded back: the same notes.
        save = desk.item(editor, "###save_modifier_preset", "##knob_button", what="Save Preset")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="Save Preset")
        save = desk.item(editor, "###save_modifier_preset", tr("common.save") + "##preset_save", "##knob_button",
                         what="the save-preset popup's Save")
        desk.type_text("Shaped")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the popup's Save")
        saved = desk.wait_for_json("presets/Shaped.modifiers.json", lambda d: len(d["modifiers"]) == 3,
                                   "the three modifiers saved")
        initialize = desk.item(editor, "###initialize_modifiers", "##knob_button", what="Initialize")
        desk.click(*initialize.disc_side, hover=KNOB_HOVERED, what="Initialize")
        desk.item(editor, "modifier_header", "##header", present=False, what="every section")
        play(src, sink, "90 3c 64", "80 3c 00")
        pick(desk, editor, "modifier_presets", "Shaped")
        for name in SECTIONS:
            desk.item(editor, "modifier_header", label=name, what="the %s section loaded" % name)
        desk.wait_for_screen(lambda s: [], "modifiers-loaded.png")
        play(src, sink, "94 49 64", "84 49 00")
        if desk.read_json("presets/Shaped.modifiers.json") != saved:
            desk.fail("loading the preset changed its file")

        desk.terminate()
        src.close()
        sink.close()
    print("modifier editor scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
