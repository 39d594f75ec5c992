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
from harness import ORIGIN, Colors, Desktop, near, rgb, run, tr
from routing_scenario_test import KNOB, KNOB_HOVERED, KNOB_ON, PICKER_FIRST_ITEM, knob_at


def fnv1a64(text):
    value = 0xcbf29ce484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


ROUTE = 1001
# A port's id: FNV-1a of its endpoint id, group and direction (1 input, 2 output).
SRC, SINK = fnv1a64("jack:Src:out:0:1"), fnv1a64("jack:Sink:in:0:2")
SCREEN, CLIENT = (2000, 1600), (1800, 1450)
CONFIG_WINDOW = (10, 40, 700, 1080)
EDITOR_WINDOW = (720, 40, 1060, 1380)
EDIT_MODIFIERS = (335, 420)
ADD = (1080, 210)
SAVE = (909, 210)
SAVE_BUTTON = (203, 78)        # the save-preset popup's Save, from the point the popup opened at
INITIALIZE = (1023, 210)
LOAD = (853, 210)
PRESET_ITEM = (150, 102)       # the preset picker's first item, below its group's row
HEADER_PITCH = 54              # between collapsed section headers
FIRST_HEADER_Y = 313
NUMBER_X = 853                 # a section header's number disc
HEADER_CLICK_X = 1700          # on a header row, clear of its controls
SETTINGS_KNOB_Y = 642          # the first knob row of a section's settings, below its header
OCTAVES_X, CHANNEL_X = 1408, 1350
SCRIPT_FIELD = (1300, 532 + 110)
SCROLL_BAR_X = 1840
RESULT_BOX = (1150, 532 + 200, 1800, 532 + 420)
SUCCESS = rgb((0.52, 0.9, 0.62))
SCRIPT = "function onNoteOn(n, v, c, i) return n + 1 end"


def number_disc_at(screen, x, y):
    """An inline knob disc (a section's number) above and below its digit."""
    return all(any(near(screen.pixel(x, y + dy), c, 6) for c in (KNOB, KNOB_HOVERED, KNOB_ON)) for dy in (-6, 6))


def play(src, sink, note_on, note_off):
    src.send("out", "90 3c 64")
    src.send("out", "80 3c 00")
    sink.wait_for_midi("in", [note_on, note_off])


def add_modifier(desk, name):
    desk.click(*ADD, hover=KNOB_HOVERED, what="Add Modifier")
    item = (ADD[0] + PICKER_FIRST_ITEM[0], ADD[1] + PICKER_FIRST_ITEM[1])
    desk.wait_for(lambda s: near(s.pixel(*item), Colors.POPUP_BG), "the modifier type picker")
    desk.type_text(name)
    desk.click(*item, hover=Colors.HOVERED, what="the picker's %s item" % name)


def editor_window(route, output=None):
    """The ImGui name of a route's modifier editor, or of one output's own chain editor."""
    if output is None:
        return "###modifier_editor_%d" % route
    return "###modifier_editor_output_modifiers_%d_%d" % (route, output)


