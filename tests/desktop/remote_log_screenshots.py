#!/usr/bin/env python3
"""Screenshots of the remote control and log windows in each language given (run inside
scripts/with-jack): one program run per language with two routes presets, three mappings (one
naming a preset that is gone), a remembered input port that is no longer listed (shown missing),
and a log holding an info entry, a warning with a link and an error (every level shown).

Usage: remote_log_screenshots.py PROGRAM SCREENSHOT_FOLDER LANGUAGE...
"""
from harness import ORIGIN, Colors, Desktop, near, run

SCREEN, CLIENT = (2000, 1300), (1800, 1150)
REMOTE_WINDOW = (10, 40, 880, 460)
LOG_WINDOW = (10, 540, 1300, 420)


def main(argv):
    program, shots, *languages = argv
    for language in languages or ["en-US"]:
        with Desktop(program, shots, screen=SCREEN, client=CLIENT) as desk:
            desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "language": language,
                                                          "checkForUpdatesOnStartup": False}})
            desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                           "globalScaleVisible": False, "visualizerVisible": False,
                                           "remoteControlVisible": True, "logVisible": True,
                                           "showInfoLogs": True, "showDebugLogs": False})
            desk.seed_json("presets/Live set.routes.json", {"routes": [{"name": "Keys"}]})
            desk.seed_json("presets/Rehearsal.routes.json", {"routes": [{"name": "Pads"}, {"name": "Bass"}]})
            desk.seed_json("remote-control.json", {"inputPortId": 4242, "mappings": [
                {"programIndex": 0, "presetName": "Live set"}, {"programIndex": 1, "presetName": "Rehearsal"},
                {"programIndex": 7, "presetName": ""}]})
            # Unreadable: set aside with a warning at start, which the log then lists.
            with open(desk.path("config.json"), "w") as out:
                out.write("{ not json")
            desk.seed_layout({"###remote_control": REMOTE_WINDOW, "###log": LOG_WINDOW})
            desk.seed_placement()
            desk.start()
            remote_title = (ORIGIN[0] + REMOTE_WINDOW[0] + 300, ORIGIN[1] + REMOTE_WINDOW[1] + 10)
            log_title = (ORIGIN[0] + LOG_WINDOW[0] + 300, ORIGIN[1] + LOG_WINDOW[1] + 10)

            def windows_drawn(screen):
                problems = []
                for name, point in (("remote control", remote_title), ("log", log_title)):
                    if not any(near(screen.pixel(*point), c) for c in (Colors.TITLE_ACTIVE, Colors.WINDOW_BG)):
                        problems.append("no %s title bar at %s: %s" % (name, point, screen.pixel(*point)))
                return problems

            desk.wait_for_screen(windows_drawn, "remote-and-log-%s.png" % language)
            desk.close_window()
            desk.wait_for_exit()
    print("screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
