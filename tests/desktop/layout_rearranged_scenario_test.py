#!/usr/bin/env python3
"""Windows a user rearranges stay one click from the front, and the parts take the room the user
gives them (run inside scripts/with-jack), at 1280 x 800 with nothing seeded in ui.ini:
 1. four windows in the main part: the settings window dragged 30 px by its title bar keeps its
    tab; after a click on the routing window's tab puts the routing window in front, one click on
    the settings tab brings the settings window back to the front;
 2. the line between the main and the bottom part dragged down: the routing window shows more
    routes, it and the keyboard window below follow the line; dragged up again, both follow back;
 3. after a restart the line is where the user left it and the settings window still has its tab;
 2b. each line thrown with the pointer onto the screen's edge (past the main window) stops at its
    limit on the pointer's side, the windows on either side following it, and stays there when
    released there and the pointer comes back over the main part;
 4. the settings window dragged down over the side and bottom parts and resized there, so no part
    holds it: one click on the title of the ports window, which never moved, brings it in front;
 5. the ports window, alone in the side part, dragged 200 px toward the main part by its title bar:
    a click on the routing window's tab brings the routing window in front of it, one click on its
    title where it shows brings it back in front over the main part and on the line between the
    parts; a click on its title there takes it to the ports window and leaves the line where it was;
 2c. under a window manager (openbox), the main window maximised: each line dragged with the
    pointer on the screen's edge (the window's last row or column) stops at its limit, the windows
    on either side following it.
Where windows are comes from the program's item report, what is in front from the pointer's
hover as the program saw it.

Usage: layout_rearranged_scenario_test.py PROGRAM SCREENSHOT_FOLDER [LANGUAGE]
"""
from harness import Desktop, Item, imgui_hash, path_matches, run

ROUTING, SETTINGS, KEYBOARD, PORTS = "###routing", "###settings", "###onscreen_keyboard", "###midi_ports"
MAIN_TABS, BOTTOM_LINE, SIDE_LINE = "##layout_tabs_0", "##layout_line_bottom", "##layout_line_side"
SCREEN = (1400, 920)  # room below the main window (100..900) for the pointer past its edge


def start(desk, language):
    desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                  "startupRoutePreset": "Many", "language": language}})
    desk.seed_json("presets/Many.routes.json", {"routes": [{"name": "Route %d" % n} for n in range(1, 21)]})
    desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": True, "keyboardVisible": True,
                                   "settingsVisible": True, "globalScaleVisible": True, "visualizerVisible": True,
                                   "remoteControlVisible": False})
    desk.seed_placement()
    desk.start()


def tab(desk, name):
    return desk.item(MAIN_TABS, "###tab_%08X" % imgui_hash(name, 0), what="the main part's tab of %s" % name)


