#!/usr/bin/env python3
"""The default layout's parts hold their windows, and a part's tabs stay in reach (run inside
scripts/with-jack), with nothing seeded in ui.ini:
 1. at a 640 x 400 and a 1280 x 800 main window, with the routing, route configuration and
    settings windows in the main part, the ports window and a modifier preview in the side part
    and the keyboard in the bottom part, every window lies inside its part of the area between
    the menu bar and the status bar (the route configuration and the preview have minimum sizes
    larger than their parts); the parts share the area 60 : 40 both ways, except that each keeps
    four frame heights across a line (the bottom part at 640 x 400);
 2. at 1280 x 800, the settings window, dragged up by its title bar onto the tabs above the main
    part, stops below them with its title bar in view, and the tabs stay in front: a click on
    the routing window's tab brings the routing window to the front;
 3. a ui.ini with the parts' shares at 0.0001 / 0.9999 and the settings window placed over the
    narrow main part and the side part: every tab of the main part brings its window in front of
    the settings window;
 4. a ui.ini saved in a 1280 x 800 main window (settings placed toward its lower right, the ports
    window at 5000, 5000) opened at 800 x 600: every window lies inside the area, and each is one
    click (on its tab, or on its title where it shows) from the front.
Where windows are comes from the program's item report, what is in front from the pointer's
hover as the program saw it.

Usage: layout_parts_scenario_test.py PROGRAM SCREENSHOT_FOLDER
"""
from harness import ORIGIN, Desktop, imgui_hash, run

ROUTE = 7001
SMALL = (640, 400)
MAIN, SIDE, BOTTOM = "main", "side", "bottom"
WINDOWS = {"###routing": MAIN, "###route_config_%d" % ROUTE: MAIN, "###settings": MAIN,
           "###midi_ports": SIDE, "###onscreen_keyboard": BOTTOM}


def line_at(low, high, least):
    """Where a line lies between low and high: 40 % of the way back from high, but with at least
    `least` on either side where there is room for that, halfway otherwise."""
    extent = high - low
    if 2 * least > extent:
        return low + extent / 2
    return high - min(max(0.4 * extent, least), extent - least)


def parts(area, least):
    """The three parts' rectangles (x0, y0, x1, y1) of the main area: 60 % wide and high on top."""
    x0, y0, x1, y1 = area
    split_x, split_y = line_at(x0, x1, least), line_at(y0, y1, least)
    return {MAIN: (x0, y0, split_x, split_y), SIDE: (split_x, y0, x1, split_y), BOTTOM: (x0, split_y, x1, y1)}


def outside(rect, part):
    """How far rect runs past part on each side it does, in pixels (one pixel of rounding allowed)."""
    sides = (("left", part[0] - rect[0]), ("top", part[1] - rect[1]), ("right", rect[2] - part[2]),
             ("bottom", rect[3] - part[3]))
    return ["%s by %d" % (side, over) for side, over in sides if over > 1]


def start(desk):
    desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                  "startupRoutePreset": "Layout"}})
    desk.seed_json("presets/Layout.routes.json", {"routes": [
        {"uniqueId": ROUTE, "name": "Strings", "modifiers": [{"type": 0, "curveType": 7, "curveStrength": 0.4}]}]})
    desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": True, "keyboardVisible": True,
                                   "settingsVisible": True, "globalScaleVisible": False,
                                   "visualizerVisible": False, "remoteControlVisible": False,
                                   "routeStates": [[ROUTE, {"configurationVisible": True,
                                                            "modifierPreviewVisible": True}]]})
    desk.seed_placement()
    desk.start()