def pick(desk, window, picker, name, hover=KNOB_HOVERED):
    """Opens the picker `picker` (its knob) in `window`, types `name` into its filter and clicks the
    entry whose text ends with it."""
    opener = desk.item(window, picker, "##knob_button")
    desk.click(*opener.disc_side, hover=hover, what="the %s picker" % picker)
    field = desk.item(window, picker, "##filtered_popup", "##filter", what="the %s picker's filter" % picker)
    desk.type_text(name)
    # Filtered: the entry is the first row below the field.
    entry = desk.item(window, picker, "##filtered_popup", label=name,
                      until=lambda e: field.rect[3] <= e.rect[1] < field.rect[3] + e.height,
                      what="the %s picker's %s entry first" % (picker, name))
    desk.click(*entry.at(-16, entry.height // 2), hover=Colors.HOVERED, what="the %s picker's %s entry" % (picker, name))
    desk.item(window, picker, "##filtered_popup", "##filter", present=False, what="the %s picker closed" % picker)


def add_modifier_to(desk, window, name):
    pick(desk, window, "add_modifier_type", name)


def drag_up(desk, press, pixels, watch):
    """Drags a knob up from the press point (on the disc): presses once the program shows the disc
    hovered, releases once the watched part of its ring has changed (the value moved) and holds
    still, so the press, the motion and the release land in different frames."""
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


def collapse(desk, header_y):
    below = header_y + 132  # the section's Filtering header disc
    desk.click(HEADER_CLICK_X, header_y, hover=None, what="the section header")
    desk.wait_for(lambda s: not knob_at(s, (NUMBER_X - 10, below)), "the section collapsed")


def next_header(desk, after_y):
    def found(screen):
        for y in range(after_y + 30, after_y + 120):
            if number_disc_at(screen, NUMBER_X, y):
                return y
        return None
    return desk.wait_for(found, "the next section's header")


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
        desk.wait_for_screen(lambda s: [] if knob_at(s, EDIT_MODIFIERS) else ["no route configuration"],
                             "modifiers-route.png")
        desk.focus_window()
        play(src, sink, "90 3c 64", "80 3c 00")

        # 1. The editor from the route's configuration; Transpose one octave up.
        desk.click(*EDIT_MODIFIERS, hover=KNOB_HOVERED, what="the route's edit-modifiers button")
        desk.wait_for(lambda s: knob_at(s, ADD), "the modifier editor's Add button")
        add_modifier(desk, "Transpose")
        header = FIRST_HEADER_Y
        desk.wait_for(lambda s: number_disc_at(s, NUMBER_X, header), "the Transpose section")
        knob = (OCTAVES_X, header + SETTINGS_KNOB_Y)
        # From the disc's lower left; one octave up grows the arc past the top, on the right.
        drag_up(desk, (knob[0] - 20, knob[1] + 20), 12, (knob[0] + 4, knob[1] - 42, 20, 16))
        desk.wait_for_screen(lambda s: [], "modifiers-transpose.png")
        play(src, sink, "90 48 64", "80 48 00")

        # 2. Channel 5.
        collapse(desk, header)
        add_modifier(desk, "Channel")
        header = next_header(desk, header)
        knob = (CHANNEL_X, header + SETTINGS_KNOB_Y)
        # From the disc's lower right; channel 5 grows the arc on the left.
        drag_up(desk, (knob[0] + 20, knob[1] + 20), 54, (knob[0] - 42, knob[1] - 30, 14, 50))
        desk.wait_for_screen(lambda s: [], "modifiers-channel.png")
        play(src, sink, "94 48 64", "84 48 00")

        # 3. A script typed into the Lua editor; its test result in the success colour.
        collapse(desk, header)
        add_modifier(desk, "Lua")
        header = next_header(desk, header)
        field = (SCRIPT_FIELD[0], header + SCRIPT_FIELD[1])
        # The field shows its scroll bar once the program has seen the pointer over it.
        strip = (SCROLL_BAR_X, header + SCRIPT_FIELD[1] - 40, 4, 80)
        unhovered = desk.screen().region_bytes(*strip)
        desk.move(*field)
        desk.wait_for(lambda s: s.region_bytes(*strip) != unhovered, "the script field hovered")
        desk.click(*field, hover=None, what="the script field")
        desk.key("ctrl+a", "BackSpace")
        desk.type_text(SCRIPT)
        box = (RESULT_BOX[0], header + RESULT_BOX[1], RESULT_BOX[2], header + RESULT_BOX[3])
        desk.wait_for(lambda s: desk.has_color(s, box, SUCCESS, 12), "the script's test result in the success colour")
        desk.wait_for_screen(lambda s: [], "modifiers-lua.png")
        play(src, sink, "94 49 64", "84 49 00")

        # 4. Saved as a preset, initialised, loaded back: the same notes.
        desk.click(*SAVE, hover=KNOB_HOVERED, what="Save Preset")
        save = (SAVE[0] + SAVE_BUTTON[0], SAVE[1] + SAVE_BUTTON[1])
        desk.wait_for(lambda s: knob_at(s, save), "the save-preset popup")
        desk.type_text("Shaped")
        desk.click(*save, hover=KNOB_HOVERED, what="the popup's Save")
        saved = desk.wait_for_json("presets/Shaped.modifiers.json", lambda d: len(d["modifiers"]) == 3,
                                   "the three modifiers saved")
        desk.click(*INITIALIZE, hover=KNOB_HOVERED, what="Initialize")
        desk.wait_for(lambda s: not number_disc_at(s, NUMBER_X, FIRST_HEADER_Y), "the chain emptied")
        play(src, sink, "90 3c 64", "80 3c 00")
        desk.click(LOAD[0] - 10, LOAD[1] + 10, hover=KNOB_HOVERED, what="Load Preset")  # beside its white glyph
        item = (LOAD[0] + PRESET_ITEM[0], LOAD[1] + PRESET_ITEM[1])
        empty = (LOAD[0] + 200, LOAD[1] + 125)
        desk.wait_for(lambda s: near(s.pixel(*empty), Colors.POPUP_BG), "the preset picker")
        desk.type_text("Shaped")
        desk.click(*item, hover=Colors.HOVERED, what="the picker's Shaped item")
        desk.wait_for_screen(lambda s: [] if all(number_disc_at(s, NUMBER_X, FIRST_HEADER_Y + k * HEADER_PITCH)
                                                 for k in range(3)) else ["not three sections"],
                             "modifiers-loaded.png")
        play(src, sink, "94 49 64", "84 49 00")
        if desk.read_json("presets/Shaped.modifiers.json") != saved:
            desk.fail("loading the preset changed its file")

        desk.terminate()
        src.close()
        sink.close()
    print("modifier editor scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