def in_front(desk, name, covered_by=None, at=None):
    """Waits until the pointer, at a point that window `name` and `covered_by` both cover (or at
    `at`), is over window `name` as the program saw it."""
    if at is None:
        a, b = desk.item(name), desk.item(covered_by)
        at = ((max(a.rect[0], b.rect[0]) + min(a.rect[2], b.rect[2])) // 2,
              (max(a.rect[1], b.rect[1]) + min(a.rect[3], b.rect[3])) // 2)

    def front(_):
        desk.move(*at)
        # Frames begun after the move: a click just sent is over (while its press drags a window
        # the pointer counts as over that window).
        desk.caught_up()
        window = desk.item(name, once=True)
        front.problem = "the pointer at %s is not over %s" % (at, name)
        return window is not None and window.hovered
    front.problem = None
    desk.wait_for(front, "%s in front at %s" % (name, at))


def routes_shown(desk):
    """How many routes the routing window shows whole."""
    names = [Item(r) for r in desk.frame_items() if path_matches(r["path"], ROUTING, ("##route_name_text",))]
    return sum(1 for name in names if name.visible == name.rect)


def drag_line(desk, dy):
    """Drags the line between the main and the bottom part by dy; returns the line's grip after."""
    line = desk.item(BOTTOM_LINE, "##line", what="the line above the bottom part")
    x, y = line.rect[0] + 300, line.center[1]
    def moved(item):
        return item is not None and abs(item.center[1] - (y + dy)) <= 1
    desk.drag(x, y, 0, dy, hover=None, what="the line above the bottom part",
              drawn=lambda _: moved(desk.item(BOTTOM_LINE, "##line", once=True)))
    return desk.item(BOTTOM_LINE, "##line", until=moved)


def check_followed(desk, line, what, side=False):
    """The windows on either side of a line end and begin at it (one grip's width): the routing and
    the keyboard window at the bottom line, the routing and the ports window at the side line."""
    routing, other = desk.item(ROUTING), desk.item(PORTS if side else KEYBOARD)
    at = line.center[0] if side else line.center[1]
    ends, begins = (routing.rect[2], other.rect[0]) if side else (routing.rect[3], other.rect[1])
    if abs(ends - at) > 2 or abs(begins - at) > 2:
        desk.fail("%s: the routing window ends at %d and the %s window begins at %d, the line lies at %d" % (
            what, ends, "ports" if side else "keyboard", begins, at))


def area_limits(desk):
    """Where the bottom and the side line lie at their limit toward the area's bottom and right
    edge: each part keeps four frame heights (the status bar's) across a line."""
    area = desk.item("##KorvaneMainArea", what="the main area")
    least = 4 * desk.item("##KorvaneStatusBar", what="the status bar").height
    return area.rect[3] - least, area.rect[2] - least


def drag_to_screen_edge(desk, name, back_to, shots="rearranged"):
    """Throws a line with the pointer onto the screen's edge in one motion and releases it there:
    it must lie at its limit on that side, the windows on either side following it, and stay
    there when the pointer then comes back over the main part. Then drags it back to back_to."""
    bottom = name == BOTTOM_LINE
    limit = area_limits(desk)[0 if bottom else 1]
    line = desk.item(name, "##line", what="the %s line" % name)
    # The grip's first piece: a moved window that crosses the line leaves a gap in the grip.
    x, y = (line.rect[0] + 300, line.center[1]) if bottom else line.center
    edge = (x, desk.screen_size[1] - 1) if bottom else (desk.screen_size[0] - 1, y)

    def at(item, where):
        return item is not None and abs((item.center[1] if bottom else item.center[0]) - where) <= 2
    # One motion: where the screen's edge lies past the main window, the pointer leaves it before
    # the program holds the pointer for the drag, and the release comes from outside the window.
    desk.drag(x, y, edge[0] - x, edge[1] - y, hover=None, steps=1, what="the %s line to the screen's edge" % name,
              drawn=lambda _: at(desk.item(name, "##line", once=True), limit))
    # Over the main part, away from the line: a drag that outlived its release would take it along.
    away = (x, back_to) if bottom else (back_to, y)
    desk.move(*away)
    desk.caught_up()
    released = desk.item(name, "##line", what="the %s line released on the screen's edge" % name)
    if not at(released, limit):
        desk.fail("released on the screen's edge, then the pointer at %s: the %s line lies at %s, its limit is %d" % (
            away, name, released.rect, limit))
    check_followed(desk, released, "released on the screen's edge", side=not bottom)
    desk.save_screenshot("%s-%s-at-edge-%s.png" % (shots, "bottom" if bottom else "side", desk.language))
    x, y = (x, released.center[1]) if bottom else (released.center[0], y)
    dx, dy = (0, back_to - y) if bottom else (back_to - x, 0)
    desk.drag(x, y, dx, dy, hover=None, what="the %s line back" % name,
              drawn=lambda _: at(desk.item(name, "##line", once=True), back_to))
    desk.caught_up()
    check_followed(desk, desk.item(name, "##line"), "dragged back", side=not bottom)


def maximised_lines(program, shots, language):
    """2c. Under a window manager, the main window maximised: each line dragged with the pointer on
    the screen's edge (the window's last row or column) stops at its limit, the windows on either
    side following it, and stays there when released."""
    with Desktop(program, shots, screen=SCREEN, window_manager=True) as desk:
        desk.language = language
        start(desk, language)
        desk.item(BOTTOM_LINE, "##line", what="the line above the bottom part")
        desk.maximise_window()
        desk.item("##KorvaneMainArea", until=lambda area: area.width == SCREEN[0], what="the maximised main area")
        for name in (BOTTOM_LINE, SIDE_LINE):
            side = name == SIDE_LINE
            line = desk.item(name, "##line", what="the %s line of the maximised window" % name)
            check_followed(desk, line, "maximised", side=side)
            drag_to_screen_edge(desk, name, line.center[0] if side else line.center[1], "rearranged-maximised")


def ports_over_moved_settings(desk):
    """The settings window dragged down and right over the side and bottom parts and resized there
    (no part holds half of it); the ports window never moved: one click on its title, where it
    shows above the settings window, brings it in front of it."""
    desk.click(*tab(desk, SETTINGS).center, hover=None, what="the settings tab")
    in_front(desk, SETTINGS, ROUTING)
    settings, ports = desk.item(SETTINGS), desk.item(PORTS)
    dx, dy = ports.rect[0] - settings.rect[0] - 360, (ports.rect[3] - settings.rect[1]) // 2
    grab = (settings.rect[0] + 80, settings.rect[1] + 8)
    desk.drag(*grab, dx, dy, hover=None, what="the settings window's title bar",
              drawn=lambda _: desk.item(SETTINGS, once=True).rect[:2] == (settings.rect[0] + dx, settings.rect[1] + dy))
    desk.caught_up()
    moved = desk.item(SETTINGS)
    corner = (moved.rect[2] - 3, moved.rect[3] - 3)
    desk.drag(*corner, -60, -40, hover=None, what="the settings window's lower right corner",
              drawn=lambda _: desk.item(SETTINGS, once=True).rect[2:] == (moved.rect[2] - 60, moved.rect[3] - 40))
    desk.caught_up()
    resized = desk.item(SETTINGS)
    if resized.rect[1] <= ports.rect[1] + 30 or resized.rect[0] >= ports.rect[0]:
        desk.fail("the settings window at %s does not lie over the ports window at %s below its title" % (
            resized.rect, ports.rect))
    both = (ports.rect[0] + 60, resized.rect[1] + 60)
    in_front(desk, SETTINGS, at=both)
    title = (ports.rect[0] + ports.width // 2, ports.rect[1] + 8)
    desk.click(*title, hover=None, what="the title of the ports window")
    in_front(desk, PORTS, at=both)
    desk.save_screenshot("rearranged-ports-over-settings-%s.png" % desk.language)
    # One click on its title where it shows brings the settings window back; then it is closed.
    own = (resized.rect[0] + 80, resized.rect[1] + 8)
    desk.click(*own, hover=None, what="the settings window's title")
    in_front(desk, SETTINGS, at=both)
    desk.click(*desk.item(SETTINGS, "#CLOSE").center, hover=None, what="the settings window's close button")
    desk.item(SETTINGS, present=False, what="the settings window closed")


def moved_toward_main(desk, language):
    """The ports window dragged 200 px left, into the main part; a click on the routing window's
    tab brings that window in front of it, one click on its title in its own part brings it back
    in front, where it takes its own clicks on the line between the parts."""
    ports, routing = desk.item(PORTS), desk.item(ROUTING)
    line_x = routing.rect[2]  # the main part's windows end at the line
    grab = (ports.rect[0] + ports.width // 2, ports.rect[1] + 8)
    desk.drag(*grab, -200, 0, hover=None, what="the ports window's title bar",
              drawn=lambda _: desk.item(PORTS, once=True).rect[0] == ports.rect[0] - 200)
    desk.caught_up()
    moved = desk.item(PORTS)
    if moved.rect[0] >= line_x - 150:
        desk.fail("the ports window at %s does not reach into the main part (line at %d)" % (moved.rect, line_x))
    desk.click(*tab(desk, ROUTING).center, hover=None, what="the routing tab")
    title_y = moved.rect[1] + 8
    # Past the title bar's collapse arrow and icon, over the main part; then on the line.
    over_main = (moved.rect[0] + 60, title_y)
    in_front(desk, ROUTING, at=over_main)
    own_part = (line_x + 60, title_y)
    desk.click(*own_part, hover=None, what="the moved ports window's title in its own part")
    in_front(desk, PORTS, at=over_main)
    in_front(desk, PORTS, at=(line_x, title_y))
    desk.save_screenshot("rearranged-ports-moved-%s.png" % language)
    desk.click(*over_main, hover=None, what="the moved ports window's title")
    in_front(desk, PORTS, at=(line_x, title_y))
    desk.click(line_x, title_y, hover=None, what="the moved ports window's title on the line")
    desk.caught_up()
    after, routing_after = desk.item(PORTS), desk.item(ROUTING)
    if after.rect != moved.rect or routing_after.rect[2] != line_x:
        desk.fail("a click on the ports window's title moved it from %s to %s, the line from %d to %d" % (
            moved.rect, after.rect, line_x, routing_after.rect[2]))
    desk.save_screenshot("rearranged-ports-clicked-%s.png" % language)


def main(argv):
    program, shots = argv[0], argv[1]
    language = argv[2] if len(argv) > 2 else "en-US"
    with Desktop(program, shots, screen=SCREEN) as desk:
        desk.language = language
        start(desk, language)
        # 1. The settings window dragged 30 px, buried by the routing window's tab, brought back.
        desk.click(*tab(desk, SETTINGS).center, hover=None, what="the settings tab")
        in_front(desk, SETTINGS, ROUTING)
        settings = desk.item(SETTINGS)
        grab = (settings.rect[0] + settings.width // 2, settings.rect[1] + 8)
        desk.drag(*grab, 30, 0, hover=None, what="the settings window's title bar",
                  drawn=lambda _: desk.item(SETTINGS, once=True).rect[0] == settings.rect[0] + 30)
        desk.caught_up()
        desk.click(*tab(desk, ROUTING).center, hover=None, what="the routing tab")
        in_front(desk, ROUTING, SETTINGS)
        desk.save_screenshot("rearranged-settings-buried.png")
        desk.click(*tab(desk, SETTINGS).center, hover=None, what="the dragged settings window's tab")
        in_front(desk, SETTINGS, ROUTING)
        desk.save_screenshot("rearranged-settings-back.png")

        # 2. The line dragged down, then up: the routing window shows more routes, then fewer.
        desk.click(*tab(desk, ROUTING).center, hover=None, what="the routing tab")
        before = routes_shown(desk)
        line = drag_line(desk, 100)
        check_followed(desk, line, "dragged down")
        lower = routes_shown(desk)
        if lower <= before:
            desk.fail("the routing window shows %d routes after the line moved down, %d before" % (lower, before))
        desk.save_screenshot("rearranged-line-down.png")
        line = drag_line(desk, -60)
        check_followed(desk, line, "dragged up")
        left_at, shown = line.center[1], routes_shown(desk)
        if shown >= lower:
            desk.fail("the routing window shows %d routes after the line moved up, %d before" % (shown, lower))
        drag_to_screen_edge(desk, BOTTOM_LINE, left_at)
        side_at = desk.item(SIDE_LINE, "##line").center[0]
        drag_to_screen_edge(desk, SIDE_LINE, side_at)
        desk.close_window()
        desk.wait_for_exit()

        # 3. Started again: the line where it was left, the settings window's tab there.
        desk.start()
        line = desk.item(BOTTOM_LINE, "##line", what="the line above the bottom part after a restart")
        if abs(line.center[1] - left_at) > 1:
            desk.fail("after a restart the line lies at %d, left at %d" % (line.center[1], left_at))
        check_followed(desk, line, "after a restart")
        tab(desk, SETTINGS)
        desk.save_screenshot("rearranged-restarted.png")

        # 4. The settings window moved and resized over the ports window, which never moved.
        ports_over_moved_settings(desk)

        # 5. The ports window, alone in its part, dragged 200 px into the main part.
        moved_toward_main(desk, language)
        desk.close_window()
        desk.wait_for_exit()
    maximised_lines(program, shots, language)


if __name__ == "__main__":
    run(main)
