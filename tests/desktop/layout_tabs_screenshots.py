#!/usr/bin/env python3
"""Screenshots of a crowded main part at 1280 x 800 (run inside scripts/with-jack): the routing,
settings, global scale and visualizer windows and the modifier editors of three routes whose names
begin alike, so the part's tabs must shrink; then one shrunk tab
hovered, its whole title in the tooltip; then the visualizer brought to the front by its tab, its
route caption whole. One program run per language.

Usage: layout_tabs_screenshots.py PROGRAM SCREENSHOT_FOLDER LANGUAGE...
"""
from harness import ORIGIN, Desktop, imgui_hash, run

ROUTES = {7001: "Shaped lead", 7002: "Shimmer pad", 7003: "Shaker loop"}
MAIN_TABS = "##layout_tabs_0"


def tab(desk, name):
    return desk.item(MAIN_TABS, "###tab_%08X" % imgui_hash(name, 0), what="the main part's tab of %s" % name)


def still_screenshot(desk, png):
    """Saves png once the program's area is the same over five looks (a tooltip has appeared)."""
    state = {"last": None, "same": 0}

    def settled(screen):
        region = screen.region_bytes(ORIGIN[0], ORIGIN[1], desk.client_size[0], desk.client_size[1])
        state["same"] = state["same"] + 1 if region == state["last"] else 0
        state["last"] = region
        return screen if state["same"] >= 5 else None
    desk.save_screenshot(png, desk.wait_for(settled, png))


def main(argv):
    program, shots, *languages = argv
    for language in languages or ["en-US"]:
        with Desktop(program, shots) as desk:
            desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "language": language,
                                                          "checkForUpdatesOnStartup": False,
                                                          "startupRoutePreset": "Alike"}})
            desk.seed_json("presets/Alike.routes.json", {"routes": [
                {"uniqueId": route, "name": name} for route, name in ROUTES.items()]})
            desk.seed_json("editor.json", {
                "portsVisible": True, "routingVisible": True, "keyboardVisible": True, "settingsVisible": True,
                "globalScaleVisible": True, "visualizerVisible": True, "remoteControlVisible": False,
                "routeStates": [[route, {"editorVisible": True}] for route in ROUTES]})
            desk.seed_placement()
            desk.start()
            editor = tab(desk, "###modifier_editor_7002")
            desk.move(ORIGIN[0] + desk.client_size[0] - 60, ORIGIN[1] + desk.client_size[1] - 80)
            still_screenshot(desk, "crowded-tabs-%s.png" % language)
            desk.move(*editor.center)
            still_screenshot(desk, "crowded-tabs-tooltip-%s.png" % language)
            desk.click(*tab(desk, "###visualizer").center, hover=None, what="the visualizer's tab")
            desk.move(ORIGIN[0] + desk.client_size[0] - 60, ORIGIN[1] + desk.client_size[1] - 80)
            still_screenshot(desk, "visualizer-%s.png" % language)
            desk.close_window()
            desk.wait_for_exit()
    print("screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
