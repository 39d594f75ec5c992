#!/usr/bin/env python3
"""Screenshots of the routing, route configuration, modifier editor and settings windows at their
default place and size (a 1280 x 800 main window, nothing seeded in ui.ini), one program run per
window and language (run inside scripts/with-jack). The routes carry long names and a velocity
curve that compresses and expands, so texts that could be cut short are on screen.

Usage: layout_screenshots.py PROGRAM SCREENSHOT_FOLDER LANGUAGE...
"""
from harness import ORIGIN, Colors, Desktop, near, run

ROUTE = 7001
LONG_NAME = "Upper manual strings, layered with the pads, under a route name long enough to reach the help icon of the title bar"
WINDOWS = {
    "routing": {"routingVisible": True},
    "route-configuration": {"routeStates": [[ROUTE, {"configurationVisible": True}]]},
    "modifier-editor": {"routeStates": [[ROUTE, {"editorVisible": True}]]},
    "settings": {"settingsVisible": True},
}


def settled_screenshot(desk, check, png, looks=10):
    """Waits until check(screen) finds no problem and the program's area stays the same over
    `looks` consecutive looks (a slow frame cannot pass for a settled one), then saves png."""
    state = {"last": None, "same": 0}

    def settled(screen):
        problems = check(screen)
        settled.problem = "; ".join(problems) or "still changing"
        region = screen.region_bytes(ORIGIN[0], ORIGIN[1], desk.client_size[0], desk.client_size[1])
        state["same"] = state["same"] + 1 if region == state["last"] and not problems else 0
        state["last"] = region
        return screen if state["same"] >= looks else None
    settled.problem = None
    desk.save_screenshot(png, desk.wait_for(settled, png))


def main(argv):
    program, shots, *languages = argv
    for language in languages or ["en-US"]:
        for window, flags in WINDOWS.items():
            with Desktop(program, shots) as desk:
                desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "language": language,
                                                              "checkForUpdatesOnStartup": False,
                                                              "startupRoutePreset": "Long"}})
                curve = {"type": 0, "curveType": 7, "curveStrength": 0.4}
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
                if window == "modifier-editor":
                    # The curve's knobs lie below the filters: the wheel scrolls down to them.
                    desk.move(ORIGIN[0] + 400, ORIGIN[1] + 400)
                    for _ in range(8):
                        desk.input.button(5, True)
                        desk.input.button(5, False)
                    settled_screenshot(desk, drawn, "%s-%s-knobs.png" % (window, language))
                desk.close_window()
                desk.wait_for_exit()
    print("screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