def check_parts(desk, shot):
    """Waits until every window lies inside its part; returns the parts' rectangles."""
    area = desk.item("##KorvaneMainArea", what="the main area")
    # The status bar below the area is one frame high.
    least = 4 * (ORIGIN[1] + desk.client_size[1] - area.rect[3])
    rects = parts(area.rect, least)
    windows = dict(WINDOWS)
    windows[desk.window_named("###modifier_preview_")] = SIDE

    def inside(_):
        problems = []
        for name, part in windows.items():
            window = desk.item(name, once=True)
            if window is None:
                problems.append("%s not drawn" % name)
                continue
            over = outside(window.rect, rects[part])
            if over:
                problems.append("%s at %s runs out of the %s part %s: %s" % (
                    name, window.rect, part, tuple(round(v) for v in rects[part]), ", ".join(over)))
        inside.problem = "; ".join(problems)
        return not problems
    inside.problem = None
    desk.wait_for(inside, "every window inside its part")
    desk.save_screenshot(shot)
    return rects


def placed(name, x, y, w, h):
    """A ui.ini line placing window `name` ("###..." id) at x, y (relative to the area), w x h."""
    return "%08X=%d,%d,%d,%d\n" % (imgui_hash(name, 0), x, y, w, h)


def start_placed(desk, ini, editor):
    desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False}})
    flags = {"portsVisible": True, "routingVisible": True, "keyboardVisible": True, "settingsVisible": True,
             "globalScaleVisible": False, "visualizerVisible": False, "remoteControlVisible": False,
             "logVisible": False}
    flags.update(editor)
    desk.seed_json("editor.json", flags)
    with open(desk.path("ui.ini"), "w") as out:
        out.write(ini)
    desk.seed_placement()
    desk.start()


def over(desk, name, at):
    """Whether the program, on frames after the pointer moved to `at`, saw it over window `name`."""
    desk.move(*at)
    desk.caught_up()
    window = desk.item(name, once=True)
    return window is not None and window.hovered


def wait_front(desk, name, at, what):
    def front(_):
        front.problem = "the pointer at %s is not over %s" % (at, name)
        return over(desk, name, at)
    front.problem = None
    desk.wait_for(front, what)


