#!/usr/bin/env python3
"""The windows' layout as the main window changes, under a window manager (openbox on a private
Xvfb display; run inside scripts/with-jack), through real input:
 1. started in a small main window (640 x 400) and maximised by a double click on the frame's title
    bar, the routing, ports and keyboard windows fill their parts of the maximised window;
 2. settings, remote control and plug-in instances open in the routing window's part: each comes to
    the front as it opens, and a click on each of the part's tabs brings that window to the front;
 3. the settings window dragged out of the layout by its title bar keeps its place;
 4. the main window shrunk to 200 x 150 and grown back to 1280 x 800, and then the program started
    again: every window is where it was, its title visible, below the menu bar and inside the main
    window.
Window places are read from the UI library's settings file (ui.ini, saved while the program runs),
what is visible from the screen.

Usage: layout_scenario_test.py PROGRAM SCREENSHOT_FOLDER
"""
from harness import DEADLINE, ORIGIN, Colors, Desktop, TestFailure, near, run

SCREEN = (1600, 1000)
SMALL = (640, 400)
NORMAL = (1280, 800)
TINY = (200, 150)
TAB = (33, 35, 39)
TAB_SELECTED = (48, 50, 57)
TAB_HOVERED = (61, 66, 77)
LAYOUT = ("routing", "midi_ports", "onscreen_keyboard")
MAIN_PART = ("routing", "settings", "remote_control", "vst_plugins")


def window_places(desk):
    """{window id: (x, y, width, height)} from ui.ini, in the main window's drawing area."""
    places, name = {}, None
    try:
        lines = open(desk.path("ui.ini")).read().splitlines()
    except OSError:
        return places
    for line in lines:
        if line.startswith("[Window]["):
            name = line[len("[Window]["):-1].split("###")[-1]
            places[name] = [0, 0, 0, 0]
        elif line.startswith("["):
            name = None
        elif name and line.startswith("Pos="):
            places[name][0:2] = [int(v) for v in line[4:].split(",")]
        elif name and line.startswith("Size="):
            places[name][2:4] = [int(v) for v in line[5:].split(",")]
    return {k: tuple(v) for k, v in places.items()}


def bright_columns(screen, x0, x1, y0, y1):
    return [x for x in range(x0, x1) if any(max(screen.pixel(x, y)) > 160 for y in range(y0, y1))]


def label_width(screen, x0, x1, y0, y1):
    columns = bright_columns(screen, x0, x1, y0, y1)
    return columns[-1] - columns[0] if columns else 0


