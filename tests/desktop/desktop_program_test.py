#!/usr/bin/env python3
"""The desktop program really starts under a private Xvfb display (run inside scripts/with-jack, so
beside a private JACK server) with an empty application data folder:
 1. the first frame draws: menu bar, status bar and the welcome dialog in the theme's colours;
 2. a second start hands over to the first and exits 0;
 3. SIGTERM ends it through the orderly shut-down: exit 0 and every state file written and valid;
 4. started again without the welcome dialog and with a routes preset: the menu and status bar
    show undimmed; clicks in the Views menu (real input) toggle two window flags, which the menu
    then shows checked; the pointer's moves reach the window as motion events;
 5. File > New routes changes the routes, so a close request (as a window manager sends it) opens
    the unsaved-changes dialog instead of closing; Cancel keeps the program running, a second
    close and Quit end it with exit 0 and the toggled flags saved.
With --slow-frames MS every frame of the program is held back that long (a preloaded library), as
on a loaded machine: each click must still land on its target once it is drawn in its place.

Usage: desktop_program_test.py PROGRAM SCREENSHOT_FOLDER [--slow-frames MS SLOW_FRAMES_SO]
"""
import json
import os
import sys

from harness import ORIGIN, Desktop, run, tr
from screen_check import check_mark, problems_of



MENU = "###Menu_00"  # the open menu of the main menu bar


def menu(desk, key, first_item):
    """Opens the main menu bar's menu `key` and waits until it shows its item `first_item`."""
    title = desk.item("##MainMenuBar", label=tr(key), what="the %s menu" % tr(key))
    desk.click(*title.center, what="the %s menu" % tr(key))
    desk.item(MENU, label=tr(first_item), what="the %s menu open" % tr(key))


def menu_closed(desk, item, png):
    """Waits until the menu that showed its item `item` is closed and the frame is undimmed."""
    desk.item(MENU, label=tr(item), present=False, what="the menu of %s closed" % tr(item))
    desk.wait_for_screen(check("theme"), png)


def views_checked(desk):
    """A check of the open Views menu: Global Scale and Visualizer checked, VST Plug-ins not."""
    items = {key: desk.item(MENU, label=tr(key), what="the %s item" % tr(key))
             for key in ("menu.global_scale", "menu.visualizer", "menu.vst_plugins")}

    def problems(screen):
        marks = {key: check_mark(screen, item) for key, item in items.items()}
        found = problems_of(screen, "theme")
        if not (marks["menu.global_scale"] and marks["menu.visualizer"]):
            found.append("Global Scale or Visualizer is not checked")
        elif marks["menu.vst_plugins"]:
            found.append("VST Plug-ins is checked")
        return found
    return problems


def menu_item(desk, key):
    """Clicks the open menu's item `key` (clear of its glyph)."""
    item = desk.item(MENU, label=tr(key), what="the %s item" % tr(key))
    desk.click(*item.at(60, item.height // 2), what="the %s item" % tr(key))


def dialog_button(desk, key):
    """Clicks a button of the unsaved-changes dialog (titled Quit)."""
    button = desk.item(tr("app.quit"), tr(key), what="the dialog's %s" % tr(key))
    desk.click(*button.center, what="the dialog's %s" % tr(key))


def check(name):
    return lambda screen: problems_of(screen, name)


def check_state_files(desk):
    for name in ("settings.json", "editor.json", "config.json", "remote-control.json", "window.json"):
        if not os.path.exists(desk.path(name)) or os.path.getsize(desk.path(name)) == 0:
            desk.fail("%s was not written" % name)
        try:
            desk.read_json(name)
        except ValueError:
            desk.fail("%s is not valid JSON" % name)
    if not isinstance(desk.read_json("settings.json")["settings"], dict):
        desk.fail("settings.json: no settings object")
    if not isinstance(desk.read_json("editor.json")["portsVisible"], bool):
        desk.fail("editor.json: no window flags")
    placement = desk.read_json("window.json")["normalPosition"]
    if (placement["left"], placement["top"]) != ORIGIN:
        desk.fail("window.json: placement %s" % placement)


def main(argv):
    program, shots = argv[0], argv[1]
    slow_ms, slow_so = (int(argv[3]), argv[4]) if len(argv) > 4 and argv[2] == "--slow-frames" else (0, None)
    with Desktop(program, shots, slow_frames_so=slow_so) as desk:
        # 1. The first frame.
        desk.start(slow_ms)
        desk.wait_for_screen(check("modal"), "first-frame-welcome.png")

        # 2. A second start hands over and exits at once.
        if desk.run_second() != 0:
            desk.fail("the second start did not exit 0")
        if desk.app.poll() is not None:
            desk.fail("the first instance ended when the second started")

        # 3. SIGTERM: orderly shut-down, every state file written and valid.
        desk.terminate()
        check_state_files(desk)
        if "Shutting down" not in open(desk.path("application.log")).read():
            desk.fail("the log lacks the shut-down")

        # 4. Without the welcome dialog, with a routes preset of one route loaded at start.
        def settings(document):
            document["settings"]["hideWelcomeOnStartup"] = True
            document["settings"]["startupRoutePreset"] = "Desktop test"
        desk.update_json("settings.json", settings)
        desk.seed_json("presets/Desktop test.routes.json", {"routes": [{"name": "One route"}]})
        desk.start(slow_ms)
        desk.wait_for_screen(check("theme"), "menu-and-status-bar.png")
        desk.focus_window()
        desk.check_motion_reaches(400, 400)
        for key in ("menu.global_scale", "menu.visualizer"):
            menu(desk, "menu.views", key)
            desk.wait_for_screen(check("theme"), "views-menu.png")
            menu_item(desk, key)
            menu_closed(desk, key, "views-menu-closed.png")
        menu(desk, "menu.views", "menu.global_scale")
        desk.wait_for_screen(views_checked(desk), "views-menu-checked.png")
        desk.key("Escape")
        menu_closed(desk, "menu.global_scale", "views-menu-closed.png")

        # 5. Unsaved routes: the close request asks first.
        menu(desk, "menu.file", "menu.new_routes")
        desk.wait_for_screen(check("theme"), "file-menu.png")
        menu_item(desk, "menu.new_routes")
        menu_closed(desk, "menu.new_routes", "file-menu-closed.png")
        desk.close_window()
        desk.wait_for_screen(check("modal"), "unsaved-changes.png")
        dialog_button(desk, "common.cancel")
        desk.wait_for_screen(check("theme"), "unsaved-changes-cancelled.png")
        desk.close_window()
        desk.wait_for_screen(check("modal"), "unsaved-changes-again.png")
        dialog_button(desk, "app.quit")
        desk.wait_for_exit()
        check_state_files(desk)
        editor = desk.read_json("editor.json")
        if not (editor["globalScaleVisible"] and editor["visualizerVisible"] and not editor["vstVisible"]):
            desk.fail("the toggled window flags were not saved: %s" % json.dumps(editor))
    print("desktop test: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