def overlap_center(a, b):
    return ((max(a.rect[0], b.rect[0]) + min(a.rect[2], b.rect[2])) // 2,
            (max(a.rect[1], b.rect[1]) + min(a.rect[3], b.rect[3])) // 2)


def tab_of(desk, name):
    """The tab of window `name` in any part's strip, or None."""
    for part in range(3):
        found = desk.item("##layout_tabs_%d" % part, "###tab_%08X" % imgui_hash(name, 0), once=True)
        if found is not None:
            return found
    return None


def main_tabs_over_placed(program, shots):
    """3. Narrow main part, settings placed over it and the side part: each main tab brings its
    window in front of the settings window."""
    ini = ("[KorvaneLayout][Placed]\n" + placed("###settings", 40, 60, 500, 400) +
           "\n[KorvaneLayout][Parts]\nBottom=0.0001\nSide=0.9999\n")
    main_part = ("###routing", "###global_scale", "###visualizer", "###log")
    with Desktop(program, shots) as desk:
        start_placed(desk, ini, {"globalScaleVisible": True, "visualizerVisible": True, "logVisible": True})
        desk.item("##layout_tabs_0", what="the main part's tabs")
        for name in main_part:
            found = desk.item("##layout_tabs_0", "###tab_%08X" % imgui_hash(name, 0), what="the tab of %s" % name)
            desk.click(*found.center, hover=None, what="the main part's tab of %s" % name)
            at = overlap_center(desk.item(name), desk.item("###settings"))
            wait_front(desk, name, at, "%s in front of the placed settings window after its tab" % name)
        desk.save_screenshot("parts-narrow-main-tabs.png")


def smaller_main_window(program, shots):
    """4. A layout saved at 1280 x 800 opened at 800 x 600."""
    ini = ("[KorvaneLayout][Placed]\n" + placed("###settings", 700, 400, 500, 350) +
           placed("###midi_ports", 5000, 5000, 400, 300) + "\n")
    windows = ("###routing", "###settings", "###midi_ports", "###onscreen_keyboard")
    with Desktop(program, shots, client=(800, 600)) as desk:
        start_placed(desk, ini, {})
        area = desk.item("##KorvaneMainArea", what="the main area").rect

        def inside(_):
            problems = []
            for name in windows:
                window = desk.item(name, once=True)
                if window is None:
                    problems.append("%s not drawn" % name)
                    continue
                over_by = outside(window.rect, area)
                if over_by:
                    problems.append("%s at %s runs out of the area %s: %s" % (name, window.rect, area,
                                                                             ", ".join(over_by)))
            inside.problem = "; ".join(problems)
            return not problems
        inside.problem = None
        desk.wait_for(inside, "every window inside the area")
        desk.save_screenshot("parts-opened-smaller.png")
        for name in windows:
            window = desk.item(name)
            found = tab_of(desk, name)
            if found is not None:
                desk.click(*found.center, hover=None, what="the tab of %s" % name)
            else:
                # A point of its title bar, past its collapse arrow and icon, where it shows.
                points = [(x, window.rect[1] + 8) for x in range(window.rect[0] + 60, window.rect[2] - 70, 40)]
                shown = next((p for p in points if over(desk, name, p)), None)
                if shown is None:
                    desk.fail("%s at %s has no tab and no part of its title in view" % (name, window.rect))
                desk.click(*shown, hover=None, what="the title of %s" % name)
            # Its title bar, which the parts' tab strips leave in view.
            window = desk.item(name)
            wait_front(desk, name, (window.rect[0] + 60, window.rect[1] + 8), "%s in front after one click" % name)


def main(argv):
    program, shots = argv[0], argv[1]
    # 1. Every window inside its part, at the default size and at the layout scenario's small one.
    with Desktop(program, shots, client=SMALL) as desk:
        start(desk)
        check_parts(desk, "layout-parts-small.png")
    with Desktop(program, shots) as desk:
        start(desk)
        rects = check_parts(desk, "layout-parts.png")

        # 2. Settings in front through its tab, then dragged up onto the tabs by its title bar.
        def tab(name):
            return desk.item("##layout_tabs_0", "###tab_%08X" % imgui_hash(name, 0), what="the tab of %s" % name)
        settings_tab = tab("###settings")
        desk.click(*settings_tab.center, hover=None, what="the settings tab")
        settings = desk.item("###settings")
        top = rects[MAIN][1]
        grab = (settings.rect[0] + settings.width // 2, settings.rect[1] + 8)

        def front(name, at):
            """Whether the program saw the pointer at `at` over window `name` (in front there)."""
            desk.move(*at)
            window = desk.item(name, once=True)
            return window is not None and window.hovered

        desk.wait_for(lambda _: front("###settings", grab), "settings in front")
        strip = desk.item("##layout_tabs_0", what="the main part's tabs")
        # Released once the program has drawn frames after the last motion.
        desk.drag(*grab, 0, round(top) - grab[1] + 4, hover=None, what="the settings window's title bar",
                  drawn=lambda _: desk.caught_up() or True)
        desk.caught_up()
        settings = desk.item("###settings")
        desk.save_screenshot("layout-dragged-onto-tabs.png")
        if settings.rect[1] < strip.rect[3] - 1:
            desk.fail("the settings window at %s lies over the tabs at %s" % (settings.rect, strip.rect))

        routing_tab = tab("###routing")
        desk.click(*routing_tab.center, hover=None, what="the routing tab")
        routing = desk.item("###routing")
        configuration = desk.item("###route_config_%d" % ROUTE)
        # A point the routing, route configuration and settings windows all cover.
        both = ((max(routing.rect[0], configuration.rect[0]) + min(routing.rect[2], configuration.rect[2])) // 2,
                (max(routing.rect[1], configuration.rect[1]) + min(routing.rect[3], configuration.rect[3])) // 2)

        def routing_front(_):
            routing_front.problem = "the pointer at %s is not over the routing window" % (both,)
            return front("###routing", both)
        routing_front.problem = None
        desk.wait_for(routing_front, "the routing window in front after a click on its tab")
        desk.save_screenshot("layout-tab-clicked.png")

    main_tabs_over_placed(program, shots)
    smaller_main_window(program, shots)


if __name__ == "__main__":
    run(main)