class Layout:
    """The program's window on the screen and what is drawn in it."""

    def __init__(self, desk):
        self.desk = desk
        self.client = None
        self.menu = 0

    def wait_client(self, size, at=None):
        """Waits for the drawing area at this size (and, given `at`, at that place: a window just
        shown is first where the window manager put its frame, and moved to its stored place a
        moment later, so a point read before that move lands elsewhere)."""
        def sized(_):
            self.client = self.desk.client_geometry()
            return self.client is not None and tuple(self.client[2:]) == size and \
                (at is None or tuple(self.client[:2]) == tuple(at))
        where = "" if at is None else " at %d, %d" % tuple(at)
        self.desk.wait_for(sized, "the main window at %dx%d%s" % (size + (where,)))
        # The menu bar's height: its colour from the top of the drawing area (below its border line) down.
        x = self.client[0] + self.client[2] - 3

        # The same height in two looks: a window just resized can show a frame still being drawn.
        def measured(screen):
            rows = 1
            while rows < 80 and near(screen.pixel(x, self.client[1] + rows), Colors.MENU_BAR, 4):
                rows += 1
            last, measured.last = measured.last, rows
            self.menu = rows
            measured.problem = "%d rows of the menu colour at %d, %s" % (rows, x, screen.pixel(x, self.client[1]))
            return 15 <= rows < 80 and rows == last
        measured.problem = None
        measured.last = None
        self.desk.wait_for(measured, "the menu bar")

    def rest_pointer(self):
        """The pointer over the status bar's empty middle, hovering nothing a check looks at."""
        self.desk.move(self.client[0] + self.client[2] // 2, self.client[1] + self.client[3] - 8)

    def title_width(self, screen, place):
        """The width of the label drawn in the title bar of a window at place (ui.ini)."""
        cx, cy = self.client[0], self.client[1]
        x, y, w, _ = place
        return label_width(screen, cx + x + 2, cx + x + int(min(w * 0.55, 420)), cy + y + 4, cy + y + self.menu - 4)

    def tabs(self, screen, part_top, windows_top):
        """The tabs drawn above a part's windows: [(x0, x1, selected)] in screen pixels, read along a
        row of their lower edge, below their labels and above the line under them."""
        cx, cy, width = self.client[0], self.client[1], self.client[2]
        for y in range(cy + windows_top - 6, max(cy + part_top, cy + windows_top - 14), -1):
            runs, x = [], cx
            while x < cx + width:
                color = screen.pixel(x, y)
                if near(color, TAB, 2) or near(color, TAB_SELECTED, 2):
                    start = x
                    while x < cx + width and near(screen.pixel(x, y), color, 2):
                        x += 1
                    if x - start > 30:
                        runs.append((start, x, near(color, TAB_SELECTED, 2)))
                x += 1
            if runs and all(r[1] - r[0] < width // 3 for r in runs):
                return runs
        return []

    def tab_width(self, screen, tab, part_top, windows_top):
        return label_width(screen, tab[0] + 2, tab[1] - 2, self.client[1] + part_top + 2, self.client[1] + windows_top - 2)


def part_problems(places, client, menu):
    """The untouched windows must fill their parts of the area between the menu and status bars."""
    width, height = client[2], client[3]
    missing = [name for name in LAYOUT if name not in places]
    if missing:
        return ["no place for %s" % missing]
    keyboard = places["onscreen_keyboard"]
    area_height = keyboard[1] + keyboard[3] - menu
    expected = {
        "routing": (0, menu, 0.6 * width, 0.6 * area_height),
        "midi_ports": (0.6 * width, menu, 0.4 * width, 0.6 * area_height),
        "onscreen_keyboard": (0, menu + 0.6 * area_height, width, 0.4 * area_height),
    }
    problems = []
    if not height - 2 * menu - 4 <= area_height <= height - menu:
        problems.append("the area is %d high in a %d high window" % (area_height, height))
    for name, want in expected.items():
        if any(abs(a - b) > 2 for a, b in zip(places[name], want)):
            problems.append("%s at %s, not %s" % (name, places[name], tuple(round(v) for v in want)))
    return problems


def wait_for_places(desk, layout, check, what):
    def settled(_):
        places = window_places(desk)
        try:
            problems = check(places)
        except KeyError as missing:  # read while the program was writing the file
            problems = ["no place for %s in ui.ini" % missing]
        settled.problem = "; ".join(problems)
        return places if not problems else None
    settled.problem = None
    return desk.wait_for(settled, what)


def check_titles_visible(desk, layout, places, names, shot):
    """Each window's title drawn in its title bar, inside the main window and below its menu bar."""
    width, height = layout.client[2], layout.client[3]
    for name in names:
        x, y, w, _ = places[name]
        if x < 0 or y < layout.menu - 1 or x + min(w, 100) > width or y + layout.menu > height:
            desk.fail("%s at %s is not inside the %dx%d main window below its menu bar" % (name, places[name],
                                                                                           width, height))

    def visible(screen):
        hidden = [name for name in names if layout.title_width(screen, places[name]) < 40]
        visible.problem = "no title drawn for %s" % hidden
        return not hidden
    visible.problem = None
    desk.wait_for(visible, "every title visible")
    desk.save_screenshot(shot)


def press_until(desk, layout, key, condition, what, took=lambda: False):
    """Presses a shortcut until condition(screen) holds. Keys the program never got (nothing came
    of them for a long while, and took() says they did not arrive) are pressed again, as a user
    would."""
    for attempt in range(3):
        desk.key(key)
        layout.rest_pointer()
        try:
            return desk.wait_for(condition, what, deadline=DEADLINE if attempt == 2 else 15)
        except TestFailure:
            if attempt == 2 or took():
                raise
    return None


def main(argv):
    program, shots = argv[0], argv[1]
    with Desktop(program, shots, screen=SCREEN, client=SMALL, window_manager=True) as desk:
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": True, "keyboardVisible": True,
                                       "settingsVisible": False, "remoteControlVisible": False,
                                       "vstVisible": False, "globalScaleVisible": False,
                                       "visualizerVisible": False, "logVisible": False})
        desk.seed_placement()
        desk.start()
        layout = Layout(desk)
        layout.wait_client(SMALL, at=ORIGIN)

        # 1. Maximised by a double click on the frame's title bar: the layout follows.
        title_bar = (layout.client[0] + 200, layout.client[1] - 8)

        def maximised(_):
            client = desk.client_geometry()
            return client is not None and client[2] > SCREEN[0] - 100
        desk.double_click(*title_bar, opened=maximised, what="the frame's title bar")
        layout.wait_client(tuple(desk.client_geometry()[2:]))
        places = wait_for_places(desk, layout, lambda p: part_problems(p, layout.client, layout.menu),
                                 "the windows in their parts of the maximised window")
        check_titles_visible(desk, layout, places, LAYOUT, "layout-maximised.png")

        # 2. Three more windows of the routing window's part: each at the front as it opens, and
        #    every one reached through its tab.
        part_top = layout.menu
        widths = {"routing": None}
        for key, name in (("ctrl+comma", "settings"), ("ctrl+7", "remote_control"), ("ctrl+6", "vst_plugins")):
            seen = {w for w in widths.values() if w}

            def in_front(screen, seen=seen):
                """A window not seen before in front, its title the one of the selected tab."""
                places = window_places(desk)
                top = places[name][1] if name in places else 0
                if top <= part_top + 4:
                    in_front.problem = "%s at %s, not below the part's tabs" % (name, places.get(name))
                    return False
                width = layout.title_width(screen, places[name])
                selected = [t for t in layout.tabs(screen, part_top, top) if t[2]]
                in_front.problem = "front title %d wide, seen %s, selected tabs %s" % (width, seen, selected)
                if width < 40 or any(abs(width - w) <= 2 for w in seen) or len(selected) != 1:
                    return False
                return abs(layout.tab_width(screen, selected[0], part_top, top) - width) <= 2 and (width, top)
            in_front.problem = None
            widths[name], windows_top = press_until(desk, layout, key, in_front, "%s in front as it opens" % name,
                                                    took=lambda: name in window_places(desk))
            if widths["routing"] is None:
                tabs = layout.tabs(desk.screen(), part_top, windows_top)
                widths["routing"] = [layout.tab_width(desk.screen(), t, part_top, windows_top) for t in tabs
                                     if not t[2]][0]
        places = window_places(desk)
        windows_top = places["settings"][1]
        screen = desk.screen()
        tabs = layout.tabs(screen, part_top, windows_top)
        if len(tabs) != len(MAIN_PART):
            desk.fail("%d tabs above the routing window's part, expected %d" % (len(tabs), len(MAIN_PART)))
        desk.save_screenshot("layout-tabs.png", screen)
        tab_y = (layout.client[1] + part_top + layout.client[1] + windows_top) // 2
        for index in list(range(len(tabs))) + [0]:
            # The pointer has just left the last tab: read the strip once no tab is drawn hovered.
            strip = desk.wait_for(lambda screen: len(layout.tabs(screen, part_top, windows_top)) == len(MAIN_PART)
                                  and screen, "the tabs without a hovered one")
            tab = layout.tabs(strip, part_top, windows_top)[index]
            want = layout.tab_width(strip, tab, part_top, windows_top)
            # The pointer stays on the tab until the click is drawn: the front tab looks the same
            # hovered or not, and a pointer moved off at once could take the release along. Any other
            # tab is pressed once drawn hovered: ImGui lets a tab take a press only from the frame
            # after the pointer reached it.
            desk.click((tab[0] + tab[1]) // 2, tab_y, hover=None if tab[2] else TAB_HOVERED, what="tab %d" % index)

            def clicked_in_front(screen, index=index, want=want):
                width = layout.title_width(screen, places["settings"])
                clicked_in_front.problem = "front title %d wide, tab label %d" % (width, want)
                return abs(width - want) <= 2
            clicked_in_front.problem = None
            desk.wait_for(clicked_in_front, "the window of tab %d in front" % index)
            layout.rest_pointer()
        screen = desk.screen()
        labels = sorted(layout.tab_width(screen, t, part_top, windows_top) for t in layout.tabs(screen, part_top, windows_top))
        if any(abs(a - b) > 2 for a, b in zip(labels, sorted(widths.values()))):
            desk.fail("the tabs' labels %s are not the four windows' titles %s" % (labels, widths))

        # 3. Remote control and plug-ins closed again; settings dragged out of the layout.
        press_until(desk, layout, "ctrl+7", lambda screen: len(layout.tabs(screen, part_top, windows_top)) == 3,
                    "remote control closed")
        press_until(desk, layout, "ctrl+6", lambda screen: len(layout.tabs(screen, part_top, windows_top)) == 2,
                    "plug-ins closed")
        tab = [t for t in layout.tabs(desk.screen(), part_top, windows_top)
               if abs(layout.tab_width(desk.screen(), t, part_top, windows_top) - widths["settings"]) <= 2]
        if len(tab) != 1:
            desk.fail("no settings tab among %s" % layout.tabs(desk.screen(), part_top, windows_top))
        desk.click((tab[0][0] + tab[0][1]) // 2, tab_y, hover=None, what="the settings tab")
        desk.wait_for(lambda screen: abs(layout.title_width(screen, places["settings"]) - widths["settings"]) <= 2,
                      "settings in front")
        x, y, w, _ = places["settings"]
        grab = (layout.client[0] + x + w // 2, layout.client[1] + y + layout.menu // 2)
        offset = (layout.client[2] // 4, 3 * layout.menu)
        dropped = (x + offset[0], y + offset[1], places["settings"][2], places["settings"][3])
        desk.drag(*grab, *offset, lambda screen: abs(layout.title_width(screen, dropped) - widths["settings"]) <= 2,
                  hover=None, what="the settings window's title bar")
        wait_for_places(desk, layout, lambda p: [] if p["settings"][:2] == dropped[:2] and abs(p["routing"][1] - part_top) <= 2
                        else ["settings at %s, routing at %s" % (p["settings"], p["routing"])],
                        "settings where it was dropped, routing alone in its part")

        # 4. Back to a normal window, shrunk to nearly nothing, grown back, started again.
        desk.double_click(*((layout.client[0] + 200, layout.client[1] - 8)), opened=lambda _: (
            desk.client_geometry() or (0, 0, 0, 0))[2] < SCREEN[0] - 100, what="the frame's title bar")
        desk.resize_window(*NORMAL)
        layout.wait_client(NORMAL)
        before = wait_for_places(desk, layout, lambda p: part_problems(p, layout.client, layout.menu),
                                 "the windows in their parts of the normal window")
        check_titles_visible(desk, layout, before, LAYOUT + ("settings",), "layout-normal.png")

        desk.resize_window(*TINY)
        layout.wait_client(TINY)
        wait_for_places(desk, layout, lambda p: [] if p.get("onscreen_keyboard", (0, 0, 0, 0))[2] == TINY[0] else
                        ["keyboard %s" % (p.get("onscreen_keyboard"),)], "the layout of the tiny window")
        desk.save_screenshot("layout-tiny.png")
        desk.resize_window(*NORMAL)
        layout.wait_client(NORMAL)

        def same_places(places):
            moved = ["%s at %s, was %s" % (n, places.get(n), before[n]) for n in LAYOUT + ("settings",)
                     if places.get(n) != before[n]]
            return moved
        after = wait_for_places(desk, layout, same_places, "every window back in its place")
        check_titles_visible(desk, layout, after, LAYOUT + ("settings",), "layout-grown-back.png")

        placed = layout.client[:2]
        desk.terminate()
        desk.start()
        layout.wait_client(NORMAL, at=placed)
        # The settings file is written again only when something changes: the screen shows the
        # places the file holds, and the file written at the end must hold them still.
        check_titles_visible(desk, layout, before, LAYOUT + ("settings",), "layout-restarted.png")
        desk.terminate()
        restarted = window_places(desk)
        moved = same_places(restarted)
        if moved:
            desk.fail("after the restart: " + "; ".join(moved))


if __name__ == "__main__":
    run(main)
