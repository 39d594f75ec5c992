#!/usr/bin/env python3
"""Screenshots of the routing, route configuration, modifier editor and settings windows at their
default place and size (a 1280 x 800 main window, nothing seeded in ui.ini), one program run per
window and language (run inside scripts/with-jack). The routes carry long names and a velocity
curve that compresses and expands, so texts that could be cut short are on screen. Then the global
scale window and a scale modifier's editor, each with its list of scales open.

Usage: layout_screenshots.py PROGRAM SCREENSHOT_FOLDER LANGUAGE...
"""
from harness import ORIGIN, Colors, Desktop, near, run, tr

ROUTE = 7001
LONG_NAME = "Upper manual strings, layered with the pads, under a route name long enough to reach the help icon of the title bar"
WINDOWS = {
    "routing": {"routingVisible": True},
    "route-configuration": {"routeStates": [[ROUTE, {"configurationVisible": True}]]},
    "modifier-editor": {"routeStates": [[ROUTE, {"editorVisible": True}]]},
    "settings": {"settingsVisible": True},
    "global-scale": {"globalScaleVisible": True},
    "scale-modifier": {"routeStates": [[ROUTE, {"editorVisible": True}]]},
}
# The scale lists, opened by their pickers: (window, picker) for the runs that open one.
SCALE_LISTS = {"global-scale": ("###global_scale", "global_scale_type"),
               "scale-modifier": ("###modifier_editor_%d" % ROUTE, "modifier_scale_type")}


def settled_screenshot(desk, check, png, looks=10):
    """Waits until check(screen) finds no problem and the program's area stays the same over
    `looks` consecutive looks (a slow frame cannot pass for a settled one), then saves png. The
    pointer rests first on the empty main area, where it opens no tooltip."""
    desk.move(ORIGIN[0] + desk.client_size[0] - 60, ORIGIN[1] + desk.client_size[1] - 80)
    state = {"last": None, "same": 0}

    def settled(screen):
        problems = check(screen)
        settled.problem = "; ".join(problems) or "still changing"
        region = screen.region_bytes(ORIGIN[0], ORIGIN[1], desk.client_size[0], desk.client_size[1])
        state["same"] = state["same"] + 1 if region == state["last"] and not problems else 0
        state["last"] = region
        return screen if state["same"] >= looks else None
    settled.problem = None
    screen = desk.wait_for(settled, png)
    desk.save_screenshot(png, screen)
    return screen.region_bytes(ORIGIN[0], ORIGIN[1], desk.client_size[0], desk.client_size[1])


def page_through(desk, window, check, name, pages=12):
    """Screenshots of the window a few wheel turns apart, from its top until it scrolls no further."""
    frame = desk.item(window, what="the window %s" % window)
    last = None
    for page in range(1, pages + 1):
        desk.move(*frame.center)
        for _ in range(4):
            desk.input.button(5, True)
            desk.input.button(5, False)
        shown = settled_screenshot(desk, check, "%s-page%d.png" % (name, page))
        if shown == last:
            break
        last = shown


def scroll_to(desk, window, *path):
    """Turns the wheel over the window until the item at path is wholly in view; returns it."""
    frame = desk.item(window, what="the window %s" % window)
    for _ in range(60):
        desk.item(window, once=True)  # a frame drawn after the last turn of the wheel
        item = desk.item(window, *path, once=True)
        if item is not None and item.visible == item.rect:
            return item
        desk.move(*frame.center)
        desk.input.button(5, True)
        desk.input.button(5, False)
    desk.fail("never scrolled %s into view in %s" % ("/".join(path), window))


def main(argv):
    program, shots, *languages = argv
    for language in languages or ["en-US"]:
        for window, flags in WINDOWS.items():
            with Desktop(program, shots) as desk:
                desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "language": language,
                                                              "checkForUpdatesOnStartup": False,
                                                              "startupRoutePreset": "Long"}})
                curve = {"type": 0, "curveType": 7, "curveStrength": 0.4}
                if window == "scale-modifier":
                    curve = {"type": 3, "scaleUsesGlobal": False, "scaleRoot": 2, "scaleType": 1}
                desk.seed_json("presets/Long.routes.json", {"routes": [
                    {"uniqueId": ROUTE, "name": LONG_NAME, "modifiers": [curve]},
                    {"name": "Bass", "enabled": False}]})
                editor = {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                          "globalScaleVisible": False, "visualizerVisible": False, "settingsVisible": False}
                editor.update(flags)
                desk.seed_json("editor.json", editor)
                desk.seed_placement()
                desk.start()
                title = (ORIGIN[0] + 3, ORIGIN[1] + 50)  # the title bar's left end, left of its icon

                def drawn(screen):
                    color = screen.pixel(*title)
                    if near(color, Colors.TITLE_ACTIVE) or near(color, Colors.WINDOW_BG):
                        return []
                    return ["no title bar at %s: %s" % (title, color)]
                settled_screenshot(desk, drawn, "%s-%s.png" % (window, language))
                editor = "###modifier_editor_%d" % ROUTE
                if window == "modifier-editor":
                    # The curve's knobs lie below the filters: the wheel scrolls down to them.
                    caption = tr("modifier.curve_blend", language) + "##curve_blend"
                    scroll_to(desk, editor, caption, "##knob")
                    settled_screenshot(desk, drawn, "%s-%s-knobs.png" % (window, language))
                    caption = tr("modifier.max_output_velocity", language) + "##max_output"
                    scroll_to(desk, editor, caption, "##knob")
                    settled_screenshot(desk, drawn, "%s-%s-ranges.png" % (window, language))
                if window == "settings":
                    page_through(desk, "###settings", drawn, "%s-%s" % (window, language))
                if window in SCALE_LISTS:
                    scales, picker = SCALE_LISTS[window]
                    if window == "scale-modifier":
                        scroll_to(desk, editor, picker, "##knob_button")
                    opener = desk.item(scales, picker, "##knob_button", what="the %s picker" % picker)
                    desk.click(*opener.disc_side, hover=Colors.KNOB_HOVERED, what="the %s picker" % picker)
                    desk.item(scales, picker, "##filtered_popup", "##filter", what="the %s list" % picker)
                    settled_screenshot(desk, drawn, "%s-%s-list.png" % (window, language))
                desk.close_window()
                desk.wait_for_exit()
    print("screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
