#!/usr/bin/env python3
"""A failed preset save is seen in the status bar and the log window, and Clear empties the log
(run inside scripts/with-jack):
 1. File > Save Routes under the name "bad/name": the save fails, its error comes with a message box
    (closed as a window manager would) and is written to application.log with its reason;
 2. the status bar's alert turns to the error colour; a click on it opens the log window filtered to
    what it counts, and the error's row is listed;
 3. Clear empties the list and the alert goes away; after quitting, editor.json holds the window
    open with the alert's filters.
Only the log window's place is seeded (ui.ini); the menu and the modal open at constant places.

Usage: log_scenario_test.py PROGRAM SCREENSHOT_FOLDER
"""
import os

from harness import Colors, Desktop, rgb, run, tr

SCREEN, CLIENT = (2000, 1300), (1800, 1150)
LOG_WINDOW = (10, 540, 1300, 420)
ERROR, WARNING = rgb((1.0, 0.52, 0.52)), rgb((1.0, 0.68, 0.42))
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))


LOG = "###log"


def main(argv):
    program, shots = argv[:2]
    with Desktop(program, shots, screen=SCREEN, client=CLIENT) as desk:
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False, "logVisible": False,
                                       "showWarningLogs": False, "showErrorLogs": False})
        desk.seed_layout({"###log": LOG_WINDOW})
        desk.seed_placement()
        desk.start()
        desk.wait_for_screen(lambda s: [] if desk.has_color(s, (0, 0, 1, 1), (0, 0, 0), 255) else ["nothing"],
                             "log-start.png")
        desk.focus_window()

        # 1. A save under a name that cannot be a file name.
        menu = desk.item("##MainMenuBar", label=tr("menu.file"), what="the File menu")
        desk.click(*menu.center, what="the File menu")
        item = desk.item("###Menu_00", label=tr("menu.save_routes"), what="File > Save Routes")
        desk.click(*item.at(60, item.height // 2), what="File > Save Routes")
        save = desk.item("###save_routes_dialog", tr("common.save") + "##preset_save", "##knob_button",
                         what="the Save Routes modal's Save")
        desk.type_text("bad/name")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the modal's Save")
        desk.dismiss_message_box()
        line = 'Could not save the preset "bad/name": '
        log_file = desk.path("application.log")
        desk.wait_for(lambda s: os.path.exists(log_file) and any(
            "[ERROR] " + line in text and len(text.split(line, 1)[1].strip()) > 0
            for text in open(log_file, errors="replace")), "the failed save's error with its reason in application.log")
        if os.path.exists(desk.path("presets")) and os.listdir(desk.path("presets")):
            desk.fail("a preset file was written: %s" % os.listdir(desk.path("presets")))

        # 2. The alert in the error colour; a click opens the log window with the error listed.
        alert = desk.item("##KorvaneStatusBar", "##log_alert", what="the status bar's alert")
        desk.wait_for(lambda s: desk.has_color(s, alert.rect, ERROR), "the status bar's alert in the error colour")
        desk.click(*alert.center, hover=None, what="the status bar's alert")
        window = desk.item(LOG, what="the log window")
        level_column = window.box(100, 200, 260, 240)  # the first row's level word
        desk.wait_for_screen(lambda s: [] if desk.has_color(s, level_column, ERROR) else ["no ERROR row"],
                             "log-window-error.png")

        # 3. Clear: no row, no alert.
        clear = desk.item(LOG, tr("log.clear_label") + "##log_clear", "##knob_button", what="Clear")
        desk.click(*clear.disc_side, hover=KNOB_HOVERED, what="Clear")
        desk.wait_for_screen(
            lambda s: [p for p, bad in (("a row is left", desk.has_color(s, level_column, ERROR) or
                                         desk.has_color(s, level_column, WARNING)),
                                        ("the alert is left", desk.has_color(s, alert.rect, ERROR) or
                                         desk.has_color(s, alert.rect, WARNING))) if bad],
            "log-window-cleared.png")

        desk.close_window()
        desk.wait_for_exit()
        editor = desk.read_json("editor.json")
        if (editor["logVisible"], editor["showErrorLogs"], editor["showWarningLogs"]) != (True, True, True):
            desk.fail("editor.json lacks the log window opened by the alert: %s" % editor)
    print("log scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
